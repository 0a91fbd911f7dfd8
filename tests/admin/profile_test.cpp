// The account profile over the program's wiring: logins are put straight
// into the login history, accounts into the store, and the profile is read
// through the router (POST /api/users {"profile"}) or built directly.
#include "admin/admin_panel.h"

#include "accounts/login_history.h"
#include "tests/admin/fake_connection.h"
#include "tests/client/server_fixture.h"
#include "tests/settings/test_util.h"
#include "tests/teams/team_seeds.h"

#include <string>

namespace {

// Each test gets a started server fixture and a panel built over its server, account store and
// news, teams and matches features, with admin.html and the data folder under the test's temporary
// directory.
class ProfileTest : public ServerFixture {
 protected:
  void SetUp() override {
    start();
    panel = std::make_unique<AdminPanel>(*server, accounts(), features->news, features->teams, features->matches,
                                         dir.file("admin.html"), dir.path());
    panel->http.loopbackOnly = true;  // as the program listens while no password is set
  }
  void TearDown() override {
    // The panel goes first, before the fixture tears down the server and stores the panel was
    // built over.
    panel.reset();
    ServerFixture::TearDown();
  }
  void login(int64_t time, int64_t userId, const std::string& name, const std::string& address,
             const std::string& install = "", const std::string& device = "pc", const std::string& version = "1.0") {
    // Logins go straight into the login history through index(), not through a real sign-in, so
    // the account record's own fields stay as the test set them; version defaults to "1.0", which
    // the fifty-logins test expects back.
    accounts().logins.index(LoginEntry{time, userId, name, address, install, device, version});
  }
  // Built without the router; an id that is neither an account nor in any login comes back as a
  // null Json.
  Json profile(int64_t id) { return panel->profileJson(id); }
  // The account references of a list as "name" texts, "#id" for an empty name.
  static std::string refs(const Json& list) {
    std::string out;
    for (const Json& ref : list.items) {
      const std::string name = ref.get("username").asString("");
      out += (out.empty() ? "" : " ") + (name.empty() ? "#" + std::to_string(ref.get("id").asInt(0)) : name);
    }
    return out;
  }
  // Joins one string member of each entry with spaces; an entry missing the key adds an empty
  // piece.
  static std::string field(const Json& list, const char* key) {
    std::string out;
    for (const Json& entry : list.items) out += (out.empty() ? "" : " ") + entry.get(key).asString("");
    return out;
  }

