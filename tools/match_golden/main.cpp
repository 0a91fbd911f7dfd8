// match_golden: prints the deterministic maths over a fixed grid of arguments
// and the final States of a few scripted matches, every double as a hex
// float. Two builds of the match library (different compilers, different
// optimisation) must print the same text; scripts/checks/match-determinism
// compares them.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "match/det_math.h"
#include "match/simulation.h"
#include "match/state.h"
#include "tests/match/scripted_inputs.h"
#include "tests/match/state_text.h"

namespace {

using namespace match;

// Angles run from -6.92 to 6.92 in steps of 0.0173 (801 calls); %a prints each double exactly, so
// one differing bit between two builds changes the text.
void printMaths() {
  for (int i = -400; i <= 400; ++i) {
    const double a = i * 0.0173;
    double s, c;
    detSinCos(a, &s, &c);
    std::printf("sincos %a %a %a\n", a, s, c);
  }
  // A 61 by 21 grid, y from -21 to 21 and x from -27 to 27, that includes both zero axes and the
  // origin.
  for (int i = -30; i <= 30; ++i) {
    for (int j = -30; j <= 30; j += 3) {
      const double y = i * 0.7, x = j * 0.9;
      std::printf("atan2 %a %a %a\n", y, x, detAtan2(y, x));
    }
  }
  for (int i = -100; i <= 100; ++i) {
    // exp gets arguments in [-0.07, 0.07]; sqrt gets x scaled by 1e4, so from -700 to 700.
    const double x = i * 0.0007;
    std::printf("exp %a %a\n", x, detExp(x));
    std::printf("sqrt %a %a\n", x * 1e4, detSqrt(x * 1e4));
  }
}

void printState(const State& s) { std::fputs(matchtest::stateText(s).c_str(), stdout); }

void printMatch(const char* name, const Config& config, int seats) {
  const std::int64_t until = 100000000;
  // Only the first `seats` entries are filled below; the remaining pointers stay null.
  InputList lists[kSeats];
  const InputList* pointers[kSeats] = {};
  for (int seat = 0; seat < seats; ++seat) {
    lists[seat] = matchtest::scriptedInputs(config.seed, seat, 6500000, until);
    pointers[seat] = &lists[seat];
  }
  State state = initialState(config);
  // Events pile up over every advance call and are printed once, after the last one.
  std::vector<Event> events;
  // With steps of 1000000 up to 100000000, advance runs 101 times and the State is printed 11
  // times, at each multiple of 10000000 including 0 and the end.
  for (std::int64_t t = 0; t <= until; t += 1000000) {
    advance(state, config, pointers, t, &events);
    if (t % 10000000 == 0) {
      std::printf("%s t=%" PRId64 "\n", name, t);
      printState(state);
    }
  }
  std::printf("%s events %zu\n", name, events.size());
  for (const Event& e : events) {
    std::printf("%" PRId64 " %u %u %u\n", e.time, static_cast<unsigned>(e.kind), e.player, e.arg);
  }
}

}  // namespace

int main() {
  printMaths();

  Config plain;
  plain.seed = 0x1234567u;
  printMatch("plain", plain, 2);

  // Copying plain keeps every field not set below as it is in plain.
  Config odd = plain;
  odd.seed = 99;
  odd.ballSize = 1.6f;
  odd.ballSpeed = 1.3f;
  odd.gravity = 0.8f;
  odd.bounce = 1.2f;
  odd.extraWidth = 30;
  odd.extraHeight = 40;
  odd.bomb = 1;
  odd.goldenGoal = 1;
  odd.skill1 = Skill{1.2f, 1.3f, 1.1f, 1.25f};
  printMatch("odd", odd, 2);

  Config keepers = plain;
  keepers.seed = 7;
  keepers.keepers = 1;
  keepers.botSeats = 1 << 3;
  printMatch("keepers", keepers, 4);

  Config arena = plain;
  arena.seed = 31337;
  arena.arena = 1;
  arena.continuousPowershot = 1;
  arena.botSeats = 1 << 2;
  printMatch("arena", arena, 4);

  Config precise = plain;
  precise.seed = 4242;
  precise.preciseSimulation = 1;
  printMatch("precise", precise, 2);

  // Built from odd, so it keeps seed 99 and all of odd's ball, gravity, size and skill changes.
  Config preciseOdd = odd;
  preciseOdd.preciseSimulation = 1;
  preciseOdd.continuousPowershot = 1;
  printMatch("precise-odd", preciseOdd, 2);
  return 0;
}
