// Command 8008, the team season, against a clock the test chooses: the whole
// reply of a fresh store, the season's number and name, the time left at
// the week's end, the team's place in the live table and the player's own
// state.
#include "tests/teams/league_world.h"

#include <gtest/gtest.h>

#include <string>

using teamtest::kNextWeekSec;
using teamtest::kNowSec;
using teamtest::kSundaySec;
using teamtest::LeagueWorld;

namespace {

// A fresh store is in season 1, with timeLeft equal to the seconds left in the week (438400). Each
// reward tier carries its index, and topTeams lists both teams with all counts at 0.
TEST(TeamSeason, TheWholeReply) {
  LeagueWorld w;
  w.build();
  EXPECT_EQ(w.season("cap"),
            R"({"status":"ok","result":{)"
            R"("season":{"timeLeft":438400,"name":"Season 1","number":1,"rewards":[)"
            R"({"rankLimit":1,"rewardType":"diamond","rewardValue":50,"index":0},)"
            R"({"rankLimit":3,"rewardType":"diamond","rewardValue":20,"index":1},)"
            R"({"rankLimit":10,"rewardType":"gold","rewardValue":5000,"index":2}]},)"
            R"("team":{"totalGoldCount":0,"myRankDetail":)"
            R"({"teamId":1,"name":"Lions","rank":1,"flagIndex":7,"point":0,"win":0,"lose":0,"supporter":0}},)"
            R"("user":{"timeLeftToCallTeam":0,"matchLeftCount":20,"war":false,"moreMatch":0},)"
            R"("config":{"diamondToPlayMatch":0,"diamondToIncreaseMatchCount":10,"increaseMatchCount":5},)"
            R"("specialMatches":[],"topTeams":[)"
            R"({"teamId":1,"name":"Lions","rank":1,"flagIndex":7,"point":0,"win":0,"lose":0,"supporter":0},)"
            R"({"teamId":2,"name":"Owls","rank":2,"flagIndex":7,"point":0,"win":0,"lose":0,"supporter":0}]}})");
  // A player in no team gets "no team".
  EXPECT_EQ(w.season("solo"), R"({"status":"error","error":"no team"})");
  // The "no team" message stays the same with "TR".
  EXPECT_EQ(w.season("solo", kNowSec, "TR"), R"({"status":"error","error":"no team"})");
}

// The season number is this week minus the stored base plus one. With the base 3 weeks back, that
// gives 4. On the next Monday with the base at this week, it gives 2. A store without a base reads
// as season 1.
TEST(TeamSeason, NumberNameAndTimeLeft) {
  struct Case {
    const char* name;
    // The offset that leaves the store untouched is 1.
    int64_t baseOffset;  // teamSeasonBase - this week; 1 for none
    int64_t nowSec;
    const char* language;
    const char* seasonName;
    int64_t number;
    int64_t timeLeft;
  };
  const Case cases[] = {
      {"fresh store", 1, kNowSec, "EN", "Season 1", 1, 438400},
      {"fresh store, Turkish", 1, kNowSec, "TR", "Sezon 1", 1, 438400},
      {"fourth week", -3, kNowSec, "EN", "Season 4", 4, 438400},
      {"Sunday 23:00", 0, kSundaySec + 23 * 3600, "EN", "Season 1", 1, 3600},
      {"Monday 00:00", 0, kNextWeekSec, "TR", "Sezon 2", 2, 604800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LeagueWorld w;
    w.build();
    if (c.baseOffset != 1) {
      // The test stores the current week too, so both values are set together.
      w.database.meta["teamSeasonBase"] = w.week + c.baseOffset;
      w.database.meta["teamWeek"] = w.week;
    }
    const Json reply = parsed(w.season("mem", c.nowSec, c.language));
    const Json& season = reply.get("result").get("season");
    EXPECT_EQ(season.get("name").asString(""), c.seasonName);
    EXPECT_EQ(season.get("number").asInt(0), c.number);
    EXPECT_EQ(season.get("timeLeft").asInt(0), c.timeLeft);
  }
  // Without tiers there are no rewards.
  LeagueWorld w;
  w.build();
  // Removing the "teamMatch" settings leaves the season with no reward tiers.
  w.settings.config["server"].erase("teamMatch");
  EXPECT_EQ(parsed(w.season("mem")).get("result").get("season").get("rewards").dump(), "[]");
}

TEST(TeamSeason, TheTeamInTheLiveTable) {
  LeagueWorld w;
  w.build();
  // The new team has 40 fans and no league record, which puts it third, behind both recorded
  // teams.
  const int64_t third = w.teamOf("third", 40);
  w.setLeague(w.owls, w.week, 6, 2, 0, 600);
  // Per the reply, the Lions record gives point 3, win 1, lose 3 and gold 300. Owls with 6 points
  // ranks above it.
  w.setLeague(w.lions, w.week, 3, 1, 3, 300);
  const Json result = parsed(w.season("ast")).get("result");
  EXPECT_EQ(result.get("team").dump(),
            R"({"totalGoldCount":300,"myRankDetail":)"
            R"({"teamId":1,"name":"Lions","rank":2,"flagIndex":7,"point":3,"win":1,"lose":3,"supporter":0}})");
  const Json& top = result.get("topTeams");
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top.items[0].get("teamId").asInt(0), w.owls);
  EXPECT_EQ(top.items[2].get("teamId").asInt(0), third);
  EXPECT_EQ(top.items[2].get("rank").asInt(0), 3);
  EXPECT_EQ(top.items[2].get("supporter").asInt(0), 40);
  // Five at most.
  for (const char* name : {"d", "e", "f"}) w.teamOf(name);
  EXPECT_EQ(parsed(w.season("ast")).get("result").get("topTeams").size(), 5u);
  // Last week's gold is not this week's.
  EXPECT_EQ(parsed(w.season("ast", kNextWeekSec)).get("result").get("team").get("totalGoldCount").asInt(-1), 0);
}

// Covers the call cooldown, the war flag and bought matches.
TEST(TeamSeason, ThePlayersOwnState) {
  struct Case {
    const char* name;
    std::string week;  // the stored record after "week"
    bool war;
    const char* user;
  };
  const Case cases[] = {
      {"called 600 s ago", R"("lastCall":)" + std::to_string(kNowSec - 600), false,
       R"({"timeLeftToCallTeam":3000,"matchLeftCount":20,"war":false,"moreMatch":0})"},
      {"called an hour ago", R"("lastCall":)" + std::to_string(kNowSec - 3600), true,
       R"({"timeLeftToCallTeam":0,"matchLeftCount":20,"war":true,"moreMatch":0})"},
      {"bought the pack", R"("bought":1,"played":4)", false,
       R"({"timeLeftToCallTeam":0,"matchLeftCount":21,"war":false,"moreMatch":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LeagueWorld w;
    w.build();
    w.setWeek("mem", R"({"week":)" + w.w() + "," + c.week + "}");
    // Slot 3 is mem, and his member entry's war flag is what the reply shows.
    w.team(w.lions)["members"].items[3]["war"] = c.war;
    EXPECT_EQ(parsed(w.season("mem")).get("result").get("user").dump(), c.user);
  }
}

}  // namespace
