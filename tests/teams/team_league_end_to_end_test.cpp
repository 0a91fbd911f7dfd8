// The team league, pages and lists against the running program, spoken by
// test clients over loopback: a week left open while the server was down
// is closed at the start and pays the chests, a player finds a team by name
// and joins it, the captain chooses him for team matches, he calls the team
// (a line on the captain's chat connection) and buys the week's pack, and
// the page, the season and the lists answer; users.db holds it after the
// stop.
#include "tests/settings/test_util.h"
#include "tests/teams/team_program.h"
#include "tests/teams/team_seeds.h"

#include "foundation/clock.h"
#include "teams/store.h"

#include <gtest/gtest.h>

#include <string>

using namespace testclient;

namespace {

constexpr const char* kOk = R"({"status":"ok","result":{}})";

// Accounts with clear passwords. Team 5, Falcons (captain 1, member 2),
// won 600 gold in week 2800, the last week the server closed before it
// went down; 3 and 4 are in no team, 3 with 20 diamonds.
const char* const kUsersJson = R"({
  "nextId": 10,
  "meta": {
    "nextTeamId": 6,
    "teamWeek": 2800,
    "teamSeasonBase": 2790,
    "teams": {"5": {"id": 5, "name": "Falcons", "description": "Fast", "icon": 4, "type": "public",
                    "minSupporter": 0, "createdAt": 1700000000,
                    "members": [{"id": 1, "role": "captain", "since": 1700000000},
                                {"id": 2, "role": "member", "since": 1700000000}],
                    "awaiting": [], "invites": [], "bans": {}, "chat": [],
                    "league": {"week": 2800, "points": 6, "win": 2, "lose": 1, "gold": 600}}}
  },
  "users": [
    {"id": 1, "username": "captain", "password": "captain-pass", "draw": 1, "supporters": 30},
    {"id": 2, "username": "winger", "password": "winger-pass", "draw": 1, "supporters": 5},
    {"id": 3, "username": "rookie", "password": "rookie-pass", "draw": 1, "diamond": 20},
    {"id": 4, "username": "other", "password": "other-pass", "draw": 1}
  ]
})";

Json request(const std::string& text) { return parsed(text); }

Json membership(const std::string& action, int64_t target, bool war = false) {
  Json r(Json::Object);
  r["action"] = action;
  r["userid2"] = target;
  r["clanid"] = 5;
  r["war"] = war;
  return r;
}

class TeamLeagueProgram : public teamtest::TeamProgram {};

