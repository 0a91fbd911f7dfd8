// The season clock (see season_clock.h).
#include "progression/season_clock.h"

#include "foundation/saturating.h"
#include "progression/calendar.h"
#include "settings/settings.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr const char* kDefaultStart = "2026-01";
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerWeek = 7 * kSecondsPerDay;
constexpr int64_t kFirstYear = 1970;

// Leading blanks, an optional sign, then decimal digits up to the first
// other character; 0 without digits. The texts read here are at most four
// characters long, so nothing can overflow.
int64_t leadingInteger(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int64_t value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') value = value * 10 + (text[at++] - '0');
  return negative ? -value : value;
}

struct StartMonth {
  int64_t year = 2026;
  int64_t month = 1;
};

bool readStart(const std::string& text, StartMonth& out) {
  if (text.size() < 5) return false;
  out.year = leadingInteger(text.substr(0, 4));
  out.month = leadingInteger(text.substr(5, 2));
  return out.year >= kFirstYear;
}

void weekly(const Settings& settings, const StartMonth& start, int64_t nowSec, SeasonClock& clock) {
  const Json& server = settings.server();
  const int64_t weekday = std::clamp<int64_t>(server.get("seasonWeekday").asInt(5), 0, 6);
  const int64_t hour = std::clamp<int64_t>(server.get("seasonHour").asInt(20), 0, 23);
  const int64_t offset = server.get("seasonUtcOffset").asInt(3);

  const int64_t startDay = daysFromCivil(start.year, start.month, 1);
  // 0 is Sunday, as in seasonWeekday: day 0 plus 4 gives 4, a Thursday.
  const int64_t startWeekday = floorMod(startDay + 4, 7);  // 1970-01-01 was a Thursday
  // Days forward from day 1 to the ending weekday, always 0..6: a day 1 on a Thursday (4) with
  // weekday 5 gives 1, so season 1 ends on day 2.
  const int64_t days = floorMod(weekday - startWeekday, 7);
  // The hour is local to the offset: 20:00 at offset 3 is 17:00 UTC.
  const int64_t firstEnd = saturatingSub((startDay + days) * kSecondsPerDay + hour * kSecondsPerHour,
                                         saturatingMul(offset, kSecondsPerHour));
  // Every moment before the first deadline, even one before the start month, is season 1, so
  // weekly seasons never go below 1.
  if (nowSec < firstEnd) {
    clock.number = 1;
    clock.endSec = firstEnd;
    return;
  }
  // Whole weeks past the first deadline: 8 days past gives 1 week, so season 3, ending two weeks
  // after the first deadline. The first deadline itself gives season 2.
  const int64_t weeks = saturatingSub(nowSec, firstEnd) / kSecondsPerWeek;
  clock.number = weeks + 2;
  clock.endSec = saturatingAdd(firstEnd, saturatingMul(weeks + 1, kSecondsPerWeek));
}

void monthly(const StartMonth& start, int64_t nowSec, SeasonClock& clock) {
  // floorDiv sends times before 1970 to the earlier day rather than rounding toward zero.
  const CivilDate today = civilFromDays(floorDiv(nowSec, kSecondsPerDay));
  // Start 2026-01 and today 2027-03 give 12 + 2 + 1 = 15.
  clock.number = (today.year - start.year) * 12 + (today.month - start.month) + 1;
  clock.endSec = saturatingMul(daysFromCivil(today.year, today.month + 1, 1), kSecondsPerDay);
}

}  // namespace

SeasonClock seasonClock(const Settings& settings, int64_t nowSec) {
  SeasonClock clock;
  const Json& server = settings.server();
  const std::string text = server.get("seasonStart").asString(kDefaultStart);
  StartMonth start;
  // readStart may already have written a year before it failed, so the start is read again from
  // the default.
  if (!readStart(text, start)) {
    clock.startReadable = false;
    clock.unreadableStart = text;
    readStart(kDefaultStart, start);
  }
  if (server.get("seasonPeriod").asString("weekly") == "monthly") {
    monthly(start, nowSec, clock);
  } else {
    weekly(settings, start, nowSec, clock);
  }
  return clock;
}
