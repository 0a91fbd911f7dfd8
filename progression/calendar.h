// UTC calendar arithmetic on whole days, for every 64-bit time the stored
// data may hold: no time zone, no C library conversion with its range limits.
//
// Days are counted from 1970-01-01 (day 0); months run 1 to 12. The forms
// below are exact for years within +-2^40, far beyond any stored time.
#pragma once

#include <cstdint>
#include <string>

struct CivilDate {
  int64_t year = 1970;
  int64_t month = 1;  // 1 to 12
  int64_t day = 1;    // 1 to 31
};

// The day number of year-month-day. The month is normalised first: month 0
// is December of the year before, month 13 January of the year after.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);
// The date of a day number.
CivilDate civilFromDays(int64_t days);
// The UTC date of a Unix time as "dd.mm.yyyy" (two-digit day and month).
std::string utcDateText(int64_t unixSeconds);

// Floor division and remainder (the remainder has the sign of the divisor).
int64_t floorDiv(int64_t a, int64_t b);
int64_t floorMod(int64_t a, int64_t b);
