// The weekly team league against a clock the test chooses: team matches
// left, the weekly records and their reset, finished matches counted in
// both records, the entry of a team-league search, the league order, and
// the weekly close with its gold shares, rank rewards and stored top five,
// also when a match ends before the tick in Monday's first second and when
// the server was down across two Mondays.
#include "tests/teams/league_world.h"

#include "accounts/database.h"
#include "teams/league.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using teamtest::kNextWeekSec;
using teamtest::kNowSec;
using teamtest::kSaturdaySec;
using teamtest::kWednesdaySec;
using teamtest::kWeekStartSec;
using teamtest::LeagueWorld;

namespace {

constexpr int64_t kTeamLeague = 19;

teams::TeamMatchResult result(int32_t outcome, int64_t leagueId = kTeamLeague, int64_t gold = 300, int64_t points = 3) {
  return {.leagueId = leagueId, .outcome = outcome, .scored = 2, .conceded = 1, .gold = gold, .points = points};
}

TEST(TeamLeague, MatchesLeft) {
  struct Case {
    const char* settings;  // game section members
    int64_t bought;
    int64_t played;
    int64_t left;
  };
  const Case cases[] = {
      {"", 1, 23, 2},  // 20 + 5 - 23
      {"", 1, 30, 0},  // never below 0
      {"", 0, 0, 20},
      {"", 0, 20, 0},
      {"", 1, 0, 25},
      {R"("teamBeginMatchCount":3)", 0, 1, 2},
      {R"("teamBeginMatchCount":"x")", 0, 0, 20},  // unreadable: the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " bought " + std::to_string(c.bought) + " played " +
                 std::to_string(c.played));
    LeagueWorld w;
    w.build();
    if (*c.settings != '\0') {
      const Json extra = parsed(std::string("{") + c.settings + "}");
      for (const auto& [key, value] : extra.members) w.settings.config["game"][key] = value;
    }
    w.setWeek("cap", R"({"week":)" + w.w() + R"(,"bought":)" + std::to_string(c.bought) + R"(,"played":)" +
                         std::to_string(c.played) + "}");
    EXPECT_EQ(teams::matchesLeft(w.settings, w.user("cap"), kNowSec), c.left);
  }
  // Without the pack setting a pack holds 5.
  LeagueWorld w;
  w.build();
  w.settings.config["server"]["teamMatch"].erase("increaseMatchCount");
  w.setWeek("cap", R"({"week":)" + w.w() + R"(,"bought":1})");
  EXPECT_EQ(teams::matchesLeft(w.settings, w.user("cap"), kNowSec), 25);
}

TEST(TeamLeague, ANewWeekKeepsOnlyTheLastCall) {
  LeagueWorld w;
  w.build();
  w.setWeek("cap", R"({"week":)" + w.w() + R"(,"lastCall":1699990000,"played":5,"bought":1,"win":2})");
  // Within the week the record stays.
  EXPECT_EQ(teams::userWeek(w.user("cap"), kNextWeekSec - 1).get("played").asInt(0), 5);
  EXPECT_EQ(teams::userWeek(w.user("cap"), kNextWeekSec).dump(), R"({"week":)" + w.w(1) + R"(,"lastCall":1699990000})");
  // A record that is no object starts from nothing.
  w.setWeek("mem", "[1,2]");
  EXPECT_EQ(teams::userWeek(w.user("mem"), kNowSec).dump(), R"({"week":)" + w.w() + R"(,"lastCall":0})");
}

