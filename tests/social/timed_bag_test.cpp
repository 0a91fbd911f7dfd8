// The timed bag: wins fill it up to the goal, a full bag opens for three
// prizes and cools down, wins during the cool-down are lost, the goal may
// change under a stored bag, and a bag without prizes to draw stays full.
#include "foundation/random.h"
#include "tests/social/rewards_fixture.h"

#include <string>

namespace {

// kCoolDown is the openAt offset expected after opening with the default settings.
constexpr int64_t kNow = 1771000000;
constexpr int64_t kCoolDown = 14400;

class TimedBag : public RewardsFixture {
 protected:
  void SetUp() override {
    RewardsFixture::SetUp();
    // A fixed seed makes the prize draws the same on every run.
    rng().seed(3);
  }
  int64_t completion() { return user->state.get("bag").get("completion").asInt(0); }
  int64_t openAt() { return user->state.get("bag").get("openAt").asInt(0); }
  Json open(int64_t nowSec = kNow) { return rewards().openBag(*user, "test", nowSec); }
  Json status(int64_t nowSec = kNow) { return rewards().bagStatus(*user, nowSec).get("result"); }
};

TEST_F(TimedBag, WinsFillItUpToTheGoal) {
  // Seven wins leave completion at the goal of 5; the wheel turns its seven wins into 1 spin with
  // 2 wins left over.
  for (int i = 0; i < 7; ++i) rewards().countWinForBag(*user, kNow);
  EXPECT_EQ(completion(), 5);
  // Every one of those wins counted for the wheel as well.
  EXPECT_EQ(user->state.get("wheel").get("spins").asInt(0), 1);
  EXPECT_EQ(user->state.get("wheel").get("wins").asInt(0), 2);
  // bagOpenTime is 0 when the bag is not cooling down.
  EXPECT_EQ(status().dump(), R"({"bagOpenTime":0,"bagCompletion":5,"bagCompletionGoalLimit":5})");
}

TEST_F(TimedBag, AFullBagOpensOnceAndCoolsDown) {
  // A full bag gives three prizes, each with only type then amount in that order; completion
  // resets and openAt becomes now plus the cool-down.
  user->state = parsed(R"({"bag":{"completion":5,"openAt":0}})");
  const Json reply = open();
  ASSERT_TRUE(isOk(reply)) << reply.dump();
  const Json& prizes = reply.get("result").get("bag");
  ASSERT_EQ(prizes.size(), 3u);
  for (const Json& prize : prizes.items) {
    std::string order;
    for (const auto& [key, value] : prize.members) order += key + " ";
    EXPECT_EQ(order, "type amount ");
  }
  EXPECT_EQ(completion(), 0);
  EXPECT_EQ(openAt(), kNow + kCoolDown);
  // At least one prize landed in gold, diamonds or powerups.
  EXPECT_GT(user->gold + user->diamond + user->powerups.size(), 0);
  const std::string after = userToJson(*user);
  // A second open is refused and the account stays unchanged.
  EXPECT_EQ(errorText(open()), "bag is not full");
  EXPECT_EQ(userToJson(*user), after);
  // A win during the cool-down is lost; the first after it counts.
  rewards().countWinForBag(*user, kNow + kCoolDown - 1);
  EXPECT_EQ(completion(), 0);
  // bagOpenTime is the seconds left: 14300 at kNow+100, and 0 once openAt has passed, never
  // negative.
  EXPECT_EQ(status(kNow + 100).get("bagOpenTime").asInt(-1), kCoolDown - 100);
  EXPECT_EQ(status(kNow + kCoolDown + 9).get("bagOpenTime").asInt(-1), 0);
  // A win exactly at openAt counts.
  rewards().countWinForBag(*user, kNow + kCoolDown);
  EXPECT_EQ(completion(), 1);
}

TEST_F(TimedBag, TheGoalMayChangeUnderAStoredBag) {
  // A stored bag of 3 is not full under the default goal of 5, but opens once timedBagGoal is 3.
  user->state = parsed(R"({"bag":{"completion":3}})");
  EXPECT_EQ(errorText(open()), "bag is not full");
  setServer("timedBagGoal", "3");
  EXPECT_TRUE(isOk(open()));
  user->state = parsed(R"({"bag":{"completion":3}})");
  // Under a goal of 6 the same bag is not full, and a win takes it to 4.
  setServer("timedBagGoal", "6");
  EXPECT_EQ(errorText(open()), "bag is not full");
  rewards().countWinForBag(*user, kNow);
  EXPECT_EQ(completion(), 4);
  // Still cooling down: not full whatever it holds.
  user->state = parsed(R"({"bag":{"completion":9,"openAt":)" + std::to_string(kNow + 1) + "}}");
  EXPECT_EQ(errorText(open()), "bag is not full");
}

TEST_F(TimedBag, PrizesGoThroughTheRewardGiver) {
  // A weight of 0 is never drawn, so all three prizes are spin 2 and the wheel reaches 6 spins;
  // next, x2_gold three times with news on puts three entries in the inbox.
  setServer("bagRewards", R"([{"type":"spin","value":2},{"type":"x2_gold","value":24,"weight":0}])");
  user->state = parsed(R"({"bag":{"completion":5}})");
  ASSERT_TRUE(isOk(open()));
  EXPECT_EQ(user->state.get("wheel").get("spins").asInt(0), 6);
  setServer("bagRewards", R"([{"type":"x2_gold","value":24}])");
  // Only the bag is reset; the rest of the state, including the inbox, is kept.
  user->state["bag"] = parsed(R"({"completion":5})");
  ASSERT_TRUE(isOk(open()));
  EXPECT_EQ(user->state.get("inbox").size(), 3u);
}

TEST_F(TimedBag, ABagWithoutPrizesStaysFull) {
  // An empty list, all weights zero, null and an object each give "no prizes", a warning naming
  // the source label, and an unchanged account with the bag still full.
  for (const char* prizes : {"[]", R"([{"type":"gold","value":5,"weight":0}])", "null", R"({"type":"gold"})"}) {
    setServer("bagRewards", prizes);
    user->state = parsed(R"({"bag":{"completion":5,"openAt":0}})");
    const std::string before = userToJson(*user);
    Json reply;
    const std::string log = capturedLog([&] { reply = open(); });
    EXPECT_EQ(reply.dump(), R"({"status":"error","error":"no prizes"})") << prizes;
    EXPECT_NE(log.find("[WARN] test: the bag stays full"), std::string::npos) << log;
    EXPECT_EQ(userToJson(*user), before) << prizes;
  }
}

TEST_F(TimedBag, TheSwitches) {
  // With timedBag off, wins do not fill the bag but still count for the wheel; status (6021) and
  // open (6022) answer "off".
  switchOff("timedBag");
  rewards().countWinForBag(*user, kNow);
  EXPECT_EQ(completion(), 0);
  EXPECT_EQ(user->state.get("wheel").get("wins").asInt(0), 1);  // the wheel still counts
  EXPECT_EQ(send(6021).dump(), R"({"status":"error","error":"off"})");
  EXPECT_EQ(send(6022).dump(), R"({"status":"error","error":"off"})");
  settings.config["game"]["features"]["timedBag"] = true;
  // Back on, status answers through dispatch and open is refused because the bag is not full.
  EXPECT_EQ(send(6021).dump(),
            R"({"status":"ok","result":{"bagOpenTime":0,"bagCompletion":0,"bagCompletionGoalLimit":5}})");
  EXPECT_EQ(send(6022).dump(), R"({"status":"error","error":"bag is not full"})");
}

TEST_F(TimedBag, OpeningAdvancesItsMission) {
  // Today's missions, keyed by kNow / 86400, hold mission 4 with goal 1; opening the bag raises
  // its progress to 1.
  Json day(Json::Object);
  day["day"] = kNow / 86400;
  day["list"] = parsed(R"([{"id":4,"param1":1,"param2":"","goal":1,"progress":0,"rewardCollected":false}])");
  user->state["missions"] = std::move(day);
  user->state["bag"] = parsed(R"({"completion":5})");
  ASSERT_TRUE(isOk(open()));
  EXPECT_EQ(user->state.get("missions").get("list").items[0].get("progress").asInt(0), 1);
}

}  // namespace
