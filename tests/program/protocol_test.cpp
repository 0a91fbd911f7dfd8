// The message stream and the datagram path of the running program, spoken by
// the test client over loopback.
#include "tests/client/cipher.h"
#include "tests/client/datagram_client.h"
#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"
#include "tests/client/udp_peer.h"

#include <gtest/gtest.h>

#include <string>

using namespace testclient;

namespace {

class Protocol : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.writeFile("server.properties", "admin-port=0\nwebrtc-port=0\nmaster-server=\n"));
    ASSERT_TRUE(server.start()) << server.error();
  }
  void TearDown() override { EXPECT_EQ(server.stop(SIGTERM), 0) << server.log(); }
  ServerProcess server;
};

TEST_F(Protocol, GreetingStartAndAcknowledgement) {
  for (const uint32_t flags : {0u, 2u}) {
    SCOPED_TRACE(flags);
    StreamClient client;
    ASSERT_TRUE(client.open(server.gamePort(), flags));
    EXPECT_NE(client.sessionNumber(), 0u);
    ASSERT_TRUE(client.sendAck(0));
    const auto reply = client.waitFor(6, 3000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload.size(), flags == 2 ? 4u : 0u);
  }
}

TEST_F(Protocol, ResumeOfANumberNobodyLeftIsRefused) {
  StreamClient client;
  ASSERT_TRUE(client.connect(server.gamePort()));
  ASSERT_TRUE(client.waitGreeting(3000));
  const auto reply = client.resume(client.sessionNumber() + 1, 2, 0);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(client.closed());
  EXPECT_NE(server.log().find("resume refused"), std::string::npos);
}

// The first datagram binds the UDP path; echoes come back over it; with
// acknowledgements on, a datagram not answered otherwise is acknowledged by
// a keep-alive within a moment.
TEST_F(Protocol, DatagramsEchoAndKeepAlive) {
  for (const uint32_t flags : {0u, 2u}) {
    SCOPED_TRACE(flags);
    StreamClient stream;
    ASSERT_TRUE(stream.open(server.gamePort(), flags));
    DatagramClient udp;
    ASSERT_TRUE(udp.open(server.gamePort()));
    udp.setSession(stream.sessionNumber());
    udp.setAcks(flags == 2);
    ASSERT_TRUE(udp.send(kDgEcho, toBytes("ping")));
    const auto echo = udp.waitFor(kDgEcho, 3000);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->payload, toBytes("ping"));
    EXPECT_EQ(echo->number, stream.sessionNumber());
    EXPECT_TRUE(echo->flags & kDatagramFromServer);
    if (flags == 2) {
      ASSERT_TRUE(echo->ack);
      EXPECT_EQ(*echo->ack, udp.lastSent());
      ASSERT_TRUE(udp.send(kDgKeepAlive));
      const auto keepAlive = udp.waitFor(kDgKeepAlive, 3000);
      ASSERT_TRUE(keepAlive);
      ASSERT_TRUE(keepAlive->ack);
      EXPECT_EQ(*keepAlive->ack, udp.lastSent());
    }
    ASSERT_TRUE(udp.send(kDgProbe));
    EXPECT_TRUE(udp.waitFor(kDgProbeAnswer, 3000));
  }
}

// Commands that carry a password are logged without their payload, in plain
// or enciphered form, whether a handler takes them or not; any other command
// shows its (deciphered) text, so the log under test is the one written.
TEST_F(Protocol, PasswordsNeverReachTheLog) {
  const struct {
    int32_t command;
    bool shown;
  } cases[] = {{100, false}, {101, false}, {5604, false}, {9102, false}, {5605, true}};
  for (const auto& c : cases) {
    for (const bool enciphered : {false, true}) {
      const std::string marker = "pw-" + std::to_string(c.command) + (enciphered ? "-enc" : "-plain");
      SCOPED_TRACE(marker);
      Json payload;
      payload["username"] = "x";  // no account, and no name a sign-up takes
      payload["password"] = marker;
      payload["oldPassword"] = marker;
      // Each on its own connection: a handler behind the login guard
      // closes it.
      StreamClient client;
      ASSERT_TRUE(client.open(server.gamePort(), 0));
      const size_t from = server.log().size();
      ASSERT_TRUE(enciphered ? client.sendEnciphered(c.command, payload, kTestPayloadKey)
                             : client.sendJson(c.command, payload));
      ASSERT_TRUE(server.waitForLog("command " + std::to_string(c.command), 5000, from)) << server.log();
      // The acknowledgement reply comes after the command was handled
      // (unless the connection was closed by then).
      if (client.sendAck(0)) client.waitFor(kCmdAck, 2000);
      EXPECT_EQ(server.log().find(marker) != std::string::npos, c.shown) << server.log().substr(from);
    }
  }
}

