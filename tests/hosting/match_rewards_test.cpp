// The credit rules of a finished match: the leave rules, what a league
// result pays over ordinary, team-match, Target 5 and missing leagues, the
// fan share and its limits, draws and refunds, boosts, the leave penalties,
// the last-match marks and the friend series.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/user.h"
#include "hosting/match_rewards.h"
#include "settings/league_rules.h"
#include "tests/hosting/match_world.h"

namespace {

using hosting::addLastMatch;
using hosting::countsForSeason;
using hosting::leaveKind;
using hosting::leavePenaltyOn;

// A fixed clock value passed to every payout, so the timed specials (set to expire one hour after
// it) count as active.
constexpr int64_t kNow = 1'800'000'000;
// League ids that match the rooms configured in SetUp: 1, 2 and 3 are season rooms, 19 is the
// team-match room and 30 the Target 5 room.
constexpr int64_t kOrdinary = 1;
constexpr int64_t kDiamondLeague = 2;
constexpr int64_t kDrawPriced = 3;
constexpr int64_t kTeamLeague = 19;
constexpr int64_t kTakeFive = 30;

class MatchRewardsTest : public MatchWorld {
 protected:
  void SetUp() override {
    MatchWorld::SetUp();
    Json& server = settings.config["server"];
    // Three season rooms: league 1 is plain gold, league 2 pays and charges diamonds, and league 3
    // sets a drawPrice of 0.
    server["seasonRooms"] = parsedJson(
        R"([{"leagueId": 1, "win": 10, "price": 100, "entryPrice": 50},
            {"leagueId": 2, "win": 12, "price": 7, "prizeType": "diamond", "entryType": "diamond", "entryPrice": 3},
            {"leagueId": 3, "win": 10, "price": 100, "drawPrice": 0, "entryPrice": 50}])");
    server["teamMatchRoom"] = parsedJson(R"({"leagueId": 19, "win": 4, "price": 60})");
    server["takeFiveRooms"] = parsedJson(R"([{"leagueId": 30, "win": 9, "price": 80}])");
    // The timed bag is turned on so that a win can be seen filling its completion count.
    settings.config["game"]["features"]["timedBag"] = true;
  }

  // An id with no configured room, such as 99, gets the empty object held in missing, so
  // payMatchRewards always receives a reference.
  const Json& league(int64_t id) {
    const Json* found = findLeague(settings, id);
    return found != nullptr ? *found : missing;
  }

  // Every payout scores the match 2 to 1 for the user, which is why the winner test expects
  // goalsFor 2 and goalsAgainst 1, and the entry defaults to 50.
  std::string pay(User& user, int64_t leagueId, int32_t outcome, int64_t opponentSupporters = 0, bool robot = false,
                  int32_t leave = 0, int64_t entry = 50) {
    return matches->rewards().payMatchRewards(user, league(leagueId), entry, outcome, 2, 1, opponentSupporters, robot,
                                              leave, boosts, kNow);
  }

  Json missing{Json::Object};
  // Filled in by each payMatchRewards call with the boosts that were applied, and overwritten by
  // the next call.
  Json boosts;
};

TEST_F(MatchRewardsTest, LeaveRules) {
  // With a started match, 20 seconds counts as an early leave (2) and 35 or 40 as a late one (3);
  // without a start the kind is 1.
  EXPECT_EQ(leaveKind(settings, true, 20.0), 2);
  EXPECT_EQ(leaveKind(settings, true, 35.0), 3);
  EXPECT_EQ(leaveKind(settings, true, 40.0), 3);
  EXPECT_EQ(leaveKind(settings, false, 100.0), 1);

  EXPECT_FALSE(leavePenaltyOn(settings, 0, kOrdinary));
  EXPECT_TRUE(leavePenaltyOn(settings, 2, kOrdinary));
  EXPECT_FALSE(leavePenaltyOn(settings, 2, kTakeFive)) << "Target 5 leagues never penalise";

  EXPECT_TRUE(countsForSeason(settings, 3, kOrdinary));
  EXPECT_FALSE(countsForSeason(settings, 1, kOrdinary));
  EXPECT_FALSE(countsForSeason(settings, 2, kOrdinary));
  EXPECT_TRUE(countsForSeason(settings, 1, kTakeFive));
  // Each settings change stays in place for the checks that follow, so the order of these lines
  // matters.
  settings.config["server"]["leave"]["countEarly"] = true;
  EXPECT_TRUE(countsForSeason(settings, 2, kOrdinary));
  settings.config["server"]["leave"]["penalty"] = false;
  EXPECT_TRUE(countsForSeason(settings, 1, kOrdinary));
  // Raising earlySeconds to 50 turns the same 40-second leave from kind 3 into kind 2.
  settings.config["server"]["leave"]["earlySeconds"] = 50;
  EXPECT_EQ(leaveKind(settings, true, 40.0), 2);
}

