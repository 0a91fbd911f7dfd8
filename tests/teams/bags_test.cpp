// Team bags and the team chest over the program's wiring, against a clock
// the test chooses: what a match adds by mission and member cap, bags that
// fill one after another, the weekly reset, and command 8006 paying a bag
// once to those who were there and the chest whole.
#include "tests/settings/test_util.h"
#include "tests/teams/team_world.h"

#include "teams/bags.h"

#include <gtest/gtest.h>

#include <string>

using teamtest::kNextWeekSec;
using teamtest::kNowMs;
using teamtest::kNowSec;
using teamtest::TeamWorld;

namespace {

constexpr const char* kOk = R"({"status":"ok","result":{}})";
constexpr const char* kNoReward = R"({"status":"error","error":"No reward."})";

// Lions (four members, three are needed) with the built-in bags:
//   1: matches played, goal 30, 10 a member, 1000 gold
//   2: wins, goal 15, 5 a member, 3000 gold
//   3: points, goal 60, 20 a member, 10 diamonds
struct BagWorld : TeamWorld {
  void build(const std::string& properties = "") {
    TeamWorld::build(properties);
    week = teams::week(kNowSec);
  }
  // A finished match of the member of Lions.
  void play(const std::string& name, int32_t outcome = 1, int64_t conceded = 0, int64_t points = 3,
            int64_t nowSec = kNowSec) {
    teams::advanceBag(settings, team(lions), id(name), outcome, conceded, points, nowSec);
  }
  Json& bags() { return team(lions)["bags"]; }
  void setBag(int64_t index, const std::string& bag) {
    settings.config["server"]["teamBags"].items[static_cast<size_t>(index)] = parsed(bag);
  }
  std::string collect(const std::string& name, const std::string& request, int64_t nowSec = kNowSec,
                      const std::string& language = "EN") {
    return teams().collectReward(session(name, language), user(name), parsed(request), nowSec * 1000).dump();
  }
  // Lions with bags 1 and 2 filled in the second its members joined.
  void filledTwo() {
    bags() = parsed(R"({"week":)" + std::to_string(week) + R"(,"index":2,"step":4,"users":{},"done":[)" +
                    R"({"type":1,"at":)" + std::to_string(kFilledAt) + R"(,"collected":[]},)" + R"({"type":2,"at":)" +
                    std::to_string(kFilledAt) + R"(,"collected":[]}]})");
  }
  static constexpr int64_t kFilledAt = kNowSec;
  int64_t week = 0;
};

TEST(TeamBags, ATeamBelowTheMemberMinimumMakesNoProgress) {
  BagWorld w;
  w.build();
  w.team(w.lions)["members"].items.resize(2);  // cap and ast
  w.play("cap");
  EXPECT_FALSE(w.team(w.lions).has("bags"));
  // With the minimum lowered to 2 it counts.
  w.settings.config["game"]["clanBagOpenUserCount"] = 2;
  w.play("cap");
  EXPECT_EQ(w.bags().get("step").asInt(0), 1);
}

TEST(TeamBags, WhatAMatchAddsByMission) {
  struct Case {
    int64_t mission;
    int32_t outcome;
    int64_t conceded;
    int64_t points;
    int64_t added;
  };
  const Case cases[] = {
      {13, -1, 5, 0, 1},  {13, 0, 0, 0, 1},  {19, 1, 2, 3, 1},  {19, 0, 0, 1, 0}, {19, -1, 0, 0, 0},
      {25, 1, 0, 40, 20}, {25, 1, 0, -5, 0}, {25, 0, 1, 7, 7},  {28, 1, 0, 3, 1}, {28, 1, 1, 3, 0},
      {28, -1, 0, 0, 0},  {28, 0, 0, 1, 0},  {99, 1, 0, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mission " + std::to_string(c.mission) + " outcome " + std::to_string(c.outcome) + " conceded " +
                 std::to_string(c.conceded) + " points " + std::to_string(c.points));
    BagWorld w;
    w.build();
    w.setBag(0, R"({"mission":)" + std::to_string(c.mission) + R"(,"goal":1000,"userMax":20})");
    w.play("cap", c.outcome, c.conceded, c.points);
    EXPECT_EQ(w.bags().get("step").asInt(-1), c.added);
    EXPECT_EQ(w.bags().get("users").dump(),
              c.added == 0 ? "{}" : R"({")" + std::to_string(w.id("cap")) + R"(":)" + std::to_string(c.added) + "}");
  }
}

TEST(TeamBags, ThreeMembersFillTheFirstBag) {
  BagWorld w;
  w.build();
  for (int i = 0; i < 11; ++i) w.play("cap");  // the eleventh adds nothing
  EXPECT_EQ(w.bags().get("step").asInt(0), 10);
  for (int i = 0; i < 10; ++i) w.play("ast");
  for (int i = 0; i < 9; ++i) w.play("ast2");
  EXPECT_EQ(w.bags().get("step").asInt(0), 29);
  const std::string log = capturedLog([&] { w.play("ast2", -1, 4, 0, kNowSec + 5); });
  EXPECT_NE(log.find("[INFO] team Lions finished bag 1\n"), std::string::npos) << log;
  EXPECT_EQ(w.bags().dump(), R"({"week":)" + std::to_string(w.week) + R"(,"index":1,"step":0,"users":{},"done":[)" +
                                 R"({"type":1,"at":)" + std::to_string(kNowSec + 5) + R"(,"collected":[]}]})");
}

TEST(TeamBags, ProgressBeyondTheGoalIsDropped) {
  BagWorld w;
  w.build();
  w.setBag(0, R"({"mission":25,"goal":5,"userMax":20})");
  w.play("cap", 1, 0, 7);
  EXPECT_EQ(w.bags().get("index").asInt(0), 1);
  EXPECT_EQ(w.bags().get("step").asInt(-1), 0);
  // Bag 2 counts wins, 5 a member.
  w.play("cap", 1);
  EXPECT_EQ(w.bags().get("step").asInt(0), 1);
}

TEST(TeamBags, MissingSettingsFillWithTheDefaults) {
  BagWorld w;
  w.build();
  // No element for bag 1, a goal below 1 for bag 2.
  w.settings.config["server"]["teamBags"] = parsed(R"([])");
  for (int i = 0; i < 10; ++i) w.play("cap", -1);
  EXPECT_EQ(w.bags().get("index").asInt(0), 1);
  w.settings.config["server"]["teamBags"] = parsed(R"([{}, {"goal":-4}])");
  w.play("cap", -1);
  EXPECT_EQ(w.bags().get("index").asInt(0), 2);
  // A missing bag pays gold 0.
  w.settings.config["server"]["teamBags"] = parsed(R"([])");
  const int64_t gold = w.user("cap").gold;
  EXPECT_EQ(w.collect("cap", R"({"reqtype":"getmultireward","bag":1})"), kOk);
  EXPECT_EQ(w.user("cap").gold, gold);
}

TEST(TeamBags, AllThreeFullChangesNothing) {
  BagWorld w;
  w.build();
  w.filledTwo();
  w.bags()["index"] = 3;
  const std::string before = w.bags().dump();
  w.play("cap");
  EXPECT_EQ(w.bags().dump(), before);
}

TEST(TeamBags, ANewWeekStartsAfresh) {
  BagWorld w;
  w.build();
  w.filledTwo();
  // The last second of the week still counts in it.
  w.play("cap", 1, 0, 3, kNextWeekSec - 1);
  EXPECT_EQ(w.bags().get("step").asInt(0), 7);
  w.play("cap", 1, 0, 3, kNextWeekSec);
  EXPECT_EQ(w.bags().dump(), R"({"week":)" + std::to_string(w.week + 1) + R"(,"index":0,"step":1,"users":{")" +
                                 std::to_string(w.id("cap")) + R"(":1},"done":[]})");
}