// The payload key comes from the environment or, without it, from
// payload.key in the base folder; with neither the server still runs and
// refuses enciphered payloads.
TEST(PayloadKey, FromTheEnvironmentOrTheBaseFolder) {
  const struct {
    const char* name;
    bool environment;
    const char* file;  // payload.key, or null
    bool deciphers;
  } cases[] = {
      {"environment", true, nullptr, true},
      {"file", false, "TestKey-0123abcd\n", true},
      {"environment before file", true, "Other-Key-456789", true},
      {"none", false, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions options;
    options.payloadKey = c.environment;
    ServerProcess server(options);
    ASSERT_TRUE(server.writeFile("server.properties", "admin-port=0\nwebrtc-port=0\nmaster-server=\n"));
    if (c.file != nullptr) {
      ASSERT_TRUE(server.writeFile("payload.key", c.file));
    }
    ASSERT_TRUE(server.start()) << server.error();
    StreamClient client;
    ASSERT_TRUE(client.open(server.gamePort(), 0));
    Json payload;
    payload["text"] = "enciphered hello";
    ASSERT_TRUE(client.sendEnciphered(5605, payload, kTestPayloadKey));
    ASSERT_TRUE(server.waitForLog("unhandled command 5605 (type 4): ", 5000)) << server.log();
    EXPECT_EQ(server.log().find("enciphered hello") != std::string::npos, c.deciphers) << server.log();
    EXPECT_EQ(server.log().find("no payload key") != std::string::npos, !c.deciphers) << server.log();
    EXPECT_EQ(server.log().find(kTestPayloadKey), std::string::npos);
    EXPECT_EQ(server.stop(SIGTERM), 0);
  }
}

// Text queries (session number -1) reach the query handlers, here the
// "info" query, answered on the path it came. Four bytes alone are no
// query; one sender's flood is cut by the query limit; a master server's is
// not.
TEST(TextQueries, ReachTheHandlersAndAreLimitedPerSender) {
  UdpPeer master;
  UdpPeer stranger;
  ServerProcess server;
  ASSERT_TRUE(server.writeFile("server.properties",
                               "admin-port=0\nwebrtc-port=0\nserver-name=Query Pitch\n"
                               "master-server=127.0.0.1:" +
                                   std::to_string(master.port()) + "\n"));
  ASSERT_TRUE(server.start()) << server.error();
  ASSERT_NE(master.challenge(server.gamePort(), 1, 10000), "") << server.log();
  master.dropHeartbeats();
  const std::string prefix("\xff\xff\xff\xffinfo\n", 9);

  stranger.sendTo(server.gamePort(), Bytes(4, 0xff));
  EXPECT_TRUE(stranger.receiveAll(300).empty());
  stranger.sendTo(server.gamePort(), encodeQuery("info", std::nullopt));
  stranger.sendTo(server.gamePort(), encodeQuery("info", std::string(R"({"t":7})")));
  EXPECT_EQ(stranger.receiveAll(1000),
            (std::vector<std::string>{prefix + R"({"t":0,"name":"Query Pitch","players":0})",
                                      prefix + R"({"t":7,"name":"Query Pitch","players":0})"}));

  constexpr int kFlood = 100;
  for (UdpPeer* sender : {&stranger, &master}) {
    for (int i = 0; i < kFlood; ++i)
      sender->sendTo(server.gamePort(), encodeQuery("info", "{\"t\":" + std::to_string(i) + "}"));
  }
  const size_t strangerAnswers = stranger.receiveAll(1000).size();
  const size_t masterAnswers = master.receiveAll(1000).size();
  EXPECT_GT(strangerAnswers, 0u);
  EXPECT_LT(strangerAnswers, static_cast<size_t>(kFlood) / 2);
  EXPECT_EQ(masterAnswers, static_cast<size_t>(kFlood));
  EXPECT_EQ(server.stop(SIGTERM), 0) << server.log();
}

TEST_F(Protocol, DatagramOfAnotherNumberIsDropped) {
  StreamClient stream;
  ASSERT_TRUE(stream.open(server.gamePort(), 0));
  DatagramClient udp;
  ASSERT_TRUE(udp.open(server.gamePort()));
  udp.setSession(stream.sessionNumber() ^ 0x5a5a);
  ASSERT_TRUE(udp.send(kDgEcho, toBytes("x")));
  EXPECT_FALSE(udp.next(500));
}

}  // namespace
