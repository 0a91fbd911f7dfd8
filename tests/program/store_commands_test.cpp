// The store and the skill upgrades of the running program, spoken by the
// test client over loopback: a new player buys an item, power-ups and a
// gold package and wears the item, which the account commands then show;
// with upgrades switched on and one-second durations, a skill is raised,
// collected, raised again and finished for diamonds; with them off, "off".
#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace testclient;

namespace {

// Base properties shared by every test in this file; startWith appends each test's own lines after
// them.
const char* const kProperties = "admin-port=0\nwebrtc-port=0\nweb-port=0\nmaster-server=\n";

class StoreCommands : public ::testing::Test {
 protected:
  // Writes the properties, starts the program, connects and creates the account that every test
  // plays as. Each step asserts, and a failure returns from this helper with the test marked
  // failed.
  void startWith(const std::string& properties) {
    ASSERT_TRUE(server.writeFile("server.properties", std::string(kProperties) + properties));
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(client.open(server.gamePort()));
    Json signUp(Json::Object);
    signUp["username"] = "storeplayer";
    signUp["country"] = "TR";
    // The sign-up reply must carry status ok. The starting balance of 500000 gold and 100
    // diamonds, which the later sums rely on, belongs to this account.
    ASSERT_EQ(askJson(101, signUp).get("status").asString(""), "ok");
  }
  // The program must exit with code 0 on SIGTERM, and its log is printed when it does not.
  void TearDown() override { EXPECT_EQ(server.stop(SIGTERM), 0) << server.log(); }

  // Parses the request text first, so a malformed literal in a test shows up as its own failure.
  // It then returns the raw reply text for exact string comparison.
  std::string ask(int32_t command, const std::string& request = "{}") {
    Json value;
    EXPECT_TRUE(Json::parse(request, value)) << request;
    return client.ask(command, value);
  }
  // The parse result is not checked here; callers catch a bad reply through the fallback values
  // they pass to asInt and asString.
  Json askJson(int32_t command, const Json& request) {
    Json value;
    Json::parse(client.ask(command, request), value);
    return value;
  }
  Json askJson(int32_t command, const std::string& request = "{}") {
    Json value;
    Json::parse(ask(command, request), value);
    return value;
  }

