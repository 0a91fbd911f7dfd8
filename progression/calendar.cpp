// UTC calendar arithmetic (see calendar.h): the civil-from-days and
// days-from-civil forms over 400-year eras of 146097 days.
#include "progression/calendar.h"

#include <cstdio>

namespace {

constexpr int64_t kDaysPerEra = 146097;
constexpr int64_t kSecondsPerDay = 86400;
// Day number of 0000-03-01, the origin of the eras.
constexpr int64_t kEraOrigin = 719468;

}  // namespace

int64_t floorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  year += floorDiv(month - 1, 12);
  month = floorMod(month - 1, 12) + 1;
  // Years begin on 1 March, so the leap day is the last day of a year.
  if (month <= 2) --year;
  const int64_t era = floorDiv(year, 400);
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * kDaysPerEra + dayOfEra - kEraOrigin;
}

CivilDate civilFromDays(int64_t days) {
  days += kEraOrigin;
  const int64_t era = floorDiv(days, kDaysPerEra);
  const int64_t dayOfEra = days - era * kDaysPerEra;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 = March
  CivilDate date;
  date.day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  date.month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  date.year = yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

std::string utcDateText(int64_t unixSeconds) {
  const CivilDate date = civilFromDays(floorDiv(unixSeconds, kSecondsPerDay));
  char text[48];
  std::snprintf(text, sizeof text, "%02lld.%02lld.%04lld", static_cast<long long>(date.day),
                static_cast<long long>(date.month), static_cast<long long>(date.year));
  return text;
}
