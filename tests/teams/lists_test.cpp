// Commands 8004 (team search) and 8009 (team lists) over worlds of many
// teams: the name search with its trimming and ASCII folding, the pages of
// all teams by fans, the suggestions with the invitations, the members'
// week report, last week's top five and the pages of the live table.
#include "tests/teams/league_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using teamtest::keys;
using teamtest::kNowSec;
using teamtest::kSaturdaySec;
using teamtest::kWednesdaySec;
using teamtest::LeagueWorld;

namespace {

// The names of the teams of a list, separated by blanks.
std::string listNames(const Json& list, const char* key = "name") {
  std::string out;
  for (const Json& entry : list.items) out += (out.empty() ? "" : " ") + entry.get(key).asString("");
  return out;
}

// Without Lions and Owls: teams t1 .. tn, ranked in that order by their
// captains' fans; "viewer" is in no team.
struct ManyTeams : LeagueWorld {
  void build(int count, const std::string& properties = "") {
    LeagueWorld::build(properties);
    teams::removeTeam(database, lions);
    teams::removeTeam(database, owls);
    for (int i = 1; i <= count; ++i) ids.push_back(teamOf("t" + std::to_string(i), 1000 - i));
    user("viewer");
  }
  // The names from rank first to rank last.
  static std::string span(int first, int last) {
    std::string out;
    for (int i = first; i <= last; ++i) out += (out.empty() ? "" : " ") + ("t" + std::to_string(i));
    return out;
  }
  std::vector<int64_t> ids;  // by rank, from 0
};

TEST(TeamSearch, ByName) {
  LeagueWorld w;
  w.build();
  w.teamOf("Abc", 1);
  w.teamOf("Crab", 2);
  w.teamOf("Team 42");
  w.teamOf("\xC5\x9Ei\xC5\x9F");  // Şiş
  struct Case {
    const char* request;
    const char* names;
  };
  const Case cases[] = {
      {R"({"term":"  ab \t"})", "Crab Abc"},
      {R"({"term":"AB"})", "Crab Abc"},
      {R"({"term":"   "})", ""},
      {R"({"term":{}})", ""},
      {R"({"term":42})", "Team 42"},
      {R"({"term":"\u015f"})", "Şiş"},  // only the small s with cedilla itself
      {R"({"term":"\u015e"})", "Şiş"},
      {R"({"term":"\u015fi\u015f"})", ""},  // the capital one is not folded
      {R"({"term":"ab","listtype":"suggestion","paged":2})", "Crab Abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Json reply = w.search("solo", c.request);
    EXPECT_EQ(keys(reply.get("result")), "list");
    EXPECT_EQ(listNames(reply.get("result").get("list")), c.names);
  }
  // Entries are team info objects with their fan rank and no matches left.
  EXPECT_EQ(w.search("solo", R"({"term":"abc"})").get("result").get("list").dump(),
            R"([{"clanid":3,"name":"Abc","description":"","icon":7,"total_supporter":1,"rank":2,"min_supporter":0,)"
            R"("member_approved":1,"member_max":50,"member_awaiting":0,"type":"public","chat_ip":"","chat_port":"",)"
            R"("warsRemainingTime":265600}])");
}

TEST(TeamSearch, TheFiftyBestRankedMatches) {
  ManyTeams w;
  w.build(60);
  for (int64_t id : w.ids) w.team(id)["name"] = "team " + w.team(id).get("name").asString("");
  const Json list = w.search("viewer", R"({"term":"Team"})").get("result").get("list");
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list.items[0].get("name").asString(""), "team t1");
  EXPECT_EQ(list.items[49].get("name").asString(""), "team t50");
  EXPECT_EQ(list.items[49].get("rank").asInt(0), 50);
}

TEST(TeamSearch, PagesOfAllTeams) {
  struct Case {
    std::string request;
    int64_t page;
    const char* names;
  };
  ManyTeams w;
  w.build(45);
  const std::string rank27 = std::to_string(w.ids[26]);
  const Case cases[] = {
      {"{}", 1, nullptr},
      {R"({"paged":3})", 3, "t41 t42 t43 t44 t45"},
      {R"({"paged":9})", 3, "t41 t42 t43 t44 t45"},
      {R"({"paged":0})", 1, nullptr},
      {R"({"paged":-2})", 1, nullptr},
      {R"({"paged":"x"})", 1, nullptr},
      {R"({"paged":"2"})", 2, nullptr},
      {R"({"clanid":)" + rank27 + "}", 2, nullptr},
      {R"({"paged":1,"clanid":)" + rank27 + "}", 1, nullptr},
      {R"({"clanid":999})", 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Json result = w.search("viewer", c.request).get("result");
    EXPECT_EQ(result.get("pager").dump(),
              R"({"page":)" + std::to_string(c.page) + R"(,"pages":3,"count":45,"perpage":20})");
    const int last = c.page == 3 ? 45 : static_cast<int>(c.page) * 20;
    EXPECT_EQ(listNames(result.get("list")), c.names ? c.names : ManyTeams::span((c.page - 1) * 20 + 1, last));
    EXPECT_EQ(result.get("list").items[0].get("rank").asInt(0), (c.page - 1) * 20 + 1);
  }
  // No teams at all.
  ManyTeams none;
  none.build(0);
  EXPECT_EQ(none.search("viewer", "{}").dump(),
            R"({"status":"ok","result":{"list":[],"pager":{"page":1,"pages":1,"count":0,"perpage":20}}})");
}

// Between two walks the orders answer from the teams of the last one: a
// team gone since is left out, a team founded since comes last, in the
// pages, the live table and a team's rank alike; the next walk places it.
TEST(TeamSearch, TeamsGoneAndFoundedSinceTheOrdersWereTaken) {
  ManyTeams w;
  w.build(5);
  const auto orders = [&w](int64_t nowSec) {
    return listNames(w.search("viewer", "{}", nowSec).get("result").get("list")) + " / " +
           listNames(w.lists("viewer", R"({"listtype":"all"})", nowSec).get("result").get("list"));
  };
  const auto rank = [&w](const std::string& captain, int64_t nowSec) {
    return w.page(captain, "{}", nowSec).get("result").get("clan").get("rank").asInt(0);
  };
  EXPECT_EQ(orders(kNowSec), "t1 t2 t3 t4 t5 / t1 t2 t3 t4 t5");
  // As many teams as before, so the same orders: the last team and one
  // before it go, two come in their stead.
  teams::removeTeam(w.database, w.ids[4]);
  teams::removeTeam(w.database, w.ids[1]);
  w.teamOf("n1", 5000);
  w.teamOf("n2", 4000);
  EXPECT_EQ(orders(kNowSec), "t1 t3 t4 n1 n2 / t1 t3 t4 n1 n2");
  EXPECT_EQ(rank("n2", kNowSec), 5);
  // The first team goes and one comes: the rest move up.
  teams::removeTeam(w.database, w.ids[0]);
  w.teamOf("n3", 3000);
  EXPECT_EQ(orders(kNowSec), "t3 t4 n1 n2 n3 / t3 t4 n1 n2 n3");
  EXPECT_EQ(rank("n1", kNowSec), 3);
  // The next walk, a second later.
  EXPECT_EQ(orders(kNowSec + 1), "n1 n2 n3 t3 t4 / n1 n2 n3 t3 t4");
  EXPECT_EQ(rank("n1", kNowSec + 1), 1);
  EXPECT_EQ(rank("t4", kNowSec + 1), 5);
}

// A walk over passes that sees teams come and go on its way: its orders
// leave out a team gone, even one it had read, and take one founded since
// last; what it read of the teams still there is in force.
TEST(TeamSearch, AWalkThatSeesTeamsComeAndGo) {
  ManyTeams w;
  w.build(150);
  bool stop = false;
  w.server->loopHooks.push_back([&stop](Server&, int64_t) { stop = true; });
  const auto names = [&w] {
    std::string out;
    for (const int64_t id : w.teams().adminOrder())
      out += (out.empty() ? "" : " ") + teams::find(w.database, id)->get("name").asString("");
    return out;
  };
  EXPECT_EQ(names(), ManyTeams::span(1, 150));
  // A team gone: the next walk starts, and the admin list's first slice
  // takes 64 teams.
  teams::removeTeam(w.database, w.ids[0]);
  EXPECT_EQ(names(), ManyTeams::span(2, 150));
  // Meanwhile a team it read goes, one comes, and one it has not read yet
  // gets the most fans.
  teams::removeTeam(w.database, w.ids[9]);
  w.teamOf("new", 5000);
  w.user("t150").supporters = 6000;
  for (int pass = 0; pass < 100 && names().substr(0, 5) != "t150 "; ++pass) {
    stop = false;
    ASSERT_TRUE(w.server->run(stop));
  }
  EXPECT_EQ(names(), "t150 " + ManyTeams::span(2, 9) + " " + ManyTeams::span(11, 149) + " new");
}

TEST(TeamSearch, Suggestions) {
  ManyTeams w;
  w.build(15, "team.kick-ban-hours=24\n");
  User& viewer = w.user("viewer");
  viewer.supporters = 100;
  w.settings.config["game"]["clanMemberCountMax"] = 3;
  // t1 full, t2 private, t3 bans the viewer, t4 wants more fans than he has.
  for (const char* name : {"x1", "x2"})
    w.team(w.ids[0])["members"].push(parsed(R"({"id":)" + std::to_string(w.id(name)) + "}"));
  w.team(w.ids[1])["type"] = "private";
  w.team(w.ids[2])["bans"][std::to_string(viewer.id)] = kNowSec + 60;
  w.team(w.ids[3])["minSupporter"] = 101;
  w.team(w.ids[4])["minSupporter"] = 100;
  // Invitations: from t2 and from t15, the eleventh team that qualifies.
  for (int index : {1, 14}) {
    Json invite(Json::Object);
    invite["id"] = viewer.id;
    invite["by"] = "cap" + std::to_string(index);
    w.team(w.ids[static_cast<size_t>(index)])["invites"].push(std::move(invite));
  }
  const Json lists = w.search("viewer", R"({"listtype":"suggestion","paged":2,"clanid":1})").get("result").get("list");
  EXPECT_EQ(keys(lists), "invited suggestion");
  EXPECT_EQ(listNames(lists.get("suggestion")), "t5 t6 t7 t8 t9 t10 t11 t12 t13 t14");
  EXPECT_EQ(listNames(lists.get("invited")), "t2 t15");
  EXPECT_EQ(lists.get("invited").items[1].get("invitor_user").asString(""), "cap14");
  EXPECT_EQ(lists.get("invited").items[1].get("rank").asInt(0), 15);
  EXPECT_FALSE(lists.get("suggestion").items[0].has("invitor_user"));
  // A ban that ran out, or bans that do not count, no longer keep t3 out.
  w.settings.config["server"]["teamKickBanHours"] = 0;
  EXPECT_EQ(listNames(w.search("viewer", R"({"listtype":"suggestion"})").get("result").get("list").get("suggestion")),
            "t3 t5 t6 t7 t8 t9 t10 t11 t12 t13");
  // A member's own team is suggested like any other.
  EXPECT_EQ(listNames(w.search("t5", R"({"listtype":"suggestion"})").get("result").get("list").get("suggestion"))
                .substr(0, 9),
            "t3 t4 t5 ");
}

TEST(TeamLeagueLists, TheMembersWeek) {
  LeagueWorld w;
  w.build();
  w.setWeek("mem", R"({"week":)" + w.w() + R"(,"win":3,"lose":1,"points":9,"gold":900,"played":4})");
  w.setWeek("cap", R"({"week":)" + w.w(-1) + R"(,"win":5})");  // last week's
  w.team(w.lions)["members"].items[1]["id"] = 999999;          // ast's place: an account that is gone
  const Json list = w.lists("mem", R"({"listtype":"matchesreport"})").get("result").get("list");
  EXPECT_EQ(listNames(list, "userName"), "cap ast2 mem");
  EXPECT_EQ(list.items[0].dump(),
            R"({"style":{"headid":0,"yakaid":0,"kramponid":0,"sapkaid":0,"gozlukid":0,"kuyrukid":0,"kombinid":0},)"
            R"("userName":"cap","userId":")" +
                std::to_string(w.id("cap")) +
                R"(","winCount":0,"loseCount":0,"gainedPointCount":0,"gainedGoldCount":0})");
  EXPECT_EQ(list.items[2].get("winCount").asInt(0), 3);
  EXPECT_EQ(list.items[2].get("loseCount").asInt(0), 1);
  EXPECT_EQ(list.items[2].get("gainedPointCount").asInt(0), 9);
  EXPECT_EQ(list.items[2].get("gainedGoldCount").asInt(0), 900);
  EXPECT_EQ(w.lists("solo", R"({"listtype":"matchesreport"})").dump(), R"({"status":"ok","result":{"list":[]}})");
}

