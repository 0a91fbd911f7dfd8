// StreamClient against a loopback listener that the test drives as the
// server: exact bytes out, frames cut across reads, counting, acknowledgement
// and the close.
#include "tests/client/stream_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/endpoint.h"
#include "foundation/socket.h"
#include "tests/client/cipher.h"

namespace testclient {
namespace {

// The server side of one connection, played by the test.
class FakeServer {
 public:
  // Port 0 lets the kernel choose; port_ stays 0 on failure, which SetUp asserts.
  FakeServer() {
    listener_ = openListenSocket(SOCK_STREAM, 0);
    net::Endpoint local;
    if (listener_ != kNoSocket && net::localEndpoint(listener_, local)) port_ = local.port();
  }
  ~FakeServer() {
    closeSocket(peer_);
    closeSocket(listener_);
  }
  uint16_t port() const { return port_; }
  bool accept() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 3000) != 1) return false;
    peer_ = ::accept(listener_, nullptr, nullptr);
    return peer_ >= 0;
  }
  // ASSERT inside a void helper only ends this helper; the test goes on and fails at its next
  // check.
  void send(const Bytes& b) { ASSERT_EQ(sendSocket(peer_, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
  // Exactly n bytes, or fewer when nothing more came within 3 s.
  Bytes read(size_t n) {
    Bytes out;
    while (out.size() < n) {
      pollfd p{peer_, POLLIN, 0};
      if (::poll(&p, 1, 3000) != 1) break;
      uint8_t buf[4096];
      // Never asks for more than is still missing, so bytes of the following frame stay in the
      // socket for the next read.
      ssize_t got = ::recv(peer_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }
  Message readFrame() {
    Bytes header = read(kFrameHeaderBytes);
    Message m;
    // A short header gives a default Message, so the test's checks fail rather than hang.
    if (header.size() < kFrameHeaderBytes) return m;
    // The payload length is read from offset 5 of the header, then header and payload are parsed
    // together by a FrameReader.
    Bytes payload = read(getU32(header.data() + 5));
    header.insert(header.end(), payload.begin(), payload.end());
    FrameReader reader;
    reader.feed(header.data(), header.size());
    reader.next(m);
    return m;
  }
  void closePeer() {
    closeSocket(peer_);
    // Reset so the destructor does not close the descriptor a second time.
    peer_ = kNoSocket;
  }

 private:
  Socket listener_ = kNoSocket;
  Socket peer_ = kNoSocket;
  uint16_t port_ = 0;
};

Bytes greetingFrame(uint32_t number) {
  Bytes payload;
  putU32(payload, number);
  // The second field is the one the greeting test reads back as version 3.
  putU32(payload, 3);
  return encodeFrame(kCmdGreeting, kTypeBinary, payload);
}

class StreamClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server.port(), 0);
    // Connect can finish before accept because the listening socket completes the handshake
    // itself; accept then picks it up.
    ASSERT_TRUE(client.connect(server.port()));
    ASSERT_TRUE(server.accept());
  }
  FakeServer server;
  StreamClient client;
};

TEST_F(StreamClientTest, GreetingSplitAcrossReads) {
  Bytes g = greetingFrame(258);
  server.send(Bytes(g.begin(), g.begin() + 4));
  // Four bytes are less than a header, so the wait times out while the partial bytes stay in the
  // reader for the next call.
  EXPECT_FALSE(client.waitGreeting(50));
  server.send(Bytes(g.begin() + 4, g.end()));
  auto greeting = client.waitGreeting(2000);
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->number, 258u);
  EXPECT_EQ(greeting->version, 3u);
  EXPECT_EQ(client.sessionNumber(), 258u);
  // Greetings are not counted, even though the greeting frame itself was parsed.
  EXPECT_EQ(client.received(), 0u);  // the greeting is not counted
}

TEST_F(StreamClientTest, SendsTransportCommandsAsBytes) {
  ASSERT_TRUE(client.sendStart(kFlagAcks));
  EXPECT_EQ(server.read(13), Bytes({0, 0, 0, 0, 1, 4, 0, 0, 0, 2, 0, 0, 0}));
  ASSERT_TRUE(client.sendResume(258, kFlagAcks, 7));
  EXPECT_EQ(server.read(21), Bytes({10, 0, 0, 0, 1, 12, 0, 0, 0, 2, 1, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0}));
  ASSERT_TRUE(client.sendAck(5));
  EXPECT_EQ(server.read(13), Bytes({6, 0, 0, 0, 1, 4, 0, 0, 0, 5, 0, 0, 0}));
  // Start, resume and ack are transport commands and leave sent() at 0; the JSON frame below
  // raises it to 1.
  EXPECT_EQ(client.sent(), 0u);  // none of these is counted
  Json hello;
  hello["v"] = 1;
  ASSERT_TRUE(client.sendJson(104, hello));
  Message m = server.readFrame();
  EXPECT_EQ(m.command, 104);
  EXPECT_EQ(m.type, kTypeJson);
  EXPECT_EQ(m.text(), "{\"v\":1}");
  EXPECT_EQ(client.sent(), 1u);
}

