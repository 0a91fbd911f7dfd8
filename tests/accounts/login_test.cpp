// Login and sign-up handlers called in-process on a Server without sockets:
// sessions write their replies into Session::output, which the tests cut
// into frames. The running program is tested end to end in tests/program.
#include "accounts/login.h"

#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/json.h"
#include "server/server.h"
#include "settings/settings.h"
#include "tests/client/server_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The program's whole command table over a fresh account store, with the
// helpers of these tests: sessions from a named address and language, a
// call's one reply as JSON, accounts with a given password.
struct World : TestServer {
  // Each World starts its own server, so RefusalTexts can build a fresh World per case and per
  // language, and no limiter count, ban or account from one case reaches the next.
  World() { start(); }

  // The default address is the one the login reply test reads back as lastIp and the limiter tests
  // look up; the language decides which of the two refusal texts RefusalTexts expects.
  Session& connect(const std::string& address = "198.51.100.7", const std::string& language = "EN") {
    Session& s = addSession(0, address);
    s.language = language;
    s.lastTraffic = nowMillis();
    return s;
  }

  // The one reply the command gave.
  Json call(Session& session, int32_t command, const std::string& payload) {
    // More or fewer than one reply is a test failure, and an empty Json is returned so the
    // caller's later checks fail instead of reading an element that is not there.
    TestServer::call(session, command, payload);
    std::vector<Reply> got = replies(session);
    if (got.size() != 1) {
      ADD_FAILURE() << got.size() << " replies to " << command << " " << payload;
      return Json();
    }
    // The reply must carry the request's command number; a login sent as 100 is answered as 100,
    // while the kick sent to an earlier session arrives as 102 and is read through replies
    // directly.
    EXPECT_EQ(got[0].command, command);
    return got[0].json();
  }

  // Records a failure when status is not "error" but still returns the error text, or "" when it
  // is absent, so one line checks both fields.
  static std::string errorOf(const Json& reply) {
    EXPECT_EQ(reply.get("status").asString(""), "error") << reply.dump();
    return reply.get("error").asString("");
  }

  // The pointer from createUser is dereferenced without a check, so each name must be new within
  // the World; every account made here gets country "TR".
  User& account(const std::string& name, const std::string& password) {
    User* user = database.createUser(name, password, "TR");
    return *user;
  }

  // Name and password are pasted in without escaping, so they must hold no quote or backslash; an
  // empty password still gives a valid object.
  std::string login(const std::string& name, const std::string& password) {
    return "{\"username\":\"" + name + "\",\"password\":\"" + password + "\"}";
  }
};

// Inheriting both gtest's Test and World gives each TEST_F its own started server and direct use
// of connect, call, account and login.
class LoginTest : public ::testing::Test, public World {};

// Throughout these tests command 100 is login and 101 is sign-up.
TEST_F(LoginTest, HandlersAreRegistered) {
  EXPECT_TRUE(server->handlers.count(100));
  EXPECT_TRUE(server->handlers.count(101));
}

