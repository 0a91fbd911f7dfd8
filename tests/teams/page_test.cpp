// Command 8003, the team page, over the team world: the fan rank, the four
// shapes with the viewer's status and role, the member order, the player
// rows, the week's bags as the page shows them and the team chest.
#include "tests/teams/league_world.h"

#include "teams/team_info.h"

#include <gtest/gtest.h>

#include <string>

using teamtest::keys;
using teamtest::kNextWeekSec;
using teamtest::kNowSec;
using teamtest::kSundaySec;
using teamtest::LeagueWorld;

namespace {

// The user names of a list of player rows.
std::string rowNames(const Json& rows) {
  // Builds the names with a space in front of each one except the first, so three rows give "a b
  // c" and an empty list gives "". A row without "username" adds an empty string.
  std::string out;
  for (const Json& row : rows.items) out += (out.empty() ? "" : " ") + row.get("username").asString("");
  return out;
}

// With no fans at all, the two teams come out in the order they were built. After owl gives Owls
// 10 fans, "third" is made later with an equal count, so the age tie-break puts it behind Owls and
// ahead of the fanless Lions.
TEST(TeamPage, TheRankByFans) {
  LeagueWorld w;
  w.build();
  EXPECT_EQ(w.names(teams::rankedBySupporters(w.database)), "Lions Owls");  // no fans at all
  w.user("owl").supporters = 10;
  const int64_t third = w.teamOf("third", 10);
  const auto ranking = teams::rankedBySupporters(w.database);
  EXPECT_EQ(w.names(ranking), "Owls third Lions");  // equal fans: the older first
  // rankIn counts from 1: "third" is the second entry of the ranking, so the result is 2.
  EXPECT_EQ(teams::rankIn(ranking, &w.team(third)), 2);
  // The page's "rank" comes from the same ranking, so Lions, now last of three, shows 3.
  EXPECT_EQ(w.page("cap", R"({"clanid":1})").get("result").get("clan").get("rank").asInt(0), 3);
}

// Shows team 1 as each viewer in the league world sees it. Only the captain and the assistant get
// the "awaiting_users" key. Every viewer who is not an approved member gets "member" as the role,
// and the status tells approved, awaiting, invited and none apart.
TEST(TeamPage, ATeamByIdForEachViewer) {
  struct Case {
    const char* viewer;
    const char* keys;
    const char* user;
  };
  const Case cases[] = {
      {"cap", "clan approved_users awaiting_users user", R"({"status":"approved","role":"captain"})"},
      {"ast", "clan approved_users awaiting_users user", R"({"status":"approved","role":"assistant"})"},
      {"mem", "clan approved_users user", R"({"status":"approved","role":"member"})"},
      {"app", "clan approved_users user", R"({"status":"awaiting","role":"member"})"},
      {"inv", "clan approved_users user", R"({"status":"invited","role":"member"})"},
      {"owl", "clan approved_users user", R"({"status":"none","role":"member"})"},
      {"solo", "clan approved_users user", R"({"status":"none","role":"member"})"},
  };
  LeagueWorld w;
  w.build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.viewer);
    // "status" is not looked at when "clanid" is there.
    const Json reply = w.page(c.viewer, R"({"clanid":1,"status":"awaiting"})");
    const Json& result = reply.get("result");
    EXPECT_EQ(keys(result), c.keys);
    EXPECT_EQ(result.get("user").dump(), c.user);
    // No fans are set yet, so the approved rows keep the stored order.
    EXPECT_EQ(rowNames(result.get("approved_users")), "cap ast ast2 mem");
    // This check runs only for the viewers whose key list has "awaiting_users".
    if (result.has("awaiting_users")) {
      EXPECT_EQ(rowNames(result.get("awaiting_users")), "app");
    }
    // Every viewer sees the same match count of 20, whether or not they belong to the team.
    EXPECT_EQ(result.get("clan").get("matchLeftCount").asInt(-1), 20);
  }
  // Applied after being invited: awaiting comes first.
  w.team(w.lions)["awaiting"].push(Json(w.id("inv")));
  EXPECT_EQ(w.page("inv", R"({"clanid":1})").get("result").get("user").dump(),
            R"({"status":"awaiting","role":"member"})");
  // The captain with nobody waiting gets an empty list.
  w.team(w.owls)["awaiting"] = Json(Json::Array);
  EXPECT_EQ(w.page("owl", R"({"clanid":2})").get("result").get("awaiting_users").dump(), "[]");
}

