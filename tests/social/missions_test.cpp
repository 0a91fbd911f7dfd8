// The daily missions of a player over the whole program's wiring, at times
// the tests choose: the day change and the lazy draw, the mission level and
// the streak, progress from finished matches, new friends and direct
// reports, and the gold and diamonds the collect command pays.
#include "social/missions.h"
#include "foundation/random.h"
#include "tests/client/server_fixture.h"
#include "tests/settings/test_util.h"

#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int64_t kDay = 20500;                                // a UTC day number
// Every time used below is kMidnight plus an offset under 86400, so nowSec / 86400 gives kDay for
// each of them, and that is the day the missions code and giveList compare.
constexpr int64_t kMidnight = kDay * 86400;                    // its first second
constexpr int64_t kNoon = kMidnight + 43200;                   // 12:00
constexpr int64_t kLateDraw = kMidnight + 84540;               // 23:29: 1860 s left
constexpr int64_t kTooLate = kMidnight + 84900;                // 23:35: 1500 s left
constexpr int64_t kLastDrawSecond = kMidnight + 86400 - 1800;  // 1800 s left: still drawn

// Every refused collect in these tests is compared by its dump, so the exact key order of this
// reply matters.
constexpr const char* kNotAvailable = R"({"status":"error","error":"not available"})";

class Missions : public ServerFixture {
 protected:
  void SetUp() override {
    start();
    // The seed is set after start(), so the lazy draw in each test gets the same missions on every
    // run; tests that look at many draws seed again in their loops.
    rng().seed(2024);
  }

  social::Missions& missions() { return features->missions; }

  // Today's "missions" of the user with this list (a JSON array text).
  static void giveList(User& user, const std::string& list, int64_t nowSec = kNoon) {
    // The day is written as nowSec / 86400; for example, kNoon - 86400 gives 20499 and makes the
    // list yesterday's. The whole "missions" value is replaced, so any "friends" record kept there
    // is dropped.
    Json day(Json::Object);
    day["day"] = nowSec / 86400;
    day["list"] = parsed(list);
    day["diamondRewardCollected"] = false;
    user.state["missions"] = std::move(day);
  }
  // One mission as the generator stores it.
  static std::string mission(int kind, int64_t param1, const std::string& param2, int64_t goal, int64_t progress = 0,
                             bool collected = false) {
    // param2 goes between quotes as it is, so callers pass plain words or digit strings such as
    // "125".
    return R"({"id":)" + std::to_string(kind) + R"(,"param1":)" + std::to_string(param1) + R"(,"param2":")" + param2 +
           R"(","goal":)" + std::to_string(goal) + R"(,"progress":)" + std::to_string(progress) +
           R"(,"rewardCollected":)" + (collected ? "true" : "false") + "}";
  }
  // The progress of each mission of today's list, comma-separated.
  static std::string progressOf(const User& user) {
    // A mission without a numeric "progress" shows as -1, so a damaged record stands out in the
    // comma list, for example "0,2,1".
    std::string out;
    for (const Json& m : user.state.get("missions").get("list").items)
      out += (out.empty() ? "" : ",") + std::to_string(m.get("progress").asInt(-1));
    return out;
  }
  // The "id" of a stored mission holds its kind, so this returns the kinds in stored order, with
  // -1 where it is missing.
  static std::vector<int64_t> kindsOf(const Json& list) {
    std::vector<int64_t> kinds;
    for (const Json& m : list.items) kinds.push_back(m.get("id").asInt(-1));
    return kinds;
  }
};

TEST_F(Missions, ANewDayReplacesEverythingOfTheOldOne) {
  User& user = addUser("dayone");
  // With no stored value, a call that must not draw still writes today's empty object, with the
  // day taken from kNoon.
  EXPECT_EQ(missions().dailyMissions(user, false, kNoon).dump(),
            R"({"day":20500,"list":[],"diamondRewardCollected":false})");
  // Yesterday's list, counted friends and reward are gone; so is a value of
  // another kind or one without a day.
  for (const char* old : {R"({"day":20499,"list":[1,2,3],"friends":[4],"diamondRewardCollected":true})", R"("x")",
                          R"({"list":[1,2,3]})", R"({"day":"20499"})"}) {
    user.state["missions"] = parsed(old);
    EXPECT_EQ(missions().dailyMissions(user, false, kNoon).dump(),
              R"({"day":20500,"list":[],"diamondRewardCollected":false})")
        << old;
  }
  // Today's object stays as it is, a text day included.
  user.state["missions"] = parsed(R"({"day":"20500","list":[7],"extra":1})");
  // A text "20500" still counts as today, and unknown keys such as "extra" are kept, so only a
  // missing or different day resets the object.
  EXPECT_EQ(missions().dailyMissions(user, false, kNoon).dump(), R"({"day":"20500","list":[7],"extra":1})");
}

