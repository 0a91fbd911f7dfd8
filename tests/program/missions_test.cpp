// Daily missions and the player commands of the running program, spoken by
// the test client over loopback: accounts come from an imported users.json
// whose first player holds today's missions, one of them done and the other
// two collected; the gold and the diamond reward are paid once each. The
// profile, online-status and video commands answer before a login; with the
// switches "missions" and "social" off their gated commands answer "off".
#include "foundation/clock.h"
#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"
#include "tests/settings/test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace testclient;

namespace {

constexpr int kWaitMs = 5000;
const char* const kProperties = "admin-port=0\nwebrtc-port=0\nweb-port=0\nmaster-server=\n";
constexpr const char* kNotAvailable = R"({"status":"error","error":"not available"})";

// The stored missions of today: 18 and 2 collected, 16 done and not paid.
std::string todaysMissions(int64_t day) {
  return R"({"day":)" + std::to_string(day) +
         R"(,"list":[{"id":18,"param1":10,"param2":"","goal":10,"progress":10,"rewardCollected":true},)"
         R"({"id":2,"param1":2,"param2":"Season","goal":2,"progress":2,"rewardCollected":true},)"
         R"({"id":16,"param1":3,"param2":"Freeze","goal":3,"progress":3,"rewardCollected":false}],)"
         R"("diamondRewardCollected":false})";
}

std::string usersJson() {
  const std::string recent = std::to_string(nowSeconds() - 3600);
  const std::string common =
      R"(,"password":"secret-password","country":"TR","createdAt":)" + recent + R"(,"lastLoginAt":)" + recent;
  return R"({"users":[{"id":1,"username":"ayla","gold":100,"diamond":3)" + common + R"(,"state":{"missions":)" +
         todaysMissions(nowSeconds() / 86400) + R"(,"missionStats":{"total":7}}},)" +
         R"({"id":2,"username":"bob","gold":40,"diamond":2)" + common + "}]}";
}

class MissionCommands : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(server.stop(SIGTERM), 0) << server.log(); }

  void startServer(const std::string& properties) {
    // The stored missions are today's: a UTC day that ends during the test
    // would replace them, so a start in the last seconds of a day waits for
    // the next one.
    const int64_t left = secondsToUtcMidnight();
    if (left < 20) std::this_thread::sleep_for(std::chrono::seconds(left + 1));
    ASSERT_TRUE(server.writeFile("server.properties", properties));
    ASSERT_TRUE(server.writeFile("data/users.json", usersJson()));
    ASSERT_TRUE(server.start()) << server.error();
  }
  StreamClient connect() {
    StreamClient client;
    EXPECT_TRUE(client.open(server.gamePort(), 0, kWaitMs));
    return client;
  }
  static std::string ask(StreamClient& client, int32_t command, const std::string& request = "{}") {
    return client.ask(command, parsed(request), kWaitMs);
  }
  static Json askJson(StreamClient& client, int32_t command, const std::string& request = "{}") {
    return parsed(ask(client, command, request));
  }
  static void login(StreamClient& client, const std::string& name) {
    const Json reply = askJson(client, 100, R"({"username":")" + name + R"(","password":"secret-password"})");
    ASSERT_EQ(reply.get("status").asString(""), "ok") << reply.dump();
  }

  ServerProcess server;
};