// The cases fix the rule: 3 to 16 characters ("abcdefghijklmnop" is 16 and passes, one more
// fails), only lowercase ASCII letters, digits, '.', '_' and '-'; ç, ğ, spaces, tabs, '/' and '+'
// fail, and "Abc" fails because the check expects an already lowered name.
TEST_F(LoginTest, NameRule) {
  struct Case {
    const char* name;
    bool allowed;
  };
  const Case cases[] = {
      {"abc", true},
      {"ab", false},
      {"a.b_c-9", true},
      {"abcdefghijklmnop", true},
      {"abcdefghijklmnopq", false},
      {"ab c", false},
      {"", false},
      {"çocuk", false},
      {"ağa", false},
      {"Abc", false},  // tested on the lower-case form only
      {"a\tb", false},
      {"a/b", false},
      {"a+b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isUsernameAllowed(c.name), c.allowed) << c.name;
}

// Every refusal, in English and in Turkish, with the state that causes it.
TEST_F(LoginTest, RefusalTexts) {
  struct Case {
    const char* what;
    int32_t command;
    // prepare runs on the World before the session connects, so it can seed limiters, bans,
    // settings or accounts; what it returns is sent as the payload.
    std::function<std::string(World&)> prepare;  // returns the payload
    const char* english;
    const char* turkish;
  };
  const std::string address = "203.0.113.9";
  const std::vector<Case> cases = {
      {"unreadable payload", 100, [](World&) { return std::string("{\"username\":"); }, "bad request", "bad request"},
      {"unreadable sign-up", 101, [](World&) { return std::string("[1,"); }, "bad request", "bad request"},
      {"login limiter", 100,
       [&](World& t) {
         // firstTime now with count 30 puts the address at its limit; the expected text shows the
         // limiter answers before the name is looked up, since "nobody" would otherwise give
         // "Username not found.".
         t.accounts().loginLimiter.entries[address] = {nowSeconds(), 30};
         return t.login("nobody", "x");
       },
       "Too many failed logins. Try again in a few minutes.",
       "Çok fazla hatalı giriş. Birkaç dakika sonra tekrar deneyin."},
      {"no account", 100, [](World& t) { return t.login("nobody", "x"); }, "Username not found.",
       "Kullanıcı adı bulunamadı."},
      {"wrong password", 100,
       [](World& t) {
         t.account("anna", "right");
         return t.login("anna", "wrong");
       },
       "Wrong password.", "Şifre yanlış."},
      {"account banned", 100,
       [](World& t) {
         t.account("anna", "right").bannedAt = 5;
         return t.login("anna", "right");
       },
       "You are banned from the game.", "Oyundan yasaklandınız."},
      {"address banned", 100,
       [&](World& t) {
         t.account("anna", "right");
         // A key under meta ipBans, even holding an empty object, bans that address; name and
         // password are right, so only the ban can cause the refusal.
         t.database.meta["ipBans"][address] = Json(Json::Object);
         return t.login("anna", "right");
       },
       "You are banned from the game.", "Oyundan yasaklandınız."},
      {"name rule", 101, [](World&) { return std::string("{\"username\":\"ab\"}"); },
       "Usernames are 3-16 letters, digits, '.', '_' or '-'.",
       "Kullanıcı adı 3-16 karakter olmalı: harf, rakam, '.', '_' veya '-'."},
      {"name filter", 101,
       [](World& t) {
         // "the.b4dw0rd" holds no literal "badword", yet the expected refusal shows the filter
         // matches it anyway.
         t.settings.config["server"]["nameFilter"]["words"] = Json(Json::Array);
         t.settings.config["server"]["nameFilter"]["words"].push(Json("badword"));
         return std::string("{\"username\":\"the.b4dw0rd\"}");
       },
       "This username cannot be taken.", "Bu kullanıcı adı alınamaz."},
      {"name taken", 101,
       [](World& t) {
         // Names collide regardless of case: "ANNA" is refused because "anna" exists.
         t.account("anna", "right");
         return std::string("{\"username\":\"ANNA\"}");
       },
       "This username is taken.", "Bu kullanıcı adı alınmış."},
      {"sign-up from banned address", 101,
       [&](World& t) {
         t.database.meta["ipBans"][address] = Json(Json::Object);
         return std::string("{\"username\":\"newcomer\"}");
       },
       "You are banned from the game.", "Oyundan yasaklandınız."},
      {"sign-up limiter", 101,
       [&](World& t) {
         // A fresh window with count 20 matches the per-address sign-up limit that SignUpLimiter
         // reaches.
         t.accounts().signUpLimiter.entries[address] = {nowSeconds(), 20};
         return std::string("{\"username\":\"newcomer\"}");
       },
       "Too many new accounts from your network. Try again later.",
       "Ağınızdan çok fazla yeni hesap açıldı. Daha sonra tekrar deneyin."},
  };
  // Every refusal leaves the session unbound and open, userId 0 and closing false, so the client
  // can try again on the same connection.
  for (const Case& c : cases) {
    for (const bool turkish : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (turkish ? " TR" : " EN"));
      World t;
      const std::string payload = c.prepare(t);
      Session& session = t.connect(address, turkish ? "TR" : "EN");
      const Json reply = t.call(session, c.command, payload);
      EXPECT_EQ(errorOf(reply), turkish ? c.turkish : c.english);
      EXPECT_EQ(session.userId, 0);
      EXPECT_FALSE(session.closing);
    }
  }
}

TEST_F(LoginTest, LoginReplyObject) {
  User& anna = account("anna", "secret1");
  // A negative price shows up as 0 in the reply; the exact dump also fixes key order and that a
  // new account has spinRight 0 and no admin or debug flags.
  settings.config["server"]["usernameChange"]["price"] = -5;
  Session& session = connect();
  const Json reply = call(session, 100, login("ANNA", "secret1"));
  EXPECT_EQ(reply.dump(),
            "{\"status\":\"ok\",\"result\":{\"serverCountry\":\"TR\",\"spinRight\":0,\"admin\":false,"
            "\"debugball\":false,\"debughead\":false,\"daysSinceLastLogin\":0,\"usernameChangePrice\":0,"
            "\"usernameChangeCurrency\":\"gold\"}}");
  EXPECT_EQ(session.userId, anna.id);
  // A successful login stamps lastLoginAt, copies the session's address into lastIp and adds one
  // entry to the login history.
  EXPECT_NE(anna.lastLoginAt, 0);
  EXPECT_EQ(anna.lastIp, "198.51.100.7");
  EXPECT_EQ(accounts().logins.recent(anna.id).size(), 1u);
}

TEST_F(LoginTest, DaysSinceLastLogin) {
  struct Case {
    int64_t hoursAgo;
    int64_t days;
  };
  // Whole days are counted down: 23 hours gives 0, 47 gives 1, 49 gives 2 and 9600 hours gives
  // 400.
  for (const Case c : {Case{1, 0}, Case{23, 0}, Case{47, 1}, Case{49, 2}, Case{24 * 400, 400}}) {
    User& user = account("player" + std::to_string(c.hoursAgo), "pw");
    user.lastLoginAt = nowSeconds() - c.hoursAgo * 3600;
    Session& session = connect();
    const Json reply = call(session, 100, login(user.username, "pw"));
    EXPECT_EQ(reply.get("result").get("daysSinceLastLogin").asInt(-1), c.days) << c.hoursAgo;
  }
}

// Account A is called "alpha" now; account B was called "alpha" before.
TEST_F(LoginTest, CurrentAndFormerNames) {
  // B's former names include A's current name, so "alpha" matches two accounts and the password
  // decides which one logs in.
  User& a = account("alpha", "pass-a");
  User& b = account("bravo", "pass-b");
  b.formerNames = {"old", "alpha"};
  User& c = account("charlie", "pass-c");
  c.formerNames = {"gone"};
  struct Case {
    const char* name;
    const char* password;
    int64_t userId;  // 0: refused
    const char* error;
  };
  // "alpha" with B's password reaches B; with C's password it is "Wrong password." rather than not
  // found because the name exists; "gone" belongs only to C; passwords are case-sensitive and an
  // empty one is simply wrong.
  const Case cases[] = {
      {"alpha", "pass-a", a.id, ""},
      {"ALPHA", "pass-b", b.id, ""},
      {"alpha", "pass-c", 0, "Wrong password."},
      {"old", "pass-b", b.id, ""},
      {"gone", "pass-c", c.id, ""},
      {"gone", "pass-a", 0, "Username not found."},
      {"nobody", "pass-a", 0, "Username not found."},
      {"alpha", "PASS-A", 0, "Wrong password."},
      {"alpha", "", 0, "Wrong password."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.name) + " / " + k.password);
    Session& session = connect();
    const Json reply = call(session, 100, login(k.name, k.password));
    if (k.userId != 0) {
      EXPECT_EQ(reply.get("status").asString(""), "ok");
      EXPECT_EQ(session.userId, k.userId);
    } else {
      EXPECT_EQ(errorOf(reply), k.error);
      EXPECT_EQ(session.userId, 0);
    }
  }
}

