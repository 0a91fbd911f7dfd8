// The running program's registration with its master servers. The test plays
// the master on loopback with a UDP peer whose address (or a name for it)
// the properties give; it is listed once the server has resolved it, which it
// learns by sending "challenge" until a heartbeat answers.
#include "foundation/json.h"
#include "tests/client/server_process.h"
#include "tests/client/udp_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

using namespace testclient;

namespace {

const std::string kPrefix("\xff\xff\xff\xff", 4);

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The next datagram of that type within the time (others are passed over:
// a regular heartbeat may come at any moment), or "".
std::string next(UdpPeer& peer, const std::string& type, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const std::string head = kPrefix + type + "\n";
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const std::string datagram = peer.receive(static_cast<int>(left.count()) + 1);
    if (datagram.compare(0, head.size(), head) == 0) return datagram;
  }
  return std::string();
}

class MasterListing : public ::testing::Test {
 protected:
  // Starts the server with the masters and further properties given.
  void start(const std::string& masters, const std::string& properties = "webrtc-port=0\n",
             ServerOptions options = {}) {
    server = std::make_unique<ServerProcess>(options);
    ASSERT_TRUE(server->writeFile("server.properties", "admin-port=0\nserver-name=Listing Pitch\n" + properties +
                                                           "master-server=" + masters + "\n"));
    ASSERT_TRUE(server->start()) << server->error();
  }
  // The heartbeat body the server sends with that challenge and no web
  // version.
  std::string heartbeat(const std::string& challenge) const {
    return kPrefix + "heartbeat\n{\"port\":" + std::to_string(server->gamePort()) +
           ",\"webPort\":0,\"challenge\":" + challenge + "}";
  }
  // "challenge" with that value from the peer; the answer.
  std::string challenge(UdpPeer& peer, const std::string& value) {
    peer.sendQuery(server->gamePort(), "challenge", "{\"challenge\":" + value + "}");
    return next(peer, "heartbeat", 5000);
  }
  // "info" from the peer with the body; the answer.
  std::string info(UdpPeer& peer, const std::string& body) {
    peer.sendQuery(server->gamePort(), "info", body);
    return next(peer, "info", 5000);
  }

  std::unique_ptr<ServerProcess> server;
};

TEST_F(MasterListing, AMasterIsAnsweredTakesTheMinimumAndHearsBye) {
  UdpPeer master;
  start("127.0.0.1:" + std::to_string(master.port()));
  EXPECT_EQ(master.challenge(server->gamePort(), 7, 10000), heartbeat("7")) << server->log();
  EXPECT_EQ(challenge(master, "-1"), heartbeat("4294967295"));
  EXPECT_EQ(challenge(master, "7"), heartbeat("7"));

  const std::string reply = kPrefix + "info\n" + R"({"t":5,"name":"Listing Pitch","players":0})";
  const struct {
    const char* minimum;
    const char* logged;  // after the server's log line, nullptr for none
  } steps[] = {
      {R"("1.2.3")", "1.2.3"}, {R"("1.2.3")", nullptr},                              // unchanged
      {R"("")", "none"},       {"105", "105"},          {R"("1.2 beta")", nullptr},  // no version: nothing changes
      {R"("105")", nullptr},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.minimum);
    const size_t mark = server->log().size();
    EXPECT_EQ(info(master, std::string(R"({"t":5,"minimum":)") + step.minimum + "}"), reply);
    if (step.logged != nullptr) {
      EXPECT_TRUE(
          server->waitForLog(std::string("[INFO] the game's minimum version: ") + step.logged + "\n", 5000, mark))
          << server->log();
    }
  }
  const std::string log = server->log();
  EXPECT_EQ(count(log, "the game's minimum version: 1.2.3\n"), 1u) << log;
  EXPECT_EQ(count(log, "the game's minimum version: 105\n"), 1u) << log;
  EXPECT_EQ(count(log, "the game's minimum version:"), 3u) << log;

  EXPECT_EQ(server->stop(SIGINT), 0);
  EXPECT_EQ(next(master, "bye", 5000),
            kPrefix + "bye\n{\"port\":" + std::to_string(server->gamePort()) + ",\"webPort\":0,\"challenge\":7}");
}

