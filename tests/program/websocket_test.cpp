// The web port of the running program, spoken by the test client's
// WebSocket over loopback: the upgrade, the greeting and commands on channel
// 0, datagrams on channel 1, control frames, limits, and the address a proxy
// on loopback names.
#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"
#include "tests/client/websocket_client.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace testclient;

namespace {

constexpr size_t kMaxMessageBytes = 1048640;  // one WebSocket message, all fragments together

class WebSocketProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.writeFile("server.properties", "admin-port=0\nwebrtc-port=0\nmaster-server=\n"));
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(waitTcpListening(server.webPort(), 5000)) << server.log();
  }
  void TearDown() override { EXPECT_EQ(server.stop(SIGTERM), 0) << server.log(); }

  // A connection past its handshake and greeting.
  void open(WebSocketClient& client, const std::string& headers = "") {
    ASSERT_TRUE(client.open(server.webPort(), headers)) << client.responseHeader() << "\n" << server.log();
    ASSERT_NE(client.sessionNumber(), 0u);
  }
  // Still open: a ping is answered.
  static bool answersPing(WebSocketClient& client) {
    if (!client.sendFrame(kWsPing, toBytes("still"))) return false;
    const auto pong = client.nextControl(3000);
    return pong && pong->opcode == kWsPong && pong->payload == toBytes("still");
  }

  ServerProcess server{withWebPort()};
};

Bytes jsonFrame(int32_t command, const std::string& text) { return encodeFrame(command, kTypeJson, toBytes(text)); }

TEST_F(WebSocketProgram, UpgradeThenGreetingOnTheStreamChannel) {
  WebSocketClient client;
  ASSERT_TRUE(client.connect(server.webPort()));
  client.drain(300);
  EXPECT_EQ(client.pendingFrames(), 0u) << "greeted before the upgrade";
  ASSERT_EQ(client.handshake(), 101) << client.responseHeader();
  EXPECT_NE(client.responseHeader().find("\r\nUpgrade: websocket"), std::string::npos);
  const auto greeting = client.waitGreeting(3000);
  ASSERT_TRUE(greeting);
  EXPECT_NE(greeting->number, 0u);
  EXPECT_EQ(greeting->version, 3u);
  EXPECT_FALSE(client.serverFault());
  EXPECT_TRUE(server.waitForLog(" web connected", 3000)) << server.log();
}

TEST_F(WebSocketProgram, RequestsThatAreNotUpgradesGet400AndAreClosed) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"not a GET",
       "POST / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13\r\n\r\n"},
      {"no key", "GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n\r\n"},
      {"no upgrade", "GET / HTTP/1.1\r\nSec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13\r\n\r\n"},
      {"plain page request", "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"header without end", "GET / HTTP/1.1\r\nX-Filler: " + std::string(9000, 'a')},
  };
  size_t logFrom = server.log().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebSocketClient client;
    ASSERT_TRUE(client.connect(server.webPort()));
    ASSERT_TRUE(client.sendRaw(toBytes(c.request)));
    const std::string answer = client.readRaw(5000);
    EXPECT_EQ(answer, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(client.closed());
    EXPECT_TRUE(server.waitForLog("not a WebSocket request", 3000, logFrom));
    logFrom = server.log().size();
  }
}

