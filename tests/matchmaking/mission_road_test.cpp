// The daily missions fed by a match played against the real program: two
// team mates who are friends, each with today's missions of the friendly
// kinds (played to the end, a long match with a goal area, a mode, against
// a team mate), play a friend match of 45 s in the fire-ball mode with the
// goal area at 150 % to its time-up; the stored missions then show each
// advanced with the facts the match end passed, and a mission whose detail
// the match does not meet stays where it was. A league match won by a
// leave advances the winner's mission of supporters gained by the
// supporters the win brought.
//
// The friend match is slow (the shortest lasts 45 s); the league match,
// ended by the leave, is not.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "foundation/clock.h"
#include "foundation/json.h"
#include "tests/client/player.h"
#include "tests/client/server_process.h"
#include "tests/matchmaking/league_road.h"
#include "tests/teams/team_seeds.h"

namespace {

using testclient::Player;
using testclient::ServerProcess;

constexpr int kWaitMs = 5000;

// Today's missions: kind 9 (played to the end), kind 24 at the goal area
// 150 and at 50 (not met), kind 25 in "Fire Ball" and in "Bomb" (not met),
// kind 27 (against a team mate).
std::string missionsToday() {
  const std::string day = std::to_string(nowSeconds() / 86400);
  return R"({"missions": {"day": )" + day + R"(, "list": [
      {"id": 9, "param1": 3, "param2": "", "goal": 3, "progress": 0, "rewardCollected": false},
      {"id": 24, "param1": 45, "param2": "150", "goal": 1, "progress": 0, "rewardCollected": false},
      {"id": 24, "param1": 45, "param2": "50", "goal": 1, "progress": 0, "rewardCollected": false},
      {"id": 25, "param1": 5, "param2": "Fire Ball", "goal": 5, "progress": 0, "rewardCollected": false},
      {"id": 25, "param1": 5, "param2": "Bomb", "goal": 5, "progress": 0, "rewardCollected": false},
      {"id": 27, "param1": 2, "param2": "", "goal": 2, "progress": 0, "rewardCollected": false}]}})";
}

