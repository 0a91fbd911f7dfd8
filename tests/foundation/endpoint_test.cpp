// net::Endpoint: text, loopback test and equality, on built addresses and on
// the addresses a dual-stack socket really reports for loopback peers.
#include "foundation/endpoint.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Parses a numeric address text into an endpoint and records a test failure if it is refused,
// which keeps the case tables short.
net::Endpoint ep(const std::string& ip, uint16_t port) {
  net::Endpoint e;
  EXPECT_TRUE(net::parseEndpoint(ip, port, e)) << ip;
  return e;
}

// An endpoint whose family is the Unix-socket family and whose length covers only the family
// field.
net::Endpoint unixEndpoint() {
  net::Endpoint e;
  e.addr.ss_family = AF_UNIX;
  e.len = sizeof(sa_family_t);
  return e;
}

TEST(Endpoint, Text) {
  struct Case {
    net::Endpoint e;
    std::string text;
  } cases[] = {
      {ep("::ffff:10.1.2.3", 80), "10.1.2.3:80"},
      {ep("10.1.2.3", 80), "10.1.2.3:80"},
      {ep("::1", 1433), "::1:1433"},
      {ep("2001:db8::5", 1434), "2001:db8::5:1434"},
      {ep("2001:0db8:0000:0000:0000:0000:0000:0005", 1), "2001:db8::5:1"},
      {ep("255.255.255.255", 65535), "255.255.255.255:65535"},
      {ep("::", 0), ":::0"},
      {unixEndpoint(), "?:0"},
      {net::Endpoint{}, "?:0"},
  };
  // IPv4-mapped addresses print in dotted form, and IPv6 addresses print compressed and without
  // brackets, so "::1:1433" is address ::1, port 1433. Endpoints with no IP family, including a
  // default one, print "?:0".
  for (const Case& c : cases) EXPECT_EQ(c.e.text(), c.text);
  EXPECT_EQ(ep("::ffff:10.1.2.3", 80).ipText(), "10.1.2.3");
  EXPECT_EQ(ep("::ffff:10.1.2.3", 80).port(), 80);
}

// The text by which a sender counts: an IPv4 address whole (mapped or not),
// an IPv6 address by its /64, so that every address of one subscriber's
// network gives one text and a neighbouring network another.
TEST(Endpoint, SenderTextIsTheAddressOrTheSlash64) {
  struct Case {
    net::Endpoint e;
    std::string text;
  } cases[] = {
      {ep("10.1.2.3", 80), "10.1.2.3"},
      {ep("::ffff:10.1.2.3", 81), "10.1.2.3"},
      {ep("2001:db8:1:2::a", 1), "2001:db8:1:2::/64"},
      {ep("2001:db8:1:2:ffff:ffff:ffff:ffff", 2), "2001:db8:1:2::/64"},
      {ep("2001:db8:1:2:8000::1", 3), "2001:db8:1:2::/64"},
      {ep("2001:db8:1:3::a", 1), "2001:db8:1:3::/64"},
      {ep("2001:db8:0:1:1::", 1), "2001:db8:0:1::/64"},
      {ep("::1", 1433), "::/64"},
      {ep("fe80::1:2:3:4", 1), "fe80::/64"},
      {unixEndpoint(), "?"},
      {net::Endpoint{}, "?"},
  };
  // Only the upper 64 bits count: 2001:db8:1:2::a, 2001:db8:1:2:ffff:... and 2001:db8:1:2:8000::1
  // share one text, while ::1 falls in ::/64.
  for (const Case& c : cases) EXPECT_EQ(c.e.senderText(), c.text) << c.e.text();
}

TEST(Endpoint, ParseRejectsWhatIsNotAnAddress) {
  for (const char* text : {"", "localhost", "1.2.3", "1.2.3.4:80", "[::1]", "::g", "1.2.3.256", " 1.2.3.4"}) {
    net::Endpoint e = ep("1.1.1.1", 1);
    // Names, three-part IPv4, an attached port, brackets, a non-hex digit, an octet of 256 and a
    // leading space are all refused. On refusal, e keeps its earlier value.
    EXPECT_FALSE(net::parseEndpoint(text, 80, e)) << text;
    EXPECT_EQ(e.text(), "1.1.1.1:1");
  }
}

