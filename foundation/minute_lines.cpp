// Log lines capped per minute; see minute_lines.h.
#include "foundation/minute_lines.h"

#include "foundation/log.h"

void MinuteLines::roll(const std::string& name, const char* summary, int64_t nowMs) {
  // Whole minutes since the epoch: nowMs 125000 gives minute 2. Any other minute, an earlier one
  // included, starts fresh counts.
  const int64_t now = nowMs / 60000;
  if (now == minute) return;
  if (unlogged > 0) logLine("WARN", "%s: %lld %s", name.c_str(), static_cast<long long>(unlogged), summary);
  minute = now;
  events = 0;
  unlogged = 0;
}

bool MinuteLines::take(const std::string& name, const char* summary, int perMinute, int64_t nowMs) {
  roll(name, summary, nowMs);
  ++events;
  // With perMinute 3, the fourth event of a minute returns false and is left for the summary line.
  if (events <= perMinute) return true;
  ++unlogged;
  return false;
}
