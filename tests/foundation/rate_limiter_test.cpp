// RateLimiter: bucket arithmetic, slot choice by address, the global bucket,
// and the slots of the addresses real loopback sockets report.
#include "foundation/rate_limiter.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// A parse failure is reported through EXPECT, because this helper returns a value, and the default
// Endpoint comes back.
net::Endpoint ep(const std::string& ip, uint16_t port = 1000) {
  net::Endpoint e;
  EXPECT_TRUE(net::parseEndpoint(ip, port, e)) << ip;
  return e;
}

TEST(RateLimiter, BurstThenRefillByElapsedTime) {
  // As the tests here use them, the arguments are per-slot rate and burst, then global rate and
  // burst; with 10 per second and a burst of 20, 20 requests pass at once and one more every 100
  // ms.
  RateLimiter limiter(10, 20, 1000, 1000);
  const net::Endpoint a = ep("192.0.2.1");
  const int64_t t = 1'700'000'000'000;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(limiter.allow(a, t)) << i;
  EXPECT_FALSE(limiter.allow(a, t));
  EXPECT_FALSE(limiter.allow(a, t + 99));  // 0.99 tokens: not yet
  // 100 ms at 10 per second refills exactly 1.0 token.
  EXPECT_TRUE(limiter.allow(a, t + 100));  // exactly one more
  EXPECT_FALSE(limiter.allow(a, t + 100));
  EXPECT_TRUE(limiter.allow(a, t + 200));
  // A long pause refills only up to the burst.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(limiter.allow(a, t + 3'600'000)) << i;
  EXPECT_FALSE(limiter.allow(a, t + 3'600'000));
}

TEST(RateLimiter, TakeRules) {
  using Bucket = RateLimiter::Bucket;
  // Worked cases: {0.5, 1000} at 1500 with rate 1 gains 0.5 token, reaches 1.0 and is admitted,
  // leaving 0; at 1400 it would reach only 0.9 and is refused unchanged; {3, 5000} at 1000 gains
  // nothing, spends one and takes the earlier time.
  struct Case {
    const char* name;
    Bucket before;
    double rate, burst;
    int64_t now;
    bool admitted;
    Bucket after;
  } cases[] = {
      {"unused bucket is full", {0, 0}, 1, 5, 1000, true, {4, 1000}},
      {"first request at time 0 is marked used", {0, 0}, 1, 5, 0, true, {4, 1}},
      {"refill counts from the last admitted request", {0.5, 1000}, 1, 5, 1500, true, {0, 1500}},
      {"refusal changes nothing", {0.5, 1000}, 1, 5, 1400, false, {0.5, 1000}},
      {"refill is capped at the burst", {2, 1000}, 10, 3, 100000, true, {2, 100000}},
      {"burst below one admits nothing", {0, 0}, 10, 0.5, 1000, false, {0, 0}},
      {"rate zero never refills", {0.9, 1000}, 0, 5, 99999999, false, {0.9, 1000}},
      {"clock stepped back neither refills nor drains", {3, 5000}, 100, 10, 1000, true, {2, 1000}},
  };
  for (const Case& c : cases) {
    Bucket b = c.before;
    // take updates the bucket in place, so both fields are checked after the call.
    EXPECT_EQ(RateLimiter::take(b, c.rate, c.burst, c.now), c.admitted) << c.name;
    // EXPECT_DOUBLE_EQ tolerates the last-bit error of the floating-point refill.
    EXPECT_DOUBLE_EQ(b.tokens, c.after.tokens) << c.name;
    EXPECT_EQ(b.lastMs, c.after.lastMs) << c.name;
  }
}

TEST(RateLimiter, SlotsFollowTheStandardFnv1aHash) {
  // Low 16 bits of the published 32-bit FNV-1a values, and of the hash of
  // the address bytes that count.
  struct Case {
    std::string key;
    uint16_t slot;
  } keys[] = {{"", 40389}, {"a", 0x292C}, {"foobar", 0xF968}};
  for (const Case& c : keys) EXPECT_EQ(RateLimiter::slotOf(c.key), c.slot) << c.key;

  // Per these cases, the port is left out, a mapped IPv4 address hashes like plain IPv4, IPv6
  // addresses group by their first 64 bits, and an Endpoint of no known family gets slot 0.
  struct EndpointCase {
    net::Endpoint e;
    uint16_t slot;
  } endpoints[] = {
      {ep("192.0.2.1", 1), 39828},
      {ep("192.0.2.1", 65000), 39828},     // the port never counts
      {ep("::ffff:192.0.2.1", 7), 39828},  // mapped shares the IPv4 slot
      {ep("127.0.0.1"), 16621},
      {ep("2001:db8::1"), 63655},
      {ep("2001:db8::ffff:2"), 63655},  // same /64
      {ep("2001:db8:0:1::1"), 63252},   // next /64
      {ep("::1"), 29029},
      {net::Endpoint{}, 0},  // other families: slot 0
  };
  for (const EndpointCase& c : endpoints) EXPECT_EQ(RateLimiter::slotOf(c.e), c.slot) << c.e.text();
}

TEST(RateLimiter, AddressesOfOneSlotShareABucket) {
  struct Case {
    const char* first;
    const char* second;
    bool shared;
  } cases[] = {
      {"192.0.2.1", "::ffff:192.0.2.1", true},
      {"2001:db8::1", "2001:db8::2", true},
      {"2001:db8::1", "2001:db8:0:1::1", false},
      {"192.0.2.1", "192.0.2.2", false},
  };
  int64_t t = 1000;
  for (const Case& c : cases) {
    // A fresh limiter per case, with slot rate 0 and burst 2: two requests empty the first
    // address's slot, so a third from the second address is refused only when it shares that
    // bucket; ports 1, 2 and 3 differ throughout.
    RateLimiter fresh(0, 2, 1000, 1000);
    ASSERT_TRUE(fresh.allow(ep(c.first, 1), t));
    ASSERT_TRUE(fresh.allow(ep(c.first, 2), t));
    EXPECT_EQ(fresh.allow(ep(c.second, 3), t), !c.shared) << c.first << " / " << c.second;
  }
}