  std::unique_ptr<AdminPanel> panel;
};

TEST_F(ProfileTest, AnAccountWithoutLoginsShowsItsRecordAndItsLastAddress) {
  User& me = addUser("newname");
  database.rename(me, "first");
  database.rename(me, "newname");  // former names: newname (then first, since renamed back)
  me.lastIp = "10.0.0.1";
  me.lastLoginAt = 1000;
  me.gold = 5;
  // The item count expected below is 3: two skins plus one hat, while the non-container "none":5
  // adds nothing.
  ASSERT_TRUE(Json::parse(R"({"skins":[1,2],"hats":{"3":1},"none":5})", me.purchases));
  User& neighbour = addUser("neighbour");
  neighbour.lastIp = "10.0.0.1";  // never logged in from it: found by its last address
  User& visitor = addUser("visitor");
  visitor.lastLoginAt = 500;
  login(500, visitor.id, "visitor", "10.0.0.1");

  // With no logins at all, the record's lastIp is the single address, with a count of 0 and first
  // and last both taken from lastLoginAt 1000.
  const Json p = profile(me.id);
  const Json& account = p.get("account");
  EXPECT_EQ(account.get("username").asString(""), "newname");
  EXPECT_FALSE(account.get("deleted").asBool(true));
  EXPECT_EQ(account.get("items").asInt(0), 3);
  EXPECT_EQ(account.get("gold").asInt(0), 5);
  EXPECT_EQ(account.get("rank").asInt(0), 1);
  std::string keys;
  for (const auto& [key, value] : p.members) keys += key + " ";
  EXPECT_EQ(keys, "account live team friends matches names ips installs related logins ");
  EXPECT_EQ(p.get("live").type, Json::Null);
  EXPECT_EQ(p.get("team").type, Json::Null);
  EXPECT_EQ(p.get("matches").type, Json::Null);  // no history kept
  EXPECT_EQ(p.get("names").dump(), R"([{"name":"first","current":false},{"name":"newname","current":true}])");
  ASSERT_EQ(p.get("ips").size(), 1u);
  const Json& ip = p.get("ips").items[0];
  EXPECT_EQ(ip.get("ip").asString(""), "10.0.0.1");
  EXPECT_EQ(ip.get("count").asInt(-1), 0);
  EXPECT_EQ(ip.get("first").asInt(0), 1000);
  EXPECT_EQ(ip.get("last").asInt(0), 1000);
  EXPECT_EQ(refs(ip.get("others")), "neighbour visitor");
  EXPECT_EQ(refs(p.get("related")), "visitor neighbour");  // one label each: the later seen first
  EXPECT_EQ(p.get("installs").dump(), "[]");
  EXPECT_EQ(p.get("logins").dump(), "[]");
}

TEST_F(ProfileTest, ADeletedAccountIsKnownByItsLoginsAlone) {
  User& gone = addUser("gone");
  const int64_t id = gone.id;
  gone.lastIp = "10.9.9.9";
  login(100, id, "oldname", "10.0.0.2", "abcdefghijkl");
  login(200, id, "gone", "10.0.0.2", "abcdefghijkl");
  const int64_t ghost = 777;  // another account known only by its logins
  login(150, ghost, "ghost", "10.0.0.2");
  login(300, ghost, "ghost2", "10.0.0.3");
  database.removeUser(id);

  const Json p = profile(id);
  EXPECT_EQ(p.get("account").dump(),
            R"({"id":)" + std::to_string(id) + R"(,"username":"gone","deleted":true,"banned":false,"online":false})");
  EXPECT_EQ(p.get("friends").dump(), "[]");
  EXPECT_EQ(p.get("matches").dump(), "[]");
  EXPECT_EQ(field(p.get("names"), "name"), "gone oldname");
  for (const Json& name : p.get("names").items) EXPECT_FALSE(name.get("current").asBool(true));
  EXPECT_EQ(field(p.get("ips"), "ip"), "10.0.0.2");  // no last address of a record
  ASSERT_EQ(p.get("related").size(), 1u);
  const Json& related = p.get("related").items[0];
  EXPECT_EQ(related.get("username").asString(""), "ghost2");
  EXPECT_TRUE(related.get("deleted").asBool(false));
  EXPECT_EQ(related.get("lastSeenAt").asInt(0), 300);  // its newest login
  EXPECT_EQ(related.get("via").dump(), R"(["IP 10.0.0.2"])");

  // Neither an account nor a login: 404, also through the router.
  for (const int64_t unknown : {int64_t{0}, int64_t{-3}, int64_t{999999}}) EXPECT_EQ(profile(unknown).type, Json::Null);
  FakeConnection fake("127.0.0.1");
  http::Request request;
  request.method = "POST";
  request.path = "/api/users";
  request.body = R"({"profile":"x"})";
  request.headers = {{"host", "localhost"}};
  panel->route(fake.connection, request);
  const testclient::HttpReply reply = fake.response();
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, R"({"error":"no such account"})");
}

TEST_F(ProfileTest, LiveConnectionTeamAndFriends) {
  User& me = addUser("player");
  User& pal = addUser("pal");
  pal.bannedAt = 5;
  ASSERT_TRUE(
      Json::parse(R"({"friends":[)" + std::to_string(pal.id) + R"(,424242],"matchHistory":[{"s1":1}]})", me.state));
  // A team-chat connection alone is not a live player session.
  Session& chat = addSession(me.id);
  chat.teamChat = true;
  Json p = profile(me.id);
  EXPECT_EQ(p.get("live").type, Json::Null);
  EXPECT_FALSE(p.get("account").get("online").asBool(true));

  // A non-team-chat session makes the account live and online; web sets the transport to
  // "websocket", and the unset ping and version show as -1 and "".
  Session& game = addSession(me.id, "203.0.113.5");
  game.web = true;
  game.device = "phone";
  game.installId = "inst-1";
  game.connectedAt = 1234;
  p = profile(me.id);
  EXPECT_EQ(p.get("live").dump(),
            R"({"ip":"203.0.113.5","ping":-1,"device":"phone","version":"","installId":"inst-1","connectedAt":1234,)"
            R"("inMatch":false,"transport":"websocket"})");
  EXPECT_TRUE(p.get("account").get("online").asBool(false));
  EXPECT_EQ(refs(p.get("friends")), "pal #424242");
  EXPECT_TRUE(p.get("friends").items[0].get("banned").asBool(false));
  EXPECT_TRUE(p.get("friends").items[1].get("deleted").asBool(false));
  EXPECT_EQ(p.get("matches").dump(), R"([{"s1":1}])");

  // In two teams' member lists: the one listed later stands.
  teamtest::seedTeam(database, "Big", {{me.id, "member"}, {pal.id, "captain"}});
  pal.supporters = 100;
  teamtest::seedTeam(database, "Small", {{me.id, "assistant"}});
  p = profile(me.id);
  EXPECT_EQ(p.get("team").get("name").asString(""), "Small");
  EXPECT_EQ(p.get("team").get("role").asString(""), "assistant");
  EXPECT_EQ(p.get("team").get("since").asInt(0), 1700000000);
}