TEST_F(MatchRewardsTest, FansAWinGainsAndALossCosts) {
  struct Case {
    int32_t outcome;
    int64_t own;
    int64_t opponent;
    bool robot;
    int64_t fanMax;
    int64_t expected;  // supporters change
  };
  // Reading the table: a win against 3000 fans with fanMax 500 gives +300, against 8000 it stops
  // at 500, and a robot opponent or a fanMax of 0 gives 20. A loss with 5000 own fans against 9000
  // costs 250.
  const std::vector<Case> cases = {
      {1, 0, 3000, false, 500, 300},  {1, 0, 1000, false, 500, 100},    {1, 0, 100, false, 500, 20},
      {1, 0, 8000, false, 500, 500},  {1, 0, 8000, true, 500, 20},      {1, 0, 8000, false, 0, 20},
      {-1, 5, 3000, false, 500, -5},  {-1, 900, 3000, false, 500, -90}, {-1, 5000, 9000, false, 500, -250},
      {-1, 900, 50, false, 500, -10}, {-1, 900, 9000, true, 500, -10},
  };
  for (const Case& c : cases) {
    User& user = addUser("fan" + std::to_string(++made));
    user.supporters = c.own;
    // fanMax is set again for each case because the settings object is shared across every case.
    settings.config["server"]["matchRewards"]["fanMax"] = c.fanMax;
    const std::string text = pay(user, kOrdinary, c.outcome, c.opponent, c.robot);
    EXPECT_EQ(user.supporters - c.own, c.expected) << c.outcome << " vs " << c.opponent << ": " << text;
    EXPECT_NE(text.find(std::to_string(c.expected) + " fans"), std::string::npos) << text;
    // lostFans holds the size of a loss as a positive number and is 0 after a gain.
    EXPECT_EQ(user.state.get("lostFans").asInt(-1), c.expected < 0 ? -c.expected : 0);
  }
}

TEST_F(MatchRewardsTest, WhatEachLeaguePays) {
  struct Case {
    const char* name;
    int64_t leagueId;
    int32_t outcome;
    int32_t leave;
    int64_t gold, diamond, points;
    const char* suffix;
  };
  // Entry 50 in every case (3 in the diamond league, whose entry is diamonds).
  const std::vector<Case> cases = {
      {"ordinary win", kOrdinary, 1, 0, 100, 0, 10, ""},
      {"ordinary draw refunds the entry", kOrdinary, 0, 0, 50, 0, 1, ""},
      {"priced draw of 0", kDrawPriced, 0, 0, 0, 0, 1, ""},
      {"loss", kOrdinary, -1, 0, 0, 0, 0, ""},
      {"diamond win", kDiamondLeague, 1, 0, 0, 7, 12, ""},
      {"diamond draw refunds diamonds", kDiamondLeague, 0, 0, 0, 3, 1, ""},
      {"diamond opponent left early", kDiamondLeague, 1, 2, 0, 3, 12, ", opponent left early"},
      {"team league win: gold to the team", kTeamLeague, 1, 0, 0, 0, 0, ""},
      {"team league draw refunds", kTeamLeague, 0, 0, 50, 0, 0, ""},
      {"Target 5 win: the run pays", kTakeFive, 1, 0, 0, 0, 0, ""},
      {"Target 5 leave: no penalty", kTakeFive, -1, 2, 0, 0, 0, ""},
      {"missing league", 99, 1, 0, 0, 0, 0, ""},
      {"opponent left early", kOrdinary, 1, 2, 50, 0, 10, ", opponent left early"},
      {"opponent left late: a full win", kOrdinary, 1, 3, 100, 0, 10, ""},
      {"left early", kOrdinary, -1, 2, 0, 0, 0, ", left early"},
      {"left late", kOrdinary, -1, 3, 0, 0, 0, ", left"},
      {"left before the start", kOrdinary, -1, 1, 0, 0, 0, ", left before the start"},
  };
  // Each case gets a new user, so gold, diamonds and points start at zero and the expected values
  // are the whole credit.
  for (const Case& c : cases) {
    User& user = addUser("payee" + std::to_string(++made));
    const std::string text = pay(user, c.leagueId, c.outcome, 0, false, c.leave, c.leagueId == kDiamondLeague ? 3 : 50);
    EXPECT_EQ(user.gold, c.gold) << c.name;
    EXPECT_EQ(user.diamond, c.diamond) << c.name;
    EXPECT_EQ(user.points, c.points) << c.name;
    // When the suffix is empty, this compares two empty strings and therefore always passes.
    EXPECT_EQ(text.substr(text.size() - std::string(c.suffix).size()), c.suffix) << c.name << ": " << text;
    // The summary text has to start with the three credited amounts in this order.
    EXPECT_EQ(text.find("+" + std::to_string(c.gold) + " gold, " + std::to_string(c.diamond) + " diamonds, " +
                        std::to_string(c.points) + " points, "),
              0u)
        << c.name << ": " << text;
    // videoReward records the same gold and points that were credited.
    const Json& video = user.state.get("videoReward");
    EXPECT_EQ(video.get("gold").asInt(-1), c.gold) << c.name;
    EXPECT_EQ(video.get("points").asInt(-1), c.points) << c.name;
  }
}

