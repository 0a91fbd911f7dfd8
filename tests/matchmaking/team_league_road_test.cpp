// The team league against the real program: two chosen members of two
// teams search the team league, each paying its diamond price once (a
// refreshed search pays nothing more), and hear of one match (a stop before
// it is played gives the price back); one leaves
// the running match and the other wins it. users.db then holds the win and
// the loss in both players' weeks and both teams' league records with the
// values the match end passes on (the team league's id, its prize as the
// team's gold, its points), and the winner's team bag advanced by those
// points.
#include <gtest/gtest.h>

#include <string>

#include "foundation/clock.h"
#include "foundation/json.h"
#include "teams/store.h"
#include "tests/matchmaking/league_road.h"

namespace {

using leagueroad::kWaitMs;
using testclient::Player;

constexpr int64_t kTeamLeague = 19;
constexpr int64_t kPlayDiamonds = 4;
constexpr int64_t kTeamPrize = 700;  // gold into the winner's team record
constexpr int64_t kTeamPoints = 5;   // points of a win

// Team matches every day, a diamond price, a prize and points that differ
// from each other, bags open to two-member teams, a leave counted as late.
const std::string kProperties =
    "team-match.weekend-only=false\nteam-match.play-diamond=" + std::to_string(kPlayDiamonds) +
    "\nteam-match.prize=" + std::to_string(kTeamPrize) + "\nteam-match.points=" + std::to_string(kTeamPoints) +
    "\nteam-match.length=60\nteam.bag-min-members=2\nleave.early-seconds=0\n";

// The first team bag counts league points, so that the points the match
// end passes on show in it (at most 20 from one member).
std::string bagsConfig() {
  Json config = leagueroad::builtinConfig();
  Json bag;
  EXPECT_TRUE(Json::parse(R"({"mission": 25, "goal": 60, "userMax": 20, "reward": "gold", "value": 1000})", bag));
  config["server"]["teamBags"].items.at(0) = bag;
  return config.dump();
}

// Falcons (5): ann (1, chosen) and finn (3); Owls (6): bob (2, chosen) and
// olly (4). Ann and bob have 10 diamonds and 1000 gold.
const char* const kUsersJson = R"({"nextId": 10,
  "meta": {"nextTeamId": 7, "teams": {
    "5": {"id": 5, "name": "Falcons", "description": "", "icon": 4, "type": "public", "minSupporter": 0,
          "createdAt": 1700000000, "awaiting": [], "invites": [], "bans": {}, "chat": [],
          "members": [{"id": 1, "role": "captain", "since": 1700000000, "war": true},
                      {"id": 3, "role": "member", "since": 1700000000}]},
    "6": {"id": 6, "name": "Owls", "description": "", "icon": 2, "type": "public", "minSupporter": 0,
          "createdAt": 1700000000, "awaiting": [], "invites": [], "bans": {}, "chat": [],
          "members": [{"id": 2, "role": "captain", "since": 1700000000, "war": true},
                      {"id": 4, "role": "member", "since": 1700000000}]}}},
  "users": [
    {"id": 1, "username": "ann", "password": "ann-pass", "draw": 1, "gold": 1000, "diamond": 10},
    {"id": 2, "username": "bob", "password": "bob-pass", "draw": 1, "gold": 1000, "diamond": 10},
    {"id": 3, "username": "finn", "password": "finn-pass", "draw": 1},
    {"id": 4, "username": "olly", "password": "olly-pass", "draw": 1}]})";

class TeamLeagueRoad : public leagueroad::LeagueRoad {};

