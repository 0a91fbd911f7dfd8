// The kernel event ring on its own, over a real loopback UDP socket: the
// standing receive hands datagrams over in the order sent, each with its
// sender and receive stamp, ends when the buffers run out and stands again
// once they are given back; a datagram larger than a buffer is marked cut;
// closing with a receive standing ends it.
#include "server/event_ring.h"

#include "foundation/endpoint.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kReceive = 7;
constexpr size_t kPayload = 64;
constexpr size_t kControl = CMSG_SPACE(sizeof(timespec));

// The port a socket is bound to, 0 when it cannot be read.
uint16_t portOf(int fd) {
  net::Endpoint local;
  return net::localEndpoint(fd, local) ? local.port() : 0;
}

// 127.0.0.1 at the port.
net::Endpoint loopback(uint16_t port) {
  net::Endpoint e;
  net::parseEndpoint("127.0.0.1", port, e);
  return e;
}

class EventRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ring.open(64)) GTEST_SKIP() << "this kernel has no event ring for us (error " << ring.error() << ")";
    receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
    const net::Endpoint any = loopback(0);
    ASSERT_EQ(::bind(receiver, any.data(), static_cast<socklen_t>(any.len)), 0);
    const int on = 1;
    setsockopt(receiver, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
    sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    const net::Endpoint to = loopback(portOf(receiver));
    ASSERT_EQ(::connect(sender, to.data(), static_cast<socklen_t>(to.len)), 0);
  }
  void TearDown() override {
    ring.close();
    if (receiver >= 0) ::close(receiver);
    if (sender >= 0) ::close(sender);
  }

  void send(const std::string& text) { ASSERT_GE(::send(sender, text.data(), text.size(), 0), 0); }

  // Waits (at most a second) until want completions came or the receive
  // ended; the datagrams' texts in order, and the results of the others.
  std::vector<std::string> collect(size_t want, std::vector<int>* ended = nullptr) {
    std::vector<std::string> texts;
    for (int round = 0; round < 100 && texts.size() < want && ring.receiving(); ++round) {
      const timespec wait{0, 10000000};
      const int r = ring.submit(&wait);
      EXPECT_TRUE(r == 0 || r == -ETIME || r == -EINTR) << r;
      EventRing::Completion c;
      while (ring.next(c)) {
        EXPECT_EQ(c.tag, kReceive);
        EventRing::Datagram d;
        if (!ring.datagram(c, d)) {
          if (ended != nullptr) ended->push_back(c.result);
          continue;
        }
        texts.emplace_back(reinterpret_cast<const char*>(d.data), d.size);
        EXPECT_FALSE(d.cut);
        EXPECT_GT(d.stampNs, 0);
        EXPECT_EQ(d.fromLength, sizeof(sockaddr_in));
        if (d.fromLength != sizeof(sockaddr_in)) continue;
        EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(d.from)->sin_port), portOf(sender));
        ring.giveBack(c.buffer());
      }
    }
    return texts;
  }

  EventRing ring;
  int receiver = -1;
  int sender = -1;
};

TEST_F(EventRingTest, DatagramsArriveInOrderWithSenderAndStamp) {
  ASSERT_TRUE(ring.provideBuffers(32, kPayload, sizeof(sockaddr_storage), kControl));
  ASSERT_TRUE(ring.receiveMany(receiver, kReceive));
  EXPECT_FALSE(ring.receiveMany(receiver, kReceive));  // one standing receive at a time
  std::vector<std::string> sent;
  for (int i = 0; i < 20; ++i) {
    sent.push_back("datagram " + std::to_string(i));
    send(sent.back());
  }
  EXPECT_EQ(collect(sent.size()), sent);
  EXPECT_TRUE(ring.receiving());
  EXPECT_EQ(ring.buffersHeld(), 32u);
}

