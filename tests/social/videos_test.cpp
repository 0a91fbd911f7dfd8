// Rewarded videos and the menu ball: what a video pays once per match and
// how many a day, the supporters given back, and the menu ball's pace and
// daily gold.
#include "tests/social/rewards_fixture.h"

#include <string>

namespace {

constexpr int64_t kDay = 20600;
constexpr int64_t kNoon = kDay * 86400 + 43200;
constexpr const char* kGold = "matchresultVideoX2Gold";
constexpr const char* kPoints = "matchresultVideoX2Point";
constexpr const char* kRestore = "matchresultVideoRestoreSupporter";

class Videos : public RewardsFixture {
 protected:
  Json watch(const std::string& type, int64_t nowSec = kNoon) {
    return rewards().rewardedVideo(*user, parsed(R"({"type":")" + type + R"("})"), nowSec);
  }
  Json bounce(int64_t nowMs) { return rewards().menuBall(*user, nowMs).get("result"); }
};

TEST_F(Videos, ADoublingPaysOncePerMatchUpToTheCap) {
  social::Rewards::setVideoReward(*user, 1500, 30);
  EXPECT_EQ(watch(kGold).dump(), R"({"status":"ok","result":{}})");
  EXPECT_EQ(user->gold, 1000);
  EXPECT_EQ(errorText(watch(kGold)), "no reward");
  EXPECT_TRUE(isOk(watch(kPoints)));
  EXPECT_EQ(user->points, 30);
  EXPECT_EQ(errorText(watch(kPoints)), "no reward");
  EXPECT_EQ(user->state.get("videos").dump(),
            R"({"day":20600,"matchresultVideoX2Gold":1,"matchresultVideoX2Point":1})");
  // A player-room match pays no gold to double.
  social::Rewards::setVideoReward(*user, -5, 12);
  EXPECT_EQ(user->state.get("videoReward").dump(), R"({"gold":0,"points":12})");
  const std::string before = userToJson(*user);
  EXPECT_EQ(errorText(watch(kGold)), "no reward");
  EXPECT_EQ(userToJson(*user), before);
}

TEST_F(Videos, VideosADay) {
  for (int i = 0; i < 3; ++i) {
    social::Rewards::setVideoReward(*user, 0, 10);
    ASSERT_TRUE(isOk(watch(kPoints, kNoon + i))) << i;
  }
  social::Rewards::setVideoReward(*user, 0, 10);
  const std::string before = userToJson(*user);
  EXPECT_EQ(errorText(watch(kPoints)), "no videos left today");
  EXPECT_EQ(userToJson(*user), before);
  EXPECT_EQ(user->points, 30);
  // After midnight UTC the count starts again.
  EXPECT_TRUE(isOk(watch(kPoints, (kDay + 1) * 86400)));
  EXPECT_EQ(user->points, 40);
  EXPECT_EQ(user->state.get("videos").dump(), R"({"day":20601,"matchresultVideoX2Point":1})");
  // A type the settings do not list is never paid; a listed limit of 0 too.
  EXPECT_EQ(errorText(watch("somethingElse")), "no videos left today");
  settings.config["server"]["rewardedVideos"][kRestore] = 0;
  EXPECT_EQ(errorText(watch(kRestore)), "no videos left today");
  settings.config["server"]["rewardedVideos"]["bonusClip"] = 1;
  EXPECT_TRUE(isOk(watch("bonusClip")));  // counted only
  EXPECT_EQ(errorText(watch("bonusClip")), "no videos left today");
}

TEST_F(Videos, LostSupportersComeBack) {
  user->supporters = 100;
  social::Rewards::setLostFans(*user, 40);
  EXPECT_TRUE(isOk(watch(kRestore)));
  EXPECT_EQ(user->supporters, 140);
  EXPECT_EQ(user->state.get("lostFans").asInt(-1), 0);
  // After a win there is nothing to give back, and the video still counts.
  social::Rewards::setLostFans(*user, 0);
  EXPECT_TRUE(isOk(watch(kRestore)));
  EXPECT_EQ(user->supporters, 140);
  EXPECT_EQ(user->state.get("videos").get(kRestore).asInt(0), 2);
  user->state["lostFans"] = -20;
  EXPECT_TRUE(isOk(watch(kRestore)));
  EXPECT_EQ(user->supporters, 140);
  EXPECT_EQ(errorText(watch(kRestore)), "no videos left today");
}

TEST_F(Videos, TheMenuBallKeepsItsPace) {
  constexpr int64_t kStart = kNoon * 1000;
  // 250 ms apart: 1 gold a bounce until 100 on the day.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(bounce(kStart + 250 * i).get("given").asInt(-1), 1) << i;
  EXPECT_EQ(user->gold, 100);
  EXPECT_EQ(bounce(kStart + 250 * 100).dump(), R"({"given":0,"gold":100})");
  // Too fast: 100 ms after one, then 200 ms after that, both pay nothing.
  const int64_t next = (kDay + 1) * 86400000LL;
  EXPECT_EQ(bounce(next).get("given").asInt(-1), 1);
  EXPECT_EQ(bounce(next + 100).get("given").asInt(-1), 0);
  EXPECT_EQ(bounce(next + 300).get("given").asInt(-1), 0);
  EXPECT_EQ(bounce(next + 550).get("given").asInt(-1), 1);
  EXPECT_EQ(user->state.get("menuBall").dump(), R"({"day":20601,"gold":2})");
  // A limit below today's gold pays nothing more.
  settings.config["server"]["menuBall"]["dailyLimit"] = 1;
  EXPECT_EQ(bounce(next + 1000).get("given").asInt(-1), 0);
  settings.config["server"]["menuBall"]["dailyLimit"] = 100;
  settings.config["server"]["menuBall"]["goldPerBounce"] = 5;
  EXPECT_EQ(bounce(next + 2000).get("given").asInt(-1), 5);
  EXPECT_EQ(user->gold, 107);
}

TEST_F(Videos, TheMenuBallIsBehindItsSwitch) {
  const Json reply = send(7700);
  EXPECT_EQ(reply.get("result").get("given").asInt(-1), 1) << reply.dump();
  switchOff("menuBall");
  EXPECT_EQ(send(7700).dump(), R"({"status":"error","error":"off"})");
  // 7644 has no switch.
  EXPECT_EQ(send(7644, R"({"type":"matchresultVideoX2Gold"})").dump(), R"({"status":"error","error":"no reward"})");
}

}  // namespace
