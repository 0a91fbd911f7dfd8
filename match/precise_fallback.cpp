// Stand-in for the precise two-player simulation until it is built: it only
// moves the match time forward in 4000-us steps, so a precise match stays in
// its intro. Replace this file with the real simulation.
#include "match/simulation.h"

namespace match {

void advancePrecise(State& state, const Config&, const InputList*, const InputList*, std::int64_t until,
                    std::vector<Event>*) {
  constexpr std::int64_t kLast = kPreciseStepMicros - 1;
  if (until < INT64_MIN + kLast) return;
  while (state.time < until - kLast) state.time += kPreciseStepMicros;
}

}  // namespace match
