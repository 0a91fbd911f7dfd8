// Robot opponents: ids and their wrap, the kept profiles and which goes,
// names, stats near the player's own, devices, levels and power-ups.
#include <gtest/gtest.h>

#include <set>

#include "accounts/database.h"
#include "matchmaking/robots.h"
#include "tests/matchmaking/matchmaking_world.h"

namespace {

using matchmaking::kFirstRobotId;
using matchmaking::robotIdOf;

// Serials map onto ids that restart every million: serial 999999 is the last id before the wrap
// (kFirstRobotId + 999999), serial 1000000 is back at kFirstRobotId and 1000001 at kFirstRobotId +
// 1.
TEST(RobotIds, CountFromTheFirstAndRepeatAfterAMillion) {
  const struct {
    int64_t serial, id;
  } cases[] = {
      {0, kFirstRobotId}, {999999, kFirstRobotId + 999999}, {1000000, kFirstRobotId}, {1000001, kFirstRobotId + 1}};
  for (const auto& c : cases) EXPECT_EQ(robotIdOf(c.serial), c.id) << c.serial;
}

// Shares the matchmaking world and adds a profile lookup for the robot store. A missing profile
// fails the test but still yields an empty Json, so chained get calls read their defaults instead
// of dereferencing null.
class Robots : public MatchmakingWorld {
 protected:
  matchmaking::Robots& robots() { return features->robots; }
  const Json& profile(int64_t id) {
    const Json* found = robots().findRobotProfile(id);
    EXPECT_NE(found, nullptr);
    // A function-local static outlives the call, so the reference returned for a missing profile
    // stays valid.
    static const Json none;
    return found != nullptr ? *found : none;
  }
};

// The store keeps 2000 profiles and evicts by creation order, not by id. The first call yields
// kFirstRobotId, and 2000 more bring the total created to 2001, so only that first one is gone.
TEST_F(Robots, TheOldestCreatedGoesEvenAfterTheWrap) {
  Player a = player("a");
  EXPECT_EQ(robots().robotProfile(*a.user), kFirstRobotId);
  for (int i = 1; i < 2001; ++i) robots().robotProfile(*a.user);
  EXPECT_EQ(robots().profileCount(), 2000u);
  EXPECT_EQ(robots().findRobotProfile(kFirstRobotId), nullptr);
  EXPECT_NE(robots().findRobotProfile(kFirstRobotId + 1), nullptr);

  // Near the wrap the newest profile has the smallest id; it stays, and the
  // oldest-created goes.
  robots().setNextSerial(999999);
  // From serial 999999 the next two ids are kFirstRobotId + 999999 and, after the wrap,
  // kFirstRobotId itself. Making these two evicts ids + 1 and + 2, the oldest left, while the
  // wrapped smallest id survives.
  const int64_t last = robots().robotProfile(*a.user);
  const int64_t wrapped = robots().robotProfile(*a.user);
  EXPECT_EQ(last, kFirstRobotId + 999999);
  EXPECT_EQ(wrapped, kFirstRobotId);
  EXPECT_NE(robots().findRobotProfile(wrapped), nullptr);
  EXPECT_NE(robots().findRobotProfile(last), nullptr);
  EXPECT_EQ(robots().findRobotProfile(kFirstRobotId + 1), nullptr);
  EXPECT_EQ(robots().findRobotProfile(kFirstRobotId + 2), nullptr);
  EXPECT_EQ(robots().profileCount(), 2000u);
}

// The username is a base name plus a number from robotNumberMin to robotNumberMax. In these cases
// an empty robotNames list falls back to "player", and a max below the min still gives the min
// (50). A range with nothing above zero leaves the name bare.
TEST_F(Robots, Names) {
  Player a = player("a");
  const struct {
    const char* names;
    int64_t min, max;
    const char* expected;  // null: a listed name with a number 10 to 999
  } cases[] = {
      {"[]", 0, 0, "player"}, {"[]", 50, 20, "player50"}, {R"(["zed"])", 7, 7, "zed7"}, {"[]", -5, 0, "player"}};
  for (const auto& c : cases) {
    Json names;
    ASSERT_TRUE(Json::parse(c.names, names));
    serverSetting("robotNames", names);
    serverSetting("robotNumberMin", Json(c.min));
    serverSetting("robotNumberMax", Json(c.max));
    const int64_t id = robots().robotProfile(*a.user);
    EXPECT_EQ(profile(id).get("user").get("username").asString(""), c.expected) << c.names << c.min << c.max;
  }
}

// Each case takes 200 draws because the stats are random. For a player with 0 points and N
// supporters, the robot gets 0 to 30 points and a rank from 1 to the player's rank + 51. Its
// supporters fall in the band shown: 40 gives 20 to 60, 400 gives 300 to 500, and 0 gives 0 to 20.
TEST_F(Robots, StatsStayNearThePlayersOwn) {
  const struct { int64_t supporters, low, high; } cases[] = {{40, 20, 60}, {400, 300, 500}, {0, 0, 20}};
  for (const auto& c : cases) {
    Player a = player("a" + std::to_string(c.supporters));
    a.user->points = 0;
    a.user->supporters = c.supporters;
    for (int i = 0; i < 200; ++i) {
      const Json& robot = profile(robots().robotProfile(*a.user));
      const int64_t points = robot.get("stats").get("points").asInt(-1);
      EXPECT_GE(points, 0);
      EXPECT_LE(points, 30);
      const int64_t rank = robot.get("stats").get("rank").asInt(-1);
      const int64_t userRank = database.rankOf(*a.user);
      EXPECT_GE(rank, 1);
      EXPECT_LE(rank, userRank + 51);
      const Json& fans = robot.get("user").get("supporters");
      // The supporter count is sent as a JSON string, not a number, and asInt is expected to read
      // it.
      ASSERT_EQ(fans.type, Json::String);
      EXPECT_GE(fans.asInt(-1), c.low);
      EXPECT_LE(fans.asInt(-1), c.high);
      EXPECT_EQ(robot.get("user").get("lastmatches").asString("").size(), 5u);
    }
  }
}

// Even iterations start with the touch flag and odd ones without, 30 of each. Touch players must
// meet only ANDROID and IOS robots and the others only PC and WINDOWS, and both devices of each
// pair must turn up.
TEST_F(Robots, DevicesFollowThePlayersControls) {
  Player a = player("a");
  std::set<std::string> touchDevices, keyDevices;
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(robots().startRobotMatch(*a.user, kFreeLeague, i % 2 == 0, 1000));
    PvpMatch* match = matchOf(a);
    ASSERT_NE(match, nullptr);
    const int robotSeat = match->robotSeat;
    ASSERT_TRUE(robotSeat == 0 || robotSeat == 1);
    EXPECT_EQ(match->seats[static_cast<size_t>(1 - robotSeat)].userId, a.id());
    EXPECT_TRUE(match->seats[static_cast<size_t>(robotSeat)].joined);
    EXPECT_TRUE(match->seats[static_cast<size_t>(robotSeat)].ready);
    EXPECT_NE(match->bot, nullptr);
    const Json& robot = profile(match->seats[static_cast<size_t>(robotSeat)].userId);
    (i % 2 == 0 ? touchDevices : keyDevices).insert(robot.get("device").asString(""));
    for (const char* skill : {"move", "jump", "kick", "scale"}) {
      const int64_t level = robot.get("skill").get(skill).get("level").asInt(0);
      EXPECT_GE(level, 1);
      EXPECT_LE(level, 10);
    }
    // Each match is ended before the next start, so the player is in only one running match at a
    // time.
    setStage(*match, MatchStage::Ended, 1000);
  }
  EXPECT_EQ(touchDevices, (std::set<std::string>{"ANDROID", "IOS"}));
  EXPECT_EQ(keyDevices, (std::set<std::string>{"PC", "WINDOWS"}));
}

// League 10 is set up with random powers, and under it the robot's seat carries no items.
TEST_F(Robots, NoPowerUpsUnderRandomPowers) {
  Player a = player("a");
  ASSERT_TRUE(robots().startRobotMatch(*a.user, 10, false, 1000));  // "random_power"
  PvpMatch* match = matchOf(a);
  ASSERT_NE(match, nullptr);
  EXPECT_TRUE(match->randomPower);
  EXPECT_TRUE(match->seats[static_cast<size_t>(match->robotSeat)].items.items.empty());
}

// The player cannot pay the priced league's entry, so no match is made and no 305 messages are
// sent. The robot profile made for the attempt is still kept.
TEST_F(Robots, WithoutTheEntryNoMatch) {
  Player poor = player("poor", 10);
  const size_t before = robots().profileCount();
  EXPECT_FALSE(robots().startRobotMatch(*poor.user, kPricedLeague, false, 1000));
  EXPECT_EQ(matchOf(poor), nullptr);
  EXPECT_EQ(robots().profileCount(), before + 1);  // the profile stays
  EXPECT_EQ(messages(poor, 305).size(), 0u);
}

}  // namespace