// The same error comes back for an unknown id, for an id that is not a number and for a team that
// has been removed. With "TR" the message is in Turkish.
TEST(TeamPage, ATeamThatIsNotThere) {
  LeagueWorld w;
  w.build();
  EXPECT_EQ(w.page("cap", R"({"clanid":99})").dump(), R"({"status":"error","error":"Team not found."})");
  EXPECT_EQ(w.page("cap", R"({"clanid":"x"})").dump(), R"({"status":"error","error":"Team not found."})");
  // After Owls is removed, its id 2 is treated like any unknown id.
  teams::removeTeam(w.database, w.owls);
  EXPECT_EQ(w.page("cap", R"({"clanid":2})", kNowSec, "TR").dump(),
            R"({"status":"error","error":"Takım bulunamadı."})");
}

// Without "clanid", "status":"awaiting" lists the applicants to the viewer's own team. The
// assistant gets the full row: zero cosmetics, war false, no bag progress and a bag limit of 10.
TEST(TeamPage, TheApplicants) {
  LeagueWorld w;
  w.build();
  const std::string app = std::to_string(w.id("app"));
  EXPECT_EQ(w.page("ast", R"({"status":"awaiting"})").dump(),
            R"({"status":"ok","result":{"awaiting_users":[{"username":"app","userid":)" + app +
                R"(,"supporters":0,"role":"member","war":false,"type":{"headid":0,"yakaid":0,"kramponid":0,)"
                R"("sapkaid":0,"gozlukid":0,"kuyrukid":0,"kombinid":0},"multibagstep":0,"multibaglimit":10}]}})");
  // A plain member and a player in no team both get an empty list rather than an error.
  for (const char* viewer : {"mem", "solo"})
    EXPECT_EQ(w.page(viewer, R"({"status":"awaiting"})").dump(), R"({"status":"ok","result":{"awaiting_users":[]}})")
        << viewer;
  // An applicant whose account is gone has no row.
  w.team(w.lions)["awaiting"].push(Json(999999));
  EXPECT_EQ(rowNames(w.page("cap", R"({"status":"awaiting"})").get("result").get("awaiting_users")), "app");
}