// Out of buffers the receive ends; what came meanwhile waits in the socket
// and arrives, in order, once the buffers are back and it stands again.
TEST_F(EventRingTest, OutOfBuffersTheReceiveEndsAndStandsAgain) {
  ASSERT_TRUE(ring.provideBuffers(4, kPayload, sizeof(sockaddr_storage), kControl));
  ASSERT_TRUE(ring.receiveMany(receiver, kReceive));
  for (int i = 0; i < 7; ++i) send("d" + std::to_string(i));
  // Keep the buffers this time: collect gives them back, so take them out.
  std::vector<std::string> first;
  std::vector<int> ends;
  std::vector<int> kept;
  for (int round = 0; round < 100 && ring.receiving(); ++round) {
    const timespec wait{0, 10000000};
    ring.submit(&wait);
    EventRing::Completion c;
    while (ring.next(c)) {
      EventRing::Datagram d;
      if (ring.datagram(c, d)) {
        first.emplace_back(reinterpret_cast<const char*>(d.data), d.size);
        kept.push_back(c.buffer());
      } else {
        ends.push_back(c.result);
      }
    }
  }
  EXPECT_EQ(first, (std::vector<std::string>{"d0", "d1", "d2", "d3"}));
  EXPECT_EQ(ends, std::vector<int>{-ENOBUFS});
  EXPECT_FALSE(ring.receiving());
  EXPECT_EQ(ring.buffersHeld(), 0u);
  for (int b : kept) ring.giveBack(b);
  EXPECT_EQ(ring.buffersHeld(), 4u);
  ASSERT_TRUE(ring.receiveMany(receiver, kReceive));
  EXPECT_EQ(collect(3), (std::vector<std::string>{"d4", "d5", "d6"}));
}

TEST_F(EventRingTest, ADatagramLargerThanABufferIsMarkedCut) {
  ASSERT_TRUE(ring.provideBuffers(4, kPayload, sizeof(sockaddr_storage), kControl));
  ASSERT_TRUE(ring.receiveMany(receiver, kReceive));
  send(std::string(kPayload, 'a'));
  send(std::string(kPayload + 1, 'b'));
  std::vector<std::pair<size_t, bool>> got;
  for (int round = 0; round < 100 && got.size() < 2; ++round) {
    const timespec wait{0, 10000000};
    ring.submit(&wait);
    EventRing::Completion c;
    while (ring.next(c)) {
      EventRing::Datagram d;
      ASSERT_TRUE(ring.datagram(c, d));
      got.emplace_back(d.size, d.cut);
      ring.giveBack(c.buffer());
    }
  }
  EXPECT_EQ(got, (std::vector<std::pair<size_t, bool>>{{kPayload, false}, {kPayload, true}}));
}

// Closing with a receive standing ends it first: nothing arrives in the
// buffers after close (they are gone), and datagrams sent later stay in the
// socket for whoever reads it next.
TEST_F(EventRingTest, ClosingEndsAStandingReceive) {
  ASSERT_TRUE(ring.provideBuffers(4, kPayload, sizeof(sockaddr_storage), kControl));
  ASSERT_TRUE(ring.receiveMany(receiver, kReceive));
  const timespec none{0, 0};
  ring.submit(&none);
  ring.close();
  EXPECT_FALSE(ring.isOpen());
  EXPECT_FALSE(ring.receiving());
  send("later");
  char buffer[64];
  timeval wait{1, 0};
  setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  const ssize_t n = ::recv(receiver, buffer, sizeof(buffer), 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0))), "later");
}

TEST_F(EventRingTest, BufferCountsThatAreNotAPowerOfTwoAreRefused) {
  EXPECT_FALSE(ring.provideBuffers(6, kPayload, sizeof(sockaddr_storage), kControl));
  EXPECT_FALSE(ring.provideBuffers(0, kPayload, sizeof(sockaddr_storage), kControl));
  EXPECT_FALSE(ring.receiveMany(receiver, kReceive));  // no buffers
  EXPECT_TRUE(ring.provideBuffers(8, kPayload, sizeof(sockaddr_storage), kControl));
}

}  // namespace
