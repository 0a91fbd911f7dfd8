// Clocks: units, monotonicity and the time to the next UTC midnight.
#include "foundation/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(Clock, WallClockUnitsAgree) {
  int64_t s1 = nowSeconds();
  int64_t ms = nowMillis();
  int64_t s2 = nowSeconds();
  // Reading seconds before and after the millisecond clock brackets it. The millisecond value
  // divided by 1000 must then lie between the two readings, even if a second boundary falls
  // between the calls.
  EXPECT_LE(s1, ms / 1000);
  EXPECT_GE(s2, ms / 1000);
  EXPECT_GT(s1, 1700000000);  // a plausible Unix time, not some other epoch
  int64_t t = static_cast<int64_t>(std::time(nullptr));
  // A difference of up to one second is allowed, since the two reads may straddle a second
  // boundary.
  EXPECT_LE(std::abs(t - nowSeconds()), 1);
}

TEST(Clock, SteadyMicrosNeverGoesBackwards) {
  int64_t last = steadyMicros();
  for (int i = 0; i < 10000; ++i) {
    int64_t now = steadyMicros();
    ASSERT_GE(now, last);
    last = now;
  }
  struct timespec pause {
    0, 2000000
  };  // 2 ms
  int64_t before = steadyMicros();
  nanosleep(&pause, nullptr);
  // The sleep asks for 2,000,000 ns, so the steady clock must have advanced by at least 2000
  // microseconds.
  EXPECT_GE(steadyMicros() - before, 2000);
}

TEST(Clock, SecondsToUtcMidnight) {
  const int64_t jan5 = 1767571200;  // 2026-01-05 00:00:00 UTC
  struct Case {
    int64_t now;
    int64_t expected;
  } cases[] = {
      {0, 86400},    {1, 86399},        {86399, 1},        {86400, 86400},
      {jan5, 86400}, {jan5 + 1, 86399}, {jan5 + 86399, 1}, {jan5 + 14 * 3600 + 187, 86400 - 14 * 3600 - 187},
      {-1, 1},       {-86400, 86400},
  };
  // Midnights fall on multiples of 86400 Unix seconds. Exactly at a midnight the answer is a full
  // 86400, not 0, and negative times count to the next multiple as well, so -1 gives 1.
  for (const Case& c : cases) EXPECT_EQ(secondsToUtcMidnight(c.now), c.expected) << c.now;

  int64_t before = nowSeconds();
  int64_t left = secondsToUtcMidnight();
  int64_t after = nowSeconds();
  // The form without an argument uses the current time, so its answer must match the answer for
  // one of the two readings around it.
  EXPECT_TRUE(left == secondsToUtcMidnight(before) || left == secondsToUtcMidnight(after));
}

}  // namespace