TEST_F(Missions, TheListIsDrawnOnceADayAndNeverInItsLastHalfHour) {
  User& late = addUser("late");
  // kTooLate leaves 1500 s of the day, under the 1800 s limit. The reply therefore has no
  // missions, but today's empty list is still stored and no "previous" is written.
  const Json tooLate = missions().missionList(late, kTooLate);
  EXPECT_EQ(tooLate.get("result").has("missions"), false) << tooLate.dump();
  EXPECT_EQ(late.state.get("missions").get("list").dump(), "[]");
  EXPECT_FALSE(late.state.get("missionStats").has("previous"));

  // Both times leave at least 1800 s of the day, 1860 and exactly 1800, so each fresh user gets
  // three missions drawn.
  for (const int64_t at : {kLateDraw, kLastDrawSecond}) {
    User& user = addUser("drawn" + std::to_string(at));
    const Json reply = missions().missionList(user, at);
    const Json& shown = reply.get("result").get("missions");
    ASSERT_EQ(shown.size(), 3u) << reply.dump();
    const Json stored = user.state.get("missions").get("list");
    for (size_t i = 0; i < 3; ++i) {
      const Json& m = shown.items[i];
      // Level 0 is used because a fresh user has no "total" in missionStats, and missionLevel
      // reads 0 for that.
      EXPECT_EQ(m.get("reward").asInt(-1), social::missionGold(m.get("id").asInt(0), 0));
      // The stored mission has no "reward": it is added to the reply's copy.
      EXPECT_FALSE(stored.items[i].has("reward"));
      EXPECT_EQ(m.get("progress").asInt(-1), 0);
    }
    // "previous" must list the drawn kinds in the same order as the stored list; the next day's
    // draw reads it to exclude them.
    const std::vector<int64_t> kinds = kindsOf(stored);
    EXPECT_EQ(user.state.get("missionStats").get("previous").dump(),
              "[" + std::to_string(kinds[0]) + "," + std::to_string(kinds[1]) + "," + std::to_string(kinds[2]) + "]");

    // A second list command that day changes nothing, also in its last minutes.
    const std::string before = user.state.dump();
    // Once a list exists for the day, the time cutoff no longer matters. The stored list comes
    // back unchanged and the state is byte for byte the same.
    EXPECT_EQ(missions().missionList(user, kTooLate).get("result").get("missions").dump(), shown.dump());
    EXPECT_EQ(user.state.dump(), before);
  }
}

TEST_F(Missions, YesterdaysKindsUpTo17AreNotDrawnAgain) {
  User& user = addUser("previous");
  std::set<int64_t> drawn;
  // Sixty seeds give enough draws for the union to show which kinds never come back; no single
  // draw is checked.
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    rng().seed(seed);
    user.state.erase("missions");
    // This is set again on each pass because every draw overwrites "previous" with its own kinds.
    user.state["missionStats"]["previous"] = parsed("[5,18,17]");
    // Passing true makes the list be drawn, since "missions" was erased just above.
    missions().dailyMissions(user, true, kNoon);
    const std::vector<int64_t> kinds = kindsOf(user.state.get("missions").get("list"));
    ASSERT_EQ(kinds.size(), 3u);
    drawn.insert(kinds.begin(), kinds.end());
  }
  EXPECT_EQ(drawn.count(5), 0u);
  EXPECT_EQ(drawn.count(17), 0u);
  // Kind 18 is above 17, so yesterday's use does not exclude it, and at least one of the sixty
  // draws must hold it.
  EXPECT_EQ(drawn.count(18), 1u);
}