TEST_F(LoginTest, EmptyPayloadIsAnOrdinaryLoginThatFindsNobody) {
  Session& session = connect();
  // An empty payload is not "bad request": it is handled as a login with no name, fails the lookup
  // and counts one failure for the address.
  EXPECT_EQ(errorOf(call(session, 100, "")), "Username not found.");
  EXPECT_EQ(accounts().loginLimiter.entries.at("198.51.100.7").count, 1);
}

// Thirty counted failures; then even the right password is refused, and the
// refusal itself counts nothing. Bans are not counted either. A new window
// starts once the first failure is 600 s old.
TEST_F(LoginTest, FailedLoginLimiter) {
  User& anna = account("anna", "right");
  const std::string address = "192.0.2.44";
  // Alternating unknown names and wrong passwords shows both kinds of failure count toward the 30.
  for (int i = 0; i < 30; ++i) {
    Session& s = connect(address);
    const std::string error = errorOf(call(s, 100, login(i % 2 ? "anna" : "nobody", "wrong")));
    EXPECT_EQ(error, i % 2 ? "Wrong password." : "Username not found.");
  }
  EXPECT_EQ(accounts().loginLimiter.entries.at(address).count, 30);
  Session& refused = connect(address);
  // At 30 even the right password is refused, and the count stays 30, so retrying during the lock
  // does not lengthen it.
  EXPECT_EQ(errorOf(call(refused, 100, login("anna", "right"))), "Too many failed logins. Try again in a few minutes.");
  EXPECT_EQ(accounts().loginLimiter.entries.at(address).count, 30);

  // The limit is kept per address: another address logs in to the same account.
  Session& elsewhere = connect("192.0.2.45");
  EXPECT_EQ(call(elsewhere, 100, login("anna", "right")).get("status").asString(""), "ok");

  // Moving firstTime back 600 s expires the window; the next failure starts a new one at count 1.
  accounts().loginLimiter.entries.at(address).firstTime -= 600;
  Session& later = connect(address);
  EXPECT_EQ(errorOf(call(later, 100, login("anna", "wrong"))), "Wrong password.");
  EXPECT_EQ(accounts().loginLimiter.entries.at(address).count, 1);

  anna.bannedAt = 1;
  Session& banned = connect("192.0.2.46");
  EXPECT_EQ(errorOf(call(banned, 100, login("anna", "right"))), "You are banned from the game.");
  // A refusal for a banned account creates no limiter entry at all for its address.
  EXPECT_EQ(accounts().loginLimiter.entries.count("192.0.2.46"), 0u);
}

