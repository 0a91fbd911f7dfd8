// The start of the season rollover worked out in slices (the program's
// wiring, driven slice by slice as its timer drives it): nothing is stored
// before its last slice, the standing is the points order as it stood at
// one moment while points changed between the slices, it is stored in parts
// that a restart reads back, and a start stopped in its middle is worked
// out afresh, once, at the next start.
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/files.h"
#include "progression/season_clock.h"
#include "progression/seasons.h"
#include "tests/client/server_fixture.h"
#include "tests/settings/test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Accounts 1..count with points i % 97 (many ties: the list order decides
// them) and i % 5 wins in the season before nowMs's, the stored number that
// season's.
std::string seedText(int64_t count, int64_t season) {
  std::string users;
  for (int64_t i = 1; i <= count; ++i) {
    users += (i > 1 ? "," : "");
    users += R"({"id":)" + std::to_string(i) + R"(,"username":"p)" + std::to_string(i) +
             R"(","password":"pw","country":"TR","points":)" + std::to_string(i % 97) +
             R"(,"state":{"seasonRecord":{"season":)" + std::to_string(season - 1) + R"(,"win":)" +
             std::to_string(i % 5) + "}}}";
  }
  return R"({"meta":{"season":)" + std::to_string(season - 1) + R"(},"users":[)" + users + "]}";
}

// The points order of the store as the stored standing writes it.
std::string orderText(const Database& database) {
  std::string text;
  database.pointsOrder().forEach([&](const PointsEntry& entry) {
    text += std::to_string(entry.id) + ":" + std::to_string(entry.points) + ",";
  });
  return text;
}

// The stored standing's parts, concatenated; "" when a part is missing.
std::string storedStanding(const Database& database) {
  const Json& stored = database.meta.get("seasonRollover");
  std::string text;
  for (int64_t part = 0; part < stored.get("parts").asInt(0); ++part) {
    const Json& held = database.meta.get("seasonStanding").get(std::to_string(part));
    if (held.type != Json::String) return "";
    text += held.str;
  }
  return text;
}

class RolloverStart : public ::testing::Test {
 protected:
  RolloverStart() { settings.config = builtinConfig(); }
  void seed(TestServer& world, int64_t count) {
    nowMs = nowMillis();
    season = seasonClock(settings, nowMs / 1000).number;
    ASSERT_TRUE(writeFileAtomic(world.dir.file("users.json"), seedText(count, season)));
    capturedLog([&] { world.start(); });
  }
  // Saves the world's store whole, stops the world and closes the store, as
  // a stop does; folder: where to open it again.
  void stopAndClose(TestServer& world, std::string& folder) {
    ASSERT_TRUE(world.database.save(true));
    folder = world.dir.path();
    world.stop();
    world.database.close();
  }
  // Slices of the start with a budget of nothing (each stops at its first
  // look at the clock) until it ends; before each, fn(slice number). The
  // number of slices.
  template <class Fn>
  int startInSlices(progression::Seasons& seasons, Database& database, Fn fn) {
    int slices = 0;
    while (seasons.rolloverStarting()) {
      // Nothing is stored before the last slice: the old season is in force.
      EXPECT_EQ(database.meta.get("season").asInt(0), season - 1);
      EXPECT_FALSE(database.meta.has("seasonRollover"));
      EXPECT_FALSE(seasons.rolloverRunning());
      fn(slices++);
      EXPECT_FALSE(seasons.rolloverSlice(0));
    }
    return slices;
  }

  Settings settings;  // the built-in settings, for the seasons of a store opened again
  int64_t nowMs = 0;
  int64_t season = 0;
};

