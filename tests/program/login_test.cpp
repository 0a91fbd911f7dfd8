// Sign-up and login against the running program, spoken by the test client
// over loopback. Accounts the tests need up front (a former name, a banned
// account, a banned address) come from a users.json placed in the data
// folder before the start, which the store takes over at its first open.
// Clients bind to different 127.0.0.x source addresses where a test needs
// addresses of its own (bans, the failed-login limiter).
#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

using namespace testclient;

namespace {

constexpr int kWaitMs = 5000;

// Accounts with clear passwords, as an older account file holds them; the
// store replaces each by its hash at the first successful check. Each has
// played a match, so the clean-up of inactive accounts keeps them.
const char* const kUsersJson = R"({
  "nextId": 10,
  "meta": {"ipBans": {"127.0.0.5": {"reason": "test"}}},
  "users": [
    {"id": 1, "username": "keeper", "formerNames": ["goalie", "oldname"], "password": "keeper-pass", "draw": 1},
    {"id": 2, "username": "striker", "password": "striker-pass", "bannedAt": 1700000000, "draw": 1},
    {"id": 3, "username": "defender", "password": "defender-pass", "draw": 1}
  ]
})";

Json parsed(const std::string& text) {
  Json value;
  EXPECT_TRUE(Json::parse(text, value)) << text;
  return value;
}

class Login : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.writeFile("server.properties", "admin-port=0\nwebrtc-port=0\nmaster-server=\n"));
    ASSERT_TRUE(server.writeFile("data/users.json", kUsersJson));
    ASSERT_TRUE(server.start()) << server.error();
  }
  void TearDown() override { EXPECT_EQ(server.stop(SIGTERM), 0) << server.log(); }

  // A fresh connection from the given loopback address.
  StreamClient connect(const std::string& source = "127.0.0.1") {
    StreamClient client;
    EXPECT_TRUE(client.open(server.gamePort(), 0, kWaitMs, source)) << source;
    return client;
  }

  // Sends the payload and returns the JSON reply under the same command.
  static Json ask(StreamClient& client, int32_t command, const std::string& payload) {
    EXPECT_TRUE(client.sendJson(command, parsed(payload)));
    const auto reply = client.waitFor(command, kWaitMs);
    if (!reply || !reply->isJson) {
      ADD_FAILURE() << "no JSON reply to " << command << " " << payload;
      return Json();
    }
    return reply->json;
  }

  static Json login(StreamClient& client, const std::string& name, const std::string& password) {
    return ask(client, 100, "{\"username\":\"" + name + "\",\"password\":\"" + password + "\"}");
  }

  static std::string errorOf(const Json& reply) {
    EXPECT_EQ(reply.get("status").asString(""), "error") << reply.dump();
    return reply.get("error").asString("");
  }

  std::string loginsFile() const {
    std::ifstream in(server.baseDir() + "/logins.tsv");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  ServerProcess server;
};

TEST_F(Login, SignUpThenLogInByNameClosesTheFirstSession) {
  StreamClient first = connect();
  const Json created = ask(first, 101, R"({"username":"Fresh.Player","country":"de"})");
  ASSERT_EQ(created.get("status").asString(""), "ok") << created.dump();
  EXPECT_EQ(created.get("username").asString(""), "fresh.player");
  const std::string password = created.get("password").asString("");
  ASSERT_EQ(password.size(), 10u);

  StreamClient second = connect();
  const Json reply = login(second, "FRESH.PLAYER", password);
  ASSERT_EQ(reply.get("status").asString(""), "ok") << reply.dump();
  const Json& result = reply.get("result");
  EXPECT_EQ(result.get("serverCountry").asString(""), "DE");
  EXPECT_EQ(result.get("daysSinceLastLogin").asInt(-1), 0);
  EXPECT_EQ(result.get("usernameChangeCurrency").asString(""), "gold");

  // The first session of the account is told and closed.
  const auto elsewhere = first.waitFor(kCmdLoggedInElsewhere, kWaitMs);
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->text(), "{}");
  EXPECT_TRUE(first.waitClosed(kWaitMs));
  EXPECT_FALSE(second.closed());

  // A companion connection does not take over the player session.
  StreamClient companion = connect();
  EXPECT_EQ(
      ask(companion, 100, "{\"username\":\"fresh.player\",\"password\":\"" + password + "\",\"app\":\"game\"}").dump(),
      "{\"status\":\"ok\",\"result\":{}}");
  EXPECT_TRUE(second.drain(300).empty());
  EXPECT_FALSE(second.closed());

  ASSERT_TRUE(server.waitForLog("logged in as fresh.player", kWaitMs));
  const std::string log = server.log();
  EXPECT_NE(log.find("new user fresh.player"), std::string::npos);
  EXPECT_NE(log.find("logged in elsewhere, closing"), std::string::npos);
  EXPECT_EQ(log.find(password), std::string::npos) << "a password reached the log";

  // Both logins are in logins.tsv (the companion login is not).
  const std::string lines = loginsFile();
  size_t count = 0;
  for (size_t at = lines.find("fresh.player"); at != std::string::npos; at = lines.find("fresh.player", at + 1))
    ++count;
  EXPECT_EQ(count, 2u) << lines;
}

