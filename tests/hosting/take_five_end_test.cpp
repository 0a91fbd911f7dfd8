// The end of a Target 5 match against a robot settles the player's run with
// the robot's run gold as its profile shows it: a win adds that gold and
// moves one step on, whichever seat the robot holds; a loss marks the run
// lost with its gold; a draw leaves it. (A win over a robot cannot be
// played at will against the real program: the robot outplays scripted
// inputs.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/database.h"
#include "tests/hosting/match_world.h"

namespace {

constexpr int64_t kTakeFiveLeague = 40;
constexpr int64_t kRobotId = 1900000007;

class TakeFiveEnd : public MatchWorld {
 protected:
  void SetUp() override {
    MatchWorld::SetUp();
    settings.config["server"]["takeFiveRooms"] = parsedJson(R"([{"leagueId": 40, "entryPrice": 500}])");
    // The robot shows a run gold other than the player's own.
    robots[kRobotId] = parsedJson(R"({"user": {"id": "1900000007", "username": "robo", "supporters": "0",
                                                "tfStep": 2, "tfGold": 7000}})");
  }
};

TEST_F(TakeFiveEnd, ARobotMatchSettlesTheRunWithTheRobotsGold) {
  struct Case {
    const char* name;
    int robotSeat;
    int32_t s1, s2;
    const char* run;  // the player's run after the end
  };
  const std::vector<Case> cases = {
      {"a win, the robot on the first seat", 0, 0, 2, R"({"leagueId":40,"step":3,"gold":8000,"lost":false})"},
      {"a win, the robot on the second seat", 1, 3, 1, R"({"leagueId":40,"step":3,"gold":8000,"lost":false})"},
      {"a loss", 0, 1, 0, R"({"leagueId":40,"step":2,"gold":1000,"lost":true})"},
      {"a draw", 1, 2, 2, R"({"leagueId":40,"step":2,"gold":1000,"lost":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Session*> sessions;
    PvpMatch& match = running(sessions);
    match.league = kTakeFiveLeague;
    match.robotSeat = c.robotSeat;
    match.seats[static_cast<size_t>(c.robotSeat)].userId = kRobotId;
    User& player = *database.findUser(match.seats[static_cast<size_t>(1 - c.robotSeat)].userId);
    player.state["takeFive"] = parsedJson(R"({"leagueId":40,"step":2,"gold":1000,"lost":false})");
    match.host->state.players[0].goals = c.s1;
    match.host->state.players[1].goals = c.s2;
    matches->finishMatch(match, "TimeUp", -1, steadyMicros());
    EXPECT_EQ(player.state.get("takeFive").dump(), c.run);
  }
}

}  // namespace