TEST_F(LoginTest, SecondLoginClosesTheFirstPlayerSession) {
  User& anna = account("anna", "right");
  Session& first = connect();
  Session& companion = connect();
  ASSERT_EQ(call(first, 100, login("anna", "right")).get("status").asString(""), "ok");
  // "app":"game" marks a companion login, answered with an empty result object.
  ASSERT_EQ(call(companion, 100, R"({"username":"anna","password":"right","app":"game"})").dump(),
            "{\"status\":\"ok\",\"result\":{}}");
  Session& second = connect();
  ASSERT_EQ(call(second, 100, login("anna", "right")).get("status").asString(""), "ok");
  // The earlier player session gets command 102 with an empty object and is set closing, while the
  // companion bound to the same account gets nothing and stays bound.
  const std::vector<Reply> toFirst = replies(first);
  ASSERT_EQ(toFirst.size(), 1u);
  EXPECT_EQ(toFirst[0].command, 102);
  EXPECT_EQ(toFirst[0].json().dump(), "{}");
  EXPECT_TRUE(first.closing);
  EXPECT_TRUE(replies(companion).empty());
  EXPECT_FALSE(companion.closing);
  EXPECT_EQ(companion.userId, anna.id);
  EXPECT_EQ(second.userId, anna.id);
}