TEST_F(TeamLeagueRoad, APaidSearchTakesItsDiamondsOnceAndMakesTheMatch) {
  start(kProperties, kUsersJson);
  Player& ann = logIn("ann");
  Player& bob = logIn("bob");
  ASSERT_TRUE(ann.search(kTeamLeague));
  EXPECT_EQ(counter(ann, "diamond"), 10 - kPlayDiamonds) << "the search paid";
  ASSERT_TRUE(ann.search(kTeamLeague));
  EXPECT_EQ(counter(ann, "diamond"), 10 - kPlayDiamonds) << "a refreshed search pays nothing more";
  ASSERT_TRUE(bob.search(kTeamLeague));
  const std::string annTicket = ticketOf(ann);
  const std::string bobTicket = ticketOf(bob);
  ASSERT_FALSE(annTicket.empty() || bobTicket.empty());
  EXPECT_EQ(annTicket.substr(0, annTicket.find('-')), bobTicket.substr(0, bobTicket.find('-'))) << "one match";
  EXPECT_TRUE(server.waitForLog("in league 19", kWaitMs)) << server.log();
  EXPECT_EQ(counter(bob, "diamond"), 10 - kPlayDiamonds);
  stop();
  // The match never reached its result: the stop gave the diamonds back.
  EXPECT_EQ(stored(1).get("diamond").asInt(-1), 10);
  EXPECT_EQ(stored(2).get("diamond").asInt(-1), 10);
}

TEST_F(TeamLeagueRoad, AWinCountsInBothWeeksBothLeagueRecordsAndTheBag) {
  start(kProperties, kUsersJson, bagsConfig());
  Player& ann = logIn("ann");
  Player& bob = logIn("bob");
  const auto [annTicket, bobTicket] = bothFind(ann, bob, kTeamLeague);
  ASSERT_FALSE(annTicket.empty() || bobTicket.empty());
  startMatch(ann, annTicket, bob, bobTicket);
  const int annSeat = seatOf(ann);
  ASSERT_GE(annSeat, 0);
  EXPECT_EQ(leaveAndResult(bob, ann), annSeat + 1) << "ann wins";
  EXPECT_EQ(counter(ann, "gold"), 1000) << "the team league's prize goes to the team";
  stop();
  const int64_t week = teams::week(nowSeconds());

  // The players' weeks: the winner with the points and the gold, the loser
  // with the loss.
  const Json annWeek = stored(1).get("state").get("teamMatch");
  EXPECT_EQ(annWeek.get("week").asInt(0), week) << annWeek.dump();
  EXPECT_EQ(annWeek.get("played").asInt(0), 1) << annWeek.dump();
  EXPECT_EQ(annWeek.get("win").asInt(0), 1) << annWeek.dump();
  EXPECT_EQ(annWeek.get("points").asInt(0), kTeamPoints) << annWeek.dump();
  EXPECT_EQ(annWeek.get("gold").asInt(0), kTeamPrize) << annWeek.dump();
  EXPECT_FALSE(annWeek.has("lose")) << annWeek.dump();
  const Json bobWeek = stored(2).get("state").get("teamMatch");
  EXPECT_EQ(bobWeek.get("played").asInt(0), 1) << bobWeek.dump();
  EXPECT_EQ(bobWeek.get("lose").asInt(0), 1) << bobWeek.dump();
  EXPECT_FALSE(bobWeek.has("win") || bobWeek.has("points") || bobWeek.has("gold")) << bobWeek.dump();

  // The teams' league records and the winner's bag.
  const Json teams = storedTeams();
  const Json& falcons = teams.get("5").get("league");
  EXPECT_EQ(falcons.get("week").asInt(0), week) << falcons.dump();
  EXPECT_EQ(falcons.get("points").asInt(0), kTeamPoints) << falcons.dump();
  EXPECT_EQ(falcons.get("win").asInt(0), 1) << falcons.dump();
  EXPECT_EQ(falcons.get("gold").asInt(0), kTeamPrize) << falcons.dump();
  EXPECT_FALSE(falcons.has("lose")) << falcons.dump();
  const Json& owls = teams.get("6").get("league");
  EXPECT_EQ(owls.get("lose").asInt(0), 1) << owls.dump();
  EXPECT_FALSE(owls.has("points") || owls.has("win") || owls.has("gold")) << owls.dump();
  const Json& bag = teams.get("5").get("bags");
  EXPECT_EQ(bag.get("step").asInt(0), kTeamPoints) << bag.dump();
  EXPECT_EQ(bag.get("users").dump(), R"({"1":5})") << bag.dump();
  EXPECT_EQ(teams.get("6").get("bags").get("step").asInt(0), 0) << "a loss brings no points";
}

}  // namespace
