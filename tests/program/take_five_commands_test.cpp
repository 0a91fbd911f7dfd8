// The Target 5 commands of the running program, spoken by the test client
// over loopback, with the feature and room 13 switched on and the runs of
// an imported users.json: ayla's run in room 13 is active, bob's is lost at
// step 4 with 4000 gold (27 diamonds to continue; he has 30), and cem's
// room 16 is no Target 5 room. Starts and settlements are the league
// search's and the match end's: their tests drive them through the program.
#include "foundation/clock.h"
#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"
#include "tests/settings/test_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace testclient;

namespace {

// Base properties; each test's extra lines, such as kTakeFiveOn, are appended after them.
const char* const kProperties = "admin-port=0\nwebrtc-port=0\nweb-port=0\nmaster-server=\n";
// Turns on the feature and room 13. Room 15 still appears in the room list below without a line of
// its own.
const char* const kTakeFiveOn = "feature.target5=true\ntarget5.13.enabled=true\n";

// The refusal texts depend on the hello's language: EN gets the first and TR the second.
const char* const kNothingToContinue = R"({"status":"error","error":"There is no match to continue."})";
const char* const kNothingToContinueTr = R"({"status":"error","error":"Devam edilecek maç yok."})";

// Builds one users.json entry with 1000 gold, the given diamonds, and run as the raw
// state.takeFive object. It carries the shared password that connect logs in with, and sets
// creation and last login one hour before now.
std::string account(int64_t id, const std::string& name, int64_t diamonds, const std::string& run) {
  const std::string recent = std::to_string(nowSeconds() - 3600);
  return R"({"id":)" + std::to_string(id) + R"(,"username":")" + name +
         R"(","password":"secret-password","country":"TR","gold":1000,"diamond":)" + std::to_string(diamonds) +
         R"(,"createdAt":)" + recent + R"(,"lastLoginAt":)" + recent + R"(,"state":{"takeFive":)" + run + "}}";
}

class TakeFiveCommands : public ::testing::Test {
 protected:
  void startWith(const std::string& properties) {
    // Three runs: ayla is active in room 13, bob is lost in room 13 with 4000 gold, and cem is
    // active in room 16, which is not switched on.
    const std::string users = "[" + account(1, "ayla", 5, R"({"leagueId":13,"step":3,"gold":2000,"lost":false})") +
                              "," + account(2, "bob", 30, R"({"leagueId":13,"step":4,"gold":4000,"lost":true})") + "," +
                              account(3, "cem", 5, R"({"leagueId":16,"step":2,"gold":900,"lost":false})") + "]";
    ASSERT_TRUE(server.writeFile("server.properties", std::string(kProperties) + properties));
    // The users file is written next to the properties before start, so the accounts exist when
    // the program comes up.
    ASSERT_TRUE(server.writeFile("data/users.json", R"({"users":)" + users + "}"));
    ASSERT_TRUE(server.start()) << server.error();
  }
  void TearDown() override { EXPECT_EQ(server.stop(SIGTERM), 0) << server.log(); }

  // A connected client, after a hello in that language and, with a name, a
  // login.
  void connect(StreamClient& client, const std::string& language, const std::string& name = "") {
    ASSERT_TRUE(client.open(server.gamePort()));
    // The hello is sent without waiting for a reply; its language picks the texts of the replies
    // that follow.
    ASSERT_TRUE(client.sendJson(
        5, parsed(R"({"device":"phone","os":"ANDROID","version":"1.0","language":")" + language + "\"}")));
    // Without a name the client stays a guest.
    if (name.empty()) return;
    // EXPECT rather than ASSERT: a failed login is recorded but the test goes on, and the later
    // replies show its effect.
    EXPECT_EQ(parsed(ask(client, 100, R"({"username":")" + name + R"(","password":"secret-password"})"))
                  .get("status")
                  .asString(""),
              "ok");
  }
  // Static so that it can serve any of several clients in one test; the request text is parsed
  // before sending.
  static std::string ask(StreamClient& client, int32_t command, const std::string& request = "{}") {
    return client.ask(command, parsed(request));
  }

  ServerProcess server;
};

TEST_F(TakeFiveCommands, RoomsBeforeLogin) {
  startWith(kTakeFiveOn);
  StreamClient guest;
  connect(guest, "EN");
  // The room list answers before login. In it length and entryPrice are strings while price is a
  // number.
  EXPECT_EQ(ask(guest, 7201),
            R"({"status":"ok","result":{"leagues":[{"leagueId":13,"length":"90","entryPrice":"500","price":16000},)"
            R"({"leagueId":15,"length":"90","entryPrice":"10000","price":320000}]}})");
  EXPECT_FALSE(guest.closed());
  // The run commands need a login.
  EXPECT_EQ(ask(guest, 7202), R"({"status":"error","error":"not logged in"})");
  // After the refused run command, the server closes the guest's connection within 5 s.
  EXPECT_TRUE(guest.waitClosed(5000));
}