// The request cut in two reads, with the first frame in the same packet as
// its end: the frame is decoded right after the 101 answer.
TEST_F(WebSocketProgram, RequestAcrossReadsWithAFrameBehindIt) {
  WebSocketClient client;
  ASSERT_TRUE(client.connect(server.webPort()));
  const std::string request = wsUpgradeRequest("dGhlIHNhbXBsZSBub25jZQ==");
  ASSERT_TRUE(client.sendRaw(toBytes(request.substr(0, 20))));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  Bytes rest = toBytes(request.substr(20));
  const Bytes ping = wsClientFrame(kWsPing, toBytes("early"));
  rest.insert(rest.end(), ping.begin(), ping.end());
  ASSERT_TRUE(client.sendRaw(rest));
  const std::string answer = client.readRaw(500);
  ASSERT_EQ(answer.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"), std::string::npos);
  // 101 answer, greeting message, pong: the pong frame ends the bytes.
  const std::string pong = std::string("\x8a\x05", 2) + "early";
  ASSERT_GE(answer.size(), pong.size());
  EXPECT_EQ(answer.substr(answer.size() - pong.size()), pong);
}

TEST_F(WebSocketProgram, CommandsAndRepliesOnTheStreamChannel) {
  WebSocketClient client;
  open(client);
  ASSERT_TRUE(client.sendStreamFrame(kCmdStart, kTypeBinary, startPayload(2)));
  ASSERT_TRUE(client.waitFor(kCmdStart, 3000));

  // One frame cut over three messages, and a message of only the channel
  // byte in between: dispatched once, when its last part arrives.
  const Bytes ack = encodeFrame(kCmdAck, kTypeBinary, ackPayload(0));
  ASSERT_TRUE(client.sendMessage(kWsChannelStream, Bytes(ack.begin(), ack.begin() + 3)));
  ASSERT_TRUE(client.sendMessage(kWsChannelStream, {}));
  ASSERT_TRUE(client.sendMessage(kWsChannelStream, Bytes(ack.begin() + 3, ack.begin() + 10)));
  EXPECT_FALSE(client.waitFor(kCmdAck, 300));
  ASSERT_TRUE(client.sendMessage(kWsChannelStream, Bytes(ack.begin() + 10, ack.end())));
  const auto reply = client.waitFor(kCmdAck, 3000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->payload.size(), 4u);

  // Two frames in one message; a command nobody handles is logged with the
  // session's label and stays harmless.
  Bytes two = jsonFrame(4321, R"({"from":"web"})");
  const Bytes second = encodeFrame(kCmdAck, kTypeBinary, ackPayload(0));
  two.insert(two.end(), second.begin(), second.end());
  ASSERT_TRUE(client.sendMessage(kWsChannelStream, two));
  EXPECT_TRUE(client.waitFor(kCmdAck, 3000));
  EXPECT_TRUE(server.waitForLog(R"( web: unhandled command 4321 (type 3): {"from":"web"})", 3000)) << server.log();
  EXPECT_FALSE(client.serverFault());
}

// Without acknowledgements the echo comes back as a channel-1 message; with
// them it comes inside command 11 on the stream, as for any client whose
// datagram path has not been acknowledged yet.
TEST_F(WebSocketProgram, DatagramEchoOnTheDatagramChannel) {
  for (const uint32_t flags : {0u, 2u}) {
    SCOPED_TRACE(flags);
    WebSocketClient client;
    open(client);
    ASSERT_TRUE(client.sendStreamFrame(kCmdStart, kTypeBinary, startPayload(flags)));
    ASSERT_TRUE(client.waitFor(kCmdStart, 3000));
    Datagram d;
    d.number = client.sessionNumber();
    d.sequence = 1;
    d.command = kDgEcho;
    d.payload = toBytes("ping");
    ASSERT_TRUE(client.sendDatagram(d));
    std::optional<Datagram> echo;
    if (flags == 0) {
      echo = client.waitDatagram(kDgEcho, 3000);
    } else {
      const auto carried = client.waitFor(kCmdDatagram, 3000);
      ASSERT_TRUE(carried);
      Datagram inner;
      if (decodeDatagram(carried->payload, inner)) echo = inner;
    }
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->payload, toBytes("ping"));
    EXPECT_EQ(echo->number, client.sessionNumber());
    EXPECT_TRUE(echo->flags & kDatagramFromServer);
    EXPECT_EQ(echo->ack.has_value(), flags == 2);
  }
  EXPECT_TRUE(server.waitForLog("datagrams on its web stream", 3000)) << server.log();
}

TEST_F(WebSocketProgram, PingPongTextAndOfferWithoutWebRtc) {
  WebSocketClient client;
  open(client);
  ASSERT_TRUE(client.sendFrame(kWsPing, toBytes("12345")));
  const auto pong = client.nextControl(3000);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, kWsPong);
  EXPECT_EQ(pong->payload, toBytes("12345"));

  // Ignored, the connection stays: a text frame, a pong, an empty binary
  // message, an unknown channel, and an offer while WebRTC is off.
  ASSERT_TRUE(client.sendFrame(kWsText, toBytes("hello")));
  ASSERT_TRUE(client.sendFrame(kWsPong, toBytes("x")));
  ASSERT_TRUE(client.sendFrame(kWsBinary, {}));
  ASSERT_TRUE(client.sendMessage(7, toBytes("???")));
  ASSERT_TRUE(client.sendMessage(kWsChannelSignal, toBytes("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n")));
  EXPECT_TRUE(answersPing(client));
  client.drain(200);
  EXPECT_EQ(client.otherMessages(), 0u) << "nothing answers an offer without WebRTC";
  EXPECT_FALSE(client.closed());
}

