// Cost of the two per-message checks on the hot path: masking a chat line
// against a list of about a hundred banned words, and one rate-limiter
// decision for a datagram sender.
#include "foundation/rate_limiter.h"
#include "foundation/word_mask.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> bannedWords() {
  std::vector<std::string> words;
  for (int i = 0; i < 100; ++i) words.push_back("k\xC3\xB6t\xC3\xBC" + std::to_string(i) + "x");
  words.push_back("kis");
  return words;
}

void BM_MaskChatLine(benchmark::State& state) {
  const std::vector<std::string> words = bannedWords();
  const std::string line = "Merhaba ARKADA\xC5\x9ELAR, bu ma\xC3\xA7 \xC3\xA7ok g\xC3\xBCzel ge\xC3\xA7ti KIS geldi!";
  for (auto _ : state) benchmark::DoNotOptimize(maskWords(line, words));
}
BENCHMARK(BM_MaskChatLine);

void BM_RateLimiterAllow(benchmark::State& state) {
  RateLimiter limiter(10, 20, 1e9, 1e9);
  net::Endpoint from;
  net::parseEndpoint("::ffff:192.0.2.1", 5000, from);
  int64_t now = 1'700'000'000'000;
  for (auto _ : state) benchmark::DoNotOptimize(limiter.allow(from, now += 100));
}
BENCHMARK(BM_RateLimiterAllow);

}  // namespace

BENCHMARK_MAIN();
