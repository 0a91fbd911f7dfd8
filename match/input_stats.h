// Press statistics of one seat, written to the match log when a match ends:
// how often the seat jumped and kicked, its densest second, its fastest
// repeat, how regular its rapid repeats were, how closely kicks followed
// jumps, and how many presses the limits dropped.
//
// The raw material is what the host gathers while it takes input packets:
// the input time of every jump and kick press exactly as the game sent it,
// before the press check and the limits. Those times are hostile (any 64-bit
// value), so every difference of two of them is taken between sorted
// neighbours as an unsigned number and never overflows. The text is built
// from sorted copies; the seat's own lists stay as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace match {

// What the statistics are computed from.
struct PressTally {
  const std::vector<std::int64_t>* jumpTimes = nullptr;  // input time of every jump press
  const std::vector<std::int64_t>* kickTimes = nullptr;  // input time of every kick or low-kick press
  std::int32_t together = 0;                             // inputs that carried a jump and a kick bit at once
  std::int32_t droppedJumps = 0;                         // jump presses the limiter refused
  std::int32_t droppedKicks = 0;                         // kick presses the limiter refused
};

// Each of the three pieces of the text is formatted into a buffer of this
// many bytes, so a piece holds at most 159 characters.
inline constexpr std::size_t kStatsPieceBytes = 160;

// The statistics text of one seat; `matchTimeMicros` is the State's time,
// the match being counted as at least one second long. Three pieces:
//   "jump N (R/s, peak P/s, fastest F ms, rapid G cv C)"
//   " | kick N (R/s, peak P/s, fastest F ms, rapid G cv C)"
//   " | jump-kick N at M ms sd S | together T | dropped jump J kick K"
std::string inputStatsText(const PressTally& tally, std::int64_t matchTimeMicros);

// Appends one printf-style piece, cut to kStatsPieceBytes - 1 characters.
void appendStatsPiece(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace match
