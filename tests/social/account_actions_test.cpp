// The small account commands: the user-name rule, its texts and its price,
// the password rule, the login pair a rename hands back, a logout that lets
// go of the player's searches and room, the head-to-head counts, and the
// fixed refusals.
#include "accounts/database.h"
#include "tests/social/rewards_fixture.h"

#include <string>
#include <vector>

namespace {

// SetUp remembers "login-pass" for the session, and a successful rename hands that password back.
class AccountActions : public RewardsFixture {
 protected:
  void SetUp() override {
    RewardsFixture::SetUp();
    accounts().passwords.remember(*session, "login-pass");
  }
  Json rename(const std::string& name) {
    return rewards().changeUsername(*session, *user, parsed(R"({"username":")" + name + R"("})"));
  }
  Json setPassword(const std::string& password) {
    return rewards().changePassword(*session, *user, parsed(R"({"password":")" + password + R"("})"));
  }
};

TEST_F(AccountActions, TheNameRule) {
  addUser("taken.one");
  // The filter is cut down to one word, which matches case-insensitively inside "my-BadWord".
  settings.config["server"]["nameFilter"]["words"] = parsed(R"(["badword"])");
  const std::string rule = "Usernames are 3-16 letters, digits, '.', '_' or '-'.";
  const std::string ruleTr = "Kullanıcı adı 3-16 karakter olmalı: harf, rakam, '.', '_' veya '-'.";
  const struct {
    const char* name;
    const char* english;  // the error, "" for a rename
    std::string turkish;
  } cases[] = {
      {"ab", rule.c_str(), ruleTr},
      {"abcdefghijklmnopq", rule.c_str(), ruleTr},  // 17
      {"\xc3\xa7"
       "ali",
       rule.c_str(), ruleTr},  // ç
      {"ali veli", rule.c_str(), ruleTr},
      {"", rule.c_str(), ruleTr},
      {"my-BadWord", "This username cannot be taken.", "Bu kullanıcı adı alınamaz."},
      {"Taken.One", "This username is taken.", "Bu kullanıcı adı alınmış."},
      {"player", "This username is taken.", "Bu kullanıcı adı alınmış."},  // one's own
  };
  // Each refused name is checked in both languages, and the user's JSON must be the same after
  // both tries.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = userToJson(*user);
    EXPECT_EQ(errorText(rename(c.name)), c.english);
    session->language = "TR";
    EXPECT_EQ(errorText(rename(c.name)), c.turkish);
    // The language is set back to EN so that the next case starts in English.
    session->language = "EN";
    EXPECT_EQ(userToJson(*user), before);
  }
  // The name is stored in lower case, and the reply pairs it with the remembered login password.
  EXPECT_EQ(rename("Ali.Veli").dump(), R"({"status":"ok","result":{"username":"ali.veli","password":"login-pass"}})");
  EXPECT_EQ(user->username, "ali.veli");
  // findByName finds the user by the upper-case form, so the lookup ignores case.
  EXPECT_EQ(database.findByName("ALI.VELI"), user);
  EXPECT_EQ(user->formerNames, std::vector<std::string>{"player"});
  EXPECT_TRUE(isOk(rename("a_1")));
  // Sixteen characters is the upper bound that is accepted; the seventeen-character case above is
  // refused.
  EXPECT_TRUE(isOk(rename("abcdefghijklmnop")));  // 16
}

TEST_F(AccountActions, ThePrice) {
  const struct {
    const char* price;
    const char* currency;
    int64_t gold, diamond;
    const char* error;
    int64_t goldAfter, diamondAfter;
  } cases[] = {
      {"0", "\"gold\"", 0, 0, "", 0, 0},
      {"-40", "\"gold\"", 0, 0, "", 0, 0},  // a negative price is none
      {"50", "\"gold\"", 49, 100, "Not Enough Gold!", 49, 100},
      {"50", "\"gold\"", 60, 0, "", 10, 0},
      {"50", "\"diamond\"", 100, 49, "Not Enough Diamond!", 100, 49},
      {"50", "null", 100, 50, "", 100, 0},  // diamonds unless it says gold
      {"50", "\"GOLD\"", 100, 70, "", 100, 20},
  };
  // n gives each case a new name, so no rename collides with the one before it.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.price) + " " + c.currency);
    setServer("usernameChange", std::string(R"({"price":)") + c.price + R"(,"currency":)" + c.currency + "}");
    user->gold = c.gold;
    user->diamond = c.diamond;
    session->language = "TR";  // these two texts have one form
    const Json reply = rename("name" + std::to_string(++n));
    EXPECT_EQ(errorText(reply), c.error);
    EXPECT_EQ(user->gold, c.goldAfter);
    EXPECT_EQ(user->diamond, c.diamondAfter);
  }
}