TEST(TeamLeagueLists, LastWeeksTopFive) {
  struct Case {
    const char* request;
    int64_t nowSec;
    bool weekendOnly;
    bool stored;  // last week's rows, else the live table
  };
  const Case cases[] = {
      {R"({"listtype":"top5old"})", kSaturdaySec, true, true},
      {R"({"listtype":"top5"})", kWednesdaySec, true, true},
      {R"({"listtype":"top5"})", kSaturdaySec, true, false},
      {R"({"listtype":"top5"})", kWednesdaySec, false, false},
      {R"({"listtype":"other","paged":3})", kWednesdaySec, true, false},
      {"{}", kWednesdaySec, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request + std::string(c.weekendOnly ? " weekend only" : "") + " at " + std::to_string(c.nowSec));
    ManyTeams w;
    w.build(7);
    w.settings.config["server"]["teamMatch"]["weekendOnly"] = c.weekendOnly;
    w.database.meta["teamWeek"] = w.week;
    // Seven stored rows are all sent, as stored.
    w.database.meta["teamTop5Old"] = parsed(R"([{"name":"a","x":1},{"name":"b"},{"name":"c"},{"name":"d"},)"
                                            R"({"name":"e"},{"name":"f"},{"name":"g"}])");
    const Json result = w.lists("viewer", c.request, c.nowSec).get("result");
    if (c.stored) {
      EXPECT_EQ(listNames(result.get("list")), "a b c d e f g");
      EXPECT_EQ(result.get("list").items[0].dump(), R"({"name":"a","x":1})");
      EXPECT_EQ(result.get("pager").dump(), R"({"count":7,"page":1,"pages":2,"perpage":5})");
    } else {
      EXPECT_EQ(listNames(result.get("list")), "t1 t2 t3 t4 t5");
      EXPECT_EQ(result.get("pager").dump(), R"({"count":7,"page":1,"pages":2,"perpage":5})");
    }
  }
  // Nothing stored yet, or something that is no list.
  ManyTeams w;
  w.build(2);
  EXPECT_EQ(w.lists("viewer", R"({"listtype":"top5old"})").dump(),
            R"({"status":"ok","result":{"list":[],"pager":{"count":0,"page":1,"pages":1,"perpage":5}}})");
  w.database.meta["teamTop5Old"] = 5;
  EXPECT_EQ(w.lists("viewer", R"({"listtype":"top5old"})").get("result").get("list").dump(), "[]");
}