TEST_F(Missions, TheSettingsDecideWhatIsOffered) {
  // The built-in rooms: of the item leagues only "Fire Ball" (7) is open, of
  // the tiers only "Fantastic" (12).
  social::MissionOffers offers = missions().offers();
  EXPECT_EQ(offers.itemLeagues, std::vector<std::string>{"Fire Ball"});
  EXPECT_EQ(offers.tierLeagues, std::vector<std::string>{"Fantastic"});
  EXPECT_TRUE(offers.timedBag && offers.social && offers.wheel && offers.team);

  // With these switches off, offers() reports no leagues and no feature kinds; the loop below
  // checks that the draw obeys this.
  Json& features = settings.config["game"]["features"];
  features["specialRooms"] = false;
  features["matchmaking"] = false;
  features["timedBag"] = false;
  features["social"] = false;
  features["wheel"] = false;
  features["team"] = false;
  offers = missions().offers();
  EXPECT_TRUE(offers.itemLeagues.empty());
  EXPECT_TRUE(offers.tierLeagues.empty());
  EXPECT_FALSE(offers.timedBag || offers.social || offers.wheel || offers.team);

  // Drawn with everything closed, no list holds a kind that needs any of it.
  User& user = addUser("closed");
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    rng().seed(seed);
    user.state.erase("missions");
    user.state.erase("missionStats");
    for (const int64_t kind : kindsOf(missions().dailyMissions(user, true, kNoon).get("list"))) {
      // These are the kinds the test treats as needing a closed room or feature; not one of them
      // may appear in any of the sixty lists.
      EXPECT_EQ(std::set<int64_t>({4, 5, 9, 11, 12, 17, 23, 24, 25, 26, 27}).count(kind), 0u) << kind;
    }
  }
}

TEST_F(Missions, LevelAndStreakComeFromTheStats) {
  User& user = addUser("stats");
  // Without missionStats both values read 0.
  EXPECT_EQ(social::Missions::missionLevel(user), 0);
  EXPECT_EQ(social::Missions::missionStreak(user, kNoon), 0);
  // The streak counts only when lastDay is today or yesterday as seen from kNoon, day 20500. A
  // total of 75 is capped at level 60, a negative one reads as 0, and a non-object reads as all
  // zero.
  const struct {
    const char* stats;
    int64_t level, streak;
  } cases[] = {
      {R"({"total":12,"consecutive":4,"lastDay":20499})", 12, 4},  // yesterday: the streak holds
      {R"({"total":12,"consecutive":4,"lastDay":20500})", 12, 4},  // today
      {R"({"total":12,"consecutive":4,"lastDay":20498})", 12, 0},  // a day missed
      {R"({"total":75})", 60, 0},
      {R"({"total":-3})", 0, 0},
      {R"(7)", 0, 0},
  };
  for (const auto& c : cases) {
    user.state["missionStats"] = parsed(c.stats);
    EXPECT_EQ(social::Missions::missionLevel(user), c.level) << c.stats;
    EXPECT_EQ(social::Missions::missionStreak(user, kNoon), c.streak) << c.stats;
  }
}