TEST_F(RolloverStart, TheStandingIsTheOrderOfOneMomentWhilePointsChangeBetweenSlices) {
  constexpr int64_t kAccounts = 20000;
  TestServer world;
  seed(world, kAccounts);
  progression::Seasons& seasons = world.features->seasons;
  Database& database = world.database;
  // The orders as they stood at the hook and between each two slices,
  // while accounts win points between the slices (marked, as a match end
  // does).
  std::vector<std::string> orders = {orderText(database)};
  std::map<int64_t, int64_t> gained;
  const std::string log = capturedLog([&] { seasons.seasonRolloverHook(nowMs, 0); });
  ASSERT_TRUE(seasons.rolloverStarting());
  EXPECT_EQ(log.find("begins"), std::string::npos) << log;
  const std::string startLog = capturedLog([&] {
    const int slices = startInSlices(seasons, database, [&](int slice) {
      for (int64_t id = 1 + slice; id <= kAccounts; id += 997) {
        User& user = *database.findUser(id);
        user.points += 1000 + slice;
        gained[id] += 1000 + slice;
        database.markDirty(user);
      }
      orders.push_back(orderText(database));
    });
    EXPECT_GT(slices, 5);
  });
  EXPECT_NE(startLog.find("season " + std::to_string(season) + " begins: 20000 accounts to roll"), std::string::npos)
      << startLog;
  ASSERT_TRUE(seasons.rolloverRunning());
  EXPECT_EQ(database.meta.get("season").asInt(0), season);
  EXPECT_EQ(database.meta.get("seasonRollover").get("accounts").asInt(0), kAccounts);
  EXPECT_GT(database.meta.get("seasonRollover").get("parts").asInt(0), 1);

  // The stored standing is one of the orders between two slices (the
  // snapshot is taken within a slice), not a mixture of several.
  const std::string standing = storedStanding(database);
  int matching = 0;
  for (const std::string& order : orders) matching += order == standing ? 1 : 0;
  EXPECT_GE(matching, 1) << "the standing is no order of one moment";
  EXPECT_NE(orders.front(), orders.back());

  // Rolled to the end: each account takes its place and points of that
  // standing, and keeps what it gained after it.
  std::map<int64_t, std::pair<int64_t, int64_t>> placeOf;  // id -> {rank, points}
  int64_t rank = 0;
  for (size_t at = 0; at < standing.size();) {
    const size_t colon = standing.find(':', at);
    const size_t comma = standing.find(',', colon);
    placeOf[std::stoll(standing.substr(at, colon - at))] = {++rank,
                                                             std::stoll(standing.substr(colon + 1, comma - colon - 1))};
    at = comma + 1;
  }
  ASSERT_EQ(static_cast<int64_t>(placeOf.size()), kAccounts);
  while (!seasons.rolloverSlice(INT64_MAX)) {
  }
  for (int64_t id = 1; id <= kAccounts; ++id) {
    const User& user = *database.findUser(id);
    const auto [wantRank, wantPoints] = placeOf.at(id);
    ASSERT_EQ(user.state.get("lastSeason").get("rank").asInt(0), wantRank) << id;
    ASSERT_EQ(user.state.get("lastSeason").get("points").asInt(-1), wantPoints) << id;
    ASSERT_EQ(user.points, std::max<int64_t>(id % 97 + gained[id] - wantPoints, 0)) << id;
  }
  EXPECT_FALSE(database.meta.has("seasonRollover"));
  EXPECT_FALSE(database.meta.has("seasonStanding"));
}