TEST(TeamLeagueLists, PagesOfTheLiveTable) {
  struct Case {
    std::string request;
    int64_t page;
    int64_t perPage;
  };
  ManyTeams w;
  w.build(23);
  const std::string twelfth = std::to_string(w.ids[11]);
  const Case cases[] = {
      {R"({"listtype":"all"})", 1, 10},
      {R"({"listtype":"all","perpage":0})", 1, 1},
      {R"({"listtype":"all","perpage":-4,"paged":7})", 7, 1},
      {R"({"listtype":"all","perpage":500})", 1, 50},
      {R"({"listtype":"all","perpage":"x","paged":3})", 3, 10},
      {R"({"listtype":"all","paged":9})", 3, 10},
      {R"({"listtype":"all","perpage":5,"clanid":)" + twelfth + "}", 3, 5},
      {R"({"listtype":"all","perpage":5,"paged":1,"clanid":)" + twelfth + "}", 3, 5},
      {R"({"listtype":"all","perpage":5,"paged":2,"clanid":999})", 2, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Json result = w.lists("viewer", c.request).get("result");
    const int64_t pages = (23 + c.perPage - 1) / c.perPage;
    EXPECT_EQ(result.get("pager").dump(), R"({"count":23,"page":)" + std::to_string(c.page) + R"(,"pages":)" +
                                              std::to_string(pages) + R"(,"perpage":)" + std::to_string(c.perPage) +
                                              "}");
    const int64_t first = (c.page - 1) * c.perPage + 1;
    const int64_t last = std::min<int64_t>(c.page * c.perPage, 23);
    EXPECT_EQ(listNames(result.get("list")), ManyTeams::span(static_cast<int>(first), static_cast<int>(last)));
    EXPECT_EQ(result.get("list").items[0].get("rank").asInt(0), first);
  }
  // Rows are league rows of this week (the table is taken again a second
  // later: it is kept for up to teams::kTeamOrderMs).
  w.setLeague(w.ids[22], w.week, 3, 1, 0);
  const Json top = w.lists("viewer", R"({"listtype":"all","perpage":1})", kNowSec + 1).get("result").get("list");
  EXPECT_EQ(top.dump(), R"([{"teamId":)" + std::to_string(w.ids[22]) +
                            R"(,"name":"t23","rank":1,"flagIndex":7,"point":3,"win":1,"lose":0,"supporter":977}])");
  // Through the command.
  Session& session = w.session("viewer");
  w.call(session, 8009, R"({"listtype":"matchesreport"})");
  EXPECT_EQ(w.onlyReply(session, 8009), R"({"status":"ok","result":{"list":[]}})");
}

}  // namespace