TEST_F(MatchRewardsTest, BoostsDoubleOnlyAnUnpenalisedResult) {
  User& user = addUser("boosted");
  user.state["specials"]["x2_gold"] = kNow + 3600;
  pay(user, kOrdinary, 1);
  EXPECT_EQ(user.gold, 200);
  EXPECT_EQ(boosts.dump(), R"({"gold":true,"points":false,"fans":false})");

  User& other = addUser("boosted-too");
  other.state["specials"]["x2_gold"] = kNow + 3600;
  other.state["specials"]["x2_point"] = kNow + 3600;
  other.state["specials"]["x2_supporter"] = kNow + 3600;
  // A leave kind of 2 here means the opponent left early. The entry comes back but nothing is
  // doubled, even though all three specials are active.
  pay(other, kOrdinary, 1, 0, false, 2);
  EXPECT_EQ(other.gold, 50) << "the entry back, undoubled";
  EXPECT_EQ(other.points, 10);
  EXPECT_EQ(other.supporters, 0);
  EXPECT_EQ(boosts.dump(), R"({"gold":false,"points":false,"fans":false})");
}

TEST_F(MatchRewardsTest, CountedOrNotAndTheSeasonRecord) {
  User& leaver = addUser("leaver");
  // A leave before the start (kind 1) leaves goals, losses and the last-match marks untouched.
  pay(leaver, kOrdinary, -1, 0, false, 1);
  EXPECT_EQ(leaver.goalsFor, 0);
  EXPECT_EQ(leaver.lose, 0) << "a match left before the start is no season result";
  EXPECT_FALSE(leaver.state.has("lastMatches"));

  User& early = addUser("early");
  // An early leave still records goals and a 0 mark, but without countEarly it adds no loss.
  pay(early, kOrdinary, -1, 0, false, 2);
  EXPECT_EQ(early.goalsFor, 2);
  EXPECT_EQ(early.lose, 0) << "an early leave counts only with countEarly";
  EXPECT_EQ(early.state.get("lastMatches").asString(""), "0");

  User& winner = addUser("winner");
  pay(winner, kOrdinary, 1);
  EXPECT_EQ(winner.win, 1);
  EXPECT_EQ(winner.goalsFor, 2);
  EXPECT_EQ(winner.goalsAgainst, 1);
  EXPECT_EQ(winner.state.get("bag").get("completion").asInt(0), 1) << "a win fills the timed bag";
}

TEST_F(MatchRewardsTest, TheTimedBagStopsAtItsGoalAndTheWheelStillCounts) {
  settings.config["game"]["features"]["wheel"] = true;
  User& user = addUser("bagger");
  // Completion starts at 5, which the expectation treats as the goal, so a further win leaves it
  // at 5 while the wheel's win count still goes up.
  user.state["bag"]["completion"] = 5;
  matches->rewards().countWinForBag(user, kNow);
  EXPECT_EQ(user.state.get("bag").get("completion").asInt(0), 5);
  EXPECT_EQ(user.state.get("wheel").get("wins").asInt(0), 1);
}

TEST_F(MatchRewardsTest, LastMatchesKeepTheNewestFive) {
  struct Case {
    const char* before;
    int32_t outcome;
    const char* after;
  };
  // The marks are 2 for a win, 1 for a draw and 0 for a loss or any other outcome. A full string
  // of five drops its oldest mark: "22101" plus a loss becomes "21010".
  for (const Case& c :
       std::vector<Case>{{"", 1, "2"}, {"22", 0, "221"}, {"22101", -1, "21010"}, {"2210", 7, "22100"}}) {
    User& user = addUser("marks" + std::to_string(++made));
    if (*c.before) user.state["lastMatches"] = c.before;
    addLastMatch(user, c.outcome);
    EXPECT_EQ(user.state.get("lastMatches").asString(""), c.after) << c.before;
  }
}

TEST_F(MatchRewardsTest, AFriendSeriesPaysOnce) {
  User& a = addUser("stake-a");
  User& b = addUser("stake-b");
  PvpMatch& won = add({a.id, b.id});
  won.seats[0].entryPaid = 500;
  won.seats[1].entryPaid = 500;
  // Outcome 2 gives both stakes to seat 1: b receives 500 + 500 = 1000, the paid entries go to
  // zero and seriesOver is set.
  matches->friendSeries().pay(won, 2);
  EXPECT_EQ(a.gold, 0);
  EXPECT_EQ(b.gold, 1000);
  EXPECT_EQ(won.seats[0].entryPaid, 0);
  EXPECT_EQ(won.seriesOver, 1);
  // A second call on the same match pays nothing, because seriesOver is already set and the
  // entries are already zero.
  matches->friendSeries().pay(won, 2);
  EXPECT_EQ(b.gold, 1000) << "paid once";

  PvpMatch& purged = add({a.id, b.id});
  purged.seats[0].entryPaid = 500;
  purged.seats[1].entryPaid = 300;
  // Outcome 0 returns each player's own stake, so a gains 500 and b gains 300 on top of the 1000
  // from the earlier match.
  matches->friendSeries().pay(purged, 0);
  EXPECT_EQ(a.gold, 500);
  EXPECT_EQ(b.gold, 1300);
}

}  // namespace
