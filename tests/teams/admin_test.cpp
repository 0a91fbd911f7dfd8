// The admin panel's view and changes of the teams, over the program's
// wiring: the team list in its orders with deleted and online members, the
// edit checks in their order (all or nothing), the member actions with
// their system lines, and the deletion.
#include "tests/settings/test_util.h"
#include "tests/teams/team_world.h"

#include <gtest/gtest.h>

#include <string>

using teamtest::kNowMs;
using teamtest::TeamWorld;

namespace {

class TeamAdminTest : public ::testing::Test, public TeamWorld {
 protected:
  void SetUp() override { build(); }
  void TearDown() override { stop(); }

  // The members of the listed team as "name:role" in listed order.
  static std::string members(const Json& entry) {
    std::string out;
    for (const Json& m : entry.get("members").items)
      out += (out.empty() ? "" : " ") + m.get("username").asString("") + ":" + m.get("role").asString("");
    return out;
  }
  // The listed team with that id.
  Json listed(int64_t teamId) {
    const Json list = teams().adminList();
    for (const Json& entry : list.get("teams").items)
      if (entry.get("id").asInt(0) == teamId) return entry;
    return Json();
  }
  std::string edit(int64_t teamId, const std::string& changes) {
    Json set;
    if (!changes.empty()) {
      EXPECT_TRUE(Json::parse(changes, set)) << changes;
    }
    std::string error;
    log = capturedLog([&] { error = teams().adminEdit(teamId, set); });
    return error;
  }
  std::string member(int64_t teamId, int64_t userId, const std::string& action) {
    std::string error;
    log = capturedLog([&] { error = teams().adminMember(teamId, userId, action, kNowMs); });
    return error;
  }