TEST_F(TakeFiveCommands, OwnRuns) {
  startWith(kTakeFiveOn);
  StreamClient ayla, bob, cem;
  connect(ayla, "EN", "ayla");
  connect(bob, "EN", "bob");
  connect(cem, "EN", "cem");
  // Only an active run in an enabled room is reported, with its step and gold.
  EXPECT_EQ(ask(ayla, 7202), R"({"status":"ok","result":{"leagueId":13,"tfStep":3,"tfGold":2000}})");
  EXPECT_EQ(ask(bob, 7202), R"({"status":"error","error":"no run"})");  // lost
  EXPECT_EQ(ask(cem, 7202), R"({"status":"error","error":"no run"})");  // its room is gone
  // The profile carries the same run values as numbers.
  const Json profile = parsed(ask(ayla, 5601)).get("result").get("user");
  EXPECT_EQ(profile.get("tfStep").asInt(-1), 3);
  EXPECT_EQ(profile.get("tfGold").asInt(-1), 2000);
  EXPECT_EQ(profile.get("takeFiveWinsLeft").asInt(-1), 0);
}

TEST_F(TakeFiveCommands, ContinueRefusedInBothLanguages) {
  startWith(kTakeFiveOn);
  StreamClient english, turkish;
  connect(english, "EN", "ayla");
  connect(turkish, "TR", "bob");
  // Both the leagueID and leagueId spellings, and room 14, are refused. Ayla's refusal comes in
  // English and bob's in Turkish.
  EXPECT_EQ(ask(english, 400, R"({"leagueID":13})"), kNothingToContinue);  // active, not lost
  EXPECT_EQ(ask(turkish, 400, R"({"leagueId":13})"), kNothingToContinueTr);
  EXPECT_EQ(ask(turkish, 400, R"({"leagueID":14})"), kNothingToContinueTr);
  // Bob reconnects in English on a fresh client, so the same refusal can be checked in the other
  // language.
  turkish.close();
  StreamClient bob;
  connect(bob, "EN", "bob");
  EXPECT_EQ(ask(bob, 400, R"({"leagueId":13})"), kNothingToContinue);
  // Nothing was charged: the continue still costs 27 of bob's 30.
  EXPECT_EQ(parsed(ask(bob, 5601)).get("result").get("user").get("diamond").asString(""), "30");
}

TEST_F(TakeFiveCommands, TooFewDiamondsInBothLanguages) {
  startWith(kTakeFiveOn + std::string("target5.continue-multiply=10\n"));  // 4000 / 15: 267 diamonds
  StreamClient english, turkish;
  connect(english, "EN", "bob");
  // Bob's 30 diamonds fall short of the raised price, so he gets the English text, and the Turkish
  // client below gets the same refusal.
  EXPECT_EQ(ask(english, 400, R"({"leagueID":13})"), R"({"status":"error","error":"You don't have enough diamond."})");
  english.close();
  connect(turkish, "TR", "bob");
  EXPECT_EQ(ask(turkish, 400, R"({"leagueID":13})"), R"({"status":"error","error":"Yeterli elmasınız yok."})");
}

TEST_F(TakeFiveCommands, PaidContinue) {
  startWith(kTakeFiveOn);
  StreamClient bob;
  connect(bob, "EN", "bob");
  // 30 - 27 = 3 diamonds remain, and the run resumes at its step 4 with its 4000 gold.
  EXPECT_EQ(ask(bob, 400, R"({"leagueID":13})"), R"({"status":"ok","result":{"diamond":3,"tfStep":4,"tfGold":4000}})");
  EXPECT_EQ(ask(bob, 7202), R"({"status":"ok","result":{"leagueId":13,"tfStep":4,"tfGold":4000}})");
  const Json profile = parsed(ask(bob, 5601)).get("result").get("user");
  EXPECT_EQ(profile.get("tfStep").asInt(-1), 4);
  EXPECT_EQ(profile.get("tfGold").asInt(-1), 4000);
  EXPECT_EQ(profile.get("diamond").asString(""), "3");
  // The continue costs only diamonds: the account's 1000 gold is untouched.
  EXPECT_EQ(profile.get("gold").asString(""), "1000");
  // The log line names the account by its id, 2, together with the step and the price.
  EXPECT_TRUE(server.waitForLog(" user 2: Target 5 goes on at step 4 for 27 diamonds", 5000)) << server.log();
  // Going on again is refused: the run is active.
  EXPECT_EQ(ask(bob, 400, R"({"leagueID":13})"), kNothingToContinue);
}

TEST_F(TakeFiveCommands, OffByDefault) {
  // With no feature line, every Target 5 command answers off, for a guest and a logged-in player
  // alike.
  startWith("");
  StreamClient guest, ayla;
  connect(guest, "EN");
  EXPECT_EQ(ask(guest, 7201), R"({"status":"error","error":"off"})");
  connect(ayla, "EN", "ayla");
  for (const int32_t command : {7201, 7202, 400})
    EXPECT_EQ(ask(ayla, command, R"({"leagueID":13})"), R"({"status":"error","error":"off"})") << command;
  // The stored run is still loaded: the profile reports ayla's step 3 even with the feature off.
  EXPECT_EQ(parsed(ask(ayla, 5601)).get("result").get("user").get("tfStep").asInt(-1), 3);
}

}  // namespace