TEST_F(TeamLeagueProgram, TheLeagueThePagesAndTheLists) {
  start(kUsersJson);
  // The week left open is closed by the first tick: 300 gold each and the
  // first rank's 50 diamonds.
  ASSERT_TRUE(server.waitForLog("team matches week 2800: team Falcons ranked 1", kWaitMs)) << server.log();
  const int64_t week = teams::week(nowSeconds());

  StreamClient captain = player("captain");
  const Json own = parsed(send(captain, 8003, request("{}"))).get("result");
  EXPECT_EQ(own.get("warschest").dump(), R"({"rewards":[{"collected":false,"reward":"gold","value":300},)"
                                         R"({"collected":false,"reward":"diamond","value":50}]})");
  EXPECT_EQ(own.get("users").dump(), "[1,2]");
  EXPECT_EQ(own.get("clan").get("total_supporter").asInt(0), 35);
  StreamClient captainChat = chat(1, 5);

  // A player finds the team by name and joins it; the captain chooses him.
  StreamClient rookie = player("rookie");
  const Json found = parsed(send(rookie, 8004, request(R"({"term":" falc "})"))).get("result").get("list");
  ASSERT_EQ(found.size(), 1u) << found.dump();
  EXPECT_EQ(found.items[0].get("clanid").asInt(0), 5);
  EXPECT_EQ(found.items[0].get("description").asString(""), "Fast");
  EXPECT_EQ(send(rookie, 8001, membership("apply", 3)), kOk);
  const std::string joined = rawReply(captainChat, 1003);
  EXPECT_NE(joined.find(R"("userName":"rookie")"), std::string::npos) << joined;
  EXPECT_EQ(send(captain, 8001, membership("war", 3, true)), kOk);

  // The season shows him chosen, with the week's matches.
  const Json season = parsed(send(rookie, 8008, request("{}"))).get("result");
  EXPECT_EQ(season.get("season").get("number").asInt(0), week - 2790 + 1);
  EXPECT_EQ(season.get("season").get("name").asString(""), "Season " + std::to_string(week - 2790 + 1));
  EXPECT_EQ(season.get("user").dump(), R"({"timeLeftToCallTeam":0,"matchLeftCount":20,"war":true,"moreMatch":0})");
  EXPECT_EQ(season.get("team").get("myRankDetail").get("point").asInt(-1), 0);

  // He calls the team: one line on the captain's chat; then buys the pack.
  EXPECT_EQ(send(rookie, 8007, request(R"({"action":"calltoteam","text":"Let's play!"})")),
            R"({"status":"ok","result":{"lefttime":3600}})");
  const auto call = captainChat.waitFor(1003, kWaitMs);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->json.get("chatDetail").dump(), R"({"value":"Let's play!","type":1})");
  EXPECT_EQ(call->json.get("messageDetail").get("playerInfo").get("userName").asString(""), "rookie");
  const std::string again = send(rookie, 8007, request(R"({"action":"calltoteam","text":"again"})"));
  EXPECT_GT(parsed(again).get("result").get("lefttime").asInt(0), 3500) << again;
  EXPECT_EQ(send(rookie, 8007, request(R"({"action":"morematch"})")),
            R"({"status":"ok","result":{"matchLeftCount":25}})");
  EXPECT_EQ(send(rookie, 8007, request(R"({"action":"morematch"})")),
            R"({"status":"error","error":"You bought them this week."})");

  // The lists: last week's five best as stored, this week's table, the
  // members' week.
  const Json old = parsed(send(rookie, 8009, request(R"({"listtype":"top5old"})"))).get("result");
  EXPECT_EQ(old.get("list").dump(),
            R"([{"teamId":5,"name":"Falcons","rank":1,"flagIndex":4,"point":6,"win":2,"lose":1,"supporter":35}])");
  const Json table = parsed(send(rookie, 8009, request(R"({"listtype":"all","clanid":5})"))).get("result");
  EXPECT_EQ(table.get("pager").dump(), R"({"count":1,"page":1,"pages":1,"perpage":10})");
  EXPECT_EQ(table.get("list").items[0].get("supporter").asInt(0), 35);
  const Json report = parsed(send(rookie, 8009, request(R"({"listtype":"matchesreport"})"))).get("result");
  EXPECT_EQ(report.get("list").size(), 3u);
  EXPECT_EQ(report.get("list").items[2].get("userId").asString(""), "3");

  // Another player sees the team from outside.
  StreamClient other = player("other");
  EXPECT_EQ(parsed(send(other, 8003, request(R"({"clanid":5})"))).get("result").get("user").dump(),
            R"({"status":"none","role":"member"})");
  EXPECT_EQ(send(other, 8003, request("{}")), R"({"status":"ok","result":{"invite_count":0}})");
  EXPECT_EQ(send(other, 8008, request("{}")), R"({"status":"error","error":"no team"})");
  EXPECT_EQ(parsed(send(other, 8004, request("{}"))).get("result").get("pager").dump(),
            R"({"page":1,"pages":1,"count":1,"perpage":20})");

  // After the stop users.db holds the closed week, the chests and the pack.
  ASSERT_EQ(server.stop(SIGTERM), 0) << server.log();
  const std::string db = server.dataDir() + "/users.db";
  EXPECT_EQ(teamtest::storedMeta(db, "teamWeek"), std::to_string(week));
  EXPECT_EQ(teamtest::storedMeta(db, "teamSeasonBase"), "2790");
  EXPECT_EQ(teamtest::storedMeta(db, "teamTop5Old"), old.get("list").dump());
  Json winger;
  ASSERT_TRUE(Json::parse(teamtest::storedUser(db, 2), winger));
  EXPECT_EQ(winger.get("state").get("teamChest").dump(),
            R"([{"reward":"gold","value":300},{"reward":"diamond","value":50}])");
  Json stored;
  ASSERT_TRUE(Json::parse(teamtest::storedUser(db, 3), stored));
  EXPECT_EQ(stored.get("diamond").asInt(-1), 10);
  EXPECT_EQ(stored.get("state").get("teamMatch").get("bought").asInt(0), 1);
  EXPECT_EQ(stored.get("state").get("teamMatch").get("week").asInt(0), week);
}

}  // namespace
