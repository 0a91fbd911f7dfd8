// The season clock: which numbered season a moment belongs to and when that
// season ends, derived at every call from five "server" settings and the
// time. Nothing is stored or cached, so a settings reload takes effect at the
// next call.
//
//   "seasonStart"     "YYYY-MM", default "2026-01": the month season 1 begins in
//   "seasonPeriod"    exactly "monthly" for monthly seasons, anything else weekly
//   "seasonWeekday"   weekly: the day a season ends, 0 Sunday .. 6 Saturday (default 5)
//   "seasonHour"      weekly: the hour it ends, 0 .. 23 (default 20)
//   "seasonUtcOffset" weekly: hours east of UTC of that hour (default 3, not clamped)
//
// Weekly: season 1 runs up to the first weekday/hour deadline on or after
// day 1 of the start month (computed in UTC, then shifted by the offset);
// every 7 days after it another season ends. Monthly: seasons are calendar
// months (UTC), season 1 being the start month; months before it give 0 and
// below. A season's end instant already belongs to the next season.
//
// The start is read leniently: the year from its first four characters, the
// month from the two after the fifth. A text shorter than five characters or
// a year before 1970 cannot be read and counts as "2026-01". Arithmetic on
// the settings saturates, so no setting can overflow it.
#pragma once

#include <cstdint>
#include <string>

struct Settings;

struct SeasonClock {
  int64_t number = 1;           // the season the moment belongs to
  int64_t endSec = 0;           // Unix seconds at which it ends
  bool startReadable = true;    // false: "seasonStart" was replaced by "2026-01"
  std::string unreadableStart;  // the replaced text, when not readable
};

SeasonClock seasonClock(const Settings& settings, int64_t nowSec);
