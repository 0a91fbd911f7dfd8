// Team membership against the running program, spoken by several test
// clients over loopback: a team founded for diamonds, players applying and
// approved or joining a public team, roles changing, a removed member banned
// from applying again, the system lines pushed to the members' chat
// connections, a deleted captain's team handed over, a chest paid out, and
// all of it in users.db after the stop.
#include "tests/settings/test_util.h"
#include "tests/teams/team_program.h"
#include "tests/teams/team_seeds.h"

#include <gtest/gtest.h>

#include <string>

using namespace testclient;

namespace {

constexpr const char* kOk = R"({"status":"ok","result":{}})";

// Accounts with clear passwords, as an older account file holds them. The
// public team 5 belongs to "oldcap" (6), an account nobody has used for
// years and that never played, which the clean-up at the start deletes;
// "heir" (7) is its assistant, "stays" (8) a member. "founder" (1) has
// diamonds for a team and a chest of rewards; 2, 3 and 4 are in no team.
const char* const kUsersJson = R"({
  "nextId": 10,
  "meta": {
    "nextTeamId": 6,
    "teams": {"5": {"id": 5, "name": "Old Guard", "description": "", "icon": 3, "type": "public",
                    "minSupporter": 0, "createdAt": 1000000000,
                    "members": [{"id": 6, "role": "captain", "since": 1000000000},
                                {"id": 8, "role": "member", "since": 1000000000},
                                {"id": 7, "role": "assistant", "since": 1000000000}],
                    "awaiting": [], "invites": [], "bans": {}, "chat": []}}
  },
  "users": [
    {"id": 1, "username": "founder", "password": "founder-pass", "draw": 1, "diamond": 100, "gold": 10,
     "state": {"teamChest": [{"reward": "diamond", "value": 30}, {"reward": "gold", "value": 100}]}},
    {"id": 2, "username": "second", "password": "second-pass", "draw": 1},
    {"id": 3, "username": "third", "password": "third-pass", "draw": 1},
    {"id": 4, "username": "fourth", "password": "fourth-pass", "draw": 1},
    {"id": 6, "username": "oldcap", "password": "oldcap-pass",
     "createdAt": 1000000000, "lastLoginAt": 1000000000, "lastSeenAt": 1000000000},
    {"id": 7, "username": "heir", "password": "heir-pass", "draw": 1},
    {"id": 8, "username": "stays", "password": "stays-pass", "draw": 1}
  ]
})";

Json request(const std::string& action, int64_t target, int64_t team) {
  Json r(Json::Object);
  r["action"] = action;
  r["userid2"] = target;
  r["clanid"] = team;
  return r;
}

class TeamMembershipProgram : public teamtest::TeamProgram {
 protected:
  void start() { TeamProgram::start(kUsersJson, "team.kick-ban-hours=2\n"); }
  // The next push on a chat connection as "kind:name" of its system line.
  static std::string line(StreamClient& client) {
    const auto push = client.waitFor(1003, kWaitMs);
    if (!push) return "<no push>";
    const Json& info = push->json.get("infoDetail");
    return std::to_string(info.get("type").asInt(0)) + ":" + info.get("userName").asString("");
  }
};

