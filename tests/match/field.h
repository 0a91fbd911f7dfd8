// Test fixture of the match tests: a match in play under a Config, with its
// event list, stepped piece by piece through a StepContext.
#pragma once

#include <vector>

#include "match/state.h"
#include "match/step.h"

namespace matchtest {

using namespace match;

struct Field {
  Config config;
  State state;
  std::vector<Event> events;

  explicit Field(Config c = Config{}) : config(c), state(initialState(c)) { state.phase = kPhasePlay; }

  StepContext step() { return StepContext(state, config, &events, state.time + kStepMicros); }

  // Ball flight only, n steps.
  void fly(int steps) {
    for (int i = 0; i < steps; ++i) {
      StepContext s = step();
      flyBall(s);
      state.time += kStepMicros;
    }
  }
  int count(EventKind kind) const {
    int n = 0;
    for (const Event& e : events) n += e.kind == kind;
    return n;
  }
  int count(EventKind kind, int player, int arg) const {
    int n = 0;
    for (const Event& e : events) n += e.kind == kind && e.player == player && e.arg == arg;
    return n;
  }
};

}  // namespace matchtest
