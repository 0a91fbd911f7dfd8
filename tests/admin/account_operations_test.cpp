// The operators' changes to accounts through POST /api/users: every check
// before any change, the change texts, the players told to reconnect, bans,
// deletions with and without an address ban, and the fill.
#include "tests/admin/admin_panel_fixture.h"

#include "foundation/clock.h"

#include <string>

namespace {

// Exercises POST /api/users, where the body chooses among edit, ban, delete, unbanIp, full and
// profile; profile is taken over delete. post sends a body, error pulls the error member from a
// reply, and edit wraps a set object for one account. An edit is validated in full before any
// member is written, and each change applied is logged as one INFO line. A changed account has its
// sessions' settingsGeneration bumped, so the next account tick closes them. Bans and deletions
// close the account's sessions and drop its queued popups. A deletion with banIp also records a
// public last address in database.meta.
class AccountOperationsTest : public AdminPanelTest {
 protected:
  HttpReply post(const std::string& body) { return call("POST", "/api/users", body); }
  // Gives empty text when the reply has no error member.
  static std::string error(const HttpReply& reply) { return parsed(reply.body).get("error").asString(""); }
  std::string edit(const User& user, const std::string& set) {
    return "{\"edit\":" + std::to_string(user.id) + ",\"set\":" + set + "}";
  }
};

TEST_F(AccountOperationsTest, AnEditIsCheckedWholeBeforeAnythingChanges) {
  begin();
  User& user = addUser("editee");
  addUser("taken");
  user.gold = 7;
  // Counter members must be whole JSON numbers from 0 to 2147483647; fractions, negatives,
  // strings, booleans and null are all refused.
  const std::string counterText = ": 0 ile 2147483647 arasında bir tam sayı olmalı.";
  const struct {
    const char* set;
    std::string error;
  } refused[] = {
      {R"({"username":"ab"})", "Kullanıcı adı 3-16 karakter olmalı: harf, rakam, '.', '_' veya '-'."},
      {R"({"username":"no space"})", "Kullanıcı adı 3-16 karakter olmalı: harf, rakam, '.', '_' veya '-'."},
      {R"({"username":"TAKEN"})", "Bu kullanıcı adı alınmış: taken"},
      {R"({"password":"abc"})", "Şifre 4-32 karakter olmalı: harf ya da rakam."},
      {R"({"password":"with space"})", "Şifre 4-32 karakter olmalı: harf ya da rakam."},
      {R"({"password":"a234567890123456789012345678901234"})", "Şifre 4-32 karakter olmalı: harf ya da rakam."},
      {R"({"country":"XX"})", "Ülke, oyunda bayrağı olan 2 harfli bir kod olmalı (TR, US, DE gibi): XX"},
      {R"({"country":"TUR"})", "Ülke, oyunda bayrağı olan 2 harfli bir kod olmalı (TR, US, DE gibi): TUR"},
      {R"({"country":""})", "Ülke, oyunda bayrağı olan 2 harfli bir kod olmalı (TR, US, DE gibi): "},
      {R"({"country":" x "})", "Ülke, oyunda bayrağı olan 2 harfli bir kod olmalı (TR, US, DE gibi):  x "},
      {R"({"gold":1.5})", "gold" + counterText},
      {R"({"gold":-1})", "gold" + counterText},
      {R"({"gold":2147483648})", "gold" + counterText},
      {R"({"gold":"5"})", "gold" + counterText},
      {R"({"draw":true})", "draw" + counterText},
      {R"({"goalsAgainst":null})", "goalsAgainst" + counterText},
      {R"({"gold":10,"foo":1})", "Bilinmeyen alan: foo"},
      {R"({"country":"DE","username":"x"})", "Kullanıcı adı 3-16 karakter olmalı: harf, rakam, '.', '_' veya '-'."},
  };
  // An unknown key or one bad member refuses the whole set, even when valid members come before
  // it.
  for (const auto& c : refused) {
    const HttpReply reply = post(edit(user, c.set));
    EXPECT_EQ(reply.status, 400) << c.set;
    EXPECT_EQ(error(reply), c.error) << c.set;
  }
  // After every refusal, nothing has changed and nothing has been logged.
  EXPECT_EQ(user.gold, 7);
  EXPECT_EQ(user.country, "TR");
  EXPECT_EQ(user.username, "editee");
  EXPECT_EQ(log, "");

  EXPECT_EQ(post(R"({"edit":999,"set":{}})").status, 404);
  EXPECT_EQ(error(post(R"({"edit":999,"set":{}})")), "Hesap yok.");
  // A missing set, or a set that is not an object, gets the bad JSON reply rather than a field
  // error.
  for (const std::string& body : {"{\"edit\":" + std::to_string(user.id) + "}", edit(user, "[1]"), edit(user, "5")}) {
    const HttpReply reply = post(body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.body, R"({"error":"bad JSON"})") << body;
  }
}

TEST_F(AccountOperationsTest, AnEditAppliesWhatDiffersInOneLogLine) {
  begin();
  User& user = addUser("editee");
  user.gold = 100;
  user.draw = 3;
  user.country = "";

  // Nothing that differs: nothing logged, nobody told.
  Session& player = addSession(user.id);
  const uint64_t generation = player.settingsGeneration;
  // The username compares without case and draw compares by value, so this set matches the account
  // and nothing is applied.
  HttpReply reply = post(edit(user, R"({"username":"EditEE","gold":100,"draw":3.0})"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  Json list = json(reply);
  // online comes back false here, true after a real change, and is always the reply's last member.
  EXPECT_FALSE(list.get("online").asBool(true));
  EXPECT_EQ(list.get("users").size(), 1u);
  EXPECT_EQ(list.members.back().first, "online");
  EXPECT_EQ(post(edit(user, "{}")).status, 200);
  EXPECT_EQ(log, "");
  EXPECT_EQ(player.settingsGeneration, generation);

  // country is trimmed and uppercased, and the username is lowercased with the old name kept in
  // formerNames. The log lists changes in a fixed order and shows an empty country as -.
  reply = post(edit(user, R"({"draw":4,"gold":200,"country":" tr ","username":"Ali","gold":5.0})"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(json(reply).get("online").asBool(false));
  EXPECT_EQ(user.username, "ali");
  EXPECT_EQ(user.formerNames.back(), "editee");
  EXPECT_EQ(user.country, "TR");
  EXPECT_EQ(user.gold, 5);  // the later of the two
  EXPECT_EQ(user.draw, 4);
  EXPECT_NE(log.find("[INFO] admin panel: account " + std::to_string(user.id) +
                     ": username editee -> ali, country - -> TR, gold 100 -> 5, draw 3 -> 4\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(database.findByName("ali"), &user);
  // The player reconnects at the next account tick to load the account.
  EXPECT_NE(player.settingsGeneration, generation);
  // The bump only marks the session, and closing waits for the account tick.
  tick();
  EXPECT_TRUE(player.closing);

  // A name that is only digits, and a new password: stored hashed, never logged.
  log.clear();
  // A numeric username is stored as its digits in text form.
  reply = post(edit(user, R"({"username":12345,"password":"NewPass9"})"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(user.username, "12345");
  EXPECT_NE(user.password, "NewPass9");
  EXPECT_TRUE(database.checkPassword(user, "NewPass9"));
  EXPECT_NE(log.find("username ali -> 12345, password changed\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("NewPass9"), std::string::npos) << log;
  EXPECT_EQ(reply.body.find("NewPass9"), std::string::npos);
  // The same password again is no change.
  log.clear();
  EXPECT_EQ(post(edit(user, R"({"password":"NewPass9"})")).status, 200);
  EXPECT_EQ(log, "");
}

TEST_F(AccountOperationsTest, ABanClosesTheSessionsAndDropsThePopupsALiftDisconnectsNobody) {
  begin();
  User& user = addUser("banned");
  Session& player = addSession(user.id);
  panel->popups[user.id].push_back(Json(Json::Object));

  HttpReply reply = post("{\"ban\":" + std::to_string(user.id) + "}");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // bannedAt is set to the current time, with a few seconds of slack allowed.
  EXPECT_GE(user.bannedAt, nowSeconds() - 5);
  EXPECT_FALSE(player.live());
  EXPECT_TRUE(panel->popups.empty());
  EXPECT_NE(log.find("account banned"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] admin panel: account " + std::to_string(user.id) + " (banned) banned\n"),
            std::string::npos)
      << log;
  EXPECT_NE(json(reply).get("users").items[0].get("bannedAt").asInt(0), 0);

  // Lifting the ban with banned false clears bannedAt and leaves a new session live.
  Session& again = addSession(user.id);
  reply = post("{\"ban\":" + std::to_string(user.id) + ",\"banned\":false}");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(user.bannedAt, 0);
  EXPECT_TRUE(again.live());
  EXPECT_NE(log.find(" (banned) unbanned\n"), std::string::npos) << log;

  EXPECT_EQ(post(R"({"ban":4242})").body, R"({"error":"no such account"})");
}

TEST_F(AccountOperationsTest, ADeletionBansOnlyAPublicLastAddress) {
  begin();
  const struct {
    const char* lastIp;
    const char* banned;
  } cases[] = {
      {"203.0.113.7", "203.0.113.7"}, {"127.0.0.1", ""}, {"::ffff:127.0.0.1", ""}, {"::1", ""}, {"?", ""}, {"", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "gone" + std::to_string(n++);
    User& user = addUser(name);
    user.lastIp = c.lastIp;
    const int64_t id = user.id;
    panel->popups[id].push_back(Json(Json::Object));
    Session& player = addSession(id);
    log.clear();
    const HttpReply reply = post("{\"delete\":" + std::to_string(id) + ",\"banIp\":true}");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(json(reply).get("bannedIp").asString("?"), c.banned) << c.lastIp;
    // bannedIp is always the reply's last member.
    EXPECT_EQ(json(reply).members.back().first, "bannedIp");
    EXPECT_EQ(database.findUser(id), nullptr);
    EXPECT_FALSE(player.live());
    EXPECT_TRUE(panel->popups.empty());
    EXPECT_NE(log.find("admin panel: account " + std::to_string(id) + " (" + name + ") deleted"), std::string::npos);
    // An address line is logged exactly when an address was banned.
    EXPECT_EQ(log.find("admin panel: address") != std::string::npos, *c.banned != '\0') << log;
  }
  const Json& ban = database.meta.get("ipBans").get("203.0.113.7");
  EXPECT_EQ(ban.get("username").asString(""), "gone0");
  EXPECT_EQ(database.meta.get("ipBans").size(), 1u);

  // A second ban of the address replaces the record; every session from it goes.
  User& next = addUser("next");
  next.lastIp = "203.0.113.7";
  const std::string nextId = std::to_string(next.id);
  User& bystander = addUser("bystander");
  Session& fromThere = addSession(bystander.id, "203.0.113.7");
  Session& elsewhere = addSession(bystander.id, "198.51.100.1");
  // Clearing the flag lets the check below show that the ban marks meta for saving.
  database.metaDirty = false;
  HttpReply reply = post("{\"delete\":" + nextId + ",\"banIp\":1}");
  ASSERT_EQ(reply.status, 200);
  const Json& replaced = database.meta.get("ipBans").get("203.0.113.7");
  // The new record replaces the old one whole, holding the time and the id and username of the
  // deleted account.
  EXPECT_EQ(replaced.dump(), R"({"at":)" + std::to_string(replaced.get("at").asInt(0)) + R"(,"id":)" + nextId +
                                 R"(,"username":"next"})");
  EXPECT_TRUE(database.metaDirty);
  // Both of bystander's sessions close, including the one from another address.
  EXPECT_FALSE(fromThere.live());
  EXPECT_FALSE(elsewhere.live());
  EXPECT_NE(log.find("[INFO] admin panel: address 203.0.113.7 banned (account next)\n"), std::string::npos) << log;
  EXPECT_EQ(json(reply).get("ipBans").items[0].get("ip").asString(""), "203.0.113.7");

  // Without banIp nothing is banned.
  User& plain = addUser("plain");
  plain.lastIp = "198.51.100.9";
  const std::string plainId = std::to_string(plain.id);
  // Without banIp, the reply still carries an empty bannedIp.
  EXPECT_EQ(json(post("{\"delete\":" + plainId + "}")).get("bannedIp").asString("?"), "");
  EXPECT_FALSE(database.meta.get("ipBans").has("198.51.100.9"));

  EXPECT_EQ(post(R"({"delete":4242,"banIp":true})").body, R"({"error":"no such account"})");
  // A body with no operation key gives 404.
  EXPECT_EQ(post(R"({})").status, 404);
}

TEST_F(AccountOperationsTest, AnAddressBanIsLifted) {
  begin();
  ASSERT_TRUE(Json::parse(R"({"1.2.3.4":{"at":1},"5.6.7.8":{"at":2}})", database.meta["ipBans"]));
  HttpReply reply = post(R"({"unbanIp":"1.2.3.4"})");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(database.meta.get("ipBans").dump(), R"({"5.6.7.8":{"at":2}})");
  EXPECT_TRUE(database.metaDirty);
  EXPECT_NE(log.find("[INFO] admin panel: address 1.2.3.4 unbanned\n"), std::string::npos) << log;
  // Lifting the same ban again, a null address and an unknown address all give 404.
  for (const char* body : {R"({"unbanIp":"1.2.3.4"})", R"({"unbanIp":null})", R"({"unbanIp":"9.9.9.9"})"}) {
    reply = post(body);
    EXPECT_EQ(reply.status, 404) << body;
    EXPECT_EQ(reply.body, R"({"error":"no such ban"})") << body;
  }
}

TEST_F(AccountOperationsTest, AFillAddsEveryPricedVisibleItemOnceAndNeverLowersABalance) {
  begin();
  // Entries are counted only when priced and visible, which gives 4 items: head 1, " 4x" and forma
  // 9, "x". Entry 2 is priced 0 and 3 is hidden, while the forma hidden value is not a list, so 9
  // stays visible. Head 1 is already owned, even as text, so 3 are added: 4, 9 and 0.
  ASSERT_TRUE(Json::parse(R"({"items":{"head":{"1":10,"2":0,"3":5," 4x":7,"1":3},"forma":{"9":1,"x":2}},)"
                          R"("hidden":{"head":[3],"forma":"9"}})",
                          settings.catalog));
  User& user = addUser("filled");
  user.gold = 500000000;
  user.diamond = 3000000000;  // above the cap: kept
  ASSERT_TRUE(Json::parse(R"({"head":[1,"1"],"yaka":[5]})", user.purchases));
  const int64_t longer = nowSeconds() + 400000000;  // longer than a fill gives
  user.state["specials"]["x2_gold"] = longer;
  Session& player = addSession(user.id);
  const uint64_t generation = player.settingsGeneration;

  // The name is trimmed and matched without case. Gold adds up to the cap of 2147483647, while
  // diamond, already above the cap, is kept.
  HttpReply reply = post(R"({"full":" Filled\t","gold":2000000000,"diamond":5})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, R"({"username":"filled","gold":2147483647,"diamond":3000000000,"added":3,"items":4,)"
                        R"("online":true})");
  EXPECT_EQ(user.purchases.dump(), R"({"head":[1,"1",4],"yaka":[5],"forma":[9,0]})");
  EXPECT_EQ(user.state.get("specials").get("x2_gold").asInt(0), longer);  // kept
  // x2_point and x2_supporter are set 315360000 seconds ahead, allowing a few seconds of slack.
  EXPECT_GE(user.state.get("specials").get("x2_point").asInt(0), nowSeconds() + 315360000 - 5);
  EXPECT_GE(user.state.get("specials").get("x2_supporter").asInt(0), nowSeconds() + 315360000 - 5);
  EXPECT_NE(player.settingsGeneration, generation);
  EXPECT_NE(log.find("[INFO] admin panel: account " + std::to_string(user.id) +
                     " (filled) filled: 3 items added, gold 500000000 -> 2147483647, diamond 3000000000 -> "
                     "3000000000\n"),
            std::string::npos)
      << log;

  // Again: no items, the amounts once more.
  user.gold = 10;
  user.diamond = 20;
  // A second fill adds no item but adds the amounts again, 10 + 1 and 20 + 2; with no amounts
  // given, nothing is added.
  reply = post(R"({"full":"filled","gold":1,"diamond":2.0})");
  EXPECT_EQ(reply.body, R"({"username":"filled","gold":11,"diamond":22,"added":0,"items":4,"online":true})");
  reply = post(R"({"full":"filled"})");
  EXPECT_EQ(parsed(reply.body).get("gold").asInt(0), 11);

  log.clear();
  for (const char* body :
       {R"({"full":"filled","gold":-1})", R"({"full":"filled","diamond":1.5})", R"({"full":"filled","gold":"5"})",
        R"({"full":"filled","gold":2147483648})", R"({"full":"filled","diamond":false})"}) {
    // Every bad amount gets one shared error text that names both members.
    reply = post(body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(error(reply), "gold, diamond: 0 ile 2147483647 arasında bir tam sayı olmalı.") << body;
  }
  // The name appears untrimmed in the not-found text, and nothing is logged.
  reply = post(R"({"full":"Nobody "})");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(error(reply), "Hesap yok: Nobody ");
  EXPECT_EQ(log, "");
  EXPECT_EQ(user.gold, 11);
}

TEST_F(AccountOperationsTest, AProfileIsPickedBeforeADeleteAndChangesNothing) {
  begin();
  User& user = addUser("kept");
  // profile is taken over delete in the same body, so the account is returned and not deleted.
  const HttpReply reply =
      post("{\"profile\":" + std::to_string(user.id) + ",\"delete\":" + std::to_string(user.id) + "}");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json(reply).get("account").get("username").asString(""), "kept");
  EXPECT_NE(database.findUser(user.id), nullptr);
}

}  // namespace
