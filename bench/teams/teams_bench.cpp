// The weekly team league at full size: 10,000 teams of 10 members (100,000
// accounts), every team with a league record of the week. Measured: the
// weekly close (gold shares for every team, the rank rewards, the stored
// top five), on a store just opened (it builds the record of every member it
// pays) and on one whose records are built, and the save of the tick that
// follows it; and the requests that rank every team: the 8004 page of all
// teams by fans, also as the first request after the open, the 8004 name
// search, the 8008 team season, the 8009 live table and the 8003 own-team
// page.
//
// The store is written once straight through SQLite (accounts of players
// who have played a while, the teams as one meta value) and opened as the
// server opens it, with the program's feature objects over it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "accounts/database.h"
#include "accounts/user.h"
#include "bench/accounts/bench_world.h"
#include "bench/accounts/sample_store.h"
#include "foundation/json.h"
#include "program/features.h"
#include "server/server.h"
#include "settings/builtin_documents.h"
#include "settings/settings.h"
#include "teams/league.h"
#include "teams/store.h"
#include "teams/teams.h"

namespace {

constexpr int64_t kTeams = 10000;
constexpr int64_t kMembers = 10;
constexpr int64_t kAccounts = kTeams * kMembers;
// Saturday 2026-12-12 12:00 UTC: team matches are open under the built-in
// weekend rule.
constexpr int64_t kNowSec = 1797076800;
constexpr int64_t kNowMs = kNowSec * 1000;
constexpr int64_t kNextWeekSec = kNowSec + 2 * 86400;

// A player who has played a while, with fans spread over a wide range and a
// team-match week of his own.
User member(int64_t id, std::mt19937_64& random) {
  User user = bench::sampleUser(id, kAccounts, "pbkdf2$not-a-real-hash");
  user.supporters = static_cast<int64_t>(random() % 100000);
  user.state["teamMatch"]["week"] = Json(teams::week(kNowSec));
  user.state["teamMatch"]["played"] = Json(static_cast<int64_t>(random() % 20));
  return user;
}

// Team i (1-based) holds the accounts (i - 1) * 10 + 1 .. i * 10, with a
// league record of this week.
Json sampleTeams(std::mt19937_64& random) {
  const int64_t week = teams::week(kNowSec);
  Json all(Json::Object);
  for (int64_t id = 1; id <= kTeams; ++id) {
    Json& team = all[std::to_string(id)];
    team["id"] = id;
    team["name"] = "Team " + std::to_string(id * 7919 % 100003);
    team["description"] = "We play every evening, join us";
    team["icon"] = id % 57 + 1;
    team["type"] = id % 3 == 0 ? "private" : "public";
    team["minSupporter"] = static_cast<int64_t>(random() % 1000);
    team["createdAt"] = 1701234567 + id;
    for (int64_t m = 0; m < kMembers; ++m) {
      Json entry(Json::Object);
      entry["id"] = (id - 1) * kMembers + m + 1;
      entry["role"] = m == 0 ? "captain" : m < 3 ? "assistant" : "member";
      entry["since"] = 1701234567;
      entry["war"] = m < 6;
      team["members"].push(std::move(entry));
    }
    team["awaiting"] = Json(Json::Array);
    team["invites"] = Json(Json::Array);
    team["bans"] = Json(Json::Object);
    Json& league = team["league"];
    const int64_t wins = static_cast<int64_t>(random() % 30);
    league["week"] = week;
    league["points"] = wins * 3;
    league["win"] = wins;
    league["lose"] = static_cast<int64_t>(random() % 30);
    league["gold"] = wins * 300;
  }
  return all;
}

// The store of every benchmark, written once: the accounts through SQLite,
// then the teams and the open week through the store itself.
struct Store {
  Store() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brim-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
    benchworld::QuietLog quiet(path + "/server.log");
    std::mt19937_64 random(7);
    bench::writeStore(path, kAccounts, [&](int64_t id) { return member(id, random); });
    Database database;
    if (!database.open(path)) std::abort();
    database.meta["teams"] = sampleTeams(random);
    database.meta["nextTeamId"] = kTeams + 1;
    database.meta["teamWeek"] = teams::week(kNowSec);
    database.meta["teamSeasonBase"] = teams::week(kNowSec) - 20;
    database.metaDirty = true;
    if (!database.save(true)) std::abort();
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

const Store& store() {
  static const Store s;
  return s;
}

// The built-in settings, as at a start without config files.
void loadBuiltin(Settings& settings) {
  Json::parse(std::string(builtinConfigJson, builtinConfigJsonLength), settings.config);
}

// The store opened with the feature objects over it.
struct World {
  World() {
    loadBuiltin(settings);
    benchworld::QuietLog quiet(store().path + "/server.log");
    if (!database.open(store().path)) std::abort();
    server = std::make_unique<Server>(&settings);
    features = std::make_unique<Features>(*server, database);
    session.language = "EN";
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  ~World() {
    features.reset();
    server.reset();
    database.close();
  }

  // Back to the open week: "teamWeek" this week, the chests empty (every
  // record built). Not saved: the store on disk stays as written.
  void reopenWeek() {
    database.meta["teamWeek"] = teams::week(kNowSec);
    for (User* user : database.users()) user->state.erase("teamChest");
  }

  Settings settings;
  Database database;
  std::unique_ptr<Server> server;
  std::unique_ptr<Features> features;
  Session session;
};

World& world() {
  static World w;
  return w;
}

// The weekly close of 10,000 teams that all played: 100,000 gold shares,
// the rank rewards of the first ten, the top five; every record built.
void BM_WeeklyClose(benchmark::State& state) {
  World& w = world();
  benchworld::QuietLog quiet(store().path + "/server.log");  // a line per rewarded team
  for (auto _ : state) {
    state.PauseTiming();
    w.reopenWeek();
    state.ResumeTiming();
    teams::weeklyTick(w.database, w.settings, kNextWeekSec);
  }
  if (w.database.meta.get("teamTop5Old").size() != 5) std::abort();
  state.counters["teams"] = static_cast<double>(kTeams);
}

// The same close as the first thing after the open: the records of every
// member are built as they are paid.
void BM_WeeklyCloseOnAFreshStore(benchmark::State& state) {
  Settings settings;
  loadBuiltin(settings);
  benchworld::QuietLog quiet(store().path + "/server.log");
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto database = std::make_unique<Database>();
      if (!database->open(store().path)) std::abort();
      state.ResumeTiming();
      teams::weeklyTick(*database, settings, kNextWeekSec);
      state.PauseTiming();
      state.counters["builtRecords"] = static_cast<double>(database->builtCount());
    }  // not saved
    state.ResumeTiming();
  }
}

// The save that follows the close in the same tick: every member's chest
// changed. Saved to a copy of the store, so the next benchmarks start from
// the store as written.
void BM_SaveAfterWeeklyClose(benchmark::State& state) {
  Settings settings;
  loadBuiltin(settings);
  benchworld::QuietLog quiet(store().path + "/server.log");
  const std::string copy = store().path + "/copy";
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::error_code ignored;
      std::filesystem::remove_all(copy, ignored);
      std::filesystem::create_directory(copy);
      std::filesystem::copy_file(store().path + "/users.db", copy + "/users.db");
      Database database;
      if (!database.open(copy)) std::abort();
      teams::weeklyTick(database, settings, kNextWeekSec);
      state.ResumeTiming();
      if (!database.save(false)) std::abort();
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}

// The weekly job on every other tick: one comparison.
void BM_WeeklyTickIdle(benchmark::State& state) {
  World& w = world();
  w.reopenWeek();
  for (auto _ : state) teams::weeklyTick(w.database, w.settings, kNowSec);
}

template <class Command>
void command(benchmark::State& state, const char* request, Command run, const char* listKey, size_t rows) {
  World& w = world();
  w.reopenWeek();
  // A member of the team in the middle of the creation order.
  User& user = *w.database.findUser(kTeams / 2 * kMembers + 4);
  Json payload;
  Json::parse(request, payload);
  size_t bytes = 0;
  for (auto _ : state) {
    const Json reply = run(w.features->teams, w.session, user, payload);
    // The answer is the whole one, not a refusal or a short list.
    if (reply.get("status").asString("") != "ok") std::abort();
    if (listKey != nullptr && reply.get("result").get(listKey).size() != rows) std::abort();
    bytes = reply.dump().size();
  }
  state.counters["replyBytes"] = static_cast<double>(bytes);
}

Json search(teams::Teams& t, Session& s, User& u, const Json& r) { return t.search(s, u, r, kNowMs); }
Json season(teams::Teams& t, Session& s, User& u, const Json& r) { return t.season(s, u, r, kNowMs); }
Json lists(teams::Teams& t, Session& s, User& u, const Json& r) { return t.lists(s, u, r, kNowMs); }
Json page(teams::Teams& t, Session& s, User& u, const Json& r) { return t.page(s, u, r, kNowMs); }

void BM_TeamListPage(benchmark::State& state) { command(state, R"({"paged":250})", search, "list", 20); }
void BM_TeamNameSearch(benchmark::State& state) { command(state, R"({"term":"team 1"})", search, "list", 50); }
void BM_TeamSeason(benchmark::State& state) { command(state, "{}", season, "topTeams", 5); }
void BM_LeagueTablePage(benchmark::State& state) {
  command(state, R"({"listtype":"all","perpage":50,"paged":40})", lists, "list", 50);
}
void BM_OwnTeamPage(benchmark::State& state) { command(state, "{}", page, "users", kMembers); }

// The first 8004 page after the open, when no record is built yet.
void BM_TeamListPageOnAFreshStore(benchmark::State& state) {
  Settings settings;
  loadBuiltin(settings);
  benchworld::QuietLog quiet(store().path + "/server.log");
  Json payload;
  Json::parse(R"({"paged":250})", payload);
  Session session;
  for (auto _ : state) {
    state.PauseTiming();
    {
      Database database;
      if (!database.open(store().path)) std::abort();
      Server server(&settings);
      Features features(server, database);
      User& user = *database.findUser(kTeams / 2 * kMembers + 4);
      state.ResumeTiming();
      const Json reply = features.teams.search(session, user, payload, kNowMs);
      state.PauseTiming();
      if (reply.get("result").get("list").size() != 20) std::abort();
      state.counters["builtRecords"] = static_cast<double>(database.builtCount());
    }
    state.ResumeTiming();
  }
}

// The benchmarks on a store of their own first, so that no two stores of
// 100,000 accounts are in memory at once.
BENCHMARK(BM_WeeklyCloseOnAFreshStore)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TeamListPageOnAFreshStore)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveAfterWeeklyClose)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WeeklyClose)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WeeklyTickIdle);
BENCHMARK(BM_TeamListPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TeamNameSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TeamSeason)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeagueTablePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OwnTeamPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
