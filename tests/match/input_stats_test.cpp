// Press statistics of a seat from constructed press sequences.
#include "match/input_stats.h"

#include "match/codec.h"
#include "match/host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace match {
namespace {

using Times = std::vector<std::int64_t>;

// Expected text for a list with no presses. "fastest -1 ms" means there is no positive gap, and
// "cv -" means too few rapid gaps. kNoKicks and kNoJumpKicks begin with the " | " that joins each
// piece to the one before it.
const std::string kNoJumps = "jump 0 (0.0/s, peak 0/s, fastest -1 ms, rapid 0 cv -)";
const std::string kNoKicks = " | kick 0 (0.0/s, peak 0/s, fastest -1 ms, rapid 0 cv -)";
const std::string kNoJumpKicks = " | jump-kick 0 at 0 ms sd 0 | together 0 | dropped jump 0 kick 0";

// Builds a tally over the caller's lists and returns its text. The tally is given only the lists'
// addresses, so the lists must outlive the call, which they do here.
std::string stats(const Times& jumps, const Times& kicks, std::int64_t matchTime, int together = 0,
                  int droppedJumps = 0, int droppedKicks = 0) {
  PressTally tally{&jumps, &kicks, together, droppedJumps, droppedKicks};
  return inputStatsText(tally, matchTime);
}

// Gives count times starting at first, step apart: evenly(0, 100000, 11) gives 0 to 1,000,000 us,
// which is ten gaps of 100 ms.
Times evenly(std::int64_t first, std::int64_t step, int count) {
  Times t;
  for (int i = 0; i < count; ++i) t.push_back(first + step * i);
  return t;
}

// One row of the table. Times and the match time are in microseconds, so 3 presses over 10,000,000
// us read 0.3/s.
struct StatsCase {
  const char* name;
  Times jumps;
  Times kicks;
  std::int64_t matchTime;
  std::string expected;
};

// Peak counts the presses inside a window shorter than one second. For 0, 100000 and 1100000, the
// first two fit and the third does not, so peak is 2; 0 and 999999 still share one window. Fastest
// is the smallest positive gap truncated to whole milliseconds, so 999,999 us shows as 999. Equal
// times make a gap of 0, which is skipped and leaves -1. Presses given out of order give the same
// text as in sorted order.
TEST(InputStats, PressSequences) {
  // A gap is rapid below 250,000 us: in 0, 249999, 499999, 749999 only the first gap counts. The
  // cv appears only from ten rapid gaps: gaps alternating 100 and 200 ms give 50/150 = 0.33, equal
  // gaps give 0.00, and nine gaps give "-". The rate divides by the match time in seconds, but by
  // at least one second, so 3 presses in 0.4 s, or in a negative time, read 3.0/s.
  const StatsCase cases[] = {
      {"never pressed", {}, {}, 90000000, kNoJumps + kNoKicks + kNoJumpKicks},
      {"peak window is under one second",
       {0, 100000, 1100000},
       {},
       10000000,
       "jump 3 (0.3/s, peak 2/s, fastest 100 ms, rapid 1 cv -)" + kNoKicks + kNoJumpKicks},
      {"a window of exactly 999,999 us holds both ends",
       {0, 999999},
       {},
       10000000,
       "jump 2 (0.2/s, peak 2/s, fastest 999 ms, rapid 0 cv -)" + kNoKicks + kNoJumpKicks},
      {"eleven equal rapid gaps",
       evenly(0, 100000, 11),
       {},
       10000000,
       "jump 11 (1.1/s, peak 10/s, fastest 100 ms, rapid 10 cv 0.00)" + kNoKicks + kNoJumpKicks},
      {"nine rapid gaps give no cv",
       evenly(0, 100000, 10),
       {},
       10000000,
       "jump 10 (1.0/s, peak 10/s, fastest 100 ms, rapid 9 cv -)" + kNoKicks + kNoJumpKicks},
      {"uneven rapid gaps",
       // Gaps alternate 100 ms and 200 ms: mean 150 ms, deviation 50 ms.
       {0, 100000, 300000, 400000, 600000, 700000, 900000, 1000000, 1200000, 1300000, 1500000},
       {},
       10000000,
       "jump 11 (1.1/s, peak 7/s, fastest 100 ms, rapid 10 cv 0.33)" + kNoKicks + kNoJumpKicks},
      {"gaps of 250 ms are not rapid",
       {0, 249999, 499999, 749999},
       {},
       10000000,
       "jump 4 (0.4/s, peak 4/s, fastest 249 ms, rapid 1 cv -)" + kNoKicks + kNoJumpKicks},
      {"equal times are a gap of 0, neither fastest nor rapid",
       {500000, 500000},
       {},
       10000000,
       "jump 2 (0.2/s, peak 2/s, fastest -1 ms, rapid 0 cv -)" + kNoKicks + kNoJumpKicks},
      {"presses arrive out of order",
       {1100000, 0, 100000},
       {},
       10000000,
       "jump 3 (0.3/s, peak 2/s, fastest 100 ms, rapid 1 cv -)" + kNoKicks + kNoJumpKicks},
      {"a match under one second counts as one second",
       {0, 300000, 600000},
       {100000},
       400000,
       "jump 3 (3.0/s, peak 3/s, fastest 300 ms, rapid 0 cv -)"
       " | kick 1 (1.0/s, peak 1/s, fastest -1 ms, rapid 0 cv -)"
       " | jump-kick 1 at 100 ms sd 0 | together 0 | dropped jump 0 kick 0"},
      {"a negative match time counts as one second",
       {0},
       {},
       -5000000,
       "jump 1 (1.0/s, peak 1/s, fastest -1 ms, rapid 0 cv -)" + kNoKicks + kNoJumpKicks},
      {"kicks 20 ms and 0 ms after a jump count, 301 ms does not",
       {1000000, 2000000, 3000000},
       {1020000, 2000000, 3301000},
       10000000,
       "jump 3 (0.3/s, peak 1/s, fastest 1000 ms, rapid 0 cv -)"
       " | kick 3 (0.3/s, peak 2/s, fastest 980 ms, rapid 0 cv -)"
       " | jump-kick 2 at 10 ms sd 10 | together 0 | dropped jump 0 kick 0"},
      {"a kick exactly 300 ms after the latest jump counts",
       {0, 700000},
       {1000000},
       10000000,
       "jump 2 (0.2/s, peak 2/s, fastest 700 ms, rapid 0 cv -)"
       " | kick 1 (0.1/s, peak 1/s, fastest -1 ms, rapid 0 cv -)"
       " | jump-kick 1 at 300 ms sd 0 | together 0 | dropped jump 0 kick 0"},
      {"a kick before any jump does not count",
       {500000},
       {400000},
       10000000,
       "jump 1 (0.1/s, peak 1/s, fastest -1 ms, rapid 0 cv -)"
       " | kick 1 (0.1/s, peak 1/s, fastest -1 ms, rapid 0 cv -)" +
           kNoJumpKicks},
  };
  // A kick pairs with the latest jump at or before it when that jump is at most 300 ms back. Kicks
  // 20 ms and 0 ms after a jump give mean 10 and sd 10, while 301 ms, or a kick before any jump,
  // does not pair. With jumps at 0 and 700 ms, a kick at 1000 ms pairs at 300 ms.
  for (const StatsCase& c : cases) {
    // The row name labels any failing comparison.
    EXPECT_EQ(stats(c.jumps, c.kicks, c.matchTime), c.expected) << c.name;
  }
}

// The together and dropped counts are passed through as given into the last piece, even when
// nothing was pressed.
TEST(InputStats, CountsOfTheLimitsAndTogether) {
  EXPECT_EQ(stats({}, {}, 1000000, 3, 7, 11),
            kNoJumps + kNoKicks + " | jump-kick 0 at 0 ms sd 0 | together 3 | dropped jump 7 kick 11");
}

// The stats need the times in order, yet lists given out of order must still read the same after
// the call.
TEST(InputStats, LeavesTheSeatListsAsTheyAre) {
  const Times jumps = {300, 100, 200};
  const Times kicks = {9, 1};
  stats(jumps, kicks, 1000000);
  EXPECT_EQ(jumps, (Times{300, 100, 200}));
  EXPECT_EQ(kicks, (Times{9, 1}));
}

// A default-constructed tally with match time 0 must give the same text as two empty lists.
TEST(InputStats, MissingListsCountAsEmpty) {
  PressTally tally;
  EXPECT_EQ(inputStatsText(tally, 0), kNoJumps + kNoKicks + kNoJumpKicks);
}

// Times a game sent may be anything: gaps across the whole 64-bit range are
// exact and do not overflow.
TEST(InputStats, ExtremeTimesDoNotOverflow) {
  const std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  const std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  // hi and lo are 2^64 - 1 us apart, a gap beyond int64, and it shows as 18446744073709551 ms, its
  // whole milliseconds. The kick at hi pairs with the jump at hi at 0 ms, and the one-second match
  // gives 2.0/s.
  EXPECT_EQ(stats({hi, lo}, {hi}, 1000000),
            "jump 2 (2.0/s, peak 1/s, fastest 18446744073709551 ms, rapid 0 cv -)"
            " | kick 1 (1.0/s, peak 1/s, fastest -1 ms, rapid 0 cv -)"
            " | jump-kick 1 at 0 ms sd 0 | together 0 | dropped jump 0 kick 0");
  // A jump at lo and a kick 300 ms later pair at 300 ms. The kick at hi lies far past the 300 ms
  // reach and does not pair.
  const std::string text = stats({lo}, {lo + 300000, hi}, 1000000);
  EXPECT_NE(text.find(" | jump-kick 1 at 300 ms sd 0 | together"), std::string::npos) << text;
}

// Each piece is formatted into 160 bytes: the widest values a seat can
// produce still fit whole, and anything longer is cut to 159 characters.
TEST(InputStats, PiecesFitTheirBuffers) {
  const std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  const std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  Times many;  // 65,536 presses, as many as the host keeps, spread over the whole range
  std::int64_t t = lo;
  // After the first press the steps alternate 249999 and 1 us. Every gap is then rapid, 1 us
  // truncates to fastest 0 ms, eight presses fall within a window under one second, and the
  // alternating gaps give cv 1.00. The last step, to hi, is the one gap that is not rapid, hence
  // rapid 65534.
  for (int i = 0; i < 65535; ++i, t += i % 2 ? 249999 : 1) many.push_back(t);
  many.push_back(hi);
  const int big = std::numeric_limits<std::int32_t>::max();
  // Match time 0 counts as one second, so 65536 presses read 65536.0/s. With the same list as
  // jumps and kicks, each kick pairs at 0 ms, and int32 max fills the three count fields at their
  // widest.
  const std::string text = stats(many, many, 0, big, big, big);
  const std::size_t kick = text.find(" | kick ");
  const std::size_t jumpKick = text.find(" | jump-kick ");
  ASSERT_NE(kick, std::string::npos) << text;
  ASSERT_NE(jumpKick, std::string::npos) << text;
  // A cut piece would lose its closing bracket.
  EXPECT_EQ(text.substr(0, kick), "jump 65536 (65536.0/s, peak 8/s, fastest 0 ms, rapid 65534 cv 1.00)");
  // Checks the last character of the jump piece and of the kick piece.
  EXPECT_EQ(text[kick - 1], ')') << text;
  EXPECT_EQ(text[jumpKick - 1], ')') << text;
  EXPECT_EQ(text.substr(jumpKick),
            " | jump-kick 65536 at 0 ms sd 0 | together 2147483647 | dropped jump 2147483647 kick 2147483647");

  std::string cut;
  // A 300-character piece keeps kStatsPieceBytes - 1 characters, the buffer less its terminating
  // null.
  appendStatsPiece(cut, "%s", std::string(300, 'x').c_str());
  EXPECT_EQ(cut, std::string(kStatsPieceBytes - 1, 'x'));
  std::string exact = "a";
  // A piece of exactly that length is kept whole and appended after the text already there.
  appendStatsPiece(exact, "%s", std::string(kStatsPieceBytes - 1, 'y').c_str());
  EXPECT_EQ(exact, "a" + std::string(kStatsPieceBytes - 1, 'y'));
}

// The host gathers the presses as the game sent them, before the limits, and
// not those of a bot seat; the log has one line per seat.
TEST(InputStats, HostGathersTheGamesPresses) {
  std::vector<std::string> lines;
  HostCallbacks callbacks;
  // Every log line is collected for the check at the end.
  callbacks.log = [&lines](const std::string& line) { lines.push_back(line); };
  // The bot presses jump and kick on every call. None of this may show in seat 1's stats.
  callbacks.botInput = [](int, const State&, const Event*, std::uint64_t) {
    return InputEvent{0, 0, kActionJump | kActionKick, 0, 0};
  };
  HostLimits limits;
  limits.jump = PressLimit{0, 2, 100, 0};  // two jumps at once, then one per 100 ms
  Host host(Config{}, limits, std::move(callbacks));
  // Seat 1, printed as p2, is the bot.
  host.setBot(1);
  const std::int64_t t0 = 1000000000;
  host.start(t0);

  InputPacket p;
  // Three events carry a jump at 100 ms, one of them with a kick as well, followed by a low kick
  // at 130 ms.
  const InputEvent presses[] = {{100000, 0, kActionJump, 0, 0},
                                {100000, 0, kActionJump, 0, 0},
                                {100000, 1, kActionJump | kActionKick, 0, 0},
                                {130000, 1, kActionLowKick, 0, 0}};
  for (std::uint32_t i = 0; i < 4; ++i) {
    InputEntry e;
    e.sequence = i + 1;
    e.hasEvent = 1;
    e.event = presses[i];
    e.event.sequence = e.sequence;
    p.entries.push_back(e);
  }
  Bytes payload;
  encodeInputPacket(p, 0, payload);
  host.receiveInputs(0, payload.data(), payload.size(), t0);
  // All three jumps are counted even though one beyond the two allowed at once is dropped (dropped
  // jump 1), and equal jump times give fastest -1. The kick and the low kick are 30 ms apart, one
  // rapid gap. They pair with the jumps at 100 ms at 0 and 30 ms, giving mean 15 and sd 15.
  // together 1 is the event with jump and kick at once.
  const std::string seat0 =
      "jump 3 (3.0/s, peak 3/s, fastest -1 ms, rapid 0 cv -)"
      " | kick 2 (2.0/s, peak 2/s, fastest 30 ms, rapid 1 cv -)"
      " | jump-kick 2 at 15 ms sd 15 | together 1 | dropped jump 1 kick 0";
  EXPECT_EQ(host.inputStats(0), seat0);
  // Before play the bot seat has an empty tally.
  EXPECT_EQ(host.inputStats(1), kNoJumps + kNoKicks + kNoJumpKicks);

  // Polling every 10 ms for a second gives the bot time to press.
  for (std::int64_t now = t0; now <= t0 + 1000000; now += 10000) host.poll(now);
  ASSERT_GT(host.state.time, 900000);
  ASSERT_FALSE(host.seats[1].inputs.empty()) << "the bot should have pressed";
  EXPECT_EQ(host.inputStats(1), kNoJumps + kNoKicks + kNoJumpKicks);

  lines.clear();
  host.logInputStats();
  ASSERT_EQ(lines.size(), 2u);
  char prefix[32];
  // The prefix is the match time in seconds, eight wide with three decimals, and the seat is
  // numbered from one.
  std::snprintf(prefix, sizeof prefix, "%8.3f ", static_cast<double>(host.state.time) * 1e-6);
  EXPECT_EQ(lines[0], prefix + ("p1 inputs: " + host.inputStats(0)));
  EXPECT_EQ(lines[1], prefix + ("p2 inputs: " + host.inputStats(1)));
  // state.time may still be under a second here, and the rate divides by one second.
  EXPECT_NE(lines[0].find("jump 3 (3.0/s"), std::string::npos) << "a match under a second counts as one";
}

}  // namespace
}  // namespace match
