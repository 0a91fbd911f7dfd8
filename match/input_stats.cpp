// Press statistics of one seat: the text the match log shows per seat at
// the end of a match (see input_stats.h for its layout), and the host's
// inputStats and logInputStats, which build it from the press times the host
// gathered for a seat.
//
// The rule that keeps it correct: press times are whatever the game sent, so
// they are sorted first and every gap is the unsigned difference of a sorted
// pair (later minus earlier), exact for any two 64-bit values.
#include "match/input_stats.h"

#include "match/host.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace match {
namespace {

// Presses whose first and last lie at most this far apart count as one
// second of pressing (the peak).
constexpr std::uint64_t kPeakWindowMicros = 999999;
// Repeats at most this fast are rapid (their regularity is measured).
constexpr std::uint64_t kRapidGapMicros = 249999;
// Fewer rapid repeats than this say nothing about regularity.
constexpr std::size_t kMinRapidForCv = 10;
// A kick at most this long after a jump counts as a jump-kick.
constexpr std::uint64_t kJumpKickMicros = 300000;

// Later minus earlier of two sorted times, exact in 64 unsigned bits.
std::uint64_t gap(std::int64_t earlier, std::int64_t later) {
  return static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier);
}

struct MeanSd {
  double mean = 0;
  double sd = 0;  // population standard deviation
};

MeanSd meanSd(const std::vector<double>& values) {
  MeanSd r;
  if (values.empty()) return r;
  const double n = static_cast<double>(values.size());
  double sum = 0;
  for (double v : values) sum += v;
  r.mean = sum / n;
  double squares = 0;
  for (double v : values) squares += (v - r.mean) * (v - r.mean);
  r.sd = std::sqrt(squares / n);
  return r;
}

// One piece for the sorted press times of one kind.
void appendKind(std::string& out, const char* prefix, const char* word, const std::vector<std::int64_t>& times,
                double matchSeconds) {
  int peak = 0;
  std::size_t first = 0;
  for (std::size_t last = 0; last < times.size(); ++last) {
    while (gap(times[first], times[last]) > kPeakWindowMicros) ++first;
    peak = std::max(peak, static_cast<int>(last - first + 1));
  }
  long long fastestMs = -1;
  std::uint64_t fastest = 0;
  std::vector<double> rapid;
  for (std::size_t i = 1; i < times.size(); ++i) {
    const std::uint64_t g = gap(times[i - 1], times[i]);
    if (g == 0) continue;
    if (fastest == 0 || g < fastest) fastest = g;
    if (g <= kRapidGapMicros) rapid.push_back(static_cast<double>(g));
  }
  if (fastest != 0) fastestMs = static_cast<long long>(fastest / 1000);
  char cv[32] = "-";
  if (rapid.size() >= kMinRapidForCv) {
    const MeanSd m = meanSd(rapid);
    std::snprintf(cv, sizeof cv, "%.2f", m.sd / m.mean);
  }
  const double rate = static_cast<double>(times.size()) / std::max(matchSeconds, 1.0);
  appendStatsPiece(out, "%s%s %zu (%.1f/s, peak %d/s, fastest %lld ms, rapid %zu cv %s)", prefix, word, times.size(),
                   rate, peak, fastestMs, rapid.size(), cv);
}

std::vector<std::int64_t> sortedCopy(const std::vector<std::int64_t>* times) {
  std::vector<std::int64_t> copy;
  if (times) copy = *times;
  std::sort(copy.begin(), copy.end());
  return copy;
}

}  // namespace

void appendStatsPiece(std::string& out, const char* format, ...) {
  char buffer[kStatsPieceBytes];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n > 0) out.append(buffer, std::min(static_cast<std::size_t>(n), sizeof buffer - 1));
}

std::string inputStatsText(const PressTally& tally, std::int64_t matchTimeMicros) {
  const std::vector<std::int64_t> jumps = sortedCopy(tally.jumpTimes);
  const std::vector<std::int64_t> kicks = sortedCopy(tally.kickTimes);
  const double matchSeconds = static_cast<double>(matchTimeMicros) * 1e-6;

  std::string out;
  appendKind(out, "", "jump", jumps, matchSeconds);
  appendKind(out, " | ", "kick", kicks, matchSeconds);

  std::vector<double> jumpKickMs;
  for (std::int64_t k : kicks) {
    auto after = std::upper_bound(jumps.begin(), jumps.end(), k);
    if (after == jumps.begin()) continue;
    const std::uint64_t g = gap(*(after - 1), k);
    if (g <= kJumpKickMicros) jumpKickMs.push_back(static_cast<double>(g) / 1000.0);
  }
  const MeanSd jk = meanSd(jumpKickMs);
  appendStatsPiece(out, " | jump-kick %zu at %.0f ms sd %.0f | together %d | dropped jump %d kick %d",
                   jumpKickMs.size(), jk.mean, jk.sd, tally.together, tally.droppedJumps, tally.droppedKicks);
  return out;
}

std::string Host::inputStats(int seat) const {
  const HostSeat& s = seats[seat];
  return inputStatsText({&s.jumpTimes, &s.kickTimes, s.together, s.droppedJumps, s.droppedKicks}, state.time);
}

void Host::logInputStats() {
  if (!log) return;
  for (int seat = 0; seat < seatCount(); ++seat) logf("p%d inputs: %s", seat + 1, inputStats(seat).c_str());
}

}  // namespace match
