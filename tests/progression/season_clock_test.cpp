#include <gtest/gtest.h>

#include "progression/calendar.h"
#include "progression/season_clock.h"
#include "settings/settings.h"
#include "tests/settings/test_util.h"

#include <limits>
#include <string>

namespace {

// 2026-03-10 12:00:00 UTC, a Tuesday.
constexpr int64_t kMarch10 = 1773144000;

struct ClockCase {
  const char* server;  // members of the "server" section
  int64_t now;
  int64_t number;
  int64_t end;
};

SeasonClock clockOf(const std::string& serverMembers, int64_t now) {
  Settings settings;
  settings.config = parsed("{\"server\":{" + serverMembers + "}}");
  return seasonClock(settings, now);
}

TEST(SeasonClock, WeeklyAndMonthly) {
  const ClockCase cases[] = {
      // The defaults: Friday 20:00 at UTC+3, from January 2026.
      {"", 1767373199, 1, 1767373200},   // 2026-01-02 16:59:59 -> ends 17:00:00
      {"", 1767373200, 2, 1767978000},   // 17:00:00 belongs to season 2
      {"", 1797181200, 51, 1797613200},  // 2026-12-13 17:00 -> ends 2026-12-18 17:00
      {"", 0, 1, 1767373200},            // any earlier time is season 1
      {R"("seasonPeriod":"weekly")", 1767373200, 2, 1767978000},
      // Clamps: weekday 9 is Saturday, -1 Sunday; hour 30 is 23; the offset as it is.
      {R"("seasonWeekday":9)", kMarch10, 11, 1773507600},
      {R"("seasonWeekday":-1)", kMarch10, 11, 1773594000},
      {R"("seasonHour":30)", kMarch10, 11, 1773432000},
      {R"("seasonUtcOffset":30)", kMarch10, 11, 1773324000},
      {R"("seasonUtcOffset":-30)", kMarch10, 11, 1773540000},
      {R"("seasonHour":-4,"seasonUtcOffset":0)", kMarch10, 11, 1773360000},
      // Month 13 is January of the next year, month 0 December of the year before.
      {R"("seasonStart":"2026-13")", kMarch10, 1, 1798822800},
      {R"("seasonStart":"2026-00")", kMarch10, 15, 1773421200},
      // Lenient reading: one-digit month, a day after the month.
      {R"("seasonStart":"2026-1")", 1767373200, 2, 1767978000},
      {R"("seasonStart":"2026-01-15")", 1767373200, 2, 1767978000},
      // Monthly (exactly that spelling): calendar months in UTC.
      {R"("seasonPeriod":"monthly")", 1796083200, 12, 1798761600},  // 2026-12-01 00:00
      {R"("seasonPeriod":"monthly")", 1798761599, 12, 1798761600},  // 2026-12-31 23:59:59
      {R"("seasonPeriod":"monthly")", 1798761600, 13, 1801440000},  // 2027-01-01 00:00
      {R"("seasonPeriod":"monthly")", 1767225599, 0, 1767225600},   // 2025-12-31 23:59:59
      {R"("seasonPeriod":"monthly","seasonStart":"2026-13")", 1798761599, 0, 1798761600},
      {R"("seasonPeriod":"Monthly")", 1767373200, 2, 1767978000},
      {R"("seasonPeriod":"monthly","seasonWeekday":0,"seasonHour":1,"seasonUtcOffset":9)", 1769904000, 2, 1772323200},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " at " + std::to_string(c.now));
    const SeasonClock clock = clockOf(c.server, c.now);
    EXPECT_EQ(clock.number, c.number);
    EXPECT_EQ(clock.endSec, c.end);
    EXPECT_TRUE(clock.startReadable);
  }
}

TEST(SeasonClock, UnreadableStartsCountFromJanuary2026) {
  for (const char* start :
       {R"("2026")", R"("")", R"("1969-12")", R"("0000-01")", R"("abcd-ef")", R"("-999-01")", R"(2026)"}) {
    SCOPED_TRACE(start);
    const SeasonClock clock = clockOf(std::string("\"seasonStart\":") + start, 1767373200);
    EXPECT_FALSE(clock.startReadable);
    EXPECT_EQ(clock.number, 2);
    EXPECT_EQ(clock.endSec, 1767978000);
  }
  // A start of another kind than text or number is the default itself.
  EXPECT_TRUE(clockOf(R"("seasonStart":[1])", 1767373200).startReadable);
  // Five characters are enough: no month digits read as month 0.
  const SeasonClock noMonth = clockOf(R"("seasonStart":"2026-")", kMarch10);
  EXPECT_TRUE(noMonth.startReadable);
  EXPECT_EQ(noMonth.number, 15);
}

TEST(SeasonClock, ExtremeSettingsAndTimesSaturate) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (const char* members : {R"("seasonUtcOffset":9223372036854775807)", R"("seasonUtcOffset":-9223372036854775808)",
                              R"("seasonUtcOffset":1e300)", R"("seasonStart":"9999-99")"}) {
    for (const int64_t now : {kMin, int64_t{-1}, int64_t{0}, kMarch10, kMax}) {
      SCOPED_TRACE(std::string(members) + " at " + std::to_string(now));
      const SeasonClock clock = clockOf(members, now);
      EXPECT_GE(clock.number, 1);
    }
  }
  // An end beyond the largest time stays the largest time.
  EXPECT_EQ(clockOf(R"("seasonUtcOffset":-9223372036854775807)", kMarch10).endSec, kMax);
  for (const int64_t now : {kMin, kMax}) {
    const SeasonClock clock = clockOf(R"("seasonPeriod":"monthly")", now);
    EXPECT_GT(clock.endSec, now == kMin ? kMin : 0);
  }
}

TEST(Calendar, DaysAndDates) {
  struct Case {
    int64_t year, month, day, days;
  };
  const Case cases[] = {
      {1970, 1, 1, 0},     {1969, 12, 31, -1},  {2000, 2, 29, 11016},  {2000, 3, 1, 11017},
      {2026, 1, 1, 20454}, {2100, 3, 1, 47541}, {1900, 2, 28, -25509}, {1, 1, 1, -719162},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(daysFromCivil(c.year, c.month, c.day), c.days);
    const CivilDate date = civilFromDays(c.days);
    EXPECT_EQ(date.year, c.year);
    EXPECT_EQ(date.month, c.month);
    EXPECT_EQ(date.day, c.day);
  }
  // Normalised months.
  EXPECT_EQ(daysFromCivil(2026, 0, 1), daysFromCivil(2025, 12, 1));
  EXPECT_EQ(daysFromCivil(2026, 13, 1), daysFromCivil(2027, 1, 1));
  EXPECT_EQ(daysFromCivil(2026, -11, 1), daysFromCivil(2025, 1, 1));
  // Every day of four centuries round-trips and follows the one before.
  for (int64_t days = -200000; days < 200000; ++days) {
    const CivilDate date = civilFromDays(days);
    ASSERT_EQ(daysFromCivil(date.year, date.month, date.day), days);
  }
  EXPECT_EQ(utcDateText(1772753400), "05.03.2026");  // 2026-03-05 23:30 UTC
  EXPECT_EQ(utcDateText(0), "01.01.1970");
  EXPECT_EQ(utcDateText(-1), "31.12.1969");
}

}  // namespace