TEST_F(Missions, FinishedMatchesAdvanceTheKindsTheyReport) {
  // Each SeatResult is one finished match as seen from one seat; outcome is 1 for a win, 0 for a
  // draw and -1 for a loss.
  const SeatResult win30{.outcome = 1, .goalsFor = 3, .goalsAgainst = 0, .league = 1};
  const SeatResult win41{.outcome = 1, .goalsFor = 4, .goalsAgainst = 1, .league = 1};
  const SeatResult win31{.outcome = 1, .goalsFor = 3, .goalsAgainst = 1, .league = 1};
  const SeatResult draw{.outcome = 0, .goalsFor = 1, .goalsAgainst = 1, .league = 1};
  const SeatResult friendlyWin{.outcome = 1, .goalsFor = 2, .friendlyOrRoom = true, .timeUp = true, .league = 20};
  // Each case starts a new user with its own list and feeds it the results in order. The expected
  // progress follows the list order: four wins give kind 7 twelve, which fits three per win, while
  // a draw and a friendly win give 1. For kind 8, the gains 30 + 20 + 10 + 5 make 65, and the 0
  // and -7 add nothing.
  const struct {
    const char* name;
    std::vector<std::string> list;
    std::vector<SeatResult> results;
    std::string progress;
    bool inTeam = false;
  } cases[] = {
      {"3:0 win of a team member",
       {mission(0, 1, "Season", 1), mission(1, 3, "Season", 1), mission(26, 2, "", 2)},
       {win30},
       "1,1,1",
       true},
      {"no team, no kind 26", {mission(26, 2, "", 2)}, {win30}, "0"},
      {"kind 1 by more goals, then exactly", {mission(1, 2, "Season", 1)}, {win41}, "0"},
      {"kind 1 by more goals, then exactly", {mission(1, 2, "Season", 1)}, {win41, win31}, "1"},
      {"kind 7: four wins", {mission(7, 12, "", 12)}, {win30, win41, win31, win30}, "12"},
      {"kind 7: a draw and a friendly win", {mission(7, 12, "", 12)}, {draw, friendlyWin}, "1"},
      {"kind 7 and 15 not in the team league",
       {mission(7, 12, "", 12), mission(15, 3, "Season", 3)},
       {{.outcome = 0, .teamMatchLeague = true}},
       "0,0"},
      {"kind 15 and 2", {mission(15, 3, "Season", 3), mission(2, 5, "Season", 5)}, {draw, win30, draw}, "2,1"},
      {"kind 0 needs a clean sheet", {mission(0, 2, "Season", 2)}, {win31, win30}, "1"},
      {"kind 10 without a power-up",
       {mission(10, 3, "", 3)},
       {win30, {.outcome = 1, .goalsFor = 1, .usedPowerUp = true}},
       "1"},
      {"kind 24 long enough on a large goal",
       {mission(24, 90, "125", 1)},
       {{.friendlyOrRoom = true, .timeUp = true, .length = 120, .goalArea = 125}},
       "1"},
      {"kind 24 on the normal goal",
       {mission(24, 90, "125", 1)},
       {{.friendlyOrRoom = true, .timeUp = true, .length = 120, .goalArea = 100}},
       "0"},
      {"kind 24 too short",
       {mission(24, 90, "125", 1)},
       {{.friendlyOrRoom = true, .timeUp = true, .length = 60, .goalArea = 125}},
       "0"},
      {"kind 24 not played to the end",
       {mission(24, 90, "125", 1)},
       {{.friendlyOrRoom = true, .length = 120, .goalArea = 125}},
       "0"},
      {"kind 24 with a negative goal area",
       {mission(24, 60, "-5", 1)},
       {{.friendlyOrRoom = true, .timeUp = true, .length = 60, .goalArea = -5}},
       "1"},
      {"kind 25 in the mode, not kind 12",
       {mission(25, 2, "Bomb", 2), mission(12, 2, "Bomb", 2)},
       {friendlyWin},
       "1,0"},
      {"a Bomb league win is kind 12, not 25",
       {mission(25, 2, "Bomb", 2), mission(12, 2, "Bomb", 2)},
       {{.outcome = 1, .goalsFor = 1, .league = 20}},
       "0,1"},
      {"kind 17 and 12 by league",
       {mission(17, 2, "Fantastic", 2), mission(12, 2, "Fire Ball", 2), mission(17, 2, "Amateur", 2)},
       {{.outcome = 1, .goalsFor = 1, .league = 12}, {.outcome = 1, .goalsFor = 1, .league = 7}},
       "1,1,0"},
      {"kind 17 also in the team league",
       {mission(17, 2, "Fantastic", 2), mission(2, 2, "Season", 2)},
       {{.outcome = 1, .goalsFor = 1, .teamMatchLeague = true, .league = 12}},
       "1,0"},
      {"kind 9 and 27 for any outcome of a friendly match to the end",
       {mission(9, 3, "", 3), mission(27, 2, "", 2)},
       {{.outcome = -1, .friendlyOrRoom = true, .timeUp = true},
        {.outcome = 1, .friendlyOrRoom = true, .timeUp = true, .sameTeam = true},
        {.outcome = 0, .friendlyOrRoom = true, .sameTeam = true}},
       "2,1"},
      {"kind 8 for any outcome, only for gains",
       {mission(8, 500, "", 500)},
       {{.outcome = 1, .supportersGained = 30},
        {.outcome = 0, .supportersGained = 20},
        {.outcome = -1, .supportersGained = 10},
        {.outcome = -1, .friendlyOrRoom = true, .supportersGained = 5},
        {.outcome = 1, .supportersGained = 0},
        {.outcome = -1, .supportersGained = -7}},
       "65"},
      {"a league loss reports nothing else",
       {mission(2, 2, "Season", 2), mission(7, 12, "", 12), mission(15, 1, "Season", 1)},
       {{.outcome = -1, .goalsAgainst = 2, .league = 1}},
       "0,0,0"},
  };
  int n = 0;
  for (const auto& c : cases) {
    User& user = addUser("player" + std::to_string(++n));
    std::string list = "[";
    // size() > 1 means a mission already follows the opening "[", so a comma goes before the next
    // one.
    for (const std::string& m : c.list) list += (list.size() > 1 ? "," : "") + m;
    giveList(user, list + "]");
    // The team check asks this view. It returns "hasclan" only for cases marked inTeam, which is
    // what lets kind 26 advance in the first case.
    accounts().views.teamBadge = [&c](int64_t) { return parsed(c.inTeam ? R"({"hasclan":true})" : "{}"); };
    // Every result is reported at kNoon, so it falls on the day giveList wrote.
    for (const SeatResult& r : c.results) missions().missionsAfterMatch(user, r, kNoon);
    EXPECT_EQ(progressOf(user), c.progress) << c.name;
  }
}

