// Bot-against-bot 90-second matches per CPU-second, bots included: whole
// matches played with match::advance and two BotPlayers, as the soak and a
// hosted robot match drive them. The counter "matches/s" is the figure.
#include <benchmark/benchmark.h>

#include "match/bot_match.h"

namespace {

using namespace match;

void playMatches(benchmark::State& bench, Config config) {
  std::uint32_t seed = 1;
  std::int64_t matches = 0;
  for (auto _ : bench) {
    config.seed = seed | 1;
    BotMatchSeat seats[kSeats];
    seats[0] = {0.3f, false, seed * 7919u};
    seats[1] = {0.6f, false, seed * 104729u};
    seats[2] = {0.4f, false, seed * 15485863u};
    seats[3] = {0.5f, false, seed * 32452843u};
    const BotMatchResult r = playBotMatch(config, seats, false, false, 400 * 1000000LL);
    benchmark::DoNotOptimize(r.state.rng);
    ++seed;
    ++matches;
  }
  bench.counters["matches/s"] = benchmark::Counter(static_cast<double>(matches), benchmark::Counter::kIsRate);
}

void BM_BotMatchPlain(benchmark::State& bench) { playMatches(bench, Config{}); }

void BM_BotMatchArena(benchmark::State& bench) {
  Config config;
  config.arena = 1;
  config.botSeats = 0xc;
  playMatches(bench, config);
}

void BM_BotMatchPrecise(benchmark::State& bench) {
  Config config;
  config.preciseSimulation = 1;
  playMatches(bench, config);
}

}  // namespace

BENCHMARK(BM_BotMatchPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BotMatchArena)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BotMatchPrecise)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