TEST(TeamChest, ABagIsPaidOnceToThoseWhoWereThere) {
  BagWorld w;
  w.build();
  w.filledTwo();
  const int64_t gold = w.user("mem").gold;
  w.database.clearMetaFlags();
  EXPECT_EQ(w.collect("mem", R"({"reqtype":"getmultireward","bag":2})"), kOk);
  EXPECT_EQ(w.user("mem").gold, gold + 3000);
  EXPECT_TRUE(w.database.metaPending());
  EXPECT_EQ(w.bags().get("done").items[1].get("collected").dump(), "[" + std::to_string(w.id("mem")) + "]");
  EXPECT_EQ(w.collect("mem", R"({"reqtype":"getmultireward","bag":2})"), kNoReward);
  EXPECT_EQ(w.collect("mem", R"({"reqtype":"getmultireward","bag":2})", kNowSec, "TR"),
            R"({"status":"error","error":"Ödül yok."})");
  EXPECT_EQ(w.user("mem").gold, gold + 3000);
  // Bag 3 is not filled; a bag number that is no number reads 0.
  EXPECT_EQ(w.collect("mem", R"({"reqtype":"getmultireward","bag":3})"), kNoReward);
  EXPECT_EQ(w.collect("mem", R"({"reqtype":"getmultireward","bag":"x"})"), kNoReward);

  // Who joined by the second it filled may take it, who joined later not.
  Json& members = w.team(w.lions)["members"];
  members.items[1]["since"] = BagWorld::kFilledAt;      // ast
  members.items[2]["since"] = BagWorld::kFilledAt + 1;  // ast2
  EXPECT_EQ(w.collect("ast", R"({"reqtype":"getmultireward","bag":1})"), kOk);
  EXPECT_EQ(w.collect("ast2", R"({"reqtype":"getmultireward","bag":1})"), kNoReward);
  // Out of the team, no bag.
  EXPECT_EQ(w.collect("solo", R"({"reqtype":"getmultireward","bag":1})"), kNoReward);
  EXPECT_EQ(w.collect("cap", R"({"reqtype":"bag","bag":1})"), kNoReward);
}