TEST_F(RolloverStart, AStartStoppedInItsMiddleIsWorkedOutAfreshOnce) {
  constexpr int64_t kAccounts = 8000;
  TestServer world;
  seed(world, kAccounts);
  progression::Seasons& seasons = world.features->seasons;
  Database& database = world.database;
  capturedLog([&] { seasons.seasonRolloverHook(nowMs, 0); });
  ASSERT_TRUE(seasons.rolloverStarting());
  // Stopped three slices after the first that made a part of the standing,
  // each saved as the timer saves it: parts of the standing are stored, the
  // rollover and the new number are not.
  for (int withParts = 0; withParts < 3 && seasons.rolloverStarting();) {
    EXPECT_FALSE(seasons.rolloverSlice(0));
    ASSERT_TRUE(database.saveMarked());
    if (database.meta.get("seasonStanding").members.size() > 0) ++withParts;
  }
  ASSERT_TRUE(seasons.rolloverStarting()) << "the start ended before the stop";
  std::string folder;
  ASSERT_NO_FATAL_FAILURE(stopAndClose(world, folder));

  // Started again with fewer accounts (the parts stored beyond the new
  // start's count must go), it works the start out whole, once.
  auto reopened = std::make_unique<Database>();
  ASSERT_TRUE(reopened->open(folder));
  EXPECT_EQ(reopened->meta.get("season").asInt(0), season - 1);
  EXPECT_FALSE(reopened->meta.has("seasonRollover"));
  ASSERT_TRUE(reopened->meta.get("seasonStanding").members.size() > 0) << "no part was stored before the stop";
  for (int64_t id = 3001; id <= kAccounts; ++id) reopened->removeUser(id);
  progression::Seasons again(settings, *reopened, nullptr);
  const std::string log = capturedLog([&] { again.seasonRolloverHook(nowMs + 1000); });
  EXPECT_NE(log.find("begins: 3000 accounts to roll"), std::string::npos) << log;
  EXPECT_NE(log.find("3000 accounts rolled over"), std::string::npos) << log;
  EXPECT_EQ(capturedLog([&] { again.seasonRolloverHook(nowMs + 2000); }), "");
  for (int64_t id = 1; id <= 3000; ++id) {
    const User& user = *reopened->findUser(id);
    ASSERT_EQ(user.state.get("lastSeason").get("season").asInt(0), season - 1) << id;
    ASSERT_EQ(user.state.get("lastSeason").get("points").asInt(-1), id % 97) << id;
    ASSERT_EQ(user.points, 0) << id;
  }
  EXPECT_EQ(reopened->meta.get("season").asInt(0), season);
  ASSERT_TRUE(reopened->save(false));
  reopened.reset();
  // No part of the standing is left in the store.
  Database last;
  ASSERT_TRUE(last.open(folder));
  EXPECT_FALSE(last.meta.has("seasonStanding")) << last.meta.get("seasonStanding").dump().substr(0, 200);
  EXPECT_FALSE(last.meta.has("seasonRollover"));
}

TEST_F(RolloverStart, ARestartInTheMiddleOfTheRollsReadsTheStoredPartsBack) {
  constexpr int64_t kAccounts = 3000;
  TestServer world;
  seed(world, kAccounts);
  progression::Seasons& seasons = world.features->seasons;
  Database& database = world.database;
  capturedLog([&] {
    seasons.seasonRolloverHook(nowMs);
    while (seasons.rolloverStarting()) seasons.rolloverSlice(INT64_MAX);
  });
  ASSERT_TRUE(seasons.rolloverRunning());
  const std::string standing = storedStanding(database);
  ASSERT_EQ(standing, orderText(database));
  EXPECT_FALSE(seasons.rolloverSlice(INT64_MAX));  // the first slice of rolls
  std::string folder;
  ASSERT_NO_FATAL_FAILURE(stopAndClose(world, folder));

  Database reopened;
  ASSERT_TRUE(reopened.open(folder));
  progression::Seasons again(settings, reopened, nullptr);
  const std::string log = capturedLog([&] { again.seasonRolloverHook(nowMs + 1000); });
  EXPECT_NE(log.find("the rollover goes on over 3000 accounts"), std::string::npos) << log;
  EXPECT_NE(log.find(std::to_string(kAccounts - progression::kRollSliceAccounts) + " accounts rolled over"),
            std::string::npos)
      << log;
  for (int64_t id = 1; id <= kAccounts; ++id) {
    const User& user = *reopened.findUser(id);
    ASSERT_EQ(user.state.get("lastSeason").get("points").asInt(-1), id % 97) << id;
    ASSERT_EQ(user.points, 0) << id;
  }
}

}  // namespace
