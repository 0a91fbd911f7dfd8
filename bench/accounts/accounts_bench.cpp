// The account store at full size: a regular save of 100,000 accounts of which
// 1,000 changed (the tick's once-a-second work) with the checkpoint that
// follows it on its own thread, the open of a 100,000-account users.db (the
// start, in a process that has run it before), and one password check (each
// login).
//
// The users.db is built once, straight through SQLite, from records shaped
// like a seasoned player's (bench/accounts/sample_store.h).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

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

// Waits (untimed) until the checkpoint thread has answered every commit so
// far, as it would between two saves a second apart.
void awaitCheckpoint(const Database& db, int64_t commits) {
  while (db.checkpointStats().checkpoints < commits || db.checkpointStats().running) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// One regular save after 1,000 changes at scattered accounts, each round
// others; with every record built first when the argument is 1 (the sweep
// then compares every account it passes). The time is the save's alone, on
// the loop's thread; the counters give the checkpoint's time on its thread
// (ckpt_ms mean and ckpt_max_ms) and the records built at the end.
void BM_SaveWith1000Changed(benchmark::State& state) {
  Database db;
  if (!db.open(folder().dataDir)) std::abort();
  if (state.range(0) == 1) db.users();
  int64_t round = 0;
  int64_t commits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (int64_t i = 0; i < kChanged; ++i) {
      User* user = db.findUser((round * 7919 + i * 97) % kAccounts + 1);
      user->gold += 1;
      db.markDirty(*user);
    }
    state.ResumeTiming();
    if (!db.save(false)) state.SkipWithError("save failed");
    state.PauseTiming();
    awaitCheckpoint(db, ++commits);
    state.ResumeTiming();
  }
  const CheckpointStats checkpoints = db.checkpointStats();
  state.counters["accounts"] = static_cast<double>(db.userCount());
  state.counters["built"] = static_cast<double>(db.builtCount());
  state.counters["ckpt_ms"] =
      checkpoints.checkpoints > 0 ? checkpoints.totalMicros / 1000.0 / static_cast<double>(checkpoints.checkpoints) : 0;
  state.counters["ckpt_max_ms"] = checkpoints.maxMicros / 1000.0;
  state.counters["wal_frames"] = static_cast<double>(checkpoints.lastWalFrames);
}
BENCHMARK(BM_SaveWith1000Changed)->Arg(0)->Arg(1)->Iterations(60)->Unit(benchmark::kMillisecond);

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