// Without "clanid", a member gets the page of his own team, which includes the bag, the multibag
// and the chest blocks.
TEST(TeamPage, TheOwnTeam) {
  LeagueWorld w;
  w.build();
  w.user("cap").supporters = 5;
  w.user("mem").supporters = 900;
  w.user("ast").supporters = 10;
  w.user("ast2").supporters = 30;
  // This gone account still counts in member_approved (5 = four real members plus it). It adds
  // nothing to total_supporter (5+900+10+30 = 945) and has no entry in "users".
  w.team(w.lions)["members"].push(parsed(R"({"id":999999,"role":"member"})"));  // an account that is gone
  w.user("mem").state["teamChest"] = parsed(R"([{"reward":"gold","value":250},{"reward":"diamond"}])");
  const Json reply = w.page("mem", "{}");
  const Json& result = reply.get("result");
  // A member's own page has no "approved_users" or "awaiting_users"; it has "users" with bare ids
  // instead.
  EXPECT_EQ(keys(result), "clan user users bag multibag warschest");
  EXPECT_EQ(result.get("clan").dump(),
            R"({"clanid":1,"name":"Lions","description":"","icon":7,"total_supporter":945,"rank":1,)"
            R"("min_supporter":0,"member_approved":5,"member_max":50,"member_awaiting":1,"type":"private",)"
            R"("chat_ip":"","chat_port":"","warsRemainingTime":265600,"matchLeftCount":20})");
  // On the own page "user" carries only the role, without a status.
  EXPECT_EQ(result.get("user").dump(), R"({"role":"member"})");
  const auto id = [&](const char* name) { return std::to_string(w.id(name)); };
  // The order is the captain first, then the assistants by fans (ast2 with 30 before ast with 10),
  // then the members. So mem comes last despite having 900 fans.
  EXPECT_EQ(result.get("users").dump(), "[" + id("cap") + "," + id("ast2") + "," + id("ast") + "," + id("mem") + "]");
  EXPECT_EQ(result.get("bag").dump(), R"({"bagmax":0,"bagstep":0,"remainingtime":0.0,"bagtype":1})");
  EXPECT_EQ(result.get("multibag").dump(),
            R"({"bagstep":0,"bagmax":30,"bagtype":1,"missionId":13,"timeLeftNextWeek":438400.0,)"
            R"("timeLeftDeadline":438399.0,"userstep":0,"usermax":10,"rewards":[]})");
  // Each chest entry gains "collected":false, and an entry without "value" reads as 0.
  EXPECT_EQ(result.get("warschest").dump(), R"({"rewards":[{"collected":false,"reward":"gold","value":250},)"
                                            R"({"collected":false,"reward":"diamond","value":0}]})");
  // The same order in the page by id; a team without "type" is public.
  w.team(w.lions).erase("type");
  const Json byId = w.page("owl", R"({"clanid":1})").get("result");
  EXPECT_EQ(rowNames(byId.get("approved_users")), "cap ast2 ast mem");
  EXPECT_EQ(byId.get("clan").get("type").asString(""), "public");
  // Without a chest.
  EXPECT_EQ(w.page("cap", "{}").get("result").get("warschest").dump(), R"({"rewards":[]})");
}