// Ann (1) and Bob (2), friends and both in team 5.
std::string usersJson() {
  const std::string missions = missionsToday();
  const auto stateOf = [&](int64_t friendId) {
    std::string state = missions;
    state.insert(1, R"("friends": [)" + std::to_string(friendId) + "], ");
    return state;
  };
  return R"({"nextId": 10,
  "meta": {"nextTeamId": 6,
    "teams": {"5": {"id": 5, "name": "Falcons", "description": "", "icon": 4, "type": "public",
                    "minSupporter": 0, "createdAt": 1700000000,
                    "members": [{"id": 1, "role": "captain", "since": 1700000000},
                                {"id": 2, "role": "member", "since": 1700000000}],
                    "awaiting": [], "invites": [], "bans": {}, "chat": []}}},
  "users": [
    {"id": 1, "username": "annie", "password": "annie-pass", "draw": 1, "gold": 1000, "state": )" +
         stateOf(2) + R"(},
    {"id": 2, "username": "bobby", "password": "bobby-pass", "draw": 1, "gold": 1000, "state": )" +
         stateOf(1) + R"(}]})";
}

TEST(MissionRoad, AFriendMatchPlayedToItsEndAdvancesTheFriendlyKindsWithItsFacts) {
  ServerProcess server;
  ASSERT_TRUE(server.writeFile("server.properties", "bot-match-delay-seconds=600\n"));
  ASSERT_TRUE(server.writeFile("data/users.json", usersJson()));
  ASSERT_TRUE(server.start()) << server.error();
  Player ann, bob;
  for (Player* p : {&ann, &bob}) {
    const std::string name = p == &ann ? "annie" : "bobby";
    ASSERT_TRUE(p->open(server.gamePort(), "install-" + name));
    p->name = name;
    p->password = name + "-pass";
    Json login(Json::Object);
    login["username"] = name;
    login["password"] = name + "-pass";
    const std::string reply = p->stream.ask(100, login);
    ASSERT_NE(reply.find("\"ok\""), std::string::npos) << name << ": " << reply << server.log();
    ASSERT_TRUE(p->openDatagrams(server.gamePort()));
  }

  Json ask(Json::Object);
  ask["fid"] = 2;
  ask["time"] = 45;
  ask["goalarea"] = 1.5;
  ask["leagueID"] = 7;  // fire ball
  ask["matches"] = 1;
  ASSERT_EQ(ann.stream.ask(5800, ask), R"({"status":"ok","result":{}})");
  ASSERT_TRUE(bob.stream.waitFor(5805, kWaitMs));
  Json accept(Json::Object);
  accept["userid"] = 1;
  ASSERT_EQ(bob.stream.ask(5808, accept), R"({"status":"ok","result":{}})");
  const auto madeA = ann.stream.waitFor(5804, kWaitMs);
  const auto madeB = bob.stream.waitFor(5804, kWaitMs);
  ASSERT_TRUE(madeA && madeB);
  EXPECT_EQ(ann.join(madeA->json.get("iid").asString("")), R"({"status":"ok","result":{}})");
  EXPECT_EQ(bob.join(madeB->json.get("iid").asString("")), R"({"status":"ok","result":{}})");
  EXPECT_TRUE(ann.ready());
  EXPECT_TRUE(bob.ready());
  const auto start = ann.stream.waitFor(5508, kWaitMs);
  ASSERT_TRUE(start && start->isJson);
  EXPECT_EQ(start->json.get("time").asString(""), "45") << start->json.dump();
  EXPECT_EQ(start->json.get("goalarea").asString(""), "1.5") << start->json.dump();

  const Json result = testclient::playToResults({&ann, &bob}, 120000).front().value_or(Json());
  EXPECT_EQ(result.get("type").asString(""), "TimeUp") << result.dump();
  ann.stream.close();
  bob.stream.close();
  ASSERT_EQ(server.stop(SIGTERM), 0) << server.log();

  for (const int64_t id : {1, 2}) {
    Json user;
    ASSERT_TRUE(Json::parse(teamtest::storedUser(server.dataDir() + "/users.db", id), user)) << id;
    const Json& list = user.get("state").get("missions").get("list");
    ASSERT_EQ(list.items.size(), 6u) << user.dump();
    std::string progress;
    for (const Json& mission : list.items) progress += std::to_string(mission.get("progress").asInt(-1)) + " ";
    // 9: one match of three; 24 at 150: done (45 s reached); 24 at 50: not
    // met; 25 in fire ball: one of five; 25 in bomb: not met; 27: one of two.
    EXPECT_EQ(progress, "1 1 0 1 0 1 ") << "user " << id << ": " << list.dump();
  }
}

// Ann (1, 100 supporters) and bob (2, 400), each with today's mission of
// supporters gained in matches (kind 8, 100 of them).
std::string supportersMissionUsers() {
  const std::string day = std::to_string(nowSeconds() / 86400);
  const std::string state = R"({"missions": {"day": )" + day + R"(, "list": [
      {"id": 8, "param1": 100, "param2": "", "goal": 100, "progress": 0, "rewardCollected": false}]}})";
  return R"({"nextId": 10, "users": [
    {"id": 1, "username": "ann", "password": "ann-pass", "draw": 1, "supporters": 100, "state": )" +
         state + R"(},
    {"id": 2, "username": "bob", "password": "bob-pass", "draw": 1, "supporters": 400, "state": )" +
         state + R"(}]})";
}

class LeagueMissionRoad : public leagueroad::LeagueRoad {
 protected:
  // The progress of the first of today's missions of a stored account, -1
  // when there is none.
  static int64_t firstProgress(const Json& user) {
    const Json& list = user.get("state").get("missions").get("list");
    return list.items.empty() ? -1 : list.items[0].get("progress").asInt(-1);
  }
};

// A league match that bob leaves: ann wins and gains a tenth of bob's
// supporters (40, more than the 20 of any win); the match facts the end
// reports advance her kind 8 mission by those 40, and bob's, who lost
// supporters, not at all.
TEST_F(LeagueMissionRoad, AWonLeagueMatchAdvancesTheSupportersKindByTheSupportersItBrought) {
  start("room.22.length=60\nleave.early-seconds=0\n", supportersMissionUsers());
  Player& ann = logIn("ann");
  Player& bob = logIn("bob");
  const auto [annTicket, bobTicket] = bothFind(ann, bob, 22);
  ASSERT_FALSE(annTicket.empty() || bobTicket.empty());
  startMatch(ann, annTicket, bob, bobTicket);
  const int annSeat = seatOf(ann);
  ASSERT_GE(annSeat, 0);
  EXPECT_EQ(leaveAndResult(bob, ann), annSeat + 1) << "ann wins";
  stop();
  const Json annStored = stored(1);
  EXPECT_EQ(annStored.get("supporters").asInt(0), 140);
  EXPECT_EQ(firstProgress(annStored), 40) << annStored.get("state").dump();
  const Json bobStored = stored(2);
  EXPECT_LT(bobStored.get("supporters").asInt(0), 400);
  EXPECT_EQ(firstProgress(bobStored), 0) << bobStored.get("state").dump();
}

}  // namespace