TEST(TeamLeague, AFinishedMatchCountsInBothRecords) {
  struct Case {
    const char* name;
    int32_t outcome;
    int64_t leagueId;
    const char* userWeek;  // after "week" and "lastCall"; "-" for no record
    const char* league;    // after "week"; "-" for no record
  };
  const Case cases[] = {
      {"win", 1, kTeamLeague, R"("played":1,"win":1,"points":3,"gold":300)", R"("points":3,"win":1,"gold":300)"},
      {"loss", -1, kTeamLeague, R"("played":1,"lose":1)", R"("lose":1)"},
      {"draw", 0, kTeamLeague, R"("played":1)", ""},
      {"win elsewhere", 1, 3, "-", "-"},
      {"no league", 1, -1, "-", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LeagueWorld w;
    w.build();
    w.database.clearMetaFlags();
    w.teams().recordMatch(w.user("mem"), result(c.outcome, c.leagueId), kNowSec);
    EXPECT_TRUE(w.database.metaPending());
    const Json& week = w.user("mem").state.get("teamMatch");
    const Json& league = w.team(w.lions).get("league");
    const std::string prefix = R"({"week":)" + w.w();
    EXPECT_EQ(week.dump(), *c.userWeek == '-' ? "null" : prefix + R"(,"lastCall":0,)" + c.userWeek + "}");
    EXPECT_EQ(league.dump(), *c.league == '-' ? "null" : prefix + (*c.league ? "," : "") + c.league + "}");
    // Every league advances the bag (matches played).
    EXPECT_EQ(w.team(w.lions).get("bags").get("step").asInt(0), 1);
  }
}

TEST(TeamLeague, TheTeamLeagueIsTheRoomOfTheSettings) {
  LeagueWorld w;
  w.build();
  w.settings.config["server"]["teamMatchRoom"]["leagueId"] = 42;
  w.teams().recordMatch(w.user("cap"), result(1, kTeamLeague), kNowSec);
  EXPECT_FALSE(w.team(w.lions).has("league"));
  w.teams().recordMatch(w.user("cap"), result(1, 42), kNowSec);
  EXPECT_EQ(teams::weekPoints(w.team(w.lions), w.week, "win"), 1);
  // Without the room the team league is 19.
  w.settings.config["server"].erase("teamMatchRoom");
  w.teams().recordMatch(w.user("cap"), result(-1, kTeamLeague), kNowSec);
  EXPECT_EQ(teams::weekPoints(w.team(w.lions), w.week, "lose"), 1);
  // A player in no team changes nothing.
  w.teams().recordMatch(w.user("solo"), result(1, kTeamLeague), kNowSec);
  EXPECT_FALSE(w.user("solo").state.has("teamMatch"));
}

TEST(TeamLeague, TheEntryOfATeamLeagueSearch) {
  struct Case {
    const char* name;
    const char* who;
    bool war;
    int64_t played;
    int64_t price;
    int64_t nowSec;
    bool weekendOnly;
    bool paid;
    int64_t diamondsAfter;  // of 10
  };
  const Case cases[] = {
      {"free on Saturday", "mem", true, 0, 0, kSaturdaySec, true, true, 10},
      {"paid", "mem", true, 19, 4, kSaturdaySec, true, true, 6},
      {"all diamonds", "mem", true, 0, 10, kSaturdaySec, true, true, 0},
      {"too few diamonds", "mem", true, 0, 11, kSaturdaySec, true, false, 10},
      {"not chosen", "mem", false, 0, 4, kSaturdaySec, true, false, 10},
      {"none left", "mem", true, 20, 4, kSaturdaySec, true, false, 10},
      {"a Wednesday", "mem", true, 0, 4, kWednesdaySec, true, false, 10},
      {"a Wednesday, any day open", "mem", true, 0, 4, kWednesdaySec, false, true, 6},
      {"in no team", "solo", true, 0, 4, kSaturdaySec, true, false, 10},
      {"a price below 0 is free", "mem", true, 0, -5, kSaturdaySec, true, true, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LeagueWorld w;
    w.build();
    w.settings.config["game"]["diamondToPlayMatch"] = c.price;
    w.settings.config["server"]["teamMatch"]["weekendOnly"] = c.weekendOnly;
    w.team(w.lions)["members"].items[3]["war"] = c.war;  // mem
    User& user = w.user(c.who);
    user.diamond = 10;
    w.setWeek(c.who, R"({"week":)" + w.w() + R"(,"played":)" + std::to_string(c.played) + "}");
    EXPECT_EQ(w.teams().payTeamMatch(user, c.nowSec), c.paid);
    EXPECT_EQ(user.diamond, c.diamondsAfter);
    // The search is counted only when its match ends.
    EXPECT_EQ(user.state.get("teamMatch").get("played").asInt(0), c.played);
  }
}

TEST(TeamLeague, TheLeagueOrder) {
  LeagueWorld w;
  w.build();
  w.team(w.lions)["league"] = parsed(R"({"week":)" + w.w() + R"(,"points":0,"win":0,"lose":1})");
  const int64_t a = w.teamOf("a", 10);
  const int64_t b = w.teamOf("b", 50);
  const int64_t c = w.teamOf("c", 10);
  const int64_t d = w.teamOf("d", 5);
  w.teamOf("e", 7);  // has not played
  const int64_t f = w.teamOf("f", 100);
  const int64_t g = w.teamOf("g", 0);
  w.setLeague(a, w.week, 9, 3, 0);
  w.setLeague(b, w.week, 9, 3, 2);  // equal points and wins: more fans first
  w.setLeague(c, w.week, 9, 3, 0);  // equal in all: the older team first
  w.setLeague(d, w.week, 0, 0, 2);
  w.setLeague(f, w.week - 1, 6, 2, 0);  // played last week only
  w.setLeague(g, w.week, 9, 4, 0);      // more wins first
  // This week every team, those that did not win by their fans; Lions and
  // Owls have none.
  EXPECT_EQ(w.names(teams::weekRanking(w.database, w.week, kNowSec)), "g b a c f e d Lions Owls");
  // A past week only those that won or lost in it.
  EXPECT_EQ(w.names(teams::weekRanking(w.database, w.week - 1, kNowSec)), "f");
  EXPECT_EQ(w.names(teams::weekRanking(w.database, w.week, kNextWeekSec)), "g b a c d Lions");
  // A row shows this week's counters, whatever week was ranked.
  EXPECT_EQ(teams::leagueRow(w.database, w.team(g), 1, kNowSec).dump(),
            R"({"teamId":)" + std::to_string(g) +
                R"(,"name":"g","rank":1,"flagIndex":7,"point":9,"win":4,"lose":0,"supporter":0})");
  EXPECT_EQ(teams::leagueRow(w.database, w.team(f), 5, kNowSec).dump(),
            R"({"teamId":)" + std::to_string(f) +
                R"(,"name":"f","rank":5,"flagIndex":7,"point":0,"win":0,"lose":0,"supporter":100})");
}

TEST(TeamLeagueWeek, TheFirstRunOnlyStoresTheWeek) {
  LeagueWorld w;
  w.build();
  w.setLeague(w.lions, w.week, 3, 1, 0, 400);
  w.database.clearMetaFlags();
  teams::weeklyTick(w.database, w.settings, kNowSec);
  EXPECT_EQ(w.meta("teamWeek"), w.w());
  EXPECT_EQ(w.meta("teamSeasonBase"), w.w());
  EXPECT_FALSE(w.database.meta.has("teamTop5Old"));
  EXPECT_TRUE(w.database.metaPending());
  EXPECT_EQ(w.chest("cap"), "null");
  // The rest of the week it does nothing.
  w.database.clearMetaFlags();
  teams::weeklyTick(w.database, w.settings, kNextWeekSec - 1);
  EXPECT_FALSE(w.database.metaPending());
  // A base of its own stays.
  w.database.meta["teamSeasonBase"] = 100;
  teams::weeklyTick(w.database, w.settings, kNextWeekSec);
  EXPECT_EQ(w.meta("teamSeasonBase"), "100");
  EXPECT_EQ(w.meta("teamWeek"), w.w(1));
}

// Lions (four members) won 1001 gold, Owls (its captain and 39 members
// whose accounts are gone) 30; Idle did not play.
struct ClosingWorld : LeagueWorld {
  void build() {
    LeagueWorld::build();
    database.meta["teamWeek"] = week;
    database.meta["teamSeasonBase"] = week - 2;
    setLeague(lions, week, 9, 3, 1, 1001);
    for (int i = 0; i < 39; ++i) {
      Json ghost(Json::Object);
      ghost["id"] = 900000 + i;
      ghost["role"] = "member";
      team(owls)["members"].push(std::move(ghost));
    }
    setLeague(owls, week, 3, 1, 0, 30);
    teamOf("idle");
  }
  // Built, with a close of the week before stored as a stop left it: the
  // close's meta value and its payout parts (null for none).
  void buildWithStoredClose(const char* close, const char* parts) {
    build();
    database.meta["teamWeek"] = week + 1;
    database.meta["teamWeekClose"] = parsed(close);
    if (parts != nullptr) database.meta["teamWeekPayouts"] = parsed(parts);
  }
};

TEST(TeamLeagueWeek, TheCloseSharesTheGoldAndPaysTheRanks) {
  ClosingWorld w;
  w.build();
  const std::string log = capturedLog([&] {
    w.server->tick(kNextWeekSec * 1000);
    // The tick begins the close and works out its first slice, cut short
    // after a few milliseconds; the loop's timer does the rest. A busy
    // machine may leave some of the start for it: asking for the closed
    // week's rows works the start out, as it does for a player, and what is
    // left to pay is paid here as that timer would (the accounts' stamps
    // keep anyone from being paid twice).
    w.lists("cap", R"({"listtype":"top5old"})", kNextWeekSec);
    teams::CloseCursor rest;
    for (int slice = 0; slice < 100 && w.database.meta.has("teamWeekClose"); ++slice)
      teams::payWeekClose(w.database, rest, SIZE_MAX);
  });
  EXPECT_FALSE(w.database.meta.has("teamWeekClose"));
  for (const char* name : {"cap", "ast", "ast2", "mem"})
    EXPECT_EQ(w.chest(name), R"([{"reward":"gold","value":250},{"reward":"diamond","value":50}])") << name;
  EXPECT_EQ(w.chest("owl"), R"([{"reward":"gold","value":0},{"reward":"diamond","value":20}])");
  EXPECT_EQ(w.chest("idle"), "null");
  const std::string closed = w.w();
  EXPECT_NE(log.find("[INFO] team matches week " + closed + ": team Lions ranked 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] team matches week " + closed + ": team Owls ranked 2\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("team idle"), std::string::npos) << log;
  EXPECT_EQ(w.meta("teamTop5Old"),
            R"([{"teamId":1,"name":"Lions","rank":1,"flagIndex":7,"point":9,"win":3,"lose":1,"supporter":0},)"
            R"({"teamId":2,"name":"Owls","rank":2,"flagIndex":7,"point":3,"win":1,"lose":0,"supporter":0}])");
  EXPECT_EQ(w.meta("teamWeek"), w.w(1));
  EXPECT_EQ(w.meta("teamSeasonBase"), w.w(-2));
  // The records themselves stay until they are next used.
  EXPECT_EQ(teams::weekPoints(w.team(w.lions), w.week, "gold"), 1001);
  // Once a week: the next tick pays nothing more.
  w.server->tick(kNextWeekSec * 1000 + 5000);
  EXPECT_EQ(w.chest("owl"), R"([{"reward":"gold","value":0},{"reward":"diamond","value":20}])");
}

TEST(TeamLeagueWeek, ACloseCutShortPaysTheRestOnce) {
  ClosingWorld w;
  w.build();
  // Worked out in one step, then paid in slices: two accounts, then a
  // restart (the cursor is gone; the stamps in the accounts are not).
  ASSERT_TRUE(teams::startWeekClose(w.database, w.settings, kNextWeekSec));
  EXPECT_EQ(w.meta("teamWeek"), w.w(1));
  EXPECT_EQ(w.chest("cap"), "null");
  teams::CloseCursor cursor;
  EXPECT_FALSE(teams::payWeekClose(w.database, cursor, 2));
  int paid = 0;
  for (const char* name : {"cap", "ast", "ast2", "mem", "owl"}) paid += w.chest(name) != "null" ? 1 : 0;
  EXPECT_EQ(paid, 2);
  teams::CloseCursor afterRestart;
  std::string log;
  for (int slices = 0; slices < 10; ++slices) {
    bool done = false;
    log += capturedLog([&] { done = teams::payWeekClose(w.database, afterRestart, 1); });
    if (done) break;
  }
  for (const char* name : {"cap", "ast", "ast2", "mem"})
    EXPECT_EQ(w.chest(name), R"([{"reward":"gold","value":250},{"reward":"diamond","value":50}])") << name;
  EXPECT_EQ(w.chest("owl"), R"([{"reward":"gold","value":0},{"reward":"diamond","value":20}])");
  EXPECT_NE(log.find("[INFO] team matches week " + w.w() + ": every payout is made"), std::string::npos) << log;
  EXPECT_FALSE(w.database.meta.has("teamWeekClose"));
  // Changes of the records after the start change nothing of what it pays.
  w.setLeague(w.lions, w.week + 1, 50, 9, 0, 9000);
  teams::weeklyTick(w.database, w.settings, kNextWeekSec + 60);
  EXPECT_EQ(w.chest("owl"), R"([{"reward":"gold","value":0},{"reward":"diamond","value":20}])");
}

// A world of many teams for the close worked out in slices: Lions and Owls
// as in ClosingWorld, then `count` teams of a captain each with a record
// of the closing week (points, wins and gold varying, some idle).
struct ManyTeamsWorld : ClosingWorld {
  void build(int count) {
    ClosingWorld::build();
    for (int i = 0; i < count; ++i) {
      const std::string name = "t" + std::to_string(i);
      const int64_t id = teamOf(name, i % 13);
      if (i % 5 != 4) setLeague(id, week, i % 17, i % 4 + 1, i % 3, 100 + i);
    }
  }
  // Every chest, by account name, in account order.
  std::string chests() {
    std::string out;
    database.forEachAccount([&](const AccountSummary& account) {
      const User* found = database.findUser(account.id());
      out += std::string(account.username()) + "=" + found->state.get("teamChest").dump() + "\n";
    });
    return out;
  }
  void payAll() {
    teams::CloseCursor cursor;
    for (int slice = 0; slice < 100000 && database.meta.has("teamWeekClose"); ++slice)
      teams::payWeekClose(database, cursor, 64);
  }
};

// The lines of a log without their times (two runs may fall in two seconds).
std::string untimed(const std::string& log) {
  std::string out;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const size_t level = log.find(" [", at);
    const size_t start = level != std::string::npos && level < end ? level + 1 : at;
    out += log.substr(start, end - start) + "\n";
    at = end + 1;
  }
  return out;
}

TEST(TeamLeagueWeek, ACloseWorkedOutInSlicesStoresWhatTheWholeCloseStores) {
  ManyTeamsWorld whole;
  whole.build(1400);
  const std::string wholeLog = capturedLog([&] { teams::startWeekClose(whole.database, whole.settings, kNextWeekSec); });
  ManyTeamsWorld sliced;
  sliced.build(1400);
  teams::CloseStart start;
  int slices = 0;
  const std::string slicedLog = capturedLog([&] {
    ASSERT_TRUE(start.begin(sliced.database, kNextWeekSec));
    // A budget of nothing: every slice stops at its first look at the clock.
    while (!start.slice(sliced.database, sliced.settings, 0)) {
      ++slices;
      // Nothing is stored before the last slice.
      ASSERT_EQ(sliced.meta("teamWeek"), sliced.w());
      ASSERT_FALSE(sliced.database.meta.has("teamWeekClose"));
      ASSERT_EQ(sliced.meta("teamTop5Old"), "null");
    }
  });
  EXPECT_GT(slices, 10);
  EXPECT_FALSE(start.running());
  for (const char* key : {"teamWeek", "teamSeasonBase", "teamTop5Old", "teamWeekClose", "teamWeekPayouts"})
    EXPECT_EQ(sliced.meta(key), whole.meta(key)) << key;
  // More members were paid than one stored part holds.
  EXPECT_GE(sliced.database.meta.get("teamWeekClose").get("parts").asInt(0), 2);
  EXPECT_NE(untimed(wholeLog).find("[INFO] team matches week " + whole.w() + ": team"), std::string::npos) << wholeLog;
  EXPECT_EQ(untimed(slicedLog), untimed(wholeLog));
  whole.payAll();
  sliced.payAll();
  EXPECT_EQ(sliced.chests(), whole.chests());
  EXPECT_NE(sliced.chest("t1"), "null");
}

TEST(TeamLeagueWeek, AStartStoppedInItsMiddleIsWorkedOutAfreshOnce) {
  ManyTeamsWorld expected;
  expected.build(200);
  teams::weeklyTick(expected.database, expected.settings, kNextWeekSec);
  ManyTeamsWorld w;
  w.build(200);
  {
    // Stopped after a few slices: nothing of it was stored.
    teams::CloseStart stopped;
    ASSERT_TRUE(stopped.begin(w.database, kNextWeekSec));
    for (int i = 0; i < 5; ++i) ASSERT_FALSE(stopped.slice(w.database, w.settings, 0));
  }
  EXPECT_EQ(w.meta("teamWeek"), w.w());
  EXPECT_FALSE(w.database.meta.has("teamWeekClose"));
  // The next start works it out whole; then a second one finds the week
  // closed.
  teams::weeklyTick(w.database, w.settings, kNextWeekSec + 1);
  teams::weeklyTick(w.database, w.settings, kNextWeekSec + 2);
  EXPECT_EQ(w.chests(), expected.chests());
  EXPECT_EQ(w.meta("teamWeek"), w.w(1));
}

TEST(TeamLeagueWeek, ACloseWorkedOutWholeMeanwhileEndsTheSlicedStartWithoutStoringIt) {
  ManyTeamsWorld expected;
  expected.build(200);
  teams::weeklyTick(expected.database, expected.settings, kNextWeekSec);
  ManyTeamsWorld w;
  w.build(200);
  teams::CloseStart start;
  ASSERT_TRUE(start.begin(w.database, kNextWeekSec));
  ASSERT_FALSE(start.slice(w.database, w.settings, 0));
  // A match end replaces a record of the closed week: the close is worked
  // out whole first.
  w.setLeague(w.lions, w.week + 1, 0, 0, 0);
  teams::weekLeague(w.database, w.settings, w.team(w.owls), kNextWeekSec);
  ASSERT_TRUE(w.database.meta.has("teamWeekClose"));
  const std::string stored = w.meta("teamWeekClose");
  EXPECT_TRUE(start.slice(w.database, w.settings, INT64_MAX));
  EXPECT_FALSE(start.running());
  EXPECT_EQ(w.meta("teamWeekClose"), stored);
  w.payAll();
  // Lions' record was replaced after the start's walk took it, before the
  // whole close read it: the whole close's figures are the ones paid.
  ManyTeamsWorld lionsGone;
  lionsGone.build(200);
  lionsGone.setLeague(lionsGone.lions, lionsGone.week + 1, 0, 0, 0);
  teams::weeklyTick(lionsGone.database, lionsGone.settings, kNextWeekSec);
  EXPECT_EQ(w.chests(), lionsGone.chests());
}

TEST(TeamLeagueWeek, AMemberWhoLeavesWhileTheTeamsAreWalkedIsPaidAsTheCloseFoundHim) {
  ManyTeamsWorld w;
  w.build(3000);
  // The last team, walked last: its member leaves once the close began.
  const int64_t late =
      teamtest::seedTeam(w.database, "late", {{w.id("lateCap"), "captain"}, {w.id("lateMem"), "member"}});
  w.setLeague(late, w.week, 1, 1, 0, 600);
  w.server->tick(kNextWeekSec * 1000);
  // The tick's first slice is a few milliseconds: 3,000 teams take longer.
  ASSERT_EQ(w.meta("teamWeek"), w.w()) << "the start was whole in the tick's slice";
  w.act("lateMem", "remove", "lateMem", late, "EN", kNextWeekSec * 1000);
  ASSERT_EQ(w.summary(late).find("lateMem"), std::string::npos) << w.summary(late);
  // The closed week's rows are shown: the start is worked out first.
  w.lists("cap", R"({"listtype":"top5old"})", kNextWeekSec);
  ASSERT_EQ(w.meta("teamWeek"), w.w(1));
  w.payAll();
  EXPECT_EQ(w.chest("lateMem"), R"([{"reward":"gold","value":300}])");
  EXPECT_EQ(w.chest("lateCap"), R"([{"reward":"gold","value":300}])");
}

TEST(TeamLeagueWeek, StoredPayoutsThatCannotBeReadAreDropped) {
  // The first payout is readable; what comes after it is not. The earlier
  // form holds the whole text in the close, the later one in parts.
  struct Case {
    const char* close;
    const char* parts;  // "teamWeekPayouts", or null for none
  };
  const Case cases[] = {
      {R"({"week":5,"kinds":["gold"],"payouts":"1:0:7;2:9:1;"})", nullptr},
      {R"({"week":5,"kinds":["gold"],"parts":2})", R"({"0":"1:0:7;","1":"2:9:1;"})"},
      {R"({"week":5,"kinds":["gold"],"parts":2})", R"({"0":"1:0:7;2:0:x;"})"},
      {R"({"week":5,"kinds":["gold"],"parts":3})", R"({"0":"1:0:7;","1":"2:0:1;","2":7})"},
      {R"({"week":5,"kinds":["gold"],"parts":2})", R"({"0":"1:0:7;"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.close) + " " + (c.parts != nullptr ? c.parts : "-"));
    ClosingWorld w;
    w.buildWithStoredClose(c.close, c.parts);
    teams::CloseCursor cursor;
    std::string log = capturedLog([&] { EXPECT_TRUE(teams::payWeekClose(w.database, cursor, 10)); });
    EXPECT_NE(log.find("[WARN] team matches week 5: the stored payouts cannot be read"), std::string::npos) << log;
    EXPECT_FALSE(w.database.meta.has("teamWeekClose"));
    EXPECT_FALSE(w.database.meta.has("teamWeekPayouts"));
    EXPECT_EQ(w.chest(w.database.findUser(1)->username), R"([{"reward":"gold","value":7}])");
  }
}

TEST(TeamLeagueWeek, StoredPayoutsOfEitherFormArePaidOnceAcrossSlices) {
  // Accounts 1, 2 and 3 paid, in the earlier form (one text) and in parts,
  // an empty part among them; a slice pays at most one account.
  struct Case {
    const char* close;
    const char* parts;
  };
  const Case cases[] = {
      {R"({"week":5,"kinds":["gold","diamond"],"payouts":"1:0:7,1:2;2:0:3;3:1:1;"})", nullptr},
      {R"({"week":5,"kinds":["gold","diamond"],"parts":3})", R"({"0":"1:0:7,1:2;2:0:3;","1":"","2":"3:1:1;"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.close);
    ClosingWorld w;
    w.buildWithStoredClose(c.close, c.parts);
    teams::CloseCursor cursor;
    int slices = 1;
    std::string log = capturedLog([&] {
      while (!teams::payWeekClose(w.database, cursor, 1)) ++slices;
    });
    EXPECT_EQ(slices, 3);  // the last payout made ends the close
    EXPECT_NE(log.find("[INFO] team matches week 5: every payout is made"), std::string::npos) << log;
    EXPECT_FALSE(w.database.meta.has("teamWeekClose"));
    EXPECT_FALSE(w.database.meta.has("teamWeekPayouts"));
    auto chestOf = [&](int64_t id) { return w.chest(w.database.findUser(id)->username); };
    EXPECT_EQ(chestOf(1), R"([{"reward":"gold","value":7},{"reward":"diamond","value":2}])");
    EXPECT_EQ(chestOf(2), R"([{"reward":"gold","value":3}])");
    EXPECT_EQ(chestOf(3), R"([{"reward":"diamond","value":1}])");
  }
}

TEST(TeamLeagueWeek, PartsLeftByAStartStoppedBeforeItsStoreAreWrittenOver) {
  ManyTeamsWorld expected;
  expected.build(200);
  teams::weeklyTick(expected.database, expected.settings, kNextWeekSec);
  ManyTeamsWorld w;
  w.build(200);
  // Parts of an earlier start, more than this one makes.
  w.database.meta["teamWeekPayouts"] = parsed(R"({"0":"1:0:999;","1":"2:0:999;","7":"3:0:999;"})");
  teams::CloseStart start;
  ASSERT_TRUE(start.begin(w.database, kNextWeekSec));
  while (!start.slice(w.database, w.settings, INT64_MAX)) {
  }
  const int64_t parts = w.database.meta.get("teamWeekClose").get("parts").asInt(0);
  ASSERT_GE(parts, 1);
  EXPECT_EQ(static_cast<int64_t>(w.database.meta.get("teamWeekPayouts").members.size()), parts);
  ManyTeamsWorld fresh;
  fresh.build(200);
  teams::startWeekClose(fresh.database, fresh.settings, kNextWeekSec);
  EXPECT_EQ(w.meta("teamWeekPayouts"), fresh.meta("teamWeekPayouts"));
  w.payAll();
  EXPECT_EQ(w.chests(), expected.chests());
}

TEST(TeamLeagueWeek, TheRankTiers) {
  LeagueWorld w;
  w.build();
  w.database.meta["teamWeek"] = w.week;
  for (int i = 1; i <= 11; ++i) {
    const std::string name = "t" + std::to_string(i);
    w.setLeague(w.teamOf(name, 100 - i), w.week, 0, 0, 1);  // all lost, ranked by fans
  }
  teams::weeklyTick(w.database, w.settings, kNextWeekSec);
  const char* const expected[] = {
      R"([{"reward":"diamond","value":50}])",
      R"([{"reward":"diamond","value":20}])",
      R"([{"reward":"diamond","value":20}])",
      R"([{"reward":"gold","value":5000}])",
      R"([{"reward":"gold","value":5000}])",
      R"([{"reward":"gold","value":5000}])",
      R"([{"reward":"gold","value":5000}])",
      R"([{"reward":"gold","value":5000}])",
      R"([{"reward":"gold","value":5000}])",
      R"([{"reward":"gold","value":5000}])",
      "null",
  };
  for (int i = 1; i <= 11; ++i) EXPECT_EQ(w.chest("t" + std::to_string(i)), expected[i - 1]) << i;
  EXPECT_EQ(w.database.meta.get("teamTop5Old").size(), 5u);
  EXPECT_EQ(w.database.meta.get("teamTop5Old").items[4].get("name").asString(""), "t5");

  // Tiers without a type pay gold; without tiers nothing is paid.
  LeagueWorld v;
  v.build();
  v.database.meta["teamWeek"] = v.week;
  v.settings.config["server"]["teamMatch"]["rewards"] = parsed(R"([{"rankLimit":1,"rewardValue":7}])");
  v.setLeague(v.lions, v.week, 3, 1, 0);
  v.setLeague(v.owls, v.week, 0, 0, 1);
  teams::weeklyTick(v.database, v.settings, kNextWeekSec);
  EXPECT_EQ(v.chest("mem"), R"([{"reward":"gold","value":7}])");
  EXPECT_EQ(v.chest("owl"), "null");
  v.settings.config["server"]["teamMatch"].erase("rewards");
  v.setLeague(v.lions, v.week + 1, 3, 1, 0);
  teams::weeklyTick(v.database, v.settings, kNextWeekSec + 7 * 86400);
  EXPECT_EQ(v.chest("mem"), R"([{"reward":"gold","value":7}])");
  EXPECT_EQ(v.meta("teamTop5Old"),
            R"([{"teamId":1,"name":"Lions","rank":1,"flagIndex":7,"point":3,"win":1,"lose":0,"supporter":0}])");
}

TEST(TeamLeagueWeek, AMatchInMondaysFirstSecondComesAfterTheClose) {
  LeagueWorld w;
  w.build();
  w.database.meta["teamWeek"] = w.week;
  w.setLeague(w.lions, w.week, 6, 2, 0, 400);
  // The match ends before the tick of the new week has run.
  w.teams().recordMatch(w.user("cap"), result(1, kTeamLeague, 300, 3), kNextWeekSec);
  // The close was worked out from the old record before the match replaced
  // it; its payments wait for the job's slices.
  EXPECT_EQ(w.team(w.lions).get("league").dump(), R"({"week":)" + w.w(1) + R"(,"points":3,"win":1,"gold":300})");
  EXPECT_EQ(w.meta("teamWeek"), w.w(1));
  EXPECT_TRUE(w.database.meta.has("teamWeekClose"));
  teams::weeklyTick(w.database, w.settings, kNextWeekSec);
  EXPECT_EQ(w.chest("cap"), R"([{"reward":"gold","value":100},{"reward":"diamond","value":50}])");
  EXPECT_FALSE(w.database.meta.has("teamWeekClose"));
  teams::weeklyTick(w.database, w.settings, kNextWeekSec + 1);
  EXPECT_EQ(w.chest("cap"), R"([{"reward":"gold","value":100},{"reward":"diamond","value":50}])");
}

TEST(TeamLeagueWeek, AServerDownForTwoWeeksClosesTheStoredWeekOnce) {
  LeagueWorld w;
  w.build();
  w.database.meta["teamWeek"] = w.week;
  w.database.meta["teamSeasonBase"] = w.week;
  w.setLeague(w.lions, w.week, 6, 2, 0, 400);
  const int64_t later = kNextWeekSec + 7 * 86400 + 100;
  teams::weeklyTick(w.database, w.settings, later);
  EXPECT_EQ(w.chest("mem"), R"([{"reward":"gold","value":100},{"reward":"diamond","value":50}])");
  EXPECT_EQ(w.meta("teamWeek"), w.w(2));
  teams::weeklyTick(w.database, w.settings, later + 1);
  EXPECT_EQ(w.chest("mem"), R"([{"reward":"gold","value":100},{"reward":"diamond","value":50}])");
  EXPECT_EQ(w.meta("teamSeasonBase"), w.w());
}

}  // namespace