// Covers bag state and fill times against member "since" times, settings defaults and week
// rollover.
TEST(TeamPage, TheBagsOfTheWeek) {
  LeagueWorld w;
  w.build();
  Json& members = w.team(w.lions)["members"];
  // Slot 0 is cap and slot 3 is mem in the built member list.
  members.items[0]["since"] = kNowSec - 100;  // cap, there when the bags filled
  members.items[3]["since"] = kNowSec + 100;  // mem, joined later
  // With index 3 and all three bags done, no bag is open. The page shows the last bag (type 3) as
  // full: its step equals its goal of 25, not the stored step of 9.
  w.team(w.lions)["bags"] =
      parsed(R"({"week":)" + w.w() + R"(,"index":3,"step":9,"users":{},"done":[)" + R"({"type":1,"at":)" +
             std::to_string(kNowSec) + R"(,"collected":[]},)" + R"({"type":2,"at":)" + std::to_string(kNowSec) +
             R"(,"collected":[)" + std::to_string(w.id("cap")) + R"(]},)" + R"({"type":3,"at":)" +
             std::to_string(kNowSec) + R"(,"collected":[]}]})");
  w.settings.config["server"]["teamBags"].items[2]["goal"] = 25;
  const Json bag = w.page("cap", "{}").get("result").get("multibag");
  EXPECT_EQ(bag.get("bagtype").asInt(0), 3);
  EXPECT_EQ(bag.get("bagmax").asInt(0), 25);
  EXPECT_EQ(bag.get("bagstep").asInt(0), 25);
  // Every done bag is listed with its configured reward. Bag 2 reads as collected for cap because
  // his id is in its "collected" list.
  EXPECT_EQ(bag.get("rewards").dump(), R"([{"bagtype":1,"isCollected":false,"reward":"gold","value":1000},)"
                                       R"({"bagtype":2,"isCollected":true,"reward":"gold","value":3000},)"
                                       R"({"bagtype":3,"isCollected":false,"reward":"diamond","value":10}])");
  // mem joined 100 s after bag 1 filled, so bag 1 shows as collected for him even though its
  // "collected" list is empty.
  EXPECT_EQ(w.page("mem", "{}").get("result").get("multibag").get("rewards").items[0].get("isCollected").asBool(false),
            true);

  // The open bag with the member's share, in the page and in his row.
  w.team(w.lions)["bags"] = parsed(R"({"week":)" + w.w() + R"(,"index":1,"step":4,"users":{")" +
                                   std::to_string(w.id("ast")) + R"(":3},"done":[]})");
  const Json page = w.page("ast", "{}").get("result");
  EXPECT_EQ(page.get("multibag").get("userstep").asInt(0), 3);
  EXPECT_EQ(page.get("multibag").get("usermax").asInt(0), 5);
  EXPECT_EQ(page.get("multibag").get("bagstep").asInt(0), 4);
  // Row 1 is ast, since no fans reorder the rows here; his row repeats the same share and cap.
  const Json rows = w.page("ast", R"({"clanid":1})").get("result").get("approved_users");
  EXPECT_EQ(rows.items[1].get("multibagstep").asInt(0), 3);
  EXPECT_EQ(rows.items[1].get("multibaglimit").asInt(0), 5);

  // Bag settings that are missing read as their defaults; a goal below 1 as 1.
  w.settings.config["server"]["teamBags"] = parsed(R"([{}, {"goal":0}])");
  w.team(w.lions)["bags"]["index"] = 0;
  const Json defaults = w.page("cap", "{}").get("result").get("multibag");
  EXPECT_EQ(defaults.get("bagmax").asInt(0), 10);
  EXPECT_EQ(defaults.get("missionId").asInt(0), 13);
  EXPECT_EQ(defaults.get("usermax").asInt(0), 10);
  w.team(w.lions)["bags"]["index"] = 1;
  EXPECT_EQ(w.page("cap", "{}").get("result").get("multibag").get("bagmax").asInt(0), 1);

  // A new week shows fresh bags; the last second of a week ends its deadline.
  const Json sunday = w.page("cap", "{}", kSundaySec + 86399).get("result").get("multibag");
  EXPECT_EQ(sunday.get("timeLeftNextWeek").dump(), "1.0");
  EXPECT_EQ(sunday.get("timeLeftDeadline").dump(), "0.0");
  // At the next Monday the stored week no longer matches. The page starts over at bag type 1 with
  // step 0, no rewards and a full 604800-second week.
  const Json monday = w.page("cap", "{}", kNextWeekSec).get("result").get("multibag");
  EXPECT_EQ(monday.get("timeLeftNextWeek").dump(), "604800.0");
  EXPECT_EQ(monday.get("bagtype").asInt(0), 1);
  EXPECT_EQ(monday.get("bagstep").asInt(-1), 0);
  EXPECT_EQ(monday.get("rewards").dump(), "[]");
}

// A player in no team gets only the number of teams inviting him.
TEST(TeamPage, InvitationsOfAPlayerInNoTeam) {
  LeagueWorld w;
  w.build();
  EXPECT_EQ(w.page("solo", "{}").dump(), R"({"status":"ok","result":{"invite_count":0}})");
  const Json invite = parsed(R"({"id":)" + std::to_string(w.id("solo")) + R"(,"by":"x"})");
  for (int64_t team : {w.lions, w.owls, w.teamOf("third")}) {
    w.team(team)["invites"].push(Json(invite));
    // Each invite is pushed straight into the team's data, so the team is flagged changed
    // afterwards.
    teams::changed(w.database, w.team(team));  // as every change of a team is flagged
  }
  EXPECT_EQ(w.page("solo", "{}").dump(), R"({"status":"ok","result":{"invite_count":3}})");
  // Through the command.
  Session& session = w.session("solo");
  w.call(session, 8003, "{}");
  EXPECT_EQ(w.onlyReply(session, 8003), R"({"status":"ok","result":{"invite_count":3}})");
}

}  // namespace
