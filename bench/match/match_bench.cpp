// Simulated 90-second matches per CPU-second, two-player and four-player
// (arena), from scripted inputs: the budget every hosted match draws from.
// One iteration is a whole match, from initialState to its end.
#include <benchmark/benchmark.h>

#include "match/power_ups.h"
#include "match/simulation.h"
#include "match/state.h"
#include "tests/match/scripted_inputs.h"

namespace {

using namespace match;

void simulateMatches(benchmark::State& bench, const Config& config, int seats) {
  constexpr std::int64_t kUntil = 200000000;  // past the end, goal pauses included
  InputList lists[kSeats];
  const InputList* inputs[kSeats] = {};
  for (int seat = 0; seat < seats; ++seat) {
    lists[seat] = matchtest::scriptedInputs(config.seed, seat, 6500000, kUntil);
    inputs[seat] = &lists[seat];
  }
  std::vector<Event> events;
  events.reserve(8192);
  std::int64_t steps = 0;
  for (auto _ : bench) {
    State state = initialState(config);
    events.clear();
    // Advance second by second, as a host does, until the match has ended.
    while (state.phase != kPhaseEnded) advance(state, config, inputs, state.time + 1000000, &events);
    steps += state.time / kStepMicros;
    benchmark::DoNotOptimize(state);
  }
  bench.counters["matches/s"] =
      benchmark::Counter(static_cast<double>(bench.iterations()), benchmark::Counter::kIsRate);
  bench.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}

void TwoPlayerMatch(benchmark::State& bench) {
  Config config;
  config.seed = 0x1234567u;
  config.powerUpMask = 0xffff & ~(1 << kPowerPlusTime);
  simulateMatches(bench, config, 2);
}

void FourPlayerArenaMatch(benchmark::State& bench) {
  Config config;
  config.seed = 31337;
  config.arena = 1;
  config.powerUpMask = 0xffff & ~(1 << kPowerPlusTime);
  simulateMatches(bench, config, 4);
}

void FourPlayerKeepersMatch(benchmark::State& bench) {
  Config config;
  config.seed = 7;
  config.keepers = 1;
  config.powerUpMask = 0xffff & ~(1 << kPowerPlusTime);
  simulateMatches(bench, config, 4);
}

BENCHMARK(TwoPlayerMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(FourPlayerArenaMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(FourPlayerKeepersMatch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