TEST(RateLimiter, CollidingKeysShareABucket) {
  // Find a string whose slot is that of "alpha".
  uint16_t target = RateLimiter::slotOf(std::string("alpha"));
  std::string twin;
  // Tries "k0", "k1" and so on until a candidate's slot equals that of "alpha".
  for (int i = 0; twin.empty(); ++i) {
    std::string candidate = "k" + std::to_string(i);
    if (RateLimiter::slotOf(candidate) == target) twin = candidate;
  }
  // Slot burst 1 and rate 0 give each bucket exactly one admission for the life of the limiter.
  RateLimiter limiter(0, 1, 1000, 1000);
  EXPECT_TRUE(limiter.allow(std::string("alpha"), 10));
  EXPECT_FALSE(limiter.allow(twin, 10));
  EXPECT_FALSE(limiter.allow(target, 10));  // the slot form reaches the same bucket
  // This relies on "beta" landing outside alpha's slot.
  EXPECT_TRUE(limiter.allow(std::string("beta"), 10));
}

TEST(RateLimiter, EmptyGlobalBucketRefusesEveryoneAndSlotTokensStaySpent) {
  // Three distinct addresses use up the global burst of 3, and a global rate of 0 never refills
  // it.
  RateLimiter limiter(0, 5, 0, 3);
  const char* ips[] = {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(limiter.allow(ep(ips[i]), 50));
  const net::Endpoint late = ep(ips[3]);
  // The fourth address still has slot tokens but is refused because the global bucket is empty.
  EXPECT_FALSE(limiter.allow(late, 50));
  EXPECT_FALSE(limiter.allow(ep(ips[0]), 50));
  const RateLimiter::Bucket& lateBucket = limiter.buckets[RateLimiter::slotOf(late)];
  EXPECT_DOUBLE_EQ(lateBucket.tokens, 4);  // its own token was taken anyway
  EXPECT_EQ(lateBucket.lastMs, 50);
  EXPECT_DOUBLE_EQ(limiter.global.tokens, 0);
}

TEST(RateLimiter, SlotRefusalLeavesTheGlobalBucketAlone) {
  // The first request takes one token from each bucket; the later slot refusals stop before the
  // global bucket, so it stays at 9.
  RateLimiter limiter(0, 1, 0, 10);
  const net::Endpoint a = ep("198.51.100.7");
  ASSERT_TRUE(limiter.allow(a, 5));
  for (int i = 0; i < 20; ++i) ASSERT_FALSE(limiter.allow(a, 5));
  EXPECT_DOUBLE_EQ(limiter.global.tokens, 9);
}

TEST(RateLimiter, HasAFixedTableOfSlots) {
  RateLimiter limiter(1, 1, 1, 1);
  EXPECT_EQ(limiter.buckets.size(), 65536u);
  // 1000 distinct keys leave the table size unchanged.
  for (int i = 0; i < 1000; ++i) limiter.allow("key" + std::to_string(i), 1 + i);
  EXPECT_EQ(limiter.buckets.size(), 65536u);
}

// The addresses a dual-stack UDP socket really reports: a loopback IPv4 peer
// and the same peer from another port share one bucket; ::1 is separate.
TEST(RateLimiter, LoopbackDatagramsDrawOnTheirAddressBucket) {
  // Port 0 lets the system choose, and bound reads back the chosen port.
  Socket server = openListenSocket(SOCK_DGRAM, 0);
  ASSERT_NE(server, kNoSocket);
  net::Endpoint bound;
  ASSERT_TRUE(net::localEndpoint(server, bound));

  // Each call opens a new client socket, so each datagram leaves from a new ephemeral port; it
  // returns the sender address the server saw.
  auto receiveFrom = [&](const char* ip) {
    net::Endpoint target = ep(ip, bound.port());
    Socket client = ::socket(target.addr.ss_family, SOCK_DGRAM, 0);
    EXPECT_EQ(net::sendTo(client, "q", 1, target), 1);
    PollFd fd{server, POLLIN, 0};
    EXPECT_EQ(pollSockets(&fd, 1, 5000), 1);
    char buf[4];
    net::Endpoint from;
    EXPECT_EQ(net::receiveFrom(server, buf, sizeof buf, from), 1);
    closeSocket(client);
    return from;
  };
  net::Endpoint v4a = receiveFrom("127.0.0.1");
  net::Endpoint v4b = receiveFrom("127.0.0.1");
  net::Endpoint v6 = receiveFrom("::1");
  // On the dual-stack socket the IPv4 peer is reported in the IPv6 family.
  ASSERT_EQ(v4a.addr.ss_family, AF_INET6);
  EXPECT_NE(v4a.port(), v4b.port());

  RateLimiter limiter(0, 2, 1000, 1000);
  EXPECT_TRUE(limiter.allow(v4a, 100));
  EXPECT_TRUE(limiter.allow(ep("127.0.0.1", 9), 100));  // the plain IPv4 form
  EXPECT_FALSE(limiter.allow(v4b, 100));
  EXPECT_TRUE(limiter.allow(v6, 100));
  closeSocket(server);
}

}  // namespace
