// The crash reports' budget; see crash_budget.h.
#include "admin/crash_budget.h"

#include "foundation/endpoint.h"

namespace {

constexpr const char* kStoredSummary = "more crash reports stored in that minute, not logged one by one";
constexpr const char* kSourceSummary =
    "crash reports dropped in that minute: their address had sent its 5, then one a minute (answered 429)";
constexpr const char* kPassSummary =
    "crash reports dropped in that minute: more came in one pass of the loop than the 2 it stores (answered 503)";
static_assert(kCrashReportBurst == 5 && kCrashReportRefillSeconds == 60 && kCrashReportsPerPass == 2,
              "the summary lines name the bounds");

// The slot of the source: an address by the bytes it counts by, any other
// text by its own bytes.
uint16_t slotOf(const std::string& source) {
  net::Endpoint address;
  if (net::parseEndpoint(source, 0, address)) return RateLimiter::slotOf(address);
  return RateLimiter::slotOf(source);
}

}  // namespace

// The rate is one token per kCrashReportRefillSeconds, so 1/60 per second, one report a minute, in
// a bucket of kCrashReportBurst (5).
CrashBudget::CrashBudget(std::string name)
    : name_(std::move(name)), sources_(1.0 / static_cast<double>(kCrashReportRefillSeconds), kCrashReportBurst, 0, 0) {}

CrashBudget::Verdict CrashBudget::admit(const std::string& source, int64_t nowMs) {
  const Verdict verdict = admitSource(source, nowMs);
  // A report its source refuses never reaches the pass bound, so it leaves the pass's two stores
  // to other reports.
  return verdict == Verdict::Store ? admitToPass(nowMs) : verdict;
}

CrashBudget::Verdict CrashBudget::admitSource(const std::string& source, int64_t nowMs) {
  if (!sources_.takeFromSlot(slotOf(source), 1, nowMs)) {
    // An allowance of 0 logs no drop on its own line: each one is only counted for the line that
    // summarise writes.
    sourceDrops_.take(name_, kSourceSummary, 0, nowMs);
    return Verdict::SourceSpent;
  }
  return Verdict::Store;
}

CrashBudget::Verdict CrashBudget::admitToPass(int64_t nowMs) {
  // Only newPass resets this count, so without it every report after the first two would get
  // PassSpent.
  if (storedInPass_ >= kCrashReportsPerPass) {
    passDrops_.take(name_, kPassSummary, 0, nowMs);
    return Verdict::PassSpent;
  }
  ++storedInPass_;
  return Verdict::Store;
}

bool CrashBudget::logStored(int64_t nowMs) {
  return storedLines_.take(name_, kStoredSummary, kCrashReportLinesPerMinute, nowMs);
}

void CrashBudget::summarise(int64_t nowMs) {
  // Each of the three counters writes its own line, so every bound is reported separately.
  storedLines_.roll(name_, kStoredSummary, nowMs);
  sourceDrops_.roll(name_, kSourceSummary, nowMs);
  passDrops_.roll(name_, kPassSummary, nowMs);
}