TEST_F(LoginTest, CompanionLoginChangesNothing) {
  User& anna = account("anna", "right");
  anna.lastLoginAt = 1000;
  Session& session = connect();
  EXPECT_EQ(call(session, 100, R"({"username":"anna","password":"right","app":"game"})").dump(),
            "{\"status\":\"ok\",\"result\":{}}");
  EXPECT_TRUE(session.gameApp);
  EXPECT_EQ(session.userId, anna.id);
  // A companion login leaves lastLoginAt and the login history untouched, and a banned account is
  // refused without gameApp being set.
  EXPECT_EQ(anna.lastLoginAt, 1000);
  EXPECT_TRUE(accounts().logins.recent(anna.id).empty());

  anna.bannedAt = 7;
  Session& banned = connect();
  EXPECT_EQ(errorOf(call(banned, 100, R"({"username":"anna","password":"right","app":"game"})")),
            "You are banned from the game.");
  EXPECT_FALSE(banned.gameApp);
}

TEST_F(LoginTest, TeamChatHandOff) {
  User& anna = account("anna", "right");
  Session& player = connect("198.51.100.7");
  ASSERT_EQ(call(player, 100, login("anna", "right")).get("status").asString(""), "ok");

  // A payload with only userid is a team-chat hand-off; these cases accept it only when a session
  // from the same address is logged in to that id.
  const std::string byId = "{\"userid\":" + std::to_string(anna.id) + "}";
  Session& chat = connect("198.51.100.7");
  EXPECT_EQ(call(chat, 100, byId).dump(), "{\"status\":\"ok\",\"result\":{}}");
  EXPECT_TRUE(chat.teamChat);
  EXPECT_EQ(chat.userId, anna.id);
  EXPECT_FALSE(player.closing);

  Session& stranger = connect("198.51.100.8");
  EXPECT_EQ(errorOf(call(stranger, 100, byId)), "not logged in");
  // Unlike the ordinary refusals, a failed hand-off closes the session.
  EXPECT_TRUE(stranger.closing);
  EXPECT_FALSE(stranger.teamChat);
  EXPECT_EQ(stranger.userId, 0);

  Session& unknown = connect("198.51.100.7");
  EXPECT_EQ(errorOf(call(unknown, 100, "{\"userid\":999}")), "not logged in");

  // With a user name too it is an ordinary login.
  Session& both = connect("198.51.100.9");
  EXPECT_EQ(errorOf(call(both, 100,
                         "{\"username\":\"anna\",\"password\":\"no\",\"userid\":" + std::to_string(anna.id) + "}")),
            "Wrong password.");
  EXPECT_FALSE(both.closing);
}

