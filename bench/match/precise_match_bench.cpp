// Precise two-player 90-second matches per CPU-second, next to the same
// match under the fixed-step simulation: the same scripted inputs, the same
// harness, one iteration a whole match from initialState to its end.
#include <benchmark/benchmark.h>

#include "match/power_ups.h"
#include "match/simulation.h"
#include "match/state.h"
#include "tests/match/scripted_inputs.h"

namespace {

using namespace match;

void wholeMatches(benchmark::State& bench, const Config& config) {
  constexpr std::int64_t kUntil = 200000000;  // past the end, goal pauses included
  const InputList seat0 = matchtest::scriptedInputs(config.seed, 0, 6500000, kUntil);
  const InputList seat1 = matchtest::scriptedInputs(config.seed, 1, 6500000, kUntil);
  const InputList* inputs[kSeats] = {&seat0, &seat1, nullptr, nullptr};
  std::vector<Event> events;
  events.reserve(16384);
  std::int64_t steps = 0;
  for (auto _ : bench) {
    State state = initialState(config);
    events.clear();
    // Second by second, as a host advances a match, until it has ended.
    while (state.phase != kPhaseEnded) advance(state, config, inputs, state.time + 1000000, &events);
    steps += state.time / config.stepMicros();
    benchmark::DoNotOptimize(state);
  }
  bench.counters["matches/s"] =
      benchmark::Counter(static_cast<double>(bench.iterations()), benchmark::Counter::kIsRate);
  bench.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}

Config twoPlayers(bool precise) {
  Config config;
  config.seed = 0x1234567u;
  config.powerUpMask = 0xffff & ~(1 << kPowerPlusTime);  // every match lasts 90 s of play
  config.preciseSimulation = precise ? 1 : 0;
  return config;
}

void FixedStepTwoPlayerMatch(benchmark::State& bench) { wholeMatches(bench, twoPlayers(false)); }
void PreciseTwoPlayerMatch(benchmark::State& bench) { wholeMatches(bench, twoPlayers(true)); }

// Bomb mode, a bigger and faster ball and a wider field: more contacts.
void PreciseBombMatch(benchmark::State& bench) {
  Config config = twoPlayers(true);
  config.bomb = 1;
  config.ballSize = 1.6f;
  config.ballSpeed = 1.3f;
  config.extraWidth = 30;
  wholeMatches(bench, config);
}

BENCHMARK(FixedStepTwoPlayerMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(PreciseTwoPlayerMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(PreciseBombMatch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
