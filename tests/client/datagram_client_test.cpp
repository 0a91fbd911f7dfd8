// DatagramClient against a UDP socket that the test drives as the server:
// sequence numbering, the acknowledgement field, and what it takes back.
#include "tests/client/datagram_client.h"

#include <gtest/gtest.h>
#include <poll.h>

#include "foundation/endpoint.h"
#include "foundation/socket.h"

namespace testclient {
namespace {

// The fixture plays the server: a UDP socket on a local port, with the client connected to it.
class DatagramClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The port is read back through localEndpoint below instead of being assumed.
    server = openListenSocket(SOCK_DGRAM, 0);
    ASSERT_NE(server, kNoSocket);
    net::Endpoint local;
    ASSERT_TRUE(net::localEndpoint(server, local));
    ASSERT_TRUE(client.open(local.port()));
    // The session number set here must appear in every datagram the client sends.
    client.setSession(258);
  }
  void TearDown() override { closeSocket(server); }

  // Waits up to 2 s and gives empty bytes on timeout. It records the sender in `from` so reply()
  // can answer it.
  Bytes receive() {
    pollfd p{server, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) return {};
    uint8_t buf[2048];
    ssize_t n = net::receiveFrom(server, buf, sizeof buf, from);
    return n > 0 ? Bytes(buf, buf + n) : Bytes{};
  }
  // Replies to whoever sent the last datagram received, which is the client.
  void reply(const Bytes& b) {
    ASSERT_EQ(net::sendTo(server, b.data(), b.size(), from), static_cast<ssize_t>(b.size()));
  }

  Socket server = kNoSocket;
  net::Endpoint from;
  DatagramClient client;
};

TEST_F(DatagramClientTest, NumbersDatagramsAndCarriesTheAck) {
  // The first send of the session must carry sequence 1.
  ASSERT_TRUE(client.send(kDgEcho, {1, 2}));
  Datagram d;
  ASSERT_TRUE(decodeDatagram(receive(), d));
  EXPECT_EQ(d.number, 258u);
  EXPECT_EQ(d.sequence, 1);
  EXPECT_EQ(d.command, kDgEcho);
  // Acks are off by default, so the field is absent.
  EXPECT_FALSE(d.ack.has_value());
  EXPECT_EQ(d.payload, Bytes({1, 2}));
  // The sender's port is the connected socket's own local port.
  EXPECT_EQ(from.port(), client.localPort());

  // The server's datagrams 1 and 5 arrive (out of order: 5 first).
  for (int32_t seq : {5, 1}) {
    Datagram s;
    s.number = 258;
    s.sequence = seq;
    s.command = kDgKeepAlive;
    s.flags = kDatagramFromServer;
    // The server acknowledges the client's datagram 1.
    s.ack = 1;
    reply(encodeDatagram(s));
  }
  // next() returns in arrival order, so 5 comes first.
  auto first = client.next(2000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->sequence, 5);
  EXPECT_EQ(first->ack, 1);
  // waitFor finds the queued datagram 1.
  auto second = client.waitFor(kDgKeepAlive, 2000);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->sequence, 1);
  // The highest is 5, even though 1 arrived last.
  EXPECT_EQ(client.highestReceived(), 5);

  client.setAcks(true);
  // With acks on, the second datagram has sequence 2, sets the ack flag and carries 5.
  ASSERT_TRUE(client.send(kDgKeepAlive));
  ASSERT_TRUE(decodeDatagram(receive(), d));
  EXPECT_EQ(d.sequence, 2);
  EXPECT_EQ(d.flags, kDatagramHasAck);
  EXPECT_EQ(d.ack, 5);
  EXPECT_EQ(client.lastSent(), 2);
}

TEST_F(DatagramClientTest, QueriesAndRawAnswers) {
  ASSERT_TRUE(client.sendQuery("info", std::string("{}")));
  Bytes q = receive();
  // Expected bytes: four 0xFF bytes, the key, a newline, then the value.
  EXPECT_EQ(q, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'i', 'n', 'f', 'o', '\n', '{', '}'}));
  EXPECT_EQ(client.lastSent(), 0);  // a query is not a datagram of the session

  Bytes answer{0xFF, 0xFF, 0xFF, 0xFF, 'o', 'k'};
  reply(answer);
  Datagram echo;
  echo.number = 258;
  echo.sequence = 1;
  echo.command = kDgEcho;
  reply(encodeDatagram(echo));
  // next() skips what is not a datagram; nextBytes() gives everything.
  auto d = client.next(2000);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->command, kDgEcho);
  // A second answer is sent after the queue is empty, so nextBytes returns it as it stands.
  reply(answer);
  auto raw = client.nextBytes(2000);
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, answer);
  // Nothing is left, so a 50 ms wait returns nothing.
  EXPECT_FALSE(client.nextBytes(50));
}

}  // namespace
}  // namespace testclient