  std::string log;
};

TEST_F(TeamAdminTest, ListShowsTeamsByFansAndMembersInRoleOrder) {
  // A team with captain A (10 fans), assistants B (50) and C (70) and members
  // D (5) and E (500) lists A, C, B, E, D.
  const struct {
    const char* name;
    const char* role;
    int64_t fans;
  } seats[] = {
      {"a", "member", 5}, {"b", "assistant", 50}, {"e", "member", 500}, {"c", "assistant", 70}, {"d", "captain", 10}};
  std::vector<teamtest::Seat> order;
  for (const auto& s : seats) {
    user(s.name).supporters = s.fans;
    order.push_back({id(s.name), s.role});
  }
  const int64_t big = teamtest::seedTeam(database, "Big", order);
  // Two teams with equal sums keep their store order and take ranks in it.
  user("owl").supporters = 3;
  user("cap").supporters = 3;
  team(lions)["awaiting"].push(Json(id("solo")));
  team(lions)["awaiting"].push(Json(id("inv")));

  const Json list = teams().adminList();
  ASSERT_EQ(list.get("teams").size(), 3u);
  EXPECT_EQ(list.get("memberMax").asInt(0), 50);  // the built-in configuration
  const Json& first = list.get("teams").items[0];
  EXPECT_EQ(first.get("id").asInt(0), big);
  EXPECT_EQ(first.get("rank").asInt(0), 1);
  EXPECT_EQ(first.get("supporters").asInt(0), 635);
  EXPECT_EQ(members(first), "d:captain c:assistant b:assistant e:member a:member");
  EXPECT_EQ(list.get("teams").items[1].get("id").asInt(0), lions);
  EXPECT_EQ(list.get("teams").items[2].get("id").asInt(0), owls);
  EXPECT_EQ(list.get("teams").items[2].get("rank").asInt(0), 3);
  EXPECT_EQ(list.get("teams").items[1].get("awaiting").asInt(0), 3);  // the count, not the list
  // The keys in their order.
  std::string keys;
  for (const auto& [key, value] : first.members) keys += key + " ";
  EXPECT_EQ(keys, "id name description icon type createdAt minSupporter rank supporters awaiting members ");
  keys.clear();
  for (const auto& [key, value] : first.get("members").items[0].members) keys += key + " ";
  EXPECT_EQ(keys, "id username role since supporters online ");
}

TEST_F(TeamAdminTest, ListShowsDeletedMembersAndWhoIsOnline) {
  user("ast").supporters = 40;
  user("mem").supporters = 7;
  const int64_t gone = id("mem");
  database.removeUser(gone);
  Session& one = addSession(id("cap"));
  addSession(id("cap"));
  one.closing = true;  // one of two sessions closing: still online
  Session& only = addSession(id("ast"));
  only.closing = true;  // the only one closing: not online

  const Json entry = listed(lions);
  EXPECT_EQ(entry.get("supporters").asInt(0), 40);  // the deleted member adds nothing
  EXPECT_EQ(members(entry), "cap:captain ast:assistant ast2:assistant ?:member");
  const Json& deleted = entry.get("members").items[3];
  EXPECT_EQ(deleted.get("id").asInt(0), gone);
  EXPECT_EQ(deleted.get("supporters").asInt(0), 0);
  EXPECT_FALSE(deleted.get("online").asBool(true));
  EXPECT_TRUE(entry.get("members").items[0].get("online").asBool(false));
  EXPECT_FALSE(entry.get("members").items[1].get("online").asBool(true));

  // No teams at all.
  teams::all(database) = Json(Json::Object);
  EXPECT_EQ(teams().adminList().get("teams").dump(), "[]");
}

TEST_F(TeamAdminTest, EditsAreCheckedInOrderAndAllOrNothing) {
  const std::string twenty(40, 'x');
  std::string twoByte20, twoByte21;
  for (int i = 0; i < 20; ++i) twoByte20 += "ş";
  twoByte21 = twoByte20 + "ş";
  const struct {
    std::string changes;
    std::string error;  // empty: done
    std::string after;  // name|description|type|minSupporter afterwards
  } cases[] = {
      {"{}", "", "Lions||private|0"},
      {R"({"name":"  Tigers \t"})", "", "Tigers||private|0"},
      {R"({"name":"LIONS"})", "", "LIONS||private|0"},  // its own name in other case
      {R"({"name":"owls"})", "Bu takım adı alınmış: owls", "Lions||private|0"},
      {R"({"name":"   "})", "Takım adı 1-40 karakter olmalı.", "Lions||private|0"},
      {R"({"name":")" + twenty + R"(y"})", "Takım adı 1-40 karakter olmalı.", "Lions||private|0"},
      {R"({"name":")" + twoByte20 + R"("})", "", twoByte20 + "||private|0"},
      {R"({"name":")" + twoByte21 + R"("})", "Takım adı 1-40 karakter olmalı.", "Lions||private|0"},
      {R"({"name":12})", "", "12||private|0"},
      {R"({"minSupporter":1000000000})", "", "Lions||private|1000000000"},
      {R"({"minSupporter":1000000001})", "Gerekli taraftar 0 ya da daha fazla olmalı.", "Lions||private|0"},
      {R"({"minSupporter":-1})", "Gerekli taraftar 0 ya da daha fazla olmalı.", "Lions||private|0"},
      {R"({"minSupporter":"5"})", "Gerekli taraftar 0 ya da daha fazla olmalı.", "Lions||private|0"},
      {R"({"minSupporter":12.7})", "", "Lions||private|12"},
      {R"({"type":"public"})", "", "Lions||public|0"},
      {R"({"type":"secret"})", "Tür public ya da private olmalı.", "Lions||private|0"},
      {R"({"type":"public","icon":3})", "Bilinmeyen alan: icon", "Lions||private|0"},
      {R"({"description":" hello ","name":"Cats","type":"public","minSupporter":5})", "", "Cats|hello|public|5"},
      {"", "bad JSON", "Lions||private|0"},  // "set" missing
      {"[1]", "bad JSON", "Lions||private|0"},
  };
  for (const auto& c : cases) {
    TeamWorld w;
    w.build();
    std::string error;
    Json set;
    if (!c.changes.empty()) Json::parse(c.changes, set);
    const std::string out = capturedLog([&] { error = w.teams().adminEdit(w.lions, set); });
    EXPECT_EQ(error, c.error) << c.changes;
    const teams::Team& t = w.team(w.lions);
    EXPECT_EQ(t.get("name").asString("") + "|" + t.get("description").asString("") + "|" + t.get("type").asString("") +
                  "|" + std::to_string(t.get("minSupporter").asInt(-1)),
              c.after)
        << c.changes;
    EXPECT_EQ(out.empty(), !c.error.empty()) << c.changes;  // a refusal logs nothing
  }
  EXPECT_EQ(edit(99, "{}"), "Takım yok.");
}

TEST_F(TeamAdminTest, EditLogsCleanNamesAndCutsTheDescription) {
  std::string description(199, 'd');
  description += "é and more";  // the 200th byte falls inside "é"
  Json set(Json::Object);
  set["description"] = description;
  set["name"] = "Bad\nname [INFO] forged";
  std::string error;
  log = capturedLog([&] { error = teams().adminEdit(lions, set); });
  EXPECT_EQ(error, "");
  EXPECT_EQ(team(lions).get("description").asString(""), std::string(199, 'd'));
  EXPECT_NE(log.find("admin panel: team " + std::to_string(lions) +
                     " Lions: name Bad name [INFO] forged, type private, required fans 0"),
            std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(TeamAdminTest, MemberActionsChangeRolesWithOneLineEach) {
  const std::string lead = "admin panel: team " + std::to_string(lions) + " Lions: user ";
  // The captaincy handed over: the old captain becomes assistant, one line.
  EXPECT_EQ(member(lions, id("mem"), "captain"), "");
  EXPECT_EQ(summary(lions), "cap:assistant ast:assistant ast2:assistant mem:captain | awaiting app | invites inv<cap");
  EXPECT_EQ(lines(lions), "6:mem");
  EXPECT_NE(log.find(lead + std::to_string(id("mem")) + " mem: captain"), std::string::npos) << log;
  // Nothing to do: no line, no log.
  EXPECT_EQ(member(lions, id("mem"), "captain"), "");
  EXPECT_EQ(member(lions, id("ast"), "assistant"), "");
  EXPECT_EQ(log, "");
  EXPECT_EQ(lines(lions), "6:mem");
  // The captain cannot step down without a successor.
  EXPECT_EQ(member(lions, id("mem"), "member"), "Takımın kaptanı olmalı: önce başka birini kaptan yap.");
  EXPECT_EQ(member(lions, id("mem"), "assistant"), "Takımın kaptanı olmalı: önce başka birini kaptan yap.");
  EXPECT_EQ(member(lions, id("ast"), "member"), "");
  EXPECT_EQ(member(lions, id("ast"), "assistant"), "");
  EXPECT_EQ(lines(lions), "6:mem 5:ast 4:ast");
  EXPECT_EQ(member(lions, id("ast"), "king"), "Bilinmeyen işlem: king");
  EXPECT_EQ(member(lions, id("solo"), "member"), "Oyuncu bu takımda değil.");
  EXPECT_EQ(member(99, id("solo"), "member"), "Takım yok.");
  EXPECT_EQ(log, "");
  EXPECT_EQ(teams().adminDelete(99), "Takım yok.");
}

TEST_F(TeamAdminTest, RemovalsNameASuccessorAndEndAnEmptyTeam) {
  // A captain without an account gets a successor all the same: the
  // assistant with most fans.
  user("ast2").supporters = 9;
  const int64_t capId = id("cap");
  database.removeUser(capId);
  EXPECT_EQ(member(lions, capId, "remove"), "");
  EXPECT_EQ(summary(lions), "ast:assistant ast2:captain mem:member | awaiting app | invites inv<cap");
  EXPECT_EQ(lines(lions), "6:ast2");  // no line for the member without an account
  EXPECT_NE(log.find("user " + std::to_string(capId) + " ?: remove"), std::string::npos) << log;
  // With an account: its line, then the successor's.
  EXPECT_EQ(member(lions, id("ast2"), "remove"), "");
  EXPECT_EQ(lines(lions), "6:ast2 3:ast2 6:ast");
  // The last member's removal deletes the team.
  EXPECT_EQ(member(owls, id("owl"), "remove"), "");
  EXPECT_EQ(summary(owls), "gone");
  // A deletion touches no account.
  log = capturedLog([&] { EXPECT_EQ(teams().adminDelete(lions), ""); });
  EXPECT_EQ(summary(lions), "gone");
  EXPECT_NE(log.find("admin panel: team " + std::to_string(lions) + " Lions deleted (2 members)"), std::string::npos);
  EXPECT_NE(database.findUser(id("ast")), nullptr);
  EXPECT_TRUE(database.metaPending());
}

}  // namespace
