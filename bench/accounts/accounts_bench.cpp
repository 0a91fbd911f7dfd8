// The account store at full size: a regular save of 100,000 accounts of which
// 1,000 changed (the tick's once-a-second work), the open of a 100,000-account
// users.db (the start), and one password check (each login).
//
// The users.db is built once, straight through SQLite, from records shaped
// like a seasoned player's (bench/accounts/sample_store.h).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "accounts/database.h"
#include "accounts/password.h"
#include "bench/accounts/sample_store.h"

namespace {

constexpr int64_t kAccounts = 100000;
constexpr int64_t kChanged = 1000;

bench::SampleStore& folder() {
  static bench::SampleStore instance(kAccounts);
  return instance;
}

void BM_SaveWith1000Changed(benchmark::State& state) {
  Database db;
  if (!db.open(folder().dataDir)) std::abort();
  int64_t round = 0;
  for (auto _ : state) {
    ++round;
    for (int64_t i = 0; i < kChanged; ++i) {
      User* user = db.findUser((round * 7919 + i * 97) % kAccounts + 1);
      user->gold += 1;
      db.markDirty(*user);
    }
    if (!db.save(false)) state.SkipWithError("save failed");
  }
  state.counters["accounts"] = static_cast<double>(db.userCount());
}
BENCHMARK(BM_SaveWith1000Changed)->Unit(benchmark::kMillisecond);

void BM_Open(benchmark::State& state) {
  folder();
  for (auto _ : state) {
    auto db = std::make_unique<Database>();
    if (!db->open(folder().dataDir)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(db->userCount());
    state.PauseTiming();  // freeing the records is not part of the start
    db.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PasswordCheck(benchmark::State& state) {
  const std::string stored = hashPassword("secret");
  for (auto _ : state) benchmark::DoNotOptimize(checkPassword(stored, "secret").matches);
}
BENCHMARK(BM_PasswordCheck)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