TEST_F(Missions, ProgressGoesToTheFirstOpenMissionOfThatKindAndDetail) {
  User& user = addUser("reporter");
  // Without today's missions nothing happens and nothing is created.
  missions().progressMission(user, 18, 1, "", kNoon);
  EXPECT_FALSE(user.state.has("missions"));
  // The list is dated yesterday, so the report at kNoon finds no mission for today and its
  // progress stays 0.
  giveList(user, "[" + mission(18, 10, "", 10) + "]", kNoon - 86400);
  missions().progressMission(user, 18, 1, "", kNoon);
  EXPECT_EQ(progressOf(user), "0");

  giveList(user, "[" + mission(16, 2, "Freeze", 2) + "," + mission(16, 2, "Large Goal", 2, 2) + "," +
                     mission(16, 3, "Large Goal", 3) + "]");
  missions().progressMission(user, 16, 1, "Large Goal", kNoon);  // the first is done already
  missions().progressMission(user, 16, 1, "", kNoon);            // an empty detail is no detail
  missions().progressMission(user, 16, 1, "large goal", kNoon);  // exact text only
  // Only the first call counted, on the third mission. The second mission was already at its goal,
  // and an empty or differently cased detail matches no mission.
  EXPECT_EQ(progressOf(user), "0,2,1");
  missions().progressMission(user, 16, 5, "Freeze", kNoon);
  // An amount of 5 on a goal of 2 stops at 2.
  EXPECT_EQ(progressOf(user), "2,2,1");

  // A collected mission is never advanced; a one-match kind that misses its
  // target starts over; an integer detail reads as its text.
  user.state["missions"]["list"] = parsed(
      R"([{"id":18,"param1":10,"param2":"","goal":10,"progress":3,"rewardCollected":true},
          {"id":24,"param1":90,"param2":125,"goal":1,"progress":0},
          {"id":18,"param1":10,"param2":"","goal":10,"progress":3}])");
  missions().progressMission(user, 18, 1, "", kNoon);
  // 75 is under param1 90, so this one-match kind stays at 0. The stored param2 is the integer
  // 125, yet it matches the text "125".
  missions().progressMission(user, 24, 75, "125", kNoon);
  EXPECT_EQ(progressOf(user), "3,0,4");
  // 105 reaches 90, so the mission counts once: its progress goes to 1, not to 105.
  missions().progressMission(user, 24, 105, "125", kNoon);
  EXPECT_EQ(progressOf(user), "3,1,4");

  // Sums saturate: stored records may hold anything.
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  user.state["missions"]["list"] = parsed(
      R"([{"id":18,"param1":9223372036854775807,"param2":"","goal":9223372036854775807,"progress":9223372036854775806},
          {"id":19,"param1":5,"param2":"","goal":5,"progress":-9223372036854775807}])");
  // 9223372036854775806 plus max stops at max, and -9223372036854775807 plus min stops at min,
  // with no wraparound.
  missions().progressMission(user, 18, max, "", kNoon);
  missions().progressMission(user, 19, min, "", kNoon);
  EXPECT_EQ(progressOf(user), std::to_string(max) + "," + std::to_string(min));
}

