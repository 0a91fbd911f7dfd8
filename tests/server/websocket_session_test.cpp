// A web-port session's WebSocket inside the server, without the poll loop:
// sessions on one end of a socket pair with whatever peer address a case
// needs, their received bytes fed straight to Server::readWebSocket.
#include "server/frame.h"
#include "server/server.h"
#include "server/websocket_codec.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string upgrade(const std::string& extra = "") {
  return "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
         extra + "\r\n";
}

std::vector<uint8_t> maskedFrame(uint8_t first, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f{first, static_cast<uint8_t>(0x80 | payload.size())};
  const uint8_t key[4] = {1, 2, 3, 4};
  f.insert(f.end(), key, key + 4);
  for (size_t i = 0; i < payload.size(); ++i) f.push_back(payload[i] ^ key[i % 4]);
  return f;
}

class WebSocketSession : public ::testing::Test {
 protected:
  void TearDown() override {
    for (Session* s : server.sessions)
      if (s->socket != kNoSocket) ::close(s->socket);
    for (int fd : farEnds) ::close(fd);
  }

  // A live web-port session from ip (port 40000), not yet upgraded.
  Session& addSession(const std::string& ip) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    farEnds.push_back(pair[1]);
    auto* s = new Session();
    s->id = server.nextSessionId++;
    s->socket = pair[0];
    EXPECT_TRUE(net::parseEndpoint(ip, 40000, s->address)) << ip;
    s->web = true;
    s->number = server.newSessionNumber();
    server.addSession(s);
    return *s;
  }

  void receive(Session& s, const std::string& text) { receive(s, bytes(text)); }
  void receive(Session& s, const std::vector<uint8_t>& data) {
    s.webSocket.received.insert(s.webSocket.received.end(), data.begin(), data.end());
    server.readWebSocket(s);
  }

  Server server{nullptr};
  std::vector<int> farEnds;
};

TEST_F(WebSocketSession, RealIpIsBelievedOnlyFromALoopbackPeer) {
  const struct {
    const char* peer;
    const char* header;
    const char* address;  // sessionAddress afterwards
  } cases[] = {
      {"127.0.0.1", "203.0.113.7", "203.0.113.7"},
      {"127.9.8.7", "2001:db8::7", "2001:db8::7"},
      {"::1", "203.0.113.7", "203.0.113.7"},
      {"::ffff:127.0.0.1", "203.0.113.7", "203.0.113.7"},
      {"192.0.2.10", "203.0.113.7", "192.0.2.10"},
      {"::ffff:192.0.2.10", "203.0.113.7", "192.0.2.10"},
      {"2001:db8::1", "203.0.113.7", "2001:db8::1"},
      {"127.0.0.1", "proxy.example", "127.0.0.1"},
      {"127.0.0.1", "203.0.113.7, 10.0.0.1", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " / " + c.header);
    Session& s = addSession(c.peer);
    receive(s, upgrade(std::string("X-Real-IP: ") + c.header + "\r\n"));
    ASSERT_TRUE(s.webSocket.handshakeDone);
    EXPECT_EQ(sessionAddress(s), c.address);
    EXPECT_NE(sessionLabel(s).find(std::string(" ") + c.address), std::string::npos) << sessionLabel(s);
  }
}

// The named address counts for the per-address limit, applied right after
// the upgrade: the oldest of 32 not-logged-in sessions of 203.0.113.7 goes.
TEST_F(WebSocketSession, ConnectionLimitCountsTheNamedAddress) {
  for (const bool loopbackPeer : {false, true}) {
    SCOPED_TRACE(loopbackPeer);
    std::vector<Session*> others;
    for (int i = 0; i < kMaxConnectionsPerAddress; ++i) {
      Session& other = addSession("192.0.2.50");
      server.setForwardedAddress(other, "203.0.113.7");  // as a trusted front named it
      others.push_back(&other);
    }
    Session& s = addSession(loopbackPeer ? "127.0.0.1" : "198.51.100.1");
    receive(s, upgrade("X-Real-IP: 203.0.113.7\r\n"));
    EXPECT_EQ(others.front()->live(), !loopbackPeer);
    for (size_t i = 1; i < others.size(); ++i) EXPECT_TRUE(others[i]->live());
    EXPECT_TRUE(s.live());
    for (Session* other : others) server.disconnect(*other, "test over");
  }
}

// The 101 answer, then the greeting as one binary message on channel 0, then
// the answer to a ping that came in the same read as the request.
TEST_F(WebSocketSession, AnswerGreetingAndPongInOrder) {
  Session& s = addSession("127.0.0.1");
  s.number = 258;
  std::vector<uint8_t> in = bytes(upgrade());
  const std::vector<uint8_t> ping = maskedFrame(0x89, bytes("hi"));
  in.insert(in.end(), ping.begin(), ping.end());
  receive(s, in);
  std::string expected =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
  std::vector<uint8_t> want = bytes(expected);
  const std::vector<uint8_t> greeting{0x82, 18, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 2, 1, 0, 0, 3, 0, 0, 0};
  want.insert(want.end(), greeting.begin(), greeting.end());
  want.insert(want.end(), {0x8A, 2, 'h', 'i'});
  EXPECT_EQ(s.output, want);
}

