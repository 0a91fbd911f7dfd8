// The season commands of the running program, spoken by the test client over
// loopback before any login: accounts and match histories come from an
// imported users.json whose meta names another season, so the first tick
// closes a season; what it wrote is still there after a restart.
#include "foundation/clock.h"
#include "progression/season_clock.h"
#include "settings/settings.h"
#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"
#include "tests/settings/test_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace testclient;

namespace {

const char* const kProperties = "admin-port=0\nwebrtc-port=0\nweb-port=0\nmaster-server=\nmarquee=Cup final tonight\n";

std::string account(int64_t id, const std::string& name, int64_t points, int64_t supporters,
                    const std::string& extra = "") {
  const std::string recent = std::to_string(nowSeconds() - 3600);
  return R"({"id":)" + std::to_string(id) + R"(,"username":")" + name +
         R"(","password":"secret-password","country":"TR","points":)" + std::to_string(points) + R"(,"supporters":)" +
         std::to_string(supporters) + R"(,"win":3,"lose":2,"draw":2,"createdAt":)" + recent + R"(,"lastLoginAt":)" +
         recent + extra + "}";
}

// One history entry of ayla (1) against bob (2), stored as bob was called
// then; its home score is the season it was played in.
std::string historyEntry(int64_t season) {
  const std::string look = R"({"headid":1,"yakaid":1,"kramponid":1,"sapkaid":1,"gozlukid":1,"kuyrukid":1})";
  return R"({"season":)" + std::to_string(season) + R"(,"p1":{"id":"1","username":"ayla","type":)" + look +
         R"(},"p2":{"id":"2","username":"oldbob","type":)" + look + R"(,"device":"ios"},"s1":)" +
         std::to_string(season) + R"(,"s2":0,"replay":"abcdefghij012345","left":2,"early":true})";
}

class SeasonCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings settings;
    settings.config = builtinConfig();
    season = seasonClock(settings, nowSeconds()).number;
    // Entries of the seasons around now: whichever the server finds current
    // is listed, even when a season ends while the test runs.
    const std::string history =
        "[" + historyEntry(season - 1) + "," + historyEntry(season) + "," + historyEntry(season + 1) + "]";
    const std::string users = "[" + account(1, "ayla", 40, 20, R"(,"state":{"matchHistory":)" + history + "}") + "," +
                              account(2, "bob", 90, 10, R"(,"state":{"championships":2})") + "," +
                              account(3, "cem", 40, 30) + "]";
    ASSERT_TRUE(server.writeFile("server.properties", kProperties));
    ASSERT_TRUE(server.writeFile("data/users.json", R"({"meta":{"season":-7},"users":)" + users + "}"));
  }
  void TearDown() override { EXPECT_EQ(server.stop(SIGTERM), 0) << server.log(); }

  std::string ask(int32_t command, const std::string& request = "{}") {
    Json value;
    EXPECT_TRUE(Json::parse(request, value));
    return client.ask(command, value);
  }
  Json askJson(int32_t command, const std::string& request = "{}") {
    Json value;
    Json::parse(ask(command, request), value);
    return value;
  }

  // The first tick closes the season the meta named; the checks that hold
  // from then on, before and after a restart.
  void expectClosedSeason() {
    const Json last = askJson(5600, R"({"season":"last"})").get("result");
    std::string order;
    for (const Json& row : last.get("leaderboard").items) {
      order += row.get("user").get("username").asString("?") + ":" + std::to_string(row.get("points").asInt(-1)) + " ";
    }
    EXPECT_EQ(order, "bob:90 ayla:40 cem:40 ");
    EXPECT_EQ(last.get("pager").dump(), R"({"page":1,"pages":1,"count":3})");
    EXPECT_EQ(ask(5612, R"({"season":"last","username":"ayla"})"),
              R"({"status":"ok","result":{"rank":2,"players":"3"}})");
    EXPECT_EQ(ask(5606), R"({"status":"ok","result":{"champions":[{"user":{"id":"2","username":"bob","country":"TR"},)"
                         R"("count":3}],"pager":{"page":1,"pages":1,"count":1}}})");
    const Json now = askJson(5600);
    EXPECT_EQ(now.get("result").get("leaderboard").size(), 3u);
    for (const Json& row : now.get("result").get("leaderboard").items) {
      EXPECT_EQ(row.get("points").asInt(-1), 0) << row.dump();
    }
  }

  int64_t season = 0;
  ServerProcess server;
  StreamClient client;
};

