// The reach of a numbering (DatagramJump) against the clients that meet it:
// honest ones at the highest rate a match asks for, with their datagrams
// bunched, held up, reordered or lost, never have a new datagram refused;
// a forger who knows the number gains no more than the burst and the time
// since, however it spreads its datagrams. And the record of the sequences
// taken lately (TakenSequences) across the wrap of the numbering.
#include "server/datagram_numbering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// One datagram as it arrives: when (steady ms) and its sequence.
struct Arrival {
  int64_t atMs;
  int32_t sequence;
};

// Runs arrivals through a numbering that starts at 0 at time 0, as the
// server does: a sequence above the highest is new when it is within the
// reach, and is then taken. How many new ones the reach refused.
int refusedOf(const std::vector<Arrival>& arrivals) {
  DatagramJump jump;
  int32_t highest = 0;
  int refused = 0;
  for (const Arrival& a : arrivals) {
    const uint32_t ahead = static_cast<uint32_t>(a.sequence) - static_cast<uint32_t>(highest);
    if (ahead == 0 || ahead >= 0x80000000u) continue;  // late or repeated: not the reach's business
    if (ahead > jump.reach(a.atMs)) {
      ++refused;
      continue;
    }
    jump.take(ahead, a.atMs);
    highest = a.sequence;
  }
  return refused;
}

// A client sending `perSecond` datagrams for `seconds`, from sequence 1;
// each arrives after `delayMs(k)` of its own.
template <typename Delay>
std::vector<Arrival> sent(double perSecond, double seconds, Delay delayMs) {
  std::vector<Arrival> out;
  const int count = static_cast<int>(perSecond * seconds);
  for (int k = 0; k < count; ++k) {
    const int64_t sentMs = static_cast<int64_t>(k * 1000 / perSecond);
    out.push_back({sentMs + delayMs(k), k + 1});
  }
  std::stable_sort(out.begin(), out.end(), [](const Arrival& a, const Arrival& b) { return a.atMs < b.atMs; });
  return out;
}

// The highest honest rate: 128 inputs a second (the highest tick rate),
// key changes, probes, echoes and keep-alives on top.
constexpr double kHonestRate = 190;

