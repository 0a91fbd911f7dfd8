// Daily missions on the paths that run most: the end of a match, reported
// once per player (a league win walks every report of the win through the
// player's three missions and asks the team badge), the same for a loss
// (only the supporters report), and the draw of one day's three missions
// (the offers with their league lookups, the pools, the picks, the build);
// and the online status of a long list of ids.
//
// The whole program's wiring over the built-in settings and an empty store
// in a temporary folder; no socket is opened.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/random.h"
#include "program/features.h"
#include "server/server.h"
#include "settings/settings.h"

namespace {

constexpr int64_t kNoon = 20500 * 86400 + 43200;  // a day's 12:00 UTC

// A server with every feature over a fresh store, and one player.
struct World {
  World() {
    char folder[] = "/tmp/brim-bench-XXXXXX";
    dir = ::mkdtemp(folder) != nullptr ? folder : "";
    settings.load(dir, dir + "/server.properties");
    database.open(dir);
    server = std::make_unique<Server>(&settings);
    features = std::make_unique<Features>(*server, database);
    player = database.createUser("player", "secret-password", "TR");
    player->supporters = 3333;
  }
  ~World() {
    features.reset();
    server.reset();
    database.close();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  // Three open missions that a league win advances and never finishes.
  void giveOpenMissions() {
    Json day(Json::Object);
    day["day"] = kNoon / 86400;
    Json list(Json::Array);
    for (const int kind : {2, 7, 8}) {
      Json mission(Json::Object);
      mission["id"] = kind;
      mission["param1"] = int64_t{1} << 60;
      mission["param2"] = kind == 2 ? "Season" : "";
      mission["goal"] = int64_t{1} << 60;
      mission["progress"] = 0;
      mission["rewardCollected"] = false;
      list.push(std::move(mission));
    }
    day["list"] = std::move(list);
    day["diamondRewardCollected"] = false;
    player->state["missions"] = std::move(day);
  }

  std::string dir;
  Settings settings;
  Database database;
  std::unique_ptr<Server> server;
  std::unique_ptr<Features> features;
  User* player = nullptr;
};

void missionsAfterMatch(benchmark::State& state, const SeatResult& result) {
  World world;
  world.giveOpenMissions();
  for (auto _ : state) world.features->missions.missionsAfterMatch(*world.player, result, kNoon);
  benchmark::DoNotOptimize(world.player->state);
}

void BM_MissionsAfterLeagueWin(benchmark::State& state) {
  missionsAfterMatch(state, {.outcome = 1, .goalsFor = 3, .goalsAgainst = 1, .league = 12, .supportersGained = 40});
}
BENCHMARK(BM_MissionsAfterLeagueWin);

void BM_MissionsAfterLeagueLoss(benchmark::State& state) {
  missionsAfterMatch(state, {.outcome = -1, .goalsFor = 1, .goalsAgainst = 2, .league = 12, .supportersGained = 5});
}
BENCHMARK(BM_MissionsAfterLeagueLoss);

void BM_MissionGeneration(benchmark::State& state) {
  World world;
  rng().seed(7);
  for (auto _ : state) {
    world.player->state.erase("missions");
    benchmark::DoNotOptimize(world.features->missions.dailyMissions(*world.player, true, kNoon));
  }
}
BENCHMARK(BM_MissionGeneration);

// Command 7116 needs no login and takes any number of ids: a request near
// the largest payload lists about 130,000 distinct ones.
void BM_OnlineStatus(benchmark::State& state) {
  World world;
  Json request(Json::Object);
  Json& ids = request["uids"];
  for (int64_t id = 1; id <= state.range(0); ++id) ids.push(Json(id));
  for (auto _ : state) benchmark::DoNotOptimize(world.features->missions.onlineStatus(request));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OnlineStatus)->Arg(1000)->Arg(20000)->Arg(130000);

}  // namespace

BENCHMARK_MAIN();
