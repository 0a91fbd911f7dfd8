// The rewards and account actions of the running program, spoken by the
// test client over loopback, with accounts imported from a users.json: the
// wheel, the bag, the inbox, videos, the menu ball, codes and actions in
// their reply shapes and languages; a new password that logs in while the
// old one fails; a new name whose returned pair logs in on a new
// connection, also after a resume; a logout after which account commands
// need a login; and what users.db holds after the stop.
#include "foundation/clock.h"
#include "foundation/files.h"
#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"
#include "tests/settings/test_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace testclient;

namespace {

constexpr int kWaitMs = 5000;
const char* const kProperties = "admin-port=0\nwebrtc-port=0\nweb-port=0\nmaster-server=\nusername-change.price=25\n";

std::string usersJson() {
  const std::string recent = std::to_string(nowSeconds() - 3600);
  const std::string common =
      R"(,"password":"secret-password","country":"TR","createdAt":)" + recent + R"(,"lastLoginAt":)" + recent;
  return R"({"users":[{"id":1,"username":"ayla","gold":100,"diamond":20,"supporters":10)" + common +
         R"(,"state":{"wheel":{"spins":1,"extraSpins":1},"bag":{"completion":5},)"
         R"("inbox":[{"id":4,"type":"x2_gold","hours":24}],"inboxLastId":4,)"
         R"("videoReward":{"gold":1500,"points":20},"lostFans":7,"versus":{"2":3}}},)" +
         R"({"id":2,"username":"bob","gold":40,"diamond":2)" + common + R"(,"state":{"versus":{"1":1}}}]})";
}

class RewardCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.writeFile("server.properties", kProperties));
    ASSERT_TRUE(server.writeFile("data/users.json", usersJson()));
    ASSERT_TRUE(server.start()) << server.error();
  }
  void TearDown() override {
    if (!stopped) {
      EXPECT_EQ(server.stop(SIGTERM), 0) << server.log();
    }
  }

  StreamClient connect(bool turkish = false) {
    StreamClient client;
    EXPECT_TRUE(client.open(server.gamePort(), 0, kWaitMs));
    if (turkish) {
      EXPECT_TRUE(client.sendJson(5, parsed(R"({"device":"phone","version":"1.0","language":"TR"})")));
    }
    return client;
  }
  static std::string ask(StreamClient& client, int32_t command, const std::string& request = "{}") {
    return client.ask(command, parsed(request), kWaitMs);
  }
  static Json askJson(StreamClient& client, int32_t command, const std::string& request = "{}") {
    return parsed(ask(client, command, request));
  }
  static Json login(StreamClient& client, const std::string& name, const std::string& password) {
    return askJson(client, 100, R"({"username":")" + name + R"(","password":")" + password + R"("})");
  }
  static bool loggedIn(const Json& reply) { return reply.get("status").asString("") == "ok"; }

  ServerProcess server;
  bool stopped = false;
};