TEST(DatagramJump, AnHonestClientIsNeverRefused) {
  std::mt19937 random(7);
  const struct {
    const char* name;
    std::vector<Arrival> arrivals;
  } cases[] = {
      {"steady", sent(kHonestRate, 20, [](int) { return 0; })},
      {"128 a second, every half second held up and delivered at once",
       sent(128, 20, [](int k) { return 500 - (k * 1000 / 128) % 500; })},
      {"jitter of up to 250 ms, reordered",
       sent(kHonestRate, 20, [&](int) { return static_cast<int64_t>(random() % 250); })},
      {"a 5 s outage (the datagrams lost), then on",
       [] {
         std::vector<Arrival> a = sent(kHonestRate, 20, [](int) { return 0; });
         a.erase(std::remove_if(a.begin(), a.end(), [](const Arrival& x) { return x.atMs >= 5000 && x.atMs < 10000; }),
                 a.end());
         return a;
       }()},
      {"60 s at 30 a second lost, then on",
       [] {
         std::vector<Arrival> a = sent(30, 90, [](int) { return 0; });
         a.erase(std::remove_if(a.begin(), a.end(), [](const Arrival& x) { return x.atMs >= 10000 && x.atMs < 70000; }),
                 a.end());
         return a;
       }()},
      {"every other one lost", [] {
         std::vector<Arrival> a = sent(kHonestRate, 20, [](int) { return 0; });
         std::vector<Arrival> kept;
         for (size_t i = 0; i < a.size(); i += 2) kept.push_back(a[i]);
         return kept;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusedOf(c.arrivals), 0);
  }
}

// A forger's gain: its datagrams, however many and whenever sent between a
// client's, take the numbering at most the burst plus 256 a second of the
// time since the client's last datagram ahead of the client.
TEST(DatagramJump, AForgerGainsTheBurstAndTheTimeSinceAtMost) {
  const struct {
    const char* name;
    int forged;          // datagrams, each as far ahead as the reach allows
    int64_t spacingMs;   // between them
  } cases[] = {
      {"one, at once", 1, 0},
      {"ten at once", 10, 0},
      {"one every ms for 50 ms", 50, 1},
      {"one every 50 ms for 2 s", 40, 50},
      {"one every 10 ms for 2 s", 200, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The client sent every 50 ms for a minute; the forger starts right
    // after its last one and each time takes all the reach.
    DatagramJump jump;
    int32_t highest = 0;
    int64_t now = 0;
    for (; now < 60000; now += 50) {
      jump.take(1, now);
      ++highest;
    }
    const int32_t client = highest;
    const int64_t start = now - 50;
    for (int i = 0; i < c.forged; ++i) {
      now = start + 1 + i * c.spacingMs;
      const uint32_t reach = jump.reach(now);
      if (reach == 0) continue;
      jump.take(reach, now);
      highest += static_cast<int32_t>(reach);
    }
    const double allowed = kDatagramJumpBurst + kDatagramJumpPerSecond * static_cast<double>(now - start) / 1000;
    EXPECT_LE(highest - client, allowed);
    // Far ahead it never gets: the window is a hard bound as well.
    EXPECT_LE(highest - client, static_cast<int32_t>(kDatagramSequenceWindow));
  }
  // Whatever the time since, never beyond the window.
  DatagramJump idle;
  EXPECT_EQ(idle.reach(int64_t{1} << 50), kDatagramSequenceWindow);
  EXPECT_EQ(idle.reach(-1000), static_cast<uint32_t>(kDatagramJumpBurst));
}

// Each sequence is marked with a fingerprint of its own (its distance from
// the base plus one): the record tells the same datagram from another one
// under its sequence, and what lies beyond it.
TEST(TakenSequences, MarksWithinTheRecordAcrossTheWrap) {
  const struct {
    const char* name;
    int32_t base;
  } cases[] = {{"from 0", 0}, {"across 2^31 - 1", INT32_MAX - 100}, {"across -1", -100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto at = [&](int64_t k) {
      return static_cast<int32_t>(static_cast<uint32_t>(c.base) + static_cast<uint32_t>(k));
    };
    const auto print = [](int64_t k) { return static_cast<uint32_t>(k) + 1; };
    TakenSequences taken;
    const auto mark = [&](int64_t k) { taken.mark(at(k), print(k)); };
    mark(0);
    for (int64_t k : {1, 2, 5, 200}) mark(k);
    for (int64_t k : {1, 2, 5, 200}) {
      EXPECT_TRUE(taken.has(at(k))) << k;
      EXPECT_TRUE(taken.hasCopy(at(k), print(k))) << k;
      EXPECT_FALSE(taken.hasCopy(at(k), print(k) + 7)) << k << ": another datagram under the sequence";
    }
    for (int64_t k : {3, 4, 199, 201, 1000}) {
      EXPECT_FALSE(taken.has(at(k))) << k;
      EXPECT_FALSE(taken.hasCopy(at(k), print(k))) << k;
    }
    mark(150);  // late, within the record
    EXPECT_TRUE(taken.has(at(150)));
    // Moving on 255 keeps the newest marks and drops the ones it passed.
    mark(200 + 255);
    EXPECT_TRUE(taken.has(at(201 + 254)));
    EXPECT_TRUE(taken.has(at(200)));
    EXPECT_FALSE(taken.has(at(150)));  // now older than the record
    EXPECT_FALSE(taken.hasCopy(at(150), print(150)));
    EXPECT_FALSE(taken.has(at(300)));  // passed over, never taken
    // Older than the record: more than 256 below the highest mark, never
    // what lies above it or within it.
    for (const auto& [k, older] : {std::pair<int64_t, bool>{199, true},
                                   {200, false},
                                   {455, false},
                                   {456, false},
                                   {100000, false},
                                   {-1000, true}}) {
      EXPECT_EQ(taken.olderThanRecord(at(k)), older) << k;
    }
    // A jump beyond the record forgets everything below it.
    mark(5000);
    EXPECT_FALSE(taken.has(at(200 + 255)));
    EXPECT_TRUE(taken.has(at(5000)));
    taken.clear();
    EXPECT_FALSE(taken.has(at(5000)));
  }
}

}  // namespace