TEST_F(StreamClientTest, EncipheredFrameDeciphersWithTheKey) {
  Json login;
  login["username"] = "ana";
  login["password"] = "secret";
  ASSERT_TRUE(client.sendEnciphered(100, login, kTestPayloadKey));
  Message m = server.readFrame();
  EXPECT_EQ(m.command, 100);
  EXPECT_EQ(m.type, kTypeEnciphered);
  // The enciphered payload comes in 16-byte blocks and is at least two blocks long.
  EXPECT_EQ(m.payload.size() % 16, 0u);
  EXPECT_GE(m.payload.size(), 32u);
  std::string text;
  ASSERT_TRUE(decipherPayload(m.payload, kTestPayloadKey, text));
  EXPECT_EQ(text, login.dump());
  // An eleven-character key is rejected and nothing is sent.
  EXPECT_FALSE(client.sendEnciphered(100, login, "not sixteen"));
}

TEST_F(StreamClientTest, WaitForKeepsOtherFramesInOrder) {
  Bytes all;
  for (int32_t c : {300, 301, 300, 6}) {
    Bytes f = encodeFrame(c, kTypeJson, toBytes("{\"c\":" + std::to_string(c) + "}"));
    all.insert(all.end(), f.begin(), f.end());
  }
  server.send(all);
  auto second = client.waitFor(301, 2000);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->json.get("c").asInt(0), 301);
  // One send brings all four frames; every counted one is counted on arrival, even those not yet
  // taken.
  EXPECT_EQ(client.received(), 3u);  // 300, 301, 300 counted; 6 is not
  std::vector<int32_t> rest;
  while (auto m = client.next(100)) rest.push_back(m->command);
  EXPECT_EQ(rest, (std::vector<int32_t>{300, 300, 6}));
  EXPECT_FALSE(client.waitFor(999, 50));
}

TEST_F(StreamClientTest, AutoAckAnswersCountedFrames) {
  client.setAutoAck(true);
  Bytes f = encodeFrame(500, kTypeJson, toBytes("{}"));
  Bytes two = f;
  two.insert(two.end(), f.begin(), f.end());
  server.send(two);
  ASSERT_TRUE(client.waitFor(500, 2000));
  Message ack = server.readFrame();
  EXPECT_EQ(ack.command, kCmdAck);
  // Both frames usually arrive in one read, so one acknowledgement carries the total of 2.
  EXPECT_EQ(ack.payload, Bytes({2, 0, 0, 0}));
}

TEST_F(StreamClientTest, ResumeReplyAndClose) {
  // Sent before the client asks; the reply waits in the socket buffer until resume reads it.
  server.send(encodeFrame(kCmdResume, kTypeBinary, {2, 4, 0, 0, 0}));
  auto reply = client.resume(258, kFlagAcks, 3, 2000);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->accepted());
  EXPECT_EQ(reply->received, 4u);
  server.send(encodeFrame(102, kTypeJson, toBytes("{}")));
  server.closePeer();
  EXPECT_TRUE(client.waitClosed(2000));
  EXPECT_TRUE(client.closed());
  // A frame that arrived before the close can still be taken after closed() is true.
  auto notice = client.waitFor(kCmdLoggedInElsewhere, 100);  // came before the close
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->isJson);
}

TEST_F(StreamClientTest, GarbledLengthStopsReading) {
  // A header whose declared length is beyond any accepted size makes the reader report TooLarge.
  server.send({5, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0x7F});
  EXPECT_FALSE(client.next(200));
  EXPECT_TRUE(client.garbled());
}

TEST(StreamClientConnect, FailsWithoutListener) {
  uint16_t port = 0;
  {
    // Binding port 0 and closing it at once gives a port where nobody listens, so the connect is
    // refused.
    Socket s = openListenSocket(SOCK_STREAM, 0);
    net::Endpoint local;
    ASSERT_TRUE(net::localEndpoint(s, local));
    port = local.port();
    closeSocket(s);
  }
  StreamClient client;
  EXPECT_FALSE(client.connect(port, "127.0.0.1", 500));
  EXPECT_FALSE(client.connected());
  // With no socket, sendAll fails at once.
  EXPECT_FALSE(client.sendStart(0));
}

}  // namespace
}  // namespace testclient