// A close frame: stream bytes sent before it are still dispatched, the answer
// carries only the two status bytes, and the session ends "client closed".
TEST_F(WebSocketProgram, CloseIsAnsweredWithTheStatusAlone) {
  WebSocketClient client;
  open(client);
  Bytes both = wsClientFrame(kWsBinary, wsChannelMessage(kWsChannelStream, jsonFrame(4244, "{}")));
  const Bytes close = wsClientFrame(kWsClose, Bytes{0x03, 0xE8, 'b', 'y', 'e'});
  both.insert(both.end(), close.begin(), close.end());
  ASSERT_TRUE(client.sendRaw(both));
  const auto answer = client.nextControl(3000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->opcode, kWsClose);
  EXPECT_EQ(answer->payload, (Bytes{0x03, 0xE8}));
  EXPECT_TRUE(client.waitClosed(3000));
  EXPECT_TRUE(server.waitForLog("unhandled command 4244", 3000));
  EXPECT_TRUE(server.waitForLog(" web disconnected (client closed)", 3000)) << server.log();
}

TEST_F(WebSocketProgram, MessageOfTheLimitPassesOneMoreByteCloses) {
  {
    WebSocketClient client;
    open(client);
    ASSERT_TRUE(client.sendMessage(9, Bytes(kMaxMessageBytes - 1, 0x42)));  // channel 9: ignored
    EXPECT_TRUE(answersPing(client));
  }
  const struct {
    const char* name;
    std::vector<Bytes> frames;
  } cases[] = {
      {"one frame", {wsClientFrame(kWsBinary, Bytes(kMaxMessageBytes + 1, 9))}},
      {"fragments",
       {wsClientFrame(kWsBinary, Bytes(kMaxMessageBytes - 100, 9), false), wsClientFrame(0, Bytes(101, 9), true)}},
      {"unmasked", {wsClientFrame(kWsBinary, Bytes{0, 1, 2}, true, false)}},
      {"control frame over 125 bytes", {wsClientFrame(kWsPing, Bytes(126, 1))}},
      {"reserved opcode", {wsClientFrame(3, Bytes{1})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t logFrom = server.log().size();
    WebSocketClient client;
    open(client);
    for (const Bytes& f : c.frames) client.sendRaw(f);  // the server may close before all is sent
    EXPECT_TRUE(client.waitClosed(5000));
    EXPECT_TRUE(server.waitForLog("disconnected (bad WebSocket frame)", 3000, logFrom)) << server.log();
  }
}

// A proxy on loopback names the client; the session is known by that address
// from its handshake on. A value that is no address text is not believed.
TEST_F(WebSocketProgram, RealIpFromALoopbackProxyNamesTheSession) {
  WebSocketClient proxied;
  open(proxied, "X-Real-IP: 203.0.113.7\r\n");
  ASSERT_TRUE(proxied.sendStreamFrame(4242, kTypeJson, toBytes("{}")));
  EXPECT_TRUE(server.waitForLog(" 203.0.113.7 web: unhandled command 4242", 3000)) << server.log();

  WebSocketClient named;
  open(named, "X-Real-IP: proxy.example\r\n");
  ASSERT_TRUE(named.sendStreamFrame(4243, kTypeJson, toBytes("{}")));
  ASSERT_TRUE(server.waitForLog(" web: unhandled command 4243", 3000));
  const std::string log = server.log();
  const size_t at = log.find(" web: unhandled command 4243");
  const std::string line = log.substr(log.rfind('\n', at) + 1, at - log.rfind('\n', at));
  EXPECT_NE(line.find(" 127.0.0.1:"), std::string::npos) << line;
  EXPECT_EQ(log.find("proxy.example"), std::string::npos);
}

}  // namespace