  ServerProcess server;
  StreamClient client;
};

// A new account starts with 500000 gold and 100 diamonds.
TEST_F(StoreCommands, BuyAndWear) {
  startWith("");
  // Gold trace: 500000 minus 1550 for the item gives 498450, and minus 2500 for explodeBall10
  // gives 495950. The package then adds 100000 gold for 10 diamonds, giving 595950 and 90.
  EXPECT_EQ(ask(6101, R"({"object":"forma","objectid":1})"),
            R"({"status":"ok","result":{"gold":498450,"diamond":100}})");
  EXPECT_EQ(ask(7517, R"({"item":"explodeBall10"})"), R"({"status":"ok","result":{"gold":495950,"diamond":100}})");
  EXPECT_EQ(ask(6109, R"({"package":1})"), R"({"status":"ok","result":{"gold":595950,"diamond":90}})");
  // Sent without waiting, because the wear command gets no reply; only the later profile shows
  // what took effect.
  ASSERT_TRUE(client.sendJson(5602, [] {
    Json wear(Json::Object);
    wear["yakaId"] = 1;
    wear["sapkaId"] = 7;  // not owned: stays off
    return wear;
  }()));

  const Json purchases = askJson(6100).get("result").get("purchases");
  ASSERT_EQ(purchases.size(), 7u);
  EXPECT_EQ(purchases.items[1].dump(), R"({"object":"forma","purchase":[1]})");
  // Buying explodeBall10 left 10 of that power-up.
  EXPECT_EQ(askJson(7000).get("result").get("explodeBall").asInt(-1), 10);
  const Json profile = askJson(5601).get("result");
  EXPECT_EQ(profile.get("preferences").get("yakaid").asInt(-1), 1);
  EXPECT_EQ(profile.get("preferences").get("sapkaid").asInt(-1), 0);
  // The profile reports gold as a string, not a number.
  EXPECT_EQ(profile.get("user").get("gold").asString(""), "595950");
  EXPECT_FALSE(client.waitFor(5602, 200));  // wearing is never answered
  EXPECT_NE(server.log().find("wears sapka 7 it does not own"), std::string::npos) << server.log();
  // The refused sapka is only logged, and the connection stays open.
  EXPECT_FALSE(client.closed());
}

TEST_F(StoreCommands, SkillUpgradeCollectedAndSkipped) {
  // Switches upgrades on and sets the duration keyed 5 to one second, so the test can wait for the
  // upgrade instead of its normal length.
  startWith("feature.upgrade=true\nskill.upgrade-seconds.5=1\n");
  EXPECT_EQ(ask(7512, R"({"skill":"move"})"), R"({"status":"ok","result":{}})");
  const Json moving = askJson(7510).get("result").get("userCharData").get("move");
  // remainingTime reads 0 or 1, depending on whether a second boundary passed before the query.
  EXPECT_LE(moving.get("remainingTime").asInt(-1), 1);
  EXPECT_GE(moving.get("remainingTime").asInt(-1), 0);
  EXPECT_EQ(moving.get("maxLevel").asInt(-1), 5);
  // Collected once its second has passed.
  std::string collected;
  // Polls every 200 ms for up to 5 s. Any reply other than not ready ends the loop, and the check
  // after it tells success from a different error.
  const int64_t deadline = steadyMs() + 5000;
  while (steadyMs() < deadline) {
    collected = ask(7514, R"({"skill":"move"})");
    if (collected != R"({"status":"error","error":"not ready"})") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(collected, R"({"status":"ok","result":{}})");
  const Json moved = askJson(7510).get("result").get("userCharData").get("move");
  // After collecting, level and maxLevel both read 6, and nothing remains to skip or wait for.
  EXPECT_EQ(moved.dump(), R"({"levelUp":false,"level":6,"maxLevel":6,"skipDiamond":0,"remainingTime":0})");

  // 6 to 7 takes 7200 s: finished at once for 8 diamonds.
  EXPECT_EQ(ask(7512, R"({"skill":"move"})"), R"({"status":"ok","result":{}})");
  EXPECT_EQ(askJson(7510).get("result").get("userCharData").get("move").get("skipDiamond").asInt(-1), 8);
  // Finishing at once charges the 8 diamonds shown just before, which leaves 100 - 8 = 92 below.
  EXPECT_EQ(ask(7511, R"({"skill":"move"})"), R"({"status":"ok","result":{}})");
  const Json profile = askJson(5601).get("result").get("user");
  EXPECT_EQ(profile.get("gold").asString(""), "482500");  // 500000 - 7500 - 10000
  EXPECT_EQ(profile.get("diamond").asString(""), "92");
  // The skipped upgrade completes immediately, so maxLevel reaches 7 without any waiting.
  EXPECT_EQ(askJson(7510).get("result").get("userCharData").get("move").get("maxLevel").asInt(-1), 7);
  EXPECT_NE(server.log().find("upgrading move from level 6"), std::string::npos) << server.log();
}

TEST_F(StoreCommands, SkillsOffByDefault) {
  startWith("");
  // Every skill command answers off when the feature line is absent.
  for (const int32_t command : {7510, 7511, 7512, 7513, 7514, 7519})
    EXPECT_EQ(ask(command, R"({"skill":"move"})"), R"({"status":"error","error":"off"})") << command;
  // This command gets no reply at all; the test only checks that it does not close the connection.
  ASSERT_TRUE(client.sendJson(7518, Json(Json::Object)));
  EXPECT_FALSE(client.waitFor(7518, 300));
  EXPECT_FALSE(client.closed());
}

}  // namespace