TEST_F(ProfileTest, APlayerListedInOneTeamShowsThatTeam) {
  User& me = addUser("player");
  User& pal = addUser("pal");
  // Owls does not list this account, so only Falcons, where it is assistant, can be its team.
  const int64_t teamId = teamtest::seedTeam(database, "Falcons", {{pal.id, "captain"}, {me.id, "assistant"}});
  teamtest::seedTeam(database, "Owls", {{pal.id, "member"}});
  EXPECT_EQ(profile(me.id).get("team").dump(),
            R"({"id":)" + std::to_string(teamId) + R"(,"name":"Falcons","role":"assistant","since":1700000000})");
}

TEST_F(ProfileTest, RelatedAccountsAreRankedByWhatTheyShare) {
  User& me = addUser("me");
  User& twin = addUser("twin");     // two addresses and one install
  User& friendly = addUser("one");  // one address, seen later
  twin.lastLoginAt = 10;
  friendly.lastLoginAt = 50;
  login(1, me.id, "me", "1.1.1.1", "install-me-123");
  login(2, me.id, "me", "2.2.2.2", "install-me-123");
  login(3, me.id, "me", "2.2.2.2", "install-me-456");
  login(4, twin.id, "twin", "1.1.1.1", "install-me-123");
  login(5, twin.id, "twin", "2.2.2.2");
  login(6, friendly.id, "one", "2.2.2.2", "install-me-456");

  const Json p = profile(me.id);
  EXPECT_EQ(field(p.get("ips"), "ip"), "2.2.2.2 1.1.1.1");  // last login first
  EXPECT_EQ(field(p.get("installs"), "id"), "install-me-456 install-me-123");
  EXPECT_EQ(refs(p.get("ips").items[0].get("others")), "twin one");
  ASSERT_EQ(p.get("related").size(), 2u);
  EXPECT_EQ(refs(p.get("related")), "twin one");
  // Both install ids begin with "install-", the eight characters the label shows here, so the two
  // install labels read alike.
  EXPECT_EQ(p.get("related").items[0].get("via").dump(), R"(["IP 1.1.1.1","IP 2.2.2.2","cihaz install-"])");
  // Two labels each would order by the time last seen.
  EXPECT_EQ(p.get("related").items[1].get("via").dump(), R"(["IP 2.2.2.2","cihaz install-"])");
  EXPECT_EQ(p.get("related").items[1].get("lastSeenAt").asInt(0), 50);
  for (const Json& entry : p.get("related").items) EXPECT_NE(entry.get("id").asInt(0), me.id);
  EXPECT_EQ(field(p.get("names"), "name"), "me");
  EXPECT_EQ(p.get("names").items[0].get("count").asInt(0), 3);
}

TEST_F(ProfileTest, TheNewestFiftyLoginsNewestFirst) {
  User& me = addUser("busy");
  // Logins at times 1 to 60: the newest 50 run from 60 down to 11, while the address statistics
  // still count all 60.
  for (int i = 1; i <= 60; ++i) login(i, me.id, "busy", "9.9.9.9", "", "dev" + std::to_string(i));
  const Json p = profile(me.id);
  ASSERT_EQ(p.get("logins").size(), 50u);
  EXPECT_EQ(p.get("logins").items[0].dump(),
            R"({"time":60,"name":"busy","ip":"9.9.9.9","installId":"","device":"dev60","version":"1.0"})");
  EXPECT_EQ(p.get("logins").items[49].get("time").asInt(0), 11);
  EXPECT_EQ(p.get("ips").items[0].get("count").asInt(0), 60);  // the statistics count every login
}

}  // namespace