TEST_F(LoginTest, SignUpCreatesAndLogsIn) {
  Session& session = connect("198.51.100.7", "TR");
  session.device = "phone 7";
  const int64_t before = nowSeconds();
  // Sign-up lowers "Ahmet.K" to "ahmet.k" and returns the name and a generated password at top
  // level with no result key; the password is 10 lowercase letters or digits.
  const Json reply = call(session, 101, R"({"username":"Ahmet.K","country":"tr"})");
  const int64_t after = nowSeconds();
  ASSERT_EQ(reply.get("status").asString(""), "ok") << reply.dump();
  EXPECT_FALSE(reply.has("result"));
  EXPECT_EQ(reply.get("username").asString(""), "ahmet.k");
  const std::string password = reply.get("password").asString("");
  ASSERT_EQ(password.size(), 10u);
  for (const char c : password) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << password;

  User* user = database.findByName("ahmet.k");
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(session.userId, user->id);
  EXPECT_EQ(user->country, "TR");
  // With this World's default settings a new account starts with these amounts, eleven powerups at
  // zero and three specials, each ending 48 hours after creation, checked between clock reads
  // taken before and after the call.
  EXPECT_EQ(user->gold, 500000);
  EXPECT_EQ(user->diamond, 100);
  EXPECT_EQ(user->supporters, 0);
  EXPECT_EQ(user->language, "TR");
  EXPECT_EQ(user->device, "phone 7");
  EXPECT_EQ(user->powerups.size(), 11u);
  for (const auto& member : user->powerups.members) EXPECT_EQ(member.second.asInt(-1), 0) << member.first;
  const Json& specials = user->state.get("specials");
  ASSERT_EQ(specials.size(), 3u);
  const char* names[] = {"x2_gold", "x2_supporter", "x2_point"};
  size_t i = 0;
  // Iterating members in stored order also pins the order x2_gold, x2_supporter, x2_point.
  for (const auto& [name, end] : specials.members) {
    EXPECT_EQ(name, names[i++]);
    EXPECT_GE(end.asInt(0), before + 48 * 3600);
    EXPECT_LE(end.asInt(0), after + 48 * 3600);
  }
  EXPECT_TRUE(user->state.has("robot"));
  // The stored value differs from the clear password, yet checkPassword accepts the clear one.
  EXPECT_NE(user->password, password);  // stored as its hash
  EXPECT_TRUE(database.checkPassword(*user, password));
  EXPECT_EQ(accounts().signUpLimiter.entries.at("198.51.100.7").count, 1);
  EXPECT_EQ(accounts().logins.recent(user->id).size(), 1u);

  Session& again = connect();
  EXPECT_EQ(call(again, 100, login("ahmet.k", password)).get("status").asString(""), "ok");
}

TEST_F(LoginTest, SignUpCountry) {
  struct Case {
    const char* name;
    const char* payloadCountry;
    const char* stored;
  };
  // The country is kept only as a two-letter string, uppercased ("dE" becomes "DE"); "TUR", "" and
  // null store ""; the number 12 is stored as "12".
  const Case cases[] = {
      {"country1", "\"tr\"", "TR"}, {"country2", "\"TUR\"", ""},  {"country3", "\"\"", ""},
      {"country4", "null", ""},     {"country5", "\"dE\"", "DE"}, {"country6", "12", "12"},
  };
  for (const Case& c : cases) {
    Session& session = connect();
    const Json reply =
        call(session, 101, std::string("{\"username\":\"") + c.name + "\",\"country\":" + c.payloadCountry + "}");
    ASSERT_EQ(reply.get("status").asString(""), "ok") << reply.dump();
    EXPECT_EQ(database.findByName(c.name)->country, c.stored) << c.payloadCountry;
  }
}

TEST_F(LoginTest, SignUpWithoutBoostHoursWritesNoSpecials) {
  // Zero, negative or missing boostHours writes no specials key, and powerups that are not an
  // object leave an empty powerups object.
  for (const char* hours : {"0", "-3", "absent"}) {
    if (std::string(hours) == "absent")
      settings.config["newUser"].erase("boostHours");
    else
      settings.config["newUser"]["boostHours"] = std::stoll(hours);
    settings.config["newUser"]["powerups"] = "not an object";
    // Gives each round its own new name: nohours0, nohoursneg, nohoursabsent.
    const std::string name = std::string("nohours") + (hours[0] == '-' ? "neg" : hours);
    Session& session = connect();
    ASSERT_EQ(call(session, 101, "{\"username\":\"" + name + "\"}").get("status").asString(""), "ok");
    const User* user = database.findByName(name);
    ASSERT_NE(user, nullptr);
    EXPECT_FALSE(user->state.has("specials")) << hours;
    EXPECT_EQ(user->powerups.dump(), "{}");
  }
}

