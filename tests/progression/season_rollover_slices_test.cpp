// The season rollover of the program's wiring, driven slice by slice as its
// timer drives it: every account rolled once in the standing's order, and
// the boards answering meanwhile as if the rollover were over.
#include "foundation/clock.h"
#include "foundation/files.h"
#include "progression/season_clock.h"
#include "progression/seasons.h"
#include "tests/client/server_fixture.h"
#include "tests/settings/test_util.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>

namespace {

constexpr int64_t kAccounts = 450;  // a few slices, the last one short

class RolloverInSlices : public ServerFixture {
 protected:
  // Accounts 1..kAccounts with i points and i % 5 wins in the season
  // before nowMs's, the stored number that season's.
  void SetUp() override {
    Settings settings;
    settings.config = builtinConfig();
    nowMs = nowMillis();
    season = seasonClock(settings, nowMs / 1000).number;
    // A recent login and creation: the server's clean-up keeps them while
    // its loop runs.
    const std::string recent = std::to_string(nowMs / 1000 - 3600);
    std::string users;
    for (int64_t i = 1; i <= kAccounts; ++i) {
      users += (i > 1 ? "," : "");
      users += R"({"id":)" + std::to_string(i) + R"(,"username":"p)" + std::to_string(i) +
               R"(","password":"pw","country":"TR","lastLoginAt":)" + recent + R"(,"createdAt":)" + recent +
               R"(,"points":)" + std::to_string(i) +
               R"(,"state":{"seasonRecord":{"season":)" + std::to_string(season - 1) + R"(,"win":)" +
               std::to_string(i % 5) + "}}}";
    }
    ASSERT_TRUE(writeFileAtomic(dir.file("users.json"),
                                R"({"meta":{"season":)" + std::to_string(season - 1) + R"(},"users":[)" + users + "]}"));
    capturedLog([&] { start(); });
  }
  progression::Seasons& seasons() { return features->seasons; }
  Json board(const std::string& request) { return seasons().seasonBoard(parsed(request), nowMs).get("result"); }
  // "name:points" of each row of the board's first page.
  std::string rows(const std::string& request) {
    std::string out;
    const Json page = board(request);
    for (const Json& row : page.get("leaderboard").items)
      out += row.get("user").get("username").asString("?") + ":" + std::to_string(row.get("points").asInt(-1)) + " ";
    return out;
  }

  // Passes of the server's loop, as the program runs them (its timers and
  // tick hooks), until the condition holds or `most` passes ran.
  void passes(int most, const std::function<bool()>& done) {
    if (!stopsAfterEachPass) {
      server->loopHooks.push_back([this](Server&, int64_t) { stopFlag = true; });
      stopsAfterEachPass = true;
    }
    capturedLog([&] {
      for (int n = 0; n < most && !done(); ++n) {
        stopFlag = false;
        ASSERT_TRUE(server->run(stopFlag));
      }
    });
  }
  // Accounts stamped by the running rollover.
  int64_t rolledCount() {
    int64_t rolled = 0;
    for (int64_t id = 1; id <= kAccounts; ++id) {
      const User* user = database.findUser(id);
      rolled += user != nullptr && user->state.has("seasonRolled") ? 1 : 0;
    }
    return rolled;
  }

  int64_t nowMs = 0;
  int64_t season = 0;
  bool stopFlag = false;             // set by the loop hook after each pass
  bool stopsAfterEachPass = false;  // the hook is in place
};

