// What the crash reports of the web game may cost the server: the budget
// that decides, report by report, whether a posted report is stored or
// dropped, and the log lines that say so without flooding the log.
//
// A report is stored when both bounds allow it, checked in this order:
//   its source   (checked at the report's head, before its body is read)
//                the player's address as the web server on this machine
//                names it in X-Real-IP (the route takes reports from this
//                machine only, so the header is the proxy's): a bucket of
//                kCrashReportBurst reports that refills by one every
//                kCrashReportRefillSeconds. Addresses count as the game's
//                limits count them (an IPv6 address by its /64), in the
//                65,536 slots of a RateLimiter: constant memory whatever
//                the number of addresses, and two addresses whose keys fall
//                in one slot share a bucket;
//   the pass     at most kCrashReportsPerPass reports are stored in one
//                pass of the loop (the panel starts each pass with newPass
//                before its HTTP server runs), so that a crowd of the
//                largest reports arriving together costs a pass a few
//                parses and appends, and the rest of the loop goes on.
// A report dropped by the pass has spent its source's token all the same:
// a flood uses up its own addresses at the rate it posts, not at the rate
// it is stored, and then leaves the passes to everyone else. A source that
// is not an address (no header, from a program on this machine) is one
// key of its own.
//
// Log: the first kCrashReportLinesPerMinute stored reports of a minute are
// logged one by one, the rest summed up in one line once the minute is
// over; dropped reports are only counted and said once a minute, one line
// for each bound.
#pragma once

#include "foundation/minute_lines.h"
#include "foundation/rate_limiter.h"

#include <cstdint>
#include <string>

// Reports one address may store at once, and the time in which one more is
// allowed again. A player whose game crashes sends one report per crash;
// even a game that crashes at every start is reported five times, then once
// a minute, which says all an operator can learn from it. The crowd behind
// one shared address (a carrier's NAT) rarely crashes together.
constexpr double kCrashReportBurst = 5;
constexpr int64_t kCrashReportRefillSeconds = 60;
// Reports stored in one pass of the loop. A report of the largest kind
// (61 KB) costs a parse, a compact write and an append: 0.5 to 1.3 ms of a
// pass on a loaded machine, most of it the parse's allocations
// (bench_crash_reports), so two take about as long as a slice of the
// panel's lists.
constexpr int kCrashReportsPerPass = 2;
// Stored reports logged one by one in a minute; the rest are summed up.
constexpr int kCrashReportLinesPerMinute = 5;

class CrashBudget {
 public:
  enum class Verdict {
    Store,        // within both bounds: store it
    SourceSpent,  // its address used its bucket: drop it
    PassSpent,    // this pass stored as many as it may: drop it
  };

  // name begins the summary lines ("admin panel").
  explicit CrashBudget(std::string name);

  // A new pass of the loop: it has stored no report yet.
  void newPass() { storedInPass_ = 0; }
  // Whether a report from source (the X-Real-IP text as sent, empty when
  // absent) may be stored at nowMs (unix ms): admitSource, then admitToPass.
  // A dropped report is counted for the minute's line.
  Verdict admit(const std::string& source, int64_t nowMs);
  // The source's bound alone (Store or SourceSpent): it spends the
  // source's token. The panel asks it at the report's head, so that a
  // report beyond it is never read.
  Verdict admitSource(const std::string& source, int64_t nowMs);
  // The pass's bound alone (Store or PassSpent), asked once the report is
  // whole, so that the reports stored in one pass stay within it whenever
  // their bodies come.
  Verdict admitToPass(int64_t nowMs);
  // A report was stored: true when it may have a log line of its own.
  bool logStored(int64_t nowMs);
  // Says what the minutes that are over left unsaid; called at least once a
  // minute (the panel's tick, every second).
  void summarise(int64_t nowMs);

 private:
  const std::string name_;
  RateLimiter sources_;  // per-slot buckets; its global bucket is not used
  int storedInPass_ = 0;
  MinuteLines storedLines_;
  MinuteLines sourceDrops_;
  MinuteLines passDrops_;
};