TEST(TeamChest, TheRewardIsReadWhenItIsTaken) {
  BagWorld w;
  w.build();
  w.filledTwo();
  w.setBag(0, R"({"reward":"diamond","value":7})");
  const int64_t diamonds = w.user("cap").diamond;
  EXPECT_EQ(w.collect("cap", R"({"reqtype":"getmultireward","bag":1})"), kOk);
  EXPECT_EQ(w.user("cap").diamond, diamonds + 7);
}

TEST(TeamChest, UnclaimedBagsAreGoneOnMonday) {
  BagWorld w;
  w.build();
  w.filledTwo();
  EXPECT_EQ(w.collect("cap", R"({"reqtype":"getmultireward","bag":1})", kNextWeekSec), kNoReward);
  EXPECT_EQ(w.bags().get("week").asInt(0), w.week + 1);
  EXPECT_EQ(w.bags().get("done").dump(), "[]");
}

TEST(TeamChest, TheChestIsPaidWhole) {
  BagWorld w;
  w.build();
  User& solo = w.user("solo");  // a chest needs no team
  // A spin adds "wheel" to a state that had none while the chest is paid.
  solo.state.erase("wheel");
  solo.state["teamChest"] =
      parsed(R"([{"reward":"gold","value":250},{"reward":"spin","value":2},{"reward":"diamond","value":20}])");
  const int64_t gold = solo.gold;
  const int64_t diamonds = solo.diamond;
  EXPECT_EQ(w.collect("solo", R"({"reqtype":"chestreward"})"), kOk);
  EXPECT_EQ(solo.gold, gold + 250);
  EXPECT_EQ(solo.diamond, diamonds + 20);
  EXPECT_EQ(solo.state.get("wheel").get("spins").asInt(0), 2);
  EXPECT_EQ(solo.state.get("teamChest").dump(), "[]");
  EXPECT_EQ(w.collect("solo", R"({"reqtype":"chestreward"})", kNowSec, "TR"),
            R"({"status":"error","error":"Ödül yok."})");
  // An absent chest is empty, and stays an empty array.
  User& cap = w.user("cap");
  EXPECT_EQ(w.collect("cap", R"({"reqtype":"chestreward"})"), kNoReward);
  EXPECT_EQ(cap.state.get("teamChest").dump(), "[]");
}

TEST(TeamChest, TheCommandAnswersUnder8006) {
  BagWorld w;
  w.build();
  w.user("solo").state["teamChest"] = parsed(R"([{"reward":"gold","value":1}])");
  Session& session = w.session("solo");
  w.call(session, 8006, R"({"reqtype":"chestreward"})");
  EXPECT_EQ(w.onlyReply(session, 8006), kOk);
  w.call(session, 8006, R"("chestreward")");
  EXPECT_EQ(w.onlyReply(session, 8006), kNoReward);
}

}  // namespace