TEST_F(TeamMembershipProgram, TeamsAreFoundedJoinedRunAndHandedOver) {
  start();
  // The clean-up at the start deleted the old captain: his assistant leads.
  ASSERT_TRUE(server.waitForLog("account 6 (oldcap) deleted", kWaitMs)) << server.log();
  StreamClient heirGame = player("heir");
  StreamClient heirChat = chat(7, 5);
  const Json history = parsed(heirChat.ask(1001, Json(Json::Object)));
  ASSERT_EQ(history.get("result").size(), 2u) << history.dump();  // newest first
  EXPECT_EQ(history.get("result").items[1].get("message").get("infoDetail").get("userName").asString(""), "oldcap");
  EXPECT_EQ(history.get("result").items[1].get("message").get("infoDetail").get("type").asInt(0), 2);
  EXPECT_EQ(history.get("result").items[0].get("message").get("infoDetail").get("userName").asString(""), "heir");
  EXPECT_EQ(history.get("result").items[0].get("message").get("infoDetail").get("type").asInt(0), 6);

  // A private team founded for 50 diamonds, its chat opened by the founder.
  StreamClient founder = player("founder");
  EXPECT_EQ(founder.ask(8002, parsed(R"({"name":"  Tigers ","description":"Roar","icon":9,"type":"private"})")), kOk);
  EXPECT_TRUE(server.waitForLog(": created team 6 Tigers", kWaitMs)) << server.log();
  StreamClient founderChat = chat(1, 6);

  // An application approved; the join line reaches the open chat.
  StreamClient second = player("second");
  EXPECT_EQ(second.ask(8001, request("apply", 2, 6)), kOk);
  EXPECT_EQ(founder.ask(8001, request("approved", 2, 6)), kOk);
  EXPECT_EQ(line(founderChat), "1:second");
  StreamClient secondChat = chat(2, 6);

  // Roles change: every open chat of the team hears it.
  EXPECT_EQ(founder.ask(8001, request("upgrade", 2, 6)), kOk);
  EXPECT_EQ(line(founderChat), "4:second");
  EXPECT_EQ(line(secondChat), "4:second");

  // A public team is joined at once.
  StreamClient third = player("third");
  EXPECT_EQ(third.ask(8001, request("apply", 3, 5)), kOk);
  EXPECT_EQ(line(heirChat), "1:third");

  // An assistant approves, the captain removes, the removed player is
  // banned from applying again (in Turkish too: "banned" is one word).
  StreamClient fourth = player("fourth");
  EXPECT_EQ(fourth.ask(8001, request("apply", 4, 6)), kOk);
  EXPECT_EQ(second.ask(8001, request("approved", 4, 6)), kOk);
  EXPECT_EQ(line(secondChat), "1:fourth");
  EXPECT_EQ(founder.ask(8001, request("remove", 4, 6)), kOk);
  EXPECT_EQ(line(secondChat), "3:fourth");
  EXPECT_EQ(fourth.ask(8001, request("apply", 4, 6)), R"({"status":"error","error":"banned"})");
  // A plain member may not remove anyone.
  EXPECT_EQ(third.ask(8001, request("remove", 7, 5)),
            R"({"status":"error","error":"Only the captain and assistants can do this."})");

  // The chest is paid whole, then empty.
  EXPECT_EQ(founder.ask(8006, parsed(R"({"reqtype":"chestreward"})")), kOk);
  EXPECT_EQ(founder.ask(8006, parsed(R"({"reqtype":"chestreward"})")), R"({"status":"error","error":"No reward."})");

  // After the stop, users.db holds the teams and the diamonds paid.
  ASSERT_EQ(server.stop(SIGTERM), 0) << server.log();
  const std::string db = server.dataDir() + "/users.db";
  const Json teams = teamtest::storedTeams(db);
  EXPECT_EQ(teamtest::storedMeta(db, "nextTeamId"), "7");
  const Json& tigers = teams.get("6");
  EXPECT_EQ(tigers.get("name").asString(""), "Tigers");
  EXPECT_EQ(tigers.get("type").asString(""), "private");
  ASSERT_EQ(tigers.get("members").size(), 2u) << tigers.dump();
  EXPECT_EQ(tigers.get("members").items[0].get("id").asInt(0), 1);
  EXPECT_EQ(tigers.get("members").items[0].get("role").asString(""), "captain");
  EXPECT_EQ(tigers.get("members").items[1].get("role").asString(""), "assistant");
  EXPECT_TRUE(tigers.get("bans").has("4"));
  const Json& guard = teams.get("5");
  ASSERT_EQ(guard.get("members").size(), 3u) << guard.dump();
  EXPECT_EQ(guard.get("members").items[1].get("id").asInt(0), 7);
  EXPECT_EQ(guard.get("members").items[1].get("role").asString(""), "captain");
  EXPECT_EQ(guard.get("members").items[2].get("id").asInt(0), 3);
  Json founderRow;
  ASSERT_TRUE(Json::parse(teamtest::storedUser(db, 1), founderRow));
  EXPECT_EQ(founderRow.get("diamond").asInt(-1), 100 - 50 + 30);
  EXPECT_EQ(founderRow.get("gold").asInt(-1), 110);
  EXPECT_EQ(founderRow.get("state").get("teamChest").dump(), "[]");
  EXPECT_EQ(teamtest::storedUser(db, 6), "");
}

}  // namespace