TEST_F(Login, FormerNameWrongPasswordAndUnknownName) {
  StreamClient client = connect();
  const Json byFormer = login(client, "Goalie", "keeper-pass");
  ASSERT_EQ(byFormer.get("status").asString(""), "ok") << byFormer.dump();
  EXPECT_TRUE(byFormer.get("result").has("daysSinceLastLogin"));

  StreamClient other = connect();
  EXPECT_EQ(errorOf(login(other, "keeper", "Keeper-pass")), "Wrong password.");
  EXPECT_EQ(errorOf(login(other, "oldname", "wrong")), "Username not found.");
  EXPECT_EQ(errorOf(login(other, "nobody", "keeper-pass")), "Username not found.");
  EXPECT_FALSE(other.closed());
  EXPECT_TRUE(server.waitForLog("wrong password for keeper", kWaitMs));
}

TEST_F(Login, BannedAccountAndBannedAddress) {
  StreamClient client = connect("127.0.0.4");
  EXPECT_EQ(errorOf(login(client, "striker", "striker-pass")), "You are banned from the game.");
  EXPECT_TRUE(server.waitForLog("login to striker refused: account banned", kWaitMs));

  StreamClient fromBanned = connect("127.0.0.5");
  EXPECT_EQ(errorOf(login(fromBanned, "defender", "defender-pass")), "You are banned from the game.");
  EXPECT_TRUE(server.waitForLog("login to defender refused: address banned", kWaitMs));
  EXPECT_EQ(errorOf(ask(fromBanned, 101, R"({"username":"newbie"})")), "You are banned from the game.");
  EXPECT_TRUE(server.waitForLog("sign up from a banned address", kWaitMs));

  StreamClient elsewhere = connect("127.0.0.4");
  EXPECT_EQ(login(elsewhere, "defender", "defender-pass").get("status").asString(""), "ok");
}

// Thirty failures from one address; the 31st attempt is refused even with
// the right password, while another address still logs in.
TEST_F(Login, FailedLoginLimiterAfterThirtyFailures) {
  StreamClient client = connect("127.0.0.6");
  for (int i = 0; i < 30; ++i) {
    const std::string error = errorOf(login(client, i % 2 ? "defender" : "ghost", "nope"));
    ASSERT_EQ(error, i % 2 ? "Wrong password." : "Username not found.") << i;
  }
  EXPECT_EQ(errorOf(login(client, "defender", "defender-pass")), "Too many failed logins. Try again in a few minutes.");
  StreamClient fresh = connect("127.0.0.6");
  EXPECT_EQ(errorOf(login(fresh, "defender", "defender-pass")), "Too many failed logins. Try again in a few minutes.");

  StreamClient other = connect("127.0.0.7");
  EXPECT_EQ(login(other, "defender", "defender-pass").get("status").asString(""), "ok");
}

// The language comes from the hello (command 5), which has no reply; the
// stream keeps the order, so the logins below see it.
TEST_F(Login, TurkishTexts) {
  StreamClient client = connect();
  ASSERT_TRUE(client.sendJson(5, parsed(R"({"device":"phone","os":"ANDROID","version":"1.0","language":"TR"})")));
  EXPECT_EQ(errorOf(login(client, "nobody", "x")), "Kullanıcı adı bulunamadı.");
  EXPECT_EQ(errorOf(login(client, "keeper", "x")), "Şifre yanlış.");
  EXPECT_EQ(errorOf(login(client, "striker", "striker-pass")), "Oyundan yasaklandınız.");
  EXPECT_EQ(errorOf(ask(client, 101, R"({"username":"a b"})")),
            "Kullanıcı adı 3-16 karakter olmalı: harf, rakam, '.', '_' veya '-'.");
  EXPECT_EQ(errorOf(ask(client, 101, R"({"username":"keeper"})")), "Bu kullanıcı adı alınmış.");
}

}  // namespace

// A logged-in connection logging in again and again, naming a new install id
// each time: every login is answered, but logins.tsv takes only the lines
// worth keeping (each install id while the account has room for one more;
// the day's own lines are spent by then), not one per login.
TEST_F(Login, LoginsAgainAndAgainDoNotGrowTheFileWithoutBound) {
  StreamClient client = connect("127.0.0.40");
  const Json created = ask(client, 101, R"({"username":"again.player"})");
  ASSERT_EQ(created.get("status").asString(""), "ok") << created.dump();
  const std::string password = created.get("password").asString("");
  constexpr int kLogins = 90;
  for (int i = 0; i < kLogins; ++i) {
    ASSERT_TRUE(client.sendJson(5, parsed(R"({"installId":"install-)" + std::to_string(i) + R"("})")));
    ASSERT_EQ(login(client, "again.player", password).get("status").asString(""), "ok") << i;
  }
  const std::string lines = loginsFile();
  size_t count = 0;
  for (size_t at = lines.find("again.player"); at != std::string::npos; at = lines.find("again.player", at + 1))
    ++count;
  // The sign-up's line and one for each of the first 64 install ids.
  EXPECT_EQ(count, 65u) << lines;
  EXPECT_NE(lines.find("install-63"), std::string::npos);
  EXPECT_EQ(lines.find("install-64"), std::string::npos);
}