TEST_F(Missions, ANewFriendCountsOncePerPlayerAndDay) {
  User& user = addUser("sociable");
  // Without today's missions nothing is counted.
  missions().missionsNewFriend(user, 7, kNoon);
  EXPECT_FALSE(user.state.has("missions"));

  giveList(user, "[" + mission(5, 5, "", 5) + "]");
  // "friends" is not an array here, yet counting still works and ends up storing [7, 8].
  user.state["missions"]["friends"] = "broken";
  // The friends report through their hook: the same player twice, then another.
  for (const auto& hook : features->friends.newFriendHooks) {
    hook(user, 7, kNoon);
    hook(user, 7, kNoon);
    hook(user, 8, kNoon);
  }
  EXPECT_EQ(progressOf(user), "2");
  EXPECT_EQ(user.state.get("missions").get("friends").dump(), "[7,8]");
  // The next day counts afresh.
  missions().dailyMissions(user, false, kNoon + 86400);
  giveList(user, "[" + mission(5, 5, "", 5) + "]", kNoon + 86400);
  missions().missionsNewFriend(user, 7, kNoon + 86400);
  EXPECT_EQ(progressOf(user), "1");
}

TEST_F(Missions, ADoneMissionPaysItsGoldOnce) {
  const struct {
    int kind;
    int64_t level, gold;
  } cases[] = {{16, 0, 200000}, {16, 7, 246500}, {0, 30, 13750000}};
  int n = 0;
  for (const auto& c : cases) {
    User& user = addUser("earner" + std::to_string(++n));
    user.gold = 1000;
    user.state["missionStats"]["total"] = c.level;
    // The first mission is at 0 of 10 and cannot be paid. The request picks the second by its
    // kind, and that one is already at its goal of 1.
    giveList(user, "[" + mission(18, 10, "", 10) + "," + mission(c.kind, 3, "", 1, 1) + "]");
    const Json request = parsed(R"({"id":)" + std::to_string(c.kind) + "}");
    const Json paid = missions().missionCollect(user, request, "#1", kNoon);
    EXPECT_EQ(paid.get("status").asString(""), "ok") << paid.dump();
    EXPECT_EQ(user.gold, 1000 + c.gold) << c.kind << " at " << c.level;
    // The first payout marks the mission collected, so the same request is refused and the gold
    // does not change.
    EXPECT_EQ(missions().missionCollect(user, request, "#1", kNoon).dump(), kNotAvailable);
    EXPECT_EQ(user.gold, 1000 + c.gold);
  }
}

TEST_F(Missions, WhatCannotBeCollectedPaysNothing) {
  User& user = addUser("hopeful");
  user.gold = 50;
  // Kind 18 is one short of its goal, and kind 2 is done but already collected, so neither can be
  // paid.
  giveList(user, "[" + mission(18, 10, "", 10, 9) + "," + mission(2, 2, "Season", 2, 2, true) + "]");
  std::string reply;
  const std::string log =
      capturedLog([&] { reply = missions().missionCollect(user, parsed(R"({"id":18})"), "#4 peer", kNoon).dump(); });
  EXPECT_EQ(reply, kNotAvailable);
  // The warning names the label passed as the third argument, then the kind, its progress and its
  // goal.
  EXPECT_NE(log.find("[WARN] #4 peer: daily mission 18 collected at 9 of 10"), std::string::npos) << log;
  // Each request is refused: a mission already collected, a kind not in the list, no id, an id
  // that is not an integer, and a gold reward_type.
  for (const char* request : {R"({"id":2})", R"({"id":7})", "{}", R"({"id":"18x"})", R"({"reward_type":"gold"})"})
    EXPECT_EQ(missions().missionCollect(user, parsed(request), "#4", kNoon).dump(), kNotAvailable) << request;
  EXPECT_EQ(user.gold, 50);
  // Refused requests leave both the gold and the progress untouched.
  EXPECT_EQ(progressOf(user), "9,2");
}