TEST_F(MissionCommands, ListCollectProfileAndOnlineStatus) {
  ASSERT_NO_FATAL_FAILURE(startServer(kProperties));
  StreamClient guest = connect();
  StreamClient ayla = connect();
  ASSERT_NO_FATAL_FAILURE(login(ayla, "ayla"));

  // The list shows the stored missions with their gold at level 7.
  const Json list = askJson(ayla, 7203).get("result");
  ASSERT_EQ(list.get("missions").size(), 3u) << list.dump();
  EXPECT_EQ(list.get("missions").items[2].dump(),
            R"({"id":16,"param1":3,"param2":"Freeze","goal":3,"progress":3,"rewardCollected":false,"reward":246500})");
  EXPECT_EQ(list.get("totalMissionsCount").asInt(-1), 7);
  EXPECT_EQ(list.get("diamondRewardCollected").dump(), "false");

  // The diamonds wait for the third mission; its gold is paid once.
  EXPECT_EQ(ask(ayla, 7205, R"({"reward_type":"diamond"})"), kNotAvailable);
  const Json gold = askJson(ayla, 7205, R"({"id":16})");
  EXPECT_EQ(gold.get("status").asString(""), "ok") << gold.dump();
  EXPECT_FALSE(gold.get("result").has("missions"));
  EXPECT_EQ(ask(ayla, 7205, R"({"id":16})"), kNotAvailable);
  // Then the day's diamonds, once: 5 with no streak.
  const Json diamonds = askJson(ayla, 7205, R"({"reward_type":"diamond"})").get("result");
  EXPECT_EQ(diamonds.get("diamondRewardCollected").dump(), "true") << diamonds.dump();
  EXPECT_EQ(diamonds.get("consecutiveMissionsCount").asInt(-1), 1);
  EXPECT_EQ(diamonds.get("totalMissionsCount").asInt(-1), 8);
  EXPECT_EQ(ask(ayla, 7205, R"({"reward_type":"diamond"})"), kNotAvailable);

  // The owner sees the money, another player and a guest do not.
  const Json own = askJson(ayla, 5603, R"({"id":1})").get("result").get("user");
  EXPECT_EQ(own.get("gold").asString(""), "246600") << own.dump();
  EXPECT_EQ(own.get("diamond").asString(""), "8");
  const Json seenByGuest = askJson(guest, 5603, R"({"id":1})").get("result");
  EXPECT_FALSE(seenByGuest.get("user").has("gold"));
  EXPECT_EQ(seenByGuest.get("isFriend").dump(), "false");

  // Only ayla is online.
  EXPECT_EQ(ask(guest, 7116, R"({"uids":[1,"2",3]})"), R"({"1":{"status":1},"2":{"status":0},"3":{"status":0}})");
  StreamClient bob = connect();
  ASSERT_NO_FATAL_FAILURE(login(bob, "bob"));
  const Json seenByBob = askJson(bob, 5603, R"({"id":1})").get("result").get("user");
  EXPECT_EQ(seenByBob.get("username").asString(""), "ayla");
  EXPECT_FALSE(seenByBob.has("gold"));
  EXPECT_FALSE(seenByBob.has("diamond"));
  EXPECT_EQ(ask(guest, 7116, R"({"uids":[1,"2",3]})"), R"({"1":{"status":1},"2":{"status":1},"3":{"status":0}})");

  // The video offer, before a login.
  const Json video = askJson(guest, 7515).get("result");
  EXPECT_EQ(video.get("reward").asInt(0), 100);
  EXPECT_EQ(video.get("rewardType").asString(""), "gold");
  EXPECT_GE(video.get("timeleft").asInt(0), 1);
  EXPECT_LE(video.get("timeleft").asInt(0), 86400);
  EXPECT_FALSE(guest.closed());
}

TEST_F(MissionCommands, SwitchedOffTheGatedCommandsAnswerOff) {
  ASSERT_NO_FATAL_FAILURE(startServer(std::string(kProperties) + "feature.missions=false\nfeature.social=false\n"));
  StreamClient ayla = connect();
  ASSERT_NO_FATAL_FAILURE(login(ayla, "ayla"));
  const std::string off = R"({"status":"error","error":"off"})";
  EXPECT_EQ(ask(ayla, 7203), off);
  EXPECT_EQ(ask(ayla, 7205, R"({"id":16})"), off);
  EXPECT_EQ(ask(ayla, 7116, R"({"uids":[1]})"), off);
  // The profile and the video offer have no switch.
  EXPECT_EQ(askJson(ayla, 5603, R"({"id":2})").get("status").asString(""), "ok");
  EXPECT_EQ(askJson(ayla, 7515).get("status").asString(""), "ok");
}

}  // namespace