TEST_F(SeasonCommands, AnsweredBeforeLoginAndClosedByTheFirstTick) {
  ASSERT_TRUE(server.start()) << server.error();
  ASSERT_TRUE(server.waitForLog("begins", 10000)) << server.log();
  EXPECT_NE(server.log().find("[INFO] season " + std::to_string(season)), std::string::npos) << server.log();
  ASSERT_TRUE(client.open(server.gamePort()));

  const Json timeLeft = askJson(5610);
  const int64_t current = timeLeft.get("result").get("season").asInt(0);
  EXPECT_GE(current, season);
  EXPECT_LE(current, season + 1);
  EXPECT_GE(timeLeft.get("result").get("remainingMinutes").asInt(-1), 0);
  EXPECT_LE(timeLeft.get("result").get("remainingDays").asInt(-1), 7);

  expectClosedSeason();
  EXPECT_EQ(ask(5612, R"({"id":3})"), R"({"status":"ok","result":{"rank":3,"players":"3"}})");

  const Json supporters = askJson(6000, R"({"perpage":2})").get("result");
  EXPECT_EQ(supporters.get("pager").dump(), R"({"page":1,"pages":2,"count":3})");
  ASSERT_EQ(supporters.get("leaderboard").size(), 2u);
  const Json& top = supporters.get("leaderboard").items[0];
  EXPECT_EQ(top.get("user").get("username").asString(""), "cem");
  EXPECT_EQ(top.get("user").get("membersince").asString("").size(), 10u);
  EXPECT_EQ(top.get("matches").asInt(0), 7);
  EXPECT_EQ(top.get("winrate").asDouble(0), 300.0 / 7.0);
  EXPECT_EQ(ask(6001, R"({"username":"bob"})"), R"({"status":"ok","result":{"rank":3,"players":"3"}})");
  EXPECT_EQ(ask(6001, R"({"username":"nobody"})"), R"({"status":"ok","result":{"rank":0,"players":"3"}})");

  const Json history = askJson(5607, R"({"userid":1})").get("result");
  EXPECT_EQ(history.get("pager").dump(), R"({"page":1,"pages":1,"count":1})");
  ASSERT_EQ(history.get("matches").size(), 1u);
  const Json& row = history.get("matches").items[0];
  EXPECT_EQ(row.get("no").asInt(0), 1);
  EXPECT_EQ(row.get("player1").get("score").asInt(0), current);
  EXPECT_EQ(row.get("player2").get("user").dump(), R"({"id":"2","username":"bob"})");
  EXPECT_EQ(row.get("player2").get("device").asString(""), "ios");
  EXPECT_EQ(row.get("replay").asString(""), "abcdefghij012345");
  EXPECT_FALSE(row.get("replayKept").asBool(true));
  EXPECT_EQ(row.get("left").asInt(0), 2);
  EXPECT_TRUE(row.get("early").asBool(false));
  EXPECT_EQ(ask(5607, R"({"userid":99})"),
            R"({"status":"ok","result":{"matches":[],"pager":{"page":1,"pages":1,"count":0}}})");

  EXPECT_EQ(ask(5702), R"({"news":"Cup final tonight"})");
  EXPECT_EQ(ask(7300), R"({"status":"error","error":"no event"})");
  EXPECT_FALSE(client.closed());

  // Saved by the tick and the stop: a restart finds the season closed and
  // closes nothing more.
  client.close();
  ASSERT_EQ(server.stop(SIGTERM), 0) << server.log();
  ASSERT_TRUE(server.start()) << server.error();  // a fresh log
  ASSERT_TRUE(client.open(server.gamePort()));
  expectClosedSeason();
  // Two ticks later still nothing was closed again.
  client.drain(2200);
  EXPECT_EQ(server.log().find("begins"), std::string::npos) << server.log();
  expectClosedSeason();
}

TEST_F(SeasonCommands, EventStatusIsGatedByItsFeature) {
  ASSERT_TRUE(server.writeFile("server.properties", std::string(kProperties) + "feature.event=false\n"));
  ASSERT_TRUE(server.start()) << server.error();
  ASSERT_TRUE(client.open(server.gamePort()));
  EXPECT_EQ(ask(7300), R"({"status":"error","error":"off"})");
  EXPECT_EQ(ask(5702), R"({"news":"Cup final tonight"})");
}

}  // namespace
