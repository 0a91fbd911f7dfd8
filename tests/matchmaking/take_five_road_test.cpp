// Target 5 against the real program: the league search starts a run (the
// entry charged, a free start under the combined ticket, a refusal without
// the gold, an active run searched again without a charge), and the end of
// a real match settles the runs: the seat that leaves first loses, keeps
// its run's gold and is settled before the winner, who still gains that
// whole gold and moves one step on; against a robot, whose profile shows
// the player's own run, a leave loses the run at its step with its gold.
#include <gtest/gtest.h>

#include <string>

#include "foundation/json.h"
#include "tests/matchmaking/league_road.h"

namespace {

using leagueroad::kWaitMs;
using testclient::Player;

constexpr int64_t kStarRoom = 15;
constexpr int64_t kEntry = 10000;  // the built-in entry of the room

const std::string kProperties = "feature.target5=true\ntarget5.15.length=60\n";

// ann (1) has the gold; bob (2) has a run at step 2 with 25,000 gold but
// less gold than the entry; cem (3) holds the combined ticket and little
// gold; dan (4) has little gold.
const char* const kUsersJson = R"({"nextId": 10, "users": [
    {"id": 1, "username": "ann", "password": "ann-pass", "draw": 1, "gold": 50000},
    {"id": 2, "username": "bob", "password": "bob-pass", "draw": 1, "gold": 1000,
     "state": {"takeFive": {"leagueId": 15, "step": 2, "gold": 25000, "lost": false}}},
    {"id": 3, "username": "cem", "password": "cem-pass", "draw": 1, "gold": 100,
     "state": {"specials": {"combined_ticket": 4000000000}}},
    {"id": 4, "username": "dan", "password": "dan-pass", "draw": 1, "gold": 100}]})";

class TakeFiveRoad : public leagueroad::LeagueRoad {
 protected:
  // The player's active run (7202) as compact text.
  static std::string run(Player& player) { return player.stream.ask(7202, Json(Json::Object)); }
  static std::string runText(int64_t step, int64_t gold) {
    return R"({"status":"ok","result":{"leagueId":15,"tfStep":)" + std::to_string(step) + R"(,"tfGold":)" +
           std::to_string(gold) + "}}";
  }
  // A run as users.db holds it.
  static std::string storedRun(int64_t step, int64_t gold, bool lost) {
    return R"({"leagueId":15,"step":)" + std::to_string(step) + R"(,"gold":)" + std::to_string(gold) + R"(,"lost":)" +
           (lost ? "true" : "false") + "}";
  }
};

TEST_F(TakeFiveRoad, ASearchStartsARunChargedFreeOrNotAtAll) {
  start(kProperties, kUsersJson);
  Player& ann = logIn("ann");
  Player& cem = logIn("cem");
  Player& dan = logIn("dan");

  ASSERT_TRUE(dan.search(kStarRoom));
  EXPECT_TRUE(server.waitForLog("cannot start a Target 5 run in league 15", kWaitMs)) << server.log();
  EXPECT_EQ(counter(dan, "gold"), 100);
  EXPECT_EQ(run(dan), R"({"status":"error","error":"no run"})");

  ASSERT_TRUE(cem.search(kStarRoom));
  EXPECT_TRUE(server.waitForLog("user 3: Target 5 run in league 15 (entry 10000, free)", kWaitMs)) << server.log();
  EXPECT_EQ(counter(cem, "gold"), 100) << "the combined ticket pays the entry";
  EXPECT_EQ(run(cem), runText(1, kEntry)) << "a free run holds the entry all the same";
  ASSERT_TRUE(cem.stopSearch());
  EXPECT_EQ(counter(cem, "gold"), 100);  // the reply comes after the stop: nobody is paired with cem

  ASSERT_TRUE(ann.search(kStarRoom));
  EXPECT_TRUE(server.waitForLog("user 1: Target 5 run in league 15 (entry 10000)", kWaitMs)) << server.log();
  EXPECT_EQ(counter(ann, "gold"), 50000 - kEntry);
  EXPECT_EQ(run(ann), runText(1, kEntry));
  ASSERT_TRUE(ann.search(kStarRoom));
  EXPECT_EQ(counter(ann, "gold"), 50000 - kEntry) << "the active run is searched again without a charge";
  ASSERT_TRUE(ann.stopSearch());
  stop();
  EXPECT_EQ(stored(1).get("gold").asInt(-1), 50000 - kEntry);
  EXPECT_EQ(stored(1).get("state").get("takeFive").dump(), storedRun(1, kEntry, false));
  EXPECT_EQ(stored(3).get("gold").asInt(-1), 100);
  EXPECT_EQ(stored(3).get("state").get("takeFive").dump(), storedRun(1, kEntry, false));
  EXPECT_FALSE(stored(4).get("state").has("takeFive"));
}

