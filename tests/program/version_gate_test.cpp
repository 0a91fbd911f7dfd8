// The game's minimum client version as the running program takes it from a
// master server, and the version check (command 5000) that reads it. The
// test plays the master on loopback: the properties name its address, and it
// sends the server an "info" message on the game's UDP port.
#include "foundation/json.h"
#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

using namespace testclient;

namespace {

// A UDP socket on loopback: the master server, or a stranger.
class UdpPeer {
public:
    UdpPeer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
    }
    ~UdpPeer() { ::close(fd_); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;
    uint16_t port() const { return port_; }
    // Sends one listing datagram: four 0xFF bytes, the type, a newline, the body.
    void send(uint16_t port, const std::string& type, const std::string& body) {
        const std::string bytes = std::string("\xFF\xFF\xFF\xFF", 4) + type + "\n" + body;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next datagram within the time, or "".
    std::string receive(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return std::string();
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

const std::string kSite = "https://site.test";

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class VersionGate : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.writeFile("server.properties",
                                     "admin-port=0\nwebrtc-port=0\nweb-port=0\nserver-name=Test Pitch\nsite-url=" +
                                         kSite + "\nmaster-server=127.0.0.1:" + std::to_string(master.port()) +
                                         "\n"));
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(client.open(server.gamePort()));
    }
    void TearDown() override { EXPECT_EQ(server.stop(SIGTERM), 0) << server.log(); }

    // The master's "info" with the minimum; waits for the server's reply,
    // which proves the message was handled.
    void announce(const std::string& minimum, int64_t t) {
        Json info(Json::Object);
        info["t"] = t;
        info["minimum"] = minimum;
        master.send(server.gamePort(), "info", info.dump());
        const std::string reply = master.receive(5000);
        ASSERT_EQ(reply, std::string("\xFF\xFF\xFF\xFFinfo\n", 9) + R"({"t":)" + std::to_string(t) +
                             R"(,"name":"Test Pitch","players":0})");
    }

    // The version check's reply for one request, as compact JSON text.
    std::string check(const std::string& version, const std::string& deviceType) {
        Json request(Json::Object);
        request["version"] = version;
        request["deviceType"] = deviceType;
        if (!client.sendJson(5000, request)) return "<not sent>";
        const auto reply = client.waitFor(5000, 5000);
        if (!reply) return "<no reply>";
        return reply->isJson ? reply->json.dump() : "<not json>";
    }

    UdpPeer master;
    ServerProcess server;
    StreamClient client;
};

TEST_F(VersionGate, MinimumFromTheMasterDecidesTheVersionCheck) {
    Json hello(Json::Object);
    hello["device"] = "Pixel 7";
    hello["os"] = "ANDROID";
    hello["version"] = "1.9";
    hello["language"] = "EN";
    ASSERT_TRUE(client.sendJson(5, hello));

    announce("1.10", 17);
    ASSERT_TRUE(server.waitForLog("[INFO] the game's minimum version: 1.10\n", 5000)) << server.log();

    const std::string upToDate = R"({"status":"error","error":"up to date"})";
    struct Case {
        const char* version;
        const char* deviceType;
        std::string reply;
    };
    const Case cases[] = {
        {"1.10", "ANDROID", upToDate},
        {"1.11", "ANDROID", upToDate},
        {"2.0", "WEB", upToDate},
        {"1.9", "ANDROID", R"({"status":"ok","result":{"url":")" + kSite + R"(/download/Brimwhirl.apk"}})"},
        {"1.9", "IOS", R"({"status":"ok","result":{"url":")" + kSite + R"("}})"},
        {"", "ANDROID", R"({"status":"ok","result":{"url":")" + kSite + R"(/download/Brimwhirl.apk"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.deviceType);
        EXPECT_EQ(check(c.version, c.deviceType), c.reply);
    }
    EXPECT_TRUE(server.waitForLog("version 1.9 below 1.10, must update", 5000)) << server.log();

    // A web client below the minimum must restart: the error, then the popup.
    EXPECT_EQ(check("1.9", "WEB"), R"({"status":"error","error":"restart"})");
    const auto popup = client.waitFor(6005, 5000);
    ASSERT_TRUE(popup);
    ASSERT_TRUE(popup->isJson);
    EXPECT_EQ(popup->json.dump(), R"({"title":"Restart the game",)"
                                  R"("message":"A new version is out: restart the game to play matches."})");
    EXPECT_TRUE(server.waitForLog("version 1.9 below 1.10, must restart", 5000)) << server.log();
    EXPECT_FALSE(client.waitFor(6005, 300)) << "one popup per refused check";
    EXPECT_FALSE(client.closed());
}

TEST_F(VersionGate, OnlyTheMasterSetsTheMinimumAndOnlyChangesAreLogged) {
    // A stranger's "info" is answered like any other, but its minimum is ignored.
    UdpPeer stranger;
    Json info(Json::Object);
    info["t"] = 3;
    info["minimum"] = "9.0";
    stranger.send(server.gamePort(), "info", info.dump());
    EXPECT_EQ(stranger.receive(5000),
              std::string("\xFF\xFF\xFF\xFFinfo\n", 9) + R"({"t":3,"name":"Test Pitch","players":0})");
    EXPECT_EQ(check("1.0", "ANDROID"), R"({"status":"error","error":"up to date"})");

    announce("1.10", 1);
    announce("1.10", 2);  // unchanged: neither stored again nor logged
    announce("", 3);
    ASSERT_TRUE(server.waitForLog("[INFO] the game's minimum version: none\n", 5000)) << server.log();
    const std::string log = server.log();
    EXPECT_EQ(count(log, "the game's minimum version: 1.10\n"), 1u) << log;
    EXPECT_EQ(log.find("minimum version: 9.0"), std::string::npos) << log;
    // No minimum any more: every client is up to date again.
    EXPECT_EQ(check("1.0", "ANDROID"), R"({"status":"error","error":"up to date"})");
}

}  // namespace
