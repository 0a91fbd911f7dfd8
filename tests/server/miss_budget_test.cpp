// MissBudget without sockets: the key of an address, the budget of one
// address and its block, the guessing senders of a block, and the bound of
// the table.
#include "server/miss_budget.h"

#include <gtest/gtest.h>

#include <string>

namespace {

uint64_t keyOf(const std::string& ip, uint16_t port) {
  net::Endpoint e;
  EXPECT_TRUE(net::parseEndpoint(ip, port, e)) << ip;
  return MissBudget::keyOf(e);
}

// IPv4 and its mapped form are one address; an IPv6 address counts by its
// /64; the port never counts.
TEST(MissBudget, KeysOfAddresses) {
  const struct {
    std::string a;
    std::string b;
    bool same;
  } cases[] = {
      {"10.1.2.3", "::ffff:10.1.2.3", true},
      {"10.1.2.3", "10.1.2.4", false},
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff::9", true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"::1", "0.0.0.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keyOf(c.a, 1000) == keyOf(c.b, 2000), c.same) << c.a << " " << c.b;
    EXPECT_EQ(keyOf(c.a, 1000), keyOf(c.a, 2000)) << c.a;
  }
}

// A burst of 128 misses, then the address is blocked for 10 s, whatever it
// sends meanwhile; afterwards the bucket has refilled. Another address is
// not touched.
TEST(MissBudget, ABurstThenABlock) {
  MissBudget budget;
  const uint64_t sweeper = keyOf("10.0.0.1", 1);
  const uint64_t other = keyOf("10.0.0.2", 1);
  int64_t now = 1000000;
  budget.miss(other, 1, now);
  for (int i = 0; i < MissBudget::kBurst - 1; ++i) budget.miss(sweeper, 1, now);
  EXPECT_FALSE(budget.blocked(sweeper, now));
  budget.miss(sweeper, 1, now);
  EXPECT_TRUE(budget.blocked(sweeper, now));
  EXPECT_FALSE(budget.blocked(other, now));
  for (int i = 0; i < 1000; ++i) budget.miss(sweeper, 1, now + i);
  EXPECT_TRUE(budget.blocked(sweeper, now + MissBudget::kBlockMs - 1));
  now += MissBudget::kBlockMs;
  EXPECT_FALSE(budget.blocked(sweeper, now));
  for (int i = 0; i < MissBudget::kBurst - 1; ++i) budget.miss(sweeper, 1, now);
  EXPECT_FALSE(budget.blocked(sweeper, now));
  budget.miss(sweeper, 1, now);
  EXPECT_TRUE(budget.blocked(sweeper, now));
}

uint32_t senderOf(const std::string& ip, uint16_t port) {
  net::Endpoint e;
  EXPECT_TRUE(net::parseEndpoint(ip, port, e)) << ip;
  return MissBudget::senderOf(e);
}

// The sender that spent the budget, and every sender that misses during the
// block, is closed off until the block ends; another port of the address is
// not, until kMaxGuessers ports guessed, which closes the whole address.
// The next block starts with no guessers. A sender is its address and port.
TEST(MissBudget, GuessersOfABlockAreClosedOffUntilItEnds) {
  MissBudget budget;
  const uint64_t key = keyOf("10.0.0.1", 1);
  const uint32_t sweeper = senderOf("10.0.0.1", 4000);
  const uint32_t fresh = senderOf("10.0.0.1", 4001);
  EXPECT_NE(sweeper, fresh);
  EXPECT_NE(senderOf("10.0.0.1", 4000), senderOf("10.0.0.2", 4000));
  EXPECT_NE(senderOf("2001:db8::1", 4000), senderOf("2001:db8::2", 4000)) << "the whole address, not its /64";
  int64_t now = 1000000;
  for (int i = 0; i < MissBudget::kBurst - 1; ++i) budget.miss(key, sweeper, now);
  EXPECT_FALSE(budget.closedTo(key, sweeper, now)) << "not blocked yet";
  budget.miss(key, sweeper, now);
  ASSERT_TRUE(budget.blocked(key, now));
  EXPECT_TRUE(budget.closedTo(key, sweeper, now));
  EXPECT_FALSE(budget.closedTo(key, fresh, now));
  // More guessing ports, one miss each, up to the bound.
  for (int port = 5000; port < 5000 + static_cast<int>(MissBudget::kMaxGuessers) - 2; ++port) {
    const uint32_t guesser = senderOf("10.0.0.1", static_cast<uint16_t>(port));
    budget.miss(key, guesser, now);
    EXPECT_TRUE(budget.closedTo(key, guesser, now)) << port;
    EXPECT_FALSE(budget.closedTo(key, fresh, now)) << port;
  }
  budget.miss(key, senderOf("10.0.0.1", 6000), now);  // the last one kept
  EXPECT_TRUE(budget.closedTo(key, fresh, now)) << "the address is closed once the guessers are full";
  EXPECT_FALSE(budget.closedTo(keyOf("10.0.0.2", 1), fresh, now)) << "another address is not";
  now += MissBudget::kBlockMs;
  EXPECT_FALSE(budget.closedTo(key, sweeper, now));
  EXPECT_FALSE(budget.closedTo(key, fresh, now));
  for (int i = 0; i < MissBudget::kBurst; ++i) budget.miss(key, fresh, now);
  ASSERT_TRUE(budget.blocked(key, now));
  EXPECT_TRUE(budget.closedTo(key, fresh, now));
  EXPECT_FALSE(budget.closedTo(key, sweeper, now)) << "a guesser of the last block only";
}

// Misses at the rate never block: an address that misses 64 times a second
// for a minute stays free; at twice the rate it is blocked within seconds.
TEST(MissBudget, TheRateRefills) {
  for (const auto& [perSecond, blockedSoon] : {std::pair{64, false}, std::pair{128, true}}) {
    MissBudget budget;
    const uint64_t key = keyOf("10.0.0.1", 1);
    bool blocked = false;
    for (int i = 0; i < 60 * perSecond && !blocked; ++i) {
      const int64_t now = 1000 + int64_t{i} * 1000 / perSecond;
      budget.miss(key, 1, now);
      blocked = budget.blocked(key, now);
    }
    EXPECT_EQ(blocked, blockedSoon) << perSecond;
  }
}

// A spray from many addresses keeps at most kMaxAddresses of them: the
// first ones in go out first, blocked or not.
TEST(MissBudget, TheTableIsBounded) {
  MissBudget budget;
  const uint64_t first = keyOf("10.0.0.1", 1);
  for (int i = 0; i < MissBudget::kBurst; ++i) budget.miss(first, 1, 0);
  ASSERT_TRUE(budget.blocked(first, 0));
  for (uint32_t i = 0; i < 3 * MissBudget::kMaxAddresses; ++i) {
    budget.miss(0x2001000000000000ull + i, 1, 0);
    ASSERT_LE(budget.size(), MissBudget::kMaxAddresses);
  }
  EXPECT_EQ(budget.size(), MissBudget::kMaxAddresses);
  EXPECT_FALSE(budget.blocked(first, 0));
}

}  // namespace