TEST_F(RewardCommands, EachCommandInItsShape) {
  StreamClient ayla = connect();
  ASSERT_TRUE(loggedIn(login(ayla, "ayla", "secret-password")));

  // The wheel: the older layout reads as 2 spins; a spin takes one.
  EXPECT_EQ(ask(ayla, 6023), R"({"status":"ok","result":{"spinRight":2,"spinWins":0,"spinWinsGoal":5}})");
  const Json description = askJson(ayla, 6024, R"({"spintype":""})").get("result");
  EXPECT_EQ(description.get("spins").get("normal").size(), 12u);
  EXPECT_EQ(description.get("specialWheelDiamond").asInt(0), 10);
  const Json spin = askJson(ayla, 6024, R"({"spintype":"normal"})");
  ASSERT_EQ(spin.get("status").asString(""), "ok") << spin.dump();
  EXPECT_GE(spin.get("result").get("spinSection").asInt(-1), 0);
  EXPECT_LE(spin.get("result").get("spinSection").asInt(-1), 11);
  EXPECT_EQ(askJson(ayla, 6023).get("result").get("spinRight").asInt(-1) >= 1, true);

  // The full bag opens once.
  EXPECT_EQ(ask(ayla, 6021),
            R"({"status":"ok","result":{"bagOpenTime":0,"bagCompletion":5,"bagCompletionGoalLimit":5}})");
  const Json bag = askJson(ayla, 6022);
  ASSERT_EQ(bag.get("result").get("bag").size(), 3u) << bag.dump();
  EXPECT_EQ(ask(ayla, 6022), R"({"status":"error","error":"bag is not full"})");
  EXPECT_GT(askJson(ayla, 6021).get("result").get("bagOpenTime").asInt(0), 14300);

  // The inbox entry becomes a special, once.
  EXPECT_EQ(ask(ayla, 7710, R"({"id":4})"), R"({"status":"ok","result":{"type":"x2_gold","hours":24}})");
  EXPECT_EQ(ask(ayla, 7710, R"({"id":4})"), R"({"status":"error","error":"not found"})");
  EXPECT_GT(askJson(ayla, 6020).get("result").get("x2_gold").asInt(0), 23 * 3600);

  // Videos: the last match's gold doubled up to 1000, once; supporters back.
  const int64_t goldBefore =
      std::stoll(askJson(ayla, 5603, R"({"id":1})").get("result").get("user").get("gold").asString("0"));
  EXPECT_EQ(ask(ayla, 7644, R"({"type":"matchresultVideoX2Gold"})"), R"({"status":"ok","result":{}})");
  EXPECT_EQ(ask(ayla, 7644, R"({"type":"matchresultVideoX2Gold"})"), R"({"status":"error","error":"no reward"})");
  EXPECT_EQ(ask(ayla, 7644, R"({"type":"matchresultVideoRestoreSupporter"})"), R"({"status":"ok","result":{}})");
  EXPECT_EQ(ask(ayla, 7644, R"({"type":"unknownVideo"})"), R"({"status":"error","error":"no videos left today"})");
  const Json videos = askJson(ayla, 7643).get("result");
  EXPECT_EQ(videos.get("matchresultVideoX2Gold").asInt(-1), 2);
  EXPECT_EQ(videos.get("matchresultVideoRestoreSupporter").asInt(-1), 2);
  const Json user = askJson(ayla, 5603, R"({"id":1})").get("result").get("user");
  EXPECT_EQ(std::stoll(user.get("gold").asString("0")), goldBefore + 1000);
  EXPECT_EQ(user.get("supporters").asString(""), "17");

  // The menu ball pays a bounce.
  const Json ball = askJson(ayla, 7700).get("result");
  EXPECT_EQ(ball.get("given").asInt(-1), 1) << ball.dump();
  EXPECT_EQ(ball.get("gold").asInt(0), goldBefore + 1001);

  // A code and an action, each once; the reports.
  EXPECT_EQ(ask(ayla, 5614, R"({"code":"kaleci"})"), R"({"status":"ok","result":{"message":"Your gift is added."}})");
  EXPECT_EQ(ask(ayla, 5614, R"({"code":"KALECI"})"), R"({"status":"error","error":"You used this code."})");
  EXPECT_EQ(ask(ayla, 5615, R"({"action_v2":"comeBack2"})"), R"({"status":"ok","result":{}})");
  EXPECT_EQ(askJson(ayla, 6017).get("result").get("comeBack2").dump(), "true");
  EXPECT_EQ(ask(ayla, 6015), R"({"status":"ok","result":{"connectedBefore":false,"gold":0,"gameservicesid":""}})");

  // Before a login: the head-to-head counts and the refusals.
  StreamClient guest = connect();
  EXPECT_EQ(ask(guest, 7117, R"({"userid":1,"opponentId":"2"})"),
            R"({"status":"ok","result":{"matches":{"1":3,"2":1}}})");
  EXPECT_EQ(ask(guest, 6105), R"({"status":"error","error":"purchases are not available"})");
  EXPECT_EQ(ask(guest, 6120), R"({"status":"error","error":"purchases are not available"})");
  EXPECT_EQ(ask(guest, 7516), R"({"status":"error","error":"not available"})");
  EXPECT_FALSE(guest.closed());

  // Turkish texts.
  StreamClient bob = connect(true);
  ASSERT_TRUE(loggedIn(login(bob, "bob", "secret-password")));
  EXPECT_EQ(ask(bob, 5614, R"({"code":"nope"})"), R"({"status":"error","error":"Geçersiz kod."})");
  EXPECT_EQ(ask(bob, 5614, R"({"code":"brimwhirl"})"), R"({"status":"ok","result":{"message":"Hediyen eklendi."}})");
  EXPECT_EQ(ask(bob, 5614, R"({"code":"brimwhirl"})"), R"({"status":"error","error":"Bu kodu kullandın."})");
  EXPECT_EQ(ask(bob, 5604, R"({"password":"abc"})"), R"({"status":"error","error":"Şifre 4-32 karakter olmalı."})");
  EXPECT_EQ(ask(bob, 6025, R"({"username":"ayla"})"), R"({"status":"error","error":"Bu kullanıcı adı alınmış."})");

  // The password never reaches the log.
  EXPECT_EQ(server.log().find("secret-password"), std::string::npos);
}

