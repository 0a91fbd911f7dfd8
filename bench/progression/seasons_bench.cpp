// The season rankings at full size, with 100,000 and 1,000,000 accounts: a
// rebuild of each of the four rankings (the live ones are rebuilt at most
// every 2 seconds, so one rebuild must fit well inside a match tick), the
// first read of a closed-season ranking in a run (it reads every account's
// state once), the first rank query after a rebuild (it builds the position
// index) and a rank query after it, the rollover pass that closes a season,
// and the save that follows it in the same tick.
//
// Each store is written once straight through SQLite (records of a player
// who has played a while: worn items, power-ups, skills, a few hundred bytes
// of per-feature state with a season record and a closed season) and opened
// as the server opens it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "accounts/database.h"
#include "bench/accounts/sample_store.h"
#include "foundation/clock.h"
#include "progression/seasons.h"
#include "settings/settings.h"

namespace {

constexpr int64_t kNowSec = 1797181200;  // 2026-12-13 17:00 UTC: season 51 of the default clock
constexpr int64_t kNowMs = kNowSec * 1000;
constexpr int64_t kSeason = 51;

User sampleUser(int64_t id, std::mt19937_64& random) {
  User user;
  user.id = id;
  user.username = "player" + std::to_string(id);
  user.password = "pbkdf2$not-a-real-hash";
  user.country = "TR";
  user.gold = 150000 + id;
  user.supporters = static_cast<int64_t>(random() % 100000);
  user.points = static_cast<int64_t>(random() % 5000);
  user.win = 140;
  user.lose = 120;
  user.draw = 12;
  user.preferences = defaultPreferences();
  user.purchases = Json(Json::Object);
  user.powerups = Json(Json::Object);
  for (const char* name : {"freeze", "playerup", "goalsmall", "powershot"}) user.powerups[name] = Json(3);
  user.skills = Json(Json::Object);
  for (const char* name : {"scale", "kick", "move", "jump"}) user.skills[name] = Json(4);
  user.state = Json(Json::Object);
  for (int i = 0; i < 5; ++i) user.state["friends"].push(Json(id * 7 % 1000 + i));
  user.state["specials"]["x2_gold"] = Json(1765700000);
  user.state["wheel"]["spins"] = Json(2);
  user.state["robot"]["level"] = Json(3);
  user.state["seasonRecord"]["season"] = Json(kSeason);
  user.state["seasonRecord"]["win"] = Json(static_cast<int64_t>(random() % 20));
  Json last(Json::Object);
  last["season"] = kSeason - 1;
  last["points"] = static_cast<int64_t>(random() % 5000);
  last["rank"] = id;
  for (const char* name : {"win", "draw", "lose"}) last[name] = 4;
  user.state["lastSeason"] = std::move(last);
  if (id % 100 == 0) user.state["championships"] = Json(static_cast<int64_t>(random() % 5) + 1);
  user.createdAt = 1701234567;
  user.lastLoginAt = 1765700000;
  user.device = "android 14";
  user.language = "TR";
  user.version = "3.41.2";
  return user;
}

// A store of n accounts in its own folder, opened, with its season object.
struct Store {
  explicit Store(int64_t n) {
    std::string pattern = (std::filesystem::temp_directory_path() / "brim-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
    std::mt19937_64 random(static_cast<uint64_t>(n));
    bench::writeStore(path, n, [&random](int64_t id) { return sampleUser(id, random); });
    if (!database.open(path)) std::abort();
    settings.config = Json(Json::Object);
    seasons = std::make_unique<progression::Seasons>(settings, database, nullptr);
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() {
    seasons.reset();
    database.close();
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }

  std::string path;
  Settings settings;  // the built-in defaults of every season setting
  Database database;
  std::unique_ptr<progression::Seasons> seasons;
};

Store& store(int64_t n) {
  static std::map<int64_t, std::unique_ptr<Store>> stores;
  auto& entry = stores[n];
  if (!entry) entry = std::make_unique<Store>(n);
  return *entry;
}

template <class Read>
void rebuild(benchmark::State& state, Read read) {
  Store& s = store(state.range(0));
  size_t listed = 0;
  for (auto _ : state) {
    s.seasons->makeRankingsStale();
    listed = read(*s.seasons).size();
    benchmark::DoNotOptimize(listed);
  }
  state.counters["listed"] = static_cast<double>(listed);
}

void BM_RebuildPoints(benchmark::State& state) {
  rebuild(state,
          [](progression::Seasons& seasons) -> const std::vector<int64_t>& { return seasons.pointsRanking(kNowMs); });
}
void BM_RebuildSupporters(benchmark::State& state) {
  rebuild(state, [](progression::Seasons& seasons) -> const std::vector<int64_t>& {
    return seasons.supportersRanking(kNowMs);
  });
}
void BM_RebuildLastSeason(benchmark::State& state) {
  rebuild(state, [](progression::Seasons& seasons) -> const std::vector<int64_t>& {
    return seasons.lastSeasonRanking(kSeason - 1, kNowMs);
  });
}
void BM_RebuildChampions(benchmark::State& state) {
  rebuild(state, [](progression::Seasons& seasons) -> const std::vector<int64_t>& {
    return seasons.championsRanking(kNowMs);
  });
}

// The first read of a closed-season ranking in a run (a new season object
// over the same store): every account's state is read once into the table
// the closed-season rankings are built from, then the ranking is built.
void BM_FirstClosedSeasonRead(benchmark::State& state) {
  Store& s = store(state.range(0));
  size_t listed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto fresh = std::make_unique<progression::Seasons>(s.settings, s.database, nullptr);
    state.ResumeTiming();
    listed = fresh->lastSeasonRanking(kSeason - 1, kNowMs).size();
  }
  state.counters["listed"] = static_cast<double>(listed);
}

// Command 5612's reply for an account given by id, the first after a rebuild
// of the points ranking (which builds the position index).
void BM_FirstRankQueryAfterRebuild(benchmark::State& state) {
  Store& s = store(state.range(0));
  Json request(Json::Object);
  request["id"] = state.range(0) / 2;
  for (auto _ : state) {
    state.PauseTiming();
    s.seasons->makeRankingsStale();
    s.seasons->pointsRanking(kNowMs);
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.seasons->seasonRank(request, 0, kNowMs));
  }
}

// Command 5612's reply served from the cached ranking and its index.
void BM_RankQuery(benchmark::State& state) {
  Store& s = store(state.range(0));
  s.seasons->makeRankingsStale();
  Json request(Json::Object);
  int64_t id = 1;
  for (auto _ : state) {
    request["id"] = id;
    id = id % state.range(0) + 7919;
    benchmark::DoNotOptimize(s.seasons->seasonRank(request, 0, kNowMs));
  }
}

// Points as a season leaves them, and the meta naming the season before.
void prepareRollover(Store& s, std::mt19937_64& random) {
  for (User* user : s.database.users()) user->points = static_cast<int64_t>(random() % 5000);
  s.database.meta["season"] = kSeason - 1;
}

void BM_Rollover(benchmark::State& state) {
  Store& s = store(state.range(0));
  std::mt19937_64 random(7);
  for (auto _ : state) {
    state.PauseTiming();
    prepareRollover(s, random);
    state.ResumeTiming();
    s.seasons->seasonRolloverHook(kNowMs);
  }
}

// The save of the tick in which a season closed: every account changed.
void BM_SaveAfterRollover(benchmark::State& state) {
  Store& s = store(state.range(0));
  std::mt19937_64 random(11);
  for (auto _ : state) {
    state.PauseTiming();
    prepareRollover(s, random);
    s.seasons->seasonRolloverHook(kNowMs);
    state.ResumeTiming();
    if (!s.database.save(false)) state.SkipWithError("save failed");
  }
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond); }

BENCHMARK(BM_RebuildPoints)->Apply(sizes);
BENCHMARK(BM_RebuildSupporters)->Apply(sizes);
BENCHMARK(BM_RebuildLastSeason)->Apply(sizes);
BENCHMARK(BM_RebuildChampions)->Apply(sizes);
BENCHMARK(BM_FirstClosedSeasonRead)->Apply(sizes)->Iterations(3);
BENCHMARK(BM_FirstRankQueryAfterRebuild)->Apply(sizes);
BENCHMARK(BM_RankQuery)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rollover)->Apply(sizes)->Iterations(3);
BENCHMARK(BM_SaveAfterRollover)->Apply(sizes)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
