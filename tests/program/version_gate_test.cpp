// The game's minimum client version as the running program takes it from a
// master server, and the version check (command 5000) that reads it. The
// test plays the master on loopback: the properties name its address, it is
// listed (its challenge answered), and it sends the server an "info" message
// on the game's UDP port.
#include "foundation/json.h"
#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"
#include "tests/client/udp_peer.h"

#include <gtest/gtest.h>

#include <string>

using namespace testclient;

namespace {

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
                                 "admin-port=0\nwebrtc-port=0\nweb-port=0\nserver-name=Test Pitch\nsite-url=" + kSite +
                                     "\nmaster-server=127.0.0.1:" + std::to_string(master.port()) + "\n"));
    ASSERT_TRUE(server.start()) << server.error();
    // The master counts once the server has resolved it and answers it.
    ASSERT_NE(master.challenge(server.gamePort(), 1, 10000), "") << server.log();
    master.dropHeartbeats();
    ASSERT_TRUE(client.open(server.gamePort()));
  }
  void TearDown() override { EXPECT_EQ(server.stop(SIGTERM), 0) << server.log(); }

  // The master's "info" with the minimum; waits for the server's reply,
  // which proves the message was handled.
  void announce(const std::string& minimum, int64_t t) {
    Json info(Json::Object);
    info["t"] = t;
    info["minimum"] = minimum;
    master.sendQuery(server.gamePort(), "info", info.dump());
    const std::string reply = master.receive(5000);
    ASSERT_EQ(reply, std::string("\xFF\xFF\xFF\xFFinfo\n", 9) + R"({"t":)" + std::to_string(t) +
                         R"(,"name":"Test Pitch","players":0})");
  }

  // The version check's reply for one request, as compact JSON text.
  std::string check(const std::string& version, const std::string& deviceType) {
    Json request(Json::Object);
    request["version"] = version;
    request["deviceType"] = deviceType;
    return client.ask(5000, request);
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
  stranger.sendQuery(server.gamePort(), "info", info.dump());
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
