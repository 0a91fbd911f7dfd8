// The weekly jobs of the running program stopped in their middle: the
// season rollover and the close of the team week run in slices over many
// passes, each slice saved; the program is stopped (SIGTERM) or killed
// (SIGKILL) once the store shows part of the accounts rolled, started
// again, and after the jobs end every account is rolled exactly once and
// every team payout is in its member's chest exactly once.
//
// The store is imported from a users.json: 20,000 accounts (account i has i
// points and i % 7 wins in the closed season) in 2,000 teams of ten (team t
// won 100 + t gold and has t % 50 points in the closed week).
#include "foundation/clock.h"
#include "foundation/json.h"
#include "progression/season_clock.h"
#include "settings/settings.h"
#include "teams/store.h"
#include "tests/client/server_process.h"
#include "tests/program/weekly_seed.h"
#include "tests/settings/test_util.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace testclient;

namespace {

constexpr int64_t kAccounts = 20000;
constexpr int64_t kTeamSize = 10;
constexpr int64_t kTeams = kAccounts / kTeamSize;
constexpr int kImportMs = 120000;  // the first start imports the accounts (sanitized build)
constexpr int kJobsMs = 240000;
// A stop saves every account the jobs changed: a sanitized build on a busy
// machine may take longer than a plain stop's 15 s.
constexpr int kStopMs = 120000;

int64_t gold(int64_t team) { return 100 + team; }
int64_t points(int64_t team) { return team % 50; }

// The store's text: every account with a recent login (the clean-up keeps
// it), the closed season's record, and the teams with their closed week.
std::string seed(int64_t season, int64_t week) {
  return weeklySeedText({.season = season,
                         .week = week,
                         .accounts = kAccounts,
                         .teamSize = kTeamSize,
                         .seasonWins = [](int64_t account) { return account % 7; },
                         .teamPoints = points,
                         .teamGold = gold});
}

// The chest every member of team t gets: its share of the gold, then the
// built-in rank tiers (1: 50 diamonds, 2-3: 20 diamonds, 4-10: 5000 gold).
std::map<int64_t, std::string> expectedChests() {
  std::vector<int64_t> order;
  for (int64_t t = 1; t <= kTeams; ++t) order.push_back(t);
  std::stable_sort(order.begin(), order.end(), [](int64_t a, int64_t b) { return points(a) > points(b); });
  std::map<int64_t, std::string> chests;
  for (size_t at = 0; at < order.size(); ++at) {
    const int64_t t = order[at];
    const size_t rank = at + 1;
    std::string chest = R"([{"reward":"gold","value":)" + std::to_string(gold(t) / kTeamSize) + "}";
    if (rank == 1) chest += R"(,{"reward":"diamond","value":50})";
    if (rank == 2 || rank == 3) chest += R"(,{"reward":"diamond","value":20})";
    if (rank >= 4 && rank <= 10) chest += R"(,{"reward":"gold","value":5000})";
    chests[t] = chest + "]";
  }
  return chests;
}

// Counts of the users rows that hold the text, read while the program runs.
int64_t rowsHolding(sqlite3* db, const char* text) {
  sqlite3_stmt* query = nullptr;
  const std::string sql = std::string("SELECT count(*) FROM users WHERE data LIKE '%") + text + "%'";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) != SQLITE_OK) return -1;
  int64_t count = -1;
  if (sqlite3_step(query) == SQLITE_ROW) count = sqlite3_column_int64(query, 0);
  sqlite3_finalize(query);
  return count;
}

// Every users row as id -> its stored JSON.
std::map<int64_t, Json> storedAccounts(const std::string& path) {
  std::map<int64_t, Json> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, data FROM users", -1, &query, nullptr);
  while (query != nullptr && sqlite3_step(query) == SQLITE_ROW) {
    Json data;
    Json::parse(reinterpret_cast<const char*>(sqlite3_column_text(query, 1)), data);
    out[sqlite3_column_int64(query, 0)] = std::move(data);
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  return out;
}

class WeeklyJobs : public ::testing::TestWithParam<int> {};

TEST_P(WeeklyJobs, StoppedInTheMiddleEveryAccountIsRolledAndPaidOnce) {
  const int signal = GetParam();
  Settings settings;
  settings.config = builtinConfig();
  const int64_t season = seasonClock(settings, nowSeconds()).number;
  const int64_t week = teams::week(nowSeconds());

  ServerOptions options;
  options.startTimeoutMs = kImportMs;
  ServerProcess server(options);
  ASSERT_TRUE(server.writeFile("server.properties", "admin-port=0\nwebrtc-port=0\nweb-port=0\nmaster-server=\n"));
  ASSERT_TRUE(server.writeFile("data/users.json", seed(season, week)));
  ASSERT_TRUE(server.start()) << server.error() << server.log();
  ASSERT_TRUE(server.waitForLog("season " + std::to_string(season) + " begins", kImportMs)) << server.log();

  // Stopped once the store shows some accounts rolled and not all.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((server.dataDir() + "/users.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 1000);
  int64_t rolled = 0;
  const int64_t deadline = nowMillis() + kJobsMs;
  while (nowMillis() < deadline) {
    rolled = rowsHolding(db, "seasonRolled");
    if (rolled > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const int exit = server.stop(signal, kStopMs);
  sqlite3_close(db);
  // The close may have paid everybody before the stop (it is the shorter
  // job); then the start finds nothing left of it.
  const bool paidBefore = server.log().find("every payout is made") != std::string::npos;
  ASSERT_GT(rolled, 0) << server.log();
  ASSERT_LT(rolled, kAccounts) << "the rollover ended before the stop";
  EXPECT_EQ(exit, signal == SIGKILL ? 128 + SIGKILL : 0) << server.log();

  // Started again: both jobs go on and end.
  ASSERT_TRUE(server.start()) << server.error() << server.log();
  ASSERT_TRUE(server.waitForLog("accounts rolled over", kJobsMs)) << server.log();
  if (!paidBefore) {
    ASSERT_TRUE(server.waitForLog("every payout is made", kJobsMs)) << server.log();
  }
  EXPECT_NE(server.log().find("the rollover goes on"), std::string::npos) << server.log();
  EXPECT_EQ(server.stop(SIGTERM, kStopMs), 0) << server.log();

  const std::map<int64_t, Json> stored = storedAccounts(server.dataDir() + "/users.db");
  ASSERT_EQ(static_cast<int64_t>(stored.size()), kAccounts);
  const std::map<int64_t, std::string> chests = expectedChests();
  int64_t wrong = 0;
  for (const auto& [id, data] : stored) {
    const Json& state = data.get("state");
    const std::string last = R"({"season":)" + std::to_string(season - 1) + R"(,"points":)" + std::to_string(id) +
                             R"(,"rank":)" + std::to_string(kAccounts - id + 1) + R"(,"win":)" +
                             std::to_string(id % 7) + R"(,"draw":0,"lose":0})";
    const std::string champion = id == kAccounts ? "1" : "null";
    const std::string chest = chests.at((id - 1) / kTeamSize + 1);
    const bool right = state.get("lastSeason").dump() == last && data.get("points").asInt(-1) == 0 &&
                       state.get("championships").dump() == champion && state.get("teamChest").dump() == chest;
    if (!right && ++wrong <= 5) {
      ADD_FAILURE() << "account " << id << ": " << data.dump() << "\nwanted lastSeason " << last << ", chest " << chest;
    }
  }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(StopAndKill, WeeklyJobs, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGKILL ? "Killed" : "Stopped");
                         });

}  // namespace