TEST_F(Missions, TheDiamondRewardGrowsWithTheStreakAndIsPaidOnceADay) {
  // The built-in settings: 5 diamonds, 1 more per day of the streak.
  User& user = addUser("regular");
  const std::string allCollected = "[" + mission(18, 10, "", 10, 10, true) + "," + mission(2, 2, "Season", 2, 2, true) +
                                   "," + mission(5, 5, "", 5, 5, true) + "]";
  const Json diamond = parsed(R"({"reward_type":"diamond"})");
  const struct {
    int64_t day;
    int64_t diamonds, streak, total;
  } days[] = {{kDay, 5, 1, 1}, {kDay + 1, 6, 2, 2}, {kDay + 3, 5, 1, 3}, {kDay + 4, 6, 2, 4}};
  for (const auto& d : days) {
    // An hour after midnight, so remainingTime in the reply is 86400 - 3600 = 82800.
    const int64_t at = d.day * 86400 + 3600;
    giveList(user, allCollected, at);
    user.diamond = 0;
    const Json reply = missions().missionCollect(user, diamond, "#1", at);
    EXPECT_EQ(reply.dump(), R"({"status":"ok","result":{"totalMissionsCount":)" + std::to_string(d.total) +
                                R"(,"consecutiveMissionsCount":)" + std::to_string(d.streak) +
                                R"(,"remainingTime":82800,"missionDiamondReward":5,"missionDiamondRewardDaily":1,)"
                                R"("diamondRewardCollected":true}})");
    EXPECT_EQ(user.diamond, d.diamonds) << d.day;
    // Each payout sets lastDay to the day paid; the next day's streak is reckoned from it.
    EXPECT_EQ(user.state.get("missionStats").get("lastDay").asInt(0), d.day);
    // diamondRewardCollected is now true, so a second request the same day is refused and pays
    // nothing.
    EXPECT_EQ(missions().missionCollect(user, diamond, "#1", at).dump(), kNotAvailable);
    EXPECT_EQ(user.diamond, d.diamonds);
  }

  // Not before all three are collected, nor on a day without missions.
  const int64_t later = (kDay + 5) * 86400 + 3600;
  // The third mission is done but not collected, and the diamond reward needs all of them
  // collected.
  giveList(user,
           "[" + mission(18, 10, "", 10, 10, true) + "," + mission(2, 2, "Season", 2, 2, true) + "," +
               mission(5, 5, "", 5, 5) + "]",
           later);
  EXPECT_EQ(missions().missionCollect(user, diamond, "#1", later).dump(), kNotAvailable);
  // An empty list also pays nothing, as does the missing object after the erase.
  giveList(user, "[]", later);
  EXPECT_EQ(missions().missionCollect(user, diamond, "#1", later).dump(), kNotAvailable);
  user.state.erase("missions");
  EXPECT_EQ(missions().missionCollect(user, diamond, "#1", later).dump(), kNotAvailable);

  // Settings of any size, and a damaged streak, saturate.
  settings.config["server"]["dailyMissions"] =
      parsed(R"({"missionDiamondReward":1,"missionDiamondRewardDaily":9223372036854775807})");
  // lastDay 20504 is the day before `later`, so the streak continues and would go past the largest
  // int64; it stays at max. The daily step of max also drives the diamonds to max, starting from
  // 10.
  user.state["missionStats"] =
      parsed(R"({"consecutive":9223372036854775807,"lastDay":20504,"total":9223372036854775807})");
  giveList(user, allCollected, later);
  user.diamond = 10;
  EXPECT_EQ(missions().missionCollect(user, diamond, "#1", later).get("status").asString(""), "ok");
  EXPECT_EQ(user.diamond, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(user.state.get("missionStats").get("consecutive").asInt(0), std::numeric_limits<int64_t>::max());
}

TEST_F(Missions, TheCommandsNeedALogin) {
  // 7203 lists the missions and 7205 collects. A session with no user gets "not logged in" and is
  // marked to close.
  for (const int32_t command : {7203, 7205}) {
    Session& stranger = addSession();
    call(stranger, command);
    EXPECT_EQ(onlyReply(stranger, command), R"({"status":"error","error":"not logged in"})");
    EXPECT_TRUE(stranger.closing);
  }
  User& user = addUser("listed");
  Session& session = addSession(user.id);
  call(session, 7203);
  const Json list = parsed(onlyReply(session, 7203));
  EXPECT_EQ(list.get("status").asString(""), "ok") << list.dump();
  // The list reply carries the diamond settings; the built-in base is 5.
  EXPECT_EQ(list.get("result").get("missionDiamondReward").asInt(0), 5);
  call(session, 7205, R"({"reward_type":"diamond"})");
  // The freshly drawn missions are not collected, so the diamond request is refused. A payload
  // that is not JSON is refused too, and neither refusal closes the session.
  EXPECT_EQ(onlyReply(session, 7205), kNotAvailable);
  call(session, 7205, "not json");
  EXPECT_EQ(onlyReply(session, 7205), kNotAvailable);
  EXPECT_FALSE(session.closing);
}

}  // namespace