TEST_F(TakeFiveRoad, TheMatchEndGivesTheLosersRunGoldToTheWinnerSettledAfterIt) {
  start(kProperties, kUsersJson);
  Player& ann = logIn("ann");
  Player& bob = logIn("bob");
  // Ann pays her entry; bob goes on with his run, though his gold is below
  // the entry.
  const auto [annTicket, bobTicket] = bothFind(ann, bob, kStarRoom);
  ASSERT_FALSE(annTicket.empty() || bobTicket.empty());
  EXPECT_EQ(counter(ann, "gold"), 50000 - kEntry);
  EXPECT_EQ(counter(bob, "gold"), 1000);
  startMatch(ann, annTicket, bob, bobTicket);

  // The first seat leaves: its run is settled first, then the winner's.
  const int annSeat = seatOf(ann);
  ASSERT_GE(annSeat, 0);
  Player& loser = annSeat == 0 ? ann : bob;
  Player& winner = annSeat == 0 ? bob : ann;
  EXPECT_EQ(leaveAndResult(loser, winner), 2) << "the second seat wins";
  const int64_t loserStep = annSeat == 0 ? 1 : 2;
  const int64_t loserGold = annSeat == 0 ? kEntry : 25000;
  const int64_t winnerStep = annSeat == 0 ? 3 : 2;
  EXPECT_EQ(run(winner), runText(winnerStep, kEntry + 25000)) << winner.name;
  EXPECT_EQ(run(loser), R"({"status":"error","error":"no run"})") << "a lost run is not active";
  EXPECT_EQ(counter(ann, "gold"), 50000 - kEntry) << "a run pays only at its fifth win";
  EXPECT_EQ(counter(bob, "gold"), 1000);
  stop();
  const int64_t winnerId = annSeat == 0 ? 2 : 1;
  const int64_t loserId = annSeat == 0 ? 1 : 2;
  EXPECT_EQ(stored(winnerId).get("state").get("takeFive").dump(), storedRun(winnerStep, kEntry + 25000, false));
  EXPECT_EQ(stored(loserId).get("state").get("takeFive").dump(), storedRun(loserStep, loserGold, true));
}

TEST_F(TakeFiveRoad, ARobotShowsThePlayersRunAndALeaveLosesTheRunToIt) {
  start(kProperties + "bot-match-delay-seconds=1\n", kUsersJson);
  Player& cem = logIn("cem");
  ASSERT_TRUE(cem.search(kStarRoom));
  const std::string ticket = ticketOf(cem);
  ASSERT_FALSE(ticket.empty());
  EXPECT_TRUE(server.waitForLog("against robot", kWaitMs)) << server.log();
  EXPECT_EQ(cem.join(ticket), leagueroad::kOk);
  ASSERT_TRUE(cem.stream.waitFor(5515, kWaitMs));
  ASSERT_TRUE(cem.ready());
  ASSERT_TRUE(cem.stream.waitFor(5504, kWaitMs));

  // The robot's profile shows cem's own run: what the match end takes as
  // the robot's gold.
  Json users;
  ASSERT_TRUE(Json::parse(cem.stream.ask(5505, Json(Json::Object)), users));
  std::string robotId;
  for (const Json& user : users.get("users").items)
    if (!user.get("me").asBool(true)) robotId = user.get("id").asString("");
  ASSERT_FALSE(robotId.empty()) << users.dump();
  Json ask(Json::Object);
  ask["id"] = std::stoll(robotId);
  Json robot;
  ASSERT_TRUE(Json::parse(cem.stream.ask(5603, ask), robot));
  EXPECT_EQ(robot.get("result").get("user").get("tfStep").asInt(-1), 1) << robot.dump();
  EXPECT_EQ(robot.get("result").get("user").get("tfGold").asInt(-1), kEntry) << robot.dump();

  ASSERT_TRUE(cem.stream.sendFrame(5622, testclient::kTypeBinary, {}));
  EXPECT_TRUE(server.waitForLog("Target 5 lost at step 1", kWaitMs)) << server.log();
  stop();
  EXPECT_EQ(stored(3).get("state").get("takeFive").dump(), storedRun(1, kEntry, true));
  EXPECT_EQ(stored(3).get("gold").asInt(-1), 100);
}

}  // namespace