// Only the master's own address is the master: another port of its host
// gets "info" answered, but neither its challenge nor its minimum counts.
TEST_F(MasterListing, AnotherPortOfTheMastersHostIsNoMaster) {
  UdpPeer master;
  UdpPeer sameHost;
  start("127.0.0.1:" + std::to_string(master.port()));
  ASSERT_EQ(master.challenge(server->gamePort(), 7, 10000), heartbeat("7")) << server->log();
  // Spaced so that the query limit of the host's address never bites.
  sameHost.sendQuery(server->gamePort(), "challenge", R"({"challenge":9})");
  EXPECT_EQ(next(sameHost, "heartbeat", 500), "");
  EXPECT_EQ(info(sameHost, R"({"t":2,"minimum":"3.0"})"),
            kPrefix + "info\n" + R"({"t":2,"name":"Listing Pitch","players":0})");
  EXPECT_EQ(info(master, R"({"t":3})"), kPrefix + "info\n" + R"({"t":3,"name":"Listing Pitch","players":0})");
  EXPECT_EQ(server->log().find("minimum version"), std::string::npos) << server->log();
  EXPECT_EQ(server->stop(SIGINT), 0);
  EXPECT_EQ(next(sameHost, "bye", 500), "");
}

TEST_F(MasterListing, TheHeartbeatNamesTheWebVersion) {
  UdpPeer master;
  const uint16_t rtcPort = pickFreePort(true);
  ASSERT_NE(rtcPort, 0);
  start("127.0.0.1:" + std::to_string(master.port()),
        "web-url=https://play.example\nwebrtc-address=127.0.0.1\nwebrtc-port=" + std::to_string(rtcPort) + "\n",
        withWebPort());
  EXPECT_EQ(master.challenge(server->gamePort(), 7, 10000),
            kPrefix + "heartbeat\n{\"port\":" + std::to_string(server->gamePort()) +
                ",\"webPort\":" + std::to_string(server->webPort()) +
                ",\"webUrl\":\"https://play.example\",\"webrtc\":true,\"challenge\":7}")
      << server->log();
  EXPECT_EQ(server->stop(SIGINT), 0);
}

// A master named by an IPv6 address or by a name: a name that resolves to
// 127.0.0.1 is the IPv4 master as the dual-stack game socket sees it.
TEST_F(MasterListing, MastersByIPv6AddressAndByName) {
  const struct {
    const char* what;
    UdpPeer::Loopback loopback;
    const char* host;  // as written in the setting, before ":port"
  } cases[] = {
      {"IPv6 address", UdpPeer::Loopback::kIpv6, "[::1]"},
      {"a name", UdpPeer::Loopback::kIpv4, "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UdpPeer master(c.loopback);
    start(std::string(c.host) + ":" + std::to_string(master.port()));
    EXPECT_EQ(master.challenge(server->gamePort(), 7, 10000), heartbeat("7")) << server->log();
    info(master, R"({"minimum":"4.5"})");
    EXPECT_TRUE(server->waitForLog("[INFO] the game's minimum version: 4.5\n", 5000)) << server->log();
    EXPECT_EQ(server->stop(SIGINT), 0);
    EXPECT_EQ(next(master, "bye", 5000),
              kPrefix + "bye\n{\"port\":" + std::to_string(server->gamePort()) + ",\"webPort\":0,\"challenge\":7}");
  }
}

// The regular heartbeat: the first broadcast leaves at the first tick, before
// any name is resolved, and the next one about 10 s later.
TEST_F(MasterListing, HeartbeatsFollowEveryTenSeconds) {
  UdpPeer master;
  start("127.0.0.1:" + std::to_string(master.port()));
  ASSERT_EQ(master.challenge(server->gamePort(), 7, 10000), heartbeat("7")) << server->log();
  const auto answered = std::chrono::steady_clock::now();
  EXPECT_EQ(next(master, "heartbeat", 15000), heartbeat("7"));
  const auto seconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - answered).count() /
      1000.0;
  EXPECT_GT(seconds, 5.0);
  EXPECT_LT(seconds, 13.0);
  EXPECT_EQ(server->stop(SIGINT), 0);
}

}  // namespace
