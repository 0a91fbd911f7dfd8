// Log lines of one kind of event, capped per minute: the first few events of
// a minute get a line of their own, the rest are only counted, and one line
// sums them up once their minute is over. A flood of events then costs the
// log a few lines a minute, whatever its size, and nothing goes unsaid.
//
// The caller passes the clock (unix ms) and calls roll at least once a
// minute (a tick), so that the count of a minute is said even when no event
// follows it.
#pragma once

#include <cstdint>
#include <string>

struct MinuteLines {
  int64_t minute = 0;    // unix ms / 60000 the counts belong to
  int64_t events = 0;    // events in that minute
  int64_t unlogged = 0;  // of them, not logged one by one
  // Counts one event at nowMs, first summing up a minute that is over;
  // true when the event may have a line of its own (at most perMinute).
  // The summary line reads "<name>: <count> <summary>".
  bool take(const std::string& name, const char* summary, int perMinute, int64_t nowMs);
  // The summary line (WARN) of a minute that is over, when it left events
  // unlogged.
  void roll(const std::string& name, const char* summary, int64_t nowMs);
};