TEST_F(RolloverInSlices, EveryAccountOnceAndTheBoardsAsIfItWereOver) {
  const std::string log = capturedLog([&] { seasons().seasonRolloverHook(nowMs); });
  EXPECT_NE(log.find("season " + std::to_string(season) + " begins: 450 accounts to roll"), std::string::npos) << log;
  ASSERT_TRUE(seasons().rolloverRunning());
  EXPECT_TRUE(database.meta.has("seasonRollover"));
  EXPECT_EQ(database.meta.get("season").asInt(0), season);
  // Nothing is rolled before the timer's first slice.
  EXPECT_FALSE(database.findUser(kAccounts)->state.has("lastSeason"));

  const std::string lastBoard = rows(R"({"season":"last"})");
  EXPECT_EQ(lastBoard.substr(0, 25), "p450:450 p449:449 p448:44");
  EXPECT_EQ(rows("{}").substr(0, 14), "p1:0 p2:0 p3:0");
  EXPECT_EQ(seasons().seasonRank(parsed(R"({"season":"last","id":440})"), 0, nowMs).dump(),
            R"({"status":"ok","result":{"rank":11,"players":"450"}})");

  // A first slice rolls the top of the standing.
  EXPECT_FALSE(seasons().rolloverSlice(INT64_MAX));
  EXPECT_EQ(database.findUser(kAccounts)->state.get("lastSeason").dump(),
            R"({"season":)" + std::to_string(season - 1) + R"(,"points":450,"rank":1,"win":0,"draw":0,"lose":0})");
  EXPECT_EQ(database.findUser(kAccounts)->state.get("championships").asInt(0), 1);
  User& waiting = *database.findUser(3);
  EXPECT_FALSE(waiting.state.has("lastSeason"));
  // An account not rolled yet wins a match of the new season: the points
  // count for it, its closed season's record is kept for its roll.
  waiting.points += 7;
  seasons().recordSeasonResult(waiting, 1, nowMs / 1000);
  seasons().makeRankingsStale();
  EXPECT_EQ(rows("{}").substr(0, 9), "p3:7 p1:0");
  EXPECT_EQ(rows(R"({"season":"last"})"), lastBoard);
  // Its row on the last season's board is what its roll will write.
  const Json row = board(R"({"season":"last","page":45})").get("leaderboard").items.at(7);
  EXPECT_EQ(row.get("user").get("username").asString(""), "p3");
  EXPECT_EQ(row.get("points").asInt(-1), 3);
  EXPECT_EQ(row.get("win").asInt(-1), 3);

  int slices = 1;
  do {
    ++slices;
  } while (!seasons().rolloverSlice(INT64_MAX));
  // Each slice rolls at most its count of accounts, and only the last is
  // short of it.
  EXPECT_EQ(slices, static_cast<int>((kAccounts + progression::kRollSliceAccounts - 1) / progression::kRollSliceAccounts));
  EXPECT_FALSE(database.meta.has("seasonRollover"));
  for (int64_t id = 1; id <= kAccounts; ++id) {
    const User& user = *database.findUser(id);
    EXPECT_EQ(user.state.get("lastSeason").get("rank").asInt(0), kAccounts - id + 1) << id;
    EXPECT_EQ(user.state.get("lastSeason").get("points").asInt(0), id) << id;
    EXPECT_EQ(user.state.get("lastSeason").get("win").asInt(-1), id % 5) << id;
    EXPECT_EQ(user.points, id == 3 ? 7 : 0) << id;
    EXPECT_EQ(user.state.get("championships").asInt(0), id == kAccounts ? 1 : 0) << id;
  }
  EXPECT_EQ(waiting.state.get("seasonRecord").dump(), R"({"season":)" + std::to_string(season) + R"(,"win":1})");
  EXPECT_FALSE(waiting.state.has("seasonRecordBefore"));
  EXPECT_EQ(rows(R"({"season":"last"})"), lastBoard);
  EXPECT_EQ(rows("{}").substr(0, 9), "p3:7 p1:0");
}

// No slice follows a save that failed: while another connection holds the
// store (as a checkpoint that starts the WAL over does), the rollover's
// timer tries its save again and rolls nobody past the first slice, so its
// marks never pile up into one long save; once the store is free every
// account is rolled once and stored.
TEST_F(RolloverInSlices, NoSliceFollowsASaveThatFailed) {
  capturedLog([&] { seasons().seasonRolloverHook(nowMs); });
  ASSERT_TRUE(seasons().rolloverRunning());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(dir.file("users.db").c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  passes(20, [] { return false; });
  EXPECT_LE(rolledCount(), static_cast<int64_t>(progression::kRollSliceAccounts));
  EXPECT_TRUE(seasons().rolloverRunning());
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);

  passes(1000, [&] { return !seasons().rolloverRunning() && !database.marksPending(); });
  EXPECT_FALSE(seasons().rolloverRunning());
  EXPECT_EQ(rolledCount(), kAccounts);
  for (int64_t id = 1; id <= kAccounts; ++id) {
    const User* user = database.findUser(id);
    ASSERT_NE(user, nullptr) << id;
    EXPECT_EQ(user->state.get("lastSeason").get("rank").asInt(0), kAccounts - id + 1) << id;
  }
  // Every rolled account is in the store: its save was tried again, not
  // dropped.
  sqlite3_stmt* query = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(other,
                               "SELECT count(*) FROM users WHERE json_extract(data, '$.state.lastSeason.season') = ?",
                               -1, &query, nullptr),
            SQLITE_OK);
  sqlite3_bind_int64(query, 1, season - 1);
  ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(query, 0), kAccounts);
  sqlite3_finalize(query);
  sqlite3_close(other);
}

}  // namespace