TEST_F(WebSocketSession, NoGreetingAndNothingReadAfterARefusal) {
  Session& s = addSession("127.0.0.1");
  receive(s, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(std::string(s.output.begin(), s.output.end()), kWsBadRequestReply);
  EXPECT_TRUE(s.closing);
  s.output.clear();
  receive(s, upgrade());
  EXPECT_TRUE(s.output.empty());
  EXPECT_FALSE(s.webSocket.handshakeDone);
  EXPECT_TRUE(s.webSocket.received.empty());
}

// Without the WebRTC transport an offer is ignored and costs no tokens.
TEST_F(WebSocketSession, OfferWithoutWebRtcIsIgnored) {
  Session& s = addSession("127.0.0.1");
  receive(s, upgrade());
  s.output.clear();
  std::vector<uint8_t> offer{kWsChannelSignal};
  const std::vector<uint8_t> sdp = bytes("v=0\r\n");
  offer.insert(offer.end(), sdp.begin(), sdp.end());
  for (int i = 0; i < 10; ++i) receive(s, maskedFrame(0x82, offer));
  EXPECT_TRUE(s.live());
  EXPECT_TRUE(s.output.empty());
  EXPECT_EQ(s.messageRefillAt, 0);
}

// Stream bytes on channel 0 holding frames of command 500 numbered from
// first, as one masked binary message.
std::vector<uint8_t> streamMessage(int first, int count) {
  std::vector<uint8_t> channel{kWsChannelStream};
  for (int i = first; i < first + count; ++i) {
    const std::string text = std::to_string(i);
    appendFrame(channel, 500, kTypeBinary, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  if (channel.size() < 126) return maskedFrame(0x82, channel);
  std::vector<uint8_t> f{0x82, 0x80 | 126, static_cast<uint8_t>(channel.size() >> 8),
                         static_cast<uint8_t>(channel.size())};
  const uint8_t key[4] = {1, 2, 3, 4};
  f.insert(f.end(), key, key + 4);
  for (size_t i = 0; i < channel.size(); ++i) f.push_back(channel[i] ^ key[i % 4]);
  return f;
}

// A close behind more messages than one pass dispatches is answered, and the
// session ended, only once the waiting ones were dispatched; nothing after
// the close is read.
TEST_F(WebSocketSession, CloseIsAnsweredAfterTheWaitingMessages) {
  std::vector<std::string> ran;
  server.addCommand(500, {},
                    [&](Server&, Session&, const Message& m) { ran.emplace_back(m.payload.begin(), m.payload.end()); });
  Session& s = addSession("127.0.0.1");
  receive(s, upgrade());
  s.output.clear();
  const int count = kMaxMessagesPerPass + 4;
  std::vector<uint8_t> in = streamMessage(0, count);
  const std::vector<uint8_t> close = maskedFrame(0x88, {0x03, 0xE8, 'b', 'y', 'e'});
  in.insert(in.end(), close.begin(), close.end());
  const std::vector<uint8_t> after = streamMessage(count, 1);
  in.insert(in.end(), after.begin(), after.end());
  testing::internal::CaptureStdout();
  receive(s, in);
  EXPECT_EQ(ran.size(), static_cast<size_t>(kMaxMessagesPerPass));
  EXPECT_TRUE(s.live());
  EXPECT_TRUE(s.output.empty());  // not answered yet
  server.dispatchWaiting();
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(ran.size(), static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) EXPECT_EQ(ran[i], std::to_string(i));
  EXPECT_FALSE(s.live());
  EXPECT_NE(log.find("disconnected (client closed)"), std::string::npos) << log;
  // The answer, the close with the two status bytes, is the last thing sent.
  uint8_t sent[256];
  const ssize_t n = ::recv(farEnds.back(), sent, sizeof(sent), MSG_DONTWAIT);
  ASSERT_GE(n, 4);
  EXPECT_EQ(std::vector<uint8_t>(sent + n - 4, sent + n), (std::vector<uint8_t>{0x88, 2, 0x03, 0xE8}));
}

// Once a handler flagged the session closing, nothing more it sent is run:
// neither the frames behind it in the same message nor later messages.
TEST_F(WebSocketSession, NothingRunsAfterClosing) {
  std::vector<std::string> ran;
  server.addCommand(500, {}, [&](Server& srv, Session& own, const Message& m) {
    ran.emplace_back(m.payload.begin(), m.payload.end());
    srv.closeLater(own);
  });
  Session& s = addSession("127.0.0.1");
  receive(s, upgrade());
  testing::internal::CaptureStdout();
  receive(s, streamMessage(0, 3));
  receive(s, streamMessage(3, 1));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ran, std::vector<std::string>{"0"});
  EXPECT_TRUE(s.input.empty());
  EXPECT_TRUE(s.webSocket.received.empty());
}

}  // namespace