TEST_F(RewardCommands, ANewPasswordAndANewName) {
  StreamClient ayla = connect();
  ASSERT_TRUE(loggedIn(login(ayla, "ayla", "secret-password")));
  EXPECT_EQ(ask(ayla, 5604, R"({"password":"fresh-password"})"), R"({"status":"ok","result":{}})");
  {
    StreamClient other = connect();
    EXPECT_EQ(login(other, "ayla", "secret-password").get("error").asString(""), "Wrong password.");
  }
  // The rename costs 25 gold and answers the pair the client logs in with.
  const Json renamed = askJson(ayla, 6025, R"({"username":"Ayla.K"})");
  EXPECT_EQ(renamed.dump(), R"({"status":"ok","result":{"username":"ayla.k","password":"fresh-password"}})");
  EXPECT_EQ(std::stoll(askJson(ayla, 5603, R"({"id":1})").get("result").get("user").get("gold").asString("0")), 75);
  StreamClient next = connect();
  ASSERT_TRUE(loggedIn(login(next, "ayla.k", "fresh-password")));
  EXPECT_EQ(server.log().find("fresh-password"), std::string::npos);

  // After a dropped connection and a resume the pair is still known.
  const uint32_t number = next.sessionNumber();
  const size_t from = server.log().size();
  next.close();
  ASSERT_TRUE(server.waitForLog(" disconnected (", kWaitMs, from)) << server.log();
  StreamClient resumed;
  ASSERT_TRUE(resumed.connect(server.gamePort()));
  ASSERT_TRUE(resumed.waitGreeting(kWaitMs));
  const auto reply = resumed.resume(number, 0, 0);
  ASSERT_TRUE(reply && reply->accepted());
  EXPECT_EQ(ask(resumed, 6025, R"({"username":"ayla2"})"),
            R"({"status":"ok","result":{"username":"ayla2","password":"fresh-password"}})");

  // The store keeps the new name and only a hash of the password.
  EXPECT_EQ(server.stop(SIGTERM), 0) << server.log();
  stopped = true;
  std::string users;
  ASSERT_TRUE(readFile(server.dataDir() + "/users.db", users));
  EXPECT_EQ(users.find("fresh-password"), std::string::npos);
}

TEST_F(RewardCommands, AfterALogoutAccountCommandsNeedALogin) {
  StreamClient ayla = connect();
  ASSERT_TRUE(loggedIn(login(ayla, "ayla", "secret-password")));
  const size_t from = server.log().size();
  ASSERT_TRUE(ayla.sendJson(103, Json(Json::Object)));
  ASSERT_TRUE(server.waitForLog("user 1: logged out", kWaitMs, from)) << server.log();
  EXPECT_EQ(ask(ayla, 6021), R"({"status":"error","error":"not logged in"})");
  // A player who logs in again meanwhile is not disturbed by the old
  // connection.
  StreamClient again = connect();
  EXPECT_TRUE(loggedIn(login(again, "ayla", "secret-password")));
}

}  // namespace