TEST_F(LoginTest, HugeBoostHoursSaturate) {
  // 2^60 hours in seconds overflows int64; the end time is clamped to INT64_MAX instead of
  // wrapping.
  settings.config["newUser"]["boostHours"] = int64_t{1} << 60;
  Session& session = connect();
  ASSERT_EQ(call(session, 101, R"({"username":"forever"})").get("status").asString(""), "ok");
  EXPECT_EQ(database.findByName("forever")->state.get("specials").get("x2_gold").asInt(0), INT64_MAX);
}

// Twenty accounts an hour per address; refused sign-ups count nothing.
TEST_F(LoginTest, SignUpLimiter) {
  const std::string address = "192.0.2.80";
  database.meta["ipBans"]["192.0.2.81"] = Json(Json::Object);
  // Each round makes one accepted sign-up plus a name-rule refusal and a taken-name refusal from
  // the same address; only the 20 accepted ones are counted.
  for (int i = 0; i < 20; ++i) {
    Session& s = connect(address);
    ASSERT_EQ(call(s, 101, "{\"username\":\"user" + std::to_string(i) + "\"}").get("status").asString(""), "ok");
    Session& bad = connect(address);
    EXPECT_EQ(errorOf(call(bad, 101, R"({"username":"x"})")), "Usernames are 3-16 letters, digits, '.', '_' or '-'.");
    Session& taken = connect(address);
    EXPECT_EQ(errorOf(call(taken, 101, "{\"username\":\"user" + std::to_string(i) + "\"}")), "This username is taken.");
  }
  EXPECT_EQ(accounts().signUpLimiter.entries.at(address).count, 20);
  Session& twentyFirst = connect(address);
  EXPECT_EQ(errorOf(call(twentyFirst, 101, R"({"username":"user20"})")),
            "Too many new accounts from your network. Try again later.");
  EXPECT_EQ(database.findByName("user20"), nullptr);
  Session& banned = connect("192.0.2.81");
  EXPECT_EQ(errorOf(call(banned, 101, R"({"username":"user21"})")), "You are banned from the game.");
  EXPECT_EQ(accounts().signUpLimiter.entries.count("192.0.2.81"), 0u);
}

// Former names stay claimable at sign-up even though login lookup matches them, as
// CurrentAndFormerNames shows.
TEST_F(LoginTest, FormerNamesDoNotBlockANewName) {
  User& old = account("current", "pw");
  old.formerNames = {"wanted"};
  Session& session = connect();
  EXPECT_EQ(call(session, 101, R"({"username":"wanted"})").get("status").asString(""), "ok");
}

// Stdout is captured across a sign-up, a right login and a wrong one: the log must name each event
// but hold neither the generated password nor the typed one.
TEST_F(LoginTest, PasswordsNeverReachTheLog) {
  testing::internal::CaptureStdout();
  Session& a = connect();
  const Json created = call(a, 101, R"({"username":"logcheck"})");
  const std::string password = created.get("password").asString("");
  Session& b = connect();
  call(b, 100, login("logcheck", password));
  Session& c = connect();
  call(c, 100, login("logcheck", "hunter2-typed"));
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(password.empty());
  EXPECT_EQ(log.find(password), std::string::npos) << log;
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
  EXPECT_NE(log.find("new user logcheck"), std::string::npos) << log;
  EXPECT_NE(log.find("logged in as logcheck"), std::string::npos) << log;
  EXPECT_NE(log.find("wrong password for logcheck"), std::string::npos) << log;
}

TEST_F(LoginTest, ControlBytesInAStoredNameDoNotForgeLogLines) {
  User& odd = account("plain", "pw");
  // Assigning username directly skips the name rule; the failed login's log line must not carry a
  // raw line feed that would start a forged line.
  odd.username = "evil\n2026-01-01 00:00:00 [INFO] admin";  // as an old account file might hold it
  testing::internal::CaptureStdout();
  Session& s = connect();
  call(s, 100, R"({"username":"plain","password":"no"})");
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.find("\n2026"), std::string::npos) << log;
}

}  // namespace