TEST_F(AccountActions, ThePasswordRule) {
  const struct {
    std::string password;
    bool accepted;
  } cases[] = {
      {std::string(32, 'p'), true},
      {std::string(33, 'p'), false},
      {"\xc5\x9f\xc3\xbc\xc3\xa7", true},  // şüç: three letters, six bytes
      {"abcd", true},
      {"abc", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    const std::string stored = user->password;
    const Json reply = setPassword(c.password);
    if (c.accepted) {
      EXPECT_EQ(reply.dump(), R"({"status":"ok","result":{}})");
      EXPECT_NE(user->password, c.password);  // a hash, never the text
      EXPECT_TRUE(database.checkPassword(*user, c.password));
      // The remembered login password becomes the new plain text, which a later rename hands back.
      EXPECT_EQ(*accounts().passwords.find(*session), c.password);
    } else {
      EXPECT_EQ(errorText(reply), "Passwords are 4-32 characters.");
      EXPECT_EQ(user->password, stored);
    }
  }
  session->language = "TR";
  EXPECT_EQ(errorText(setPassword("x")), "Şifre 4-32 karakter olmalı.");
  // A rename hands back the password set last.
  EXPECT_EQ(rename("renamed").get("result").get("password").asString(""), "abcd");
}

TEST_F(AccountActions, NoPasswordEverReachesTheLog) {
  const std::string log = capturedLog([&] {
    call(*session, 5604, R"({"password":"hidden-secret"})");
    call(*session, 6025, R"({"username":"newname"})");
  });
  EXPECT_EQ(log.find("hidden-secret"), std::string::npos) << log;
  EXPECT_NE(log.find("renamed player to newname"), std::string::npos) << log;
  const std::vector<Reply> replies = TestServer::replies(*session);
  ASSERT_EQ(replies.size(), 2u);
  // The second reply, the rename's, carries the password set by the first call, so it reaches the
  // client but not the log.
  EXPECT_EQ(parsed(std::string(replies[1].payload.begin(), replies[1].payload.end())).dump(),
            R"({"status":"ok","result":{"username":"newname","password":"hidden-secret"}})");
}

TEST_F(AccountActions, ALogoutLetsGoOfTheAccount) {
  std::vector<std::string> calls;
  // The two callbacks record their calls, so the test can see their order and the id each one
  // gets.
  social::Rewards wired(*server, accounts(), features->missions,
                        {.cancelSearches = [&](int64_t id) { calls.push_back("searches " + std::to_string(id)); },
                         .leavePlayerRoom = [&](int64_t id) { calls.push_back("room " + std::to_string(id)); }});
  // iid is set so the test can see the logout clear it.
  session->iid = "lobby";
  const std::string log = capturedLog([&] { wired.logout(*session); });
  EXPECT_NE(log.find("user " + std::to_string(user->id) + ": logged out"), std::string::npos) << log;
  EXPECT_EQ(calls,
            (std::vector<std::string>{"searches " + std::to_string(user->id), "room " + std::to_string(user->id)}));
  EXPECT_EQ(session->userId, 0);
  EXPECT_EQ(session->iid, "");
  EXPECT_EQ(accounts().passwords.find(*session), nullptr);
  // A logout clears the account from the session but keeps the connection open.
  EXPECT_FALSE(session->closing);
  // Nothing is held for a session without a user.
  calls.clear();
  // After the first logout userId is 0, so a second logout calls neither callback.
  wired.logout(*session);
  EXPECT_TRUE(calls.empty());
}

TEST_F(AccountActions, AfterALogoutAccountCommandsNeedALogin) {
  // Command 103 sends no reply and leaves the session open; afterwards account commands are
  // refused.
  call(*session, 103);
  EXPECT_TRUE(TestServer::replies(*session).empty());  // no reply
  EXPECT_FALSE(session->closing);
  EXPECT_EQ(send(6025, R"({"username":"someone"})").dump(), R"({"status":"error","error":"not logged in"})");
  EXPECT_EQ(user->username, "player");
}

TEST_F(AccountActions, HeadToHeadCounts) {
  User& other = addUser("other");
  const std::string me = std::to_string(user->id);
  const std::string them = std::to_string(other.id);
  // The user has met the other twice and the other has met the user once, which gives the counts 2
  // and 1 in the first case.
  social::Rewards::countVersus(*user, other.id);
  social::Rewards::countVersus(*user, other.id);
  social::Rewards::countVersus(other, user->id);
  // An id text counts by the number it begins with; the other's count is
  // looked up under the text as sent.
  const struct {
    std::string request;
    std::string matches;
  } cases[] = {
      {R"({"userid":)" + me + R"(,"opponentId":")" + them + R"("})", "{\"" + me + "\":2,\"" + them + "\":1}"},
      {R"({"userid":")" + them + R"(x","opponentId":)" + me + "}", "{\"" + them + "x\":1,\"" + me + "\":0}"},
      {R"({"userid":424242,"opponentId":)" + me + "}", "{\"424242\":0,\"" + me + "\":0}"},
      {R"({"userid":)" + me + R"(,"opponentId":)" + me + "}", "{\"" + me + "\":0}"},
      {R"({"userid":1.5,"opponentId":true})", R"({"":0})"},
      {R"({"userid":"99999999999999999999","opponentId":"1"})", R"({"99999999999999999999":0,"1":0})"},
  };
  // The reply is an object keyed by the id texts, so two equal ids give a single member, and 1.5
  // with true both map to the empty key.
  Session& guest = addSession();
  for (const auto& c : cases) {
    call(guest, 7117, c.request);
    EXPECT_EQ(onlyReply(guest, 7117), R"({"status":"ok","result":{"matches":)" + c.matches + "}}") << c.request;
  }
}

TEST_F(AccountActions, FixedRefusals) {
  Session& guest = addSession();
  const struct {
    int32_t command;
    const char* reply;
  } cases[] = {{6105, R"({"status":"error","error":"purchases are not available"})"},
               {6120, R"({"status":"error","error":"purchases are not available"})"},
               {7516, R"({"status":"error","error":"not available"})"}};
  // Each refused command replies with its fixed error and must not close the session.
  for (const auto& c : cases) {
    call(guest, c.command);
    EXPECT_EQ(onlyReply(guest, c.command), c.reply);
    EXPECT_FALSE(guest.closing);
  }
}

}  // namespace