TEST(Endpoint, IsLoopback) {
  struct Case {
    net::Endpoint e;
    bool loopback;
  } cases[] = {
      {ep("127.0.0.1", 1), true}, {ep("127.255.0.9", 1), true}, {ep("::ffff:127.0.0.1", 1), true},
      {ep("::1", 1), true},       {ep("128.0.0.1", 1), false},  {ep("::ffff:128.0.0.1", 1), false},
      {ep("::2", 1), false},      {ep("::", 1), false},         {ep("10.0.0.127", 1), false},
      {unixEndpoint(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.e.isLoopback(), c.loopback) << c.e.text();
}

TEST(Endpoint, EqualityComparesBytes) {
  net::Endpoint scoped = ep("fe80::1", 9);
  // Changing only the scope id makes this fe80::1 differ from the plain one, so equality covers
  // the whole stored address, not just the IP and port.
  reinterpret_cast<sockaddr_in6*>(&scoped.addr)->sin6_scope_id = 2;
  struct Case {
    net::Endpoint a, b;
    bool equal;
  } cases[] = {
      {ep("192.0.2.1", 5), ep("192.0.2.1", 5), true},
      {ep("192.0.2.1", 5), ep("192.0.2.1", 6), false},
      {ep("192.0.2.1", 5), ep("192.0.2.2", 5), false},
      {ep("192.0.2.1", 5), ep("::ffff:192.0.2.1", 5), false},  // a mapped address is not the IPv4 one
      {ep("192.0.2.1", 5).mapped(), ep("::ffff:192.0.2.1", 5), true},
      {ep("fe80::1", 9), ep("fe80::1", 9), true},
      {ep("fe80::1", 9), scoped, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.a.text() << " vs " << c.b.text();
  // mapped() rewrites an IPv4 endpoint into its ::ffff: form and leaves an IPv6 endpoint as it is.
  EXPECT_EQ(ep("::1", 7).mapped(), ep("::1", 7));  // not IPv4: unchanged
}

// What a dual-stack listener reports for real loopback peers.
TEST(Endpoint, DualStackListenerSeesIpv4PeersAsIpv4) {
  // Port 0 lets the system choose a free port, which localEndpoint reads back. The listener is
  // IPv6, yet both an IPv4 and an IPv6 client connect to it below.
  Socket listener = openListenSocket(SOCK_STREAM, 0);
  ASSERT_NE(listener, kNoSocket);
  net::Endpoint bound;
  ASSERT_TRUE(net::localEndpoint(listener, bound));
  ASSERT_EQ(bound.addr.ss_family, AF_INET6);

  for (const char* ip : {"127.0.0.1", "::1"}) {
    net::Endpoint target = ep(ip, bound.port());
    Socket client = ::socket(target.addr.ss_family, SOCK_STREAM, 0);
    ASSERT_NE(client, kNoSocket);
    ASSERT_EQ(::connect(client, target.data(), static_cast<socklen_t>(target.len)), 0) << ip;
    net::Endpoint clientSide;
    ASSERT_TRUE(net::localEndpoint(client, clientSide));

    PollFd fd{listener, POLLIN, 0};
    // Waiting up to 5000 ms for the listener to become readable means the pending connection is
    // there before acceptSocket is called.
    ASSERT_EQ(pollSockets(&fd, 1, 5000), 1);
    net::Endpoint peer;
    Socket accepted = net::acceptSocket(listener, peer);
    ASSERT_NE(accepted, kNoSocket);
    EXPECT_EQ(peer.addr.ss_family, AF_INET6);  // mapped, since the socket is IPv6
    EXPECT_EQ(peer.text(), std::string(ip) + ":" + std::to_string(clientSide.port()));
    EXPECT_EQ(peer.text(), clientSide.text());
    EXPECT_TRUE(peer.isLoopback());
    EXPECT_EQ(peer, clientSide.mapped());
    closeSocket(accepted);
    closeSocket(client);
  }
  closeSocket(listener);
}

TEST(Endpoint, DatagramsFromIpv4ArriveAsMappedAndRepliesReachThem) {
  Socket server = openListenSocket(SOCK_DGRAM, 0);
  ASSERT_NE(server, kNoSocket);
  net::Endpoint bound;
  ASSERT_TRUE(net::localEndpoint(server, bound));

  for (const char* ip : {"127.0.0.1", "::1"}) {
    net::Endpoint target = ep(ip, bound.port());
    Socket client = ::socket(target.addr.ss_family, SOCK_DGRAM, 0);
    ASSERT_NE(client, kNoSocket);
    ASSERT_EQ(net::sendTo(client, "ping", 4, target), 4);
    net::Endpoint clientSide;
    ASSERT_TRUE(net::localEndpoint(client, clientSide));

    PollFd fd{server, POLLIN, 0};
    ASSERT_EQ(pollSockets(&fd, 1, 5000), 1);
    char buf[16];
    net::Endpoint from;
    ASSERT_EQ(net::receiveFrom(server, buf, sizeof buf, from), 4);
    EXPECT_EQ(from.text(), std::string(ip) + ":" + std::to_string(clientSide.port()));
    // The sender's length is that of sockaddr_in6 even for the IPv4 client, which confirms the
    // address arrives mapped.
    EXPECT_EQ(from.len, static_cast<int>(sizeof(sockaddr_in6)));

    // Sending back to the address exactly as received reaches the IPv4 client, so a mapped address
    // works as a send target.
    ASSERT_EQ(net::sendTo(server, "pong", 4, from), 4);
    PollFd back{client, POLLIN, 0};
    ASSERT_EQ(pollSockets(&back, 1, 5000), 1);
    EXPECT_EQ(::recv(client, buf, sizeof buf, 0), 4);
    closeSocket(client);
  }
  // A nothing-to-read receive on the non-blocking socket is a would-block.
  char buf[4];
  net::Endpoint from = ep("1.1.1.1", 1);
  EXPECT_LT(net::receiveFrom(server, buf, sizeof buf, from), 0);
  EXPECT_TRUE(wouldBlock(lastSocketError()));
  // A failed receive leaves the sender endpoint as it was.
  EXPECT_EQ(from.text(), "1.1.1.1:1");
  closeSocket(server);
}

}  // namespace
