// Rewarded videos and the menu ball (see rewards.h): two small earnings
// outside matches, each counted per UTC day in the account's state.
//
// A doubling video pays the gold or the points the last match paid
// ("videoReward", written by the end of a match) once more, at most
// "rewardedVideoMax", and empties that amount, so one match is doubled at
// most once of each kind; a restoring video gives back the supporters the
// last league match cost ("lostFans"). "rewardedVideos" sets how many
// videos of each type are paid a day; a type it does not list is not paid.
//
// The menu ball pays "goldPerBounce" for a bounce that comes at least
// "minIntervalMs" after the account's previous one (paid or not), up to
// "dailyLimit" gold a day. The last bounce times live in memory only.
#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/saturating.h"
#include "settings/settings.h"
#include "social/rewards.h"

#include <algorithm>
#include <string>

namespace social {

namespace {

constexpr const char* kDoubleGold = "matchresultVideoX2Gold";
constexpr const char* kDoublePoints = "matchresultVideoX2Point";
constexpr const char* kRestoreSupporters = "matchresultVideoRestoreSupporter";

int64_t utcDay(int64_t nowSec) { return nowSec / 86400; }

// The day's counter object of the state key, started afresh ({"day"}) on a
// new day; renewed tells whether it was.
Json& dailyObject(User& user, const char* key, int64_t today, bool* renewed = nullptr) {
  Json& daily = user.state[key];
  const bool fresh = daily.type != Json::Object || daily.get("day").asInt(0) != today;
  if (fresh) {
    daily = Json(Json::Object);
    daily["day"] = today;
  }
  if (renewed != nullptr) *renewed = fresh;
  return daily;
}

}  // namespace

void Rewards::setVideoReward(User& user, int64_t gold, int64_t points) {
  Json reward(Json::Object);
  reward["gold"] = std::max<int64_t>(0, gold);
  reward["points"] = std::max<int64_t>(0, points);
  user.state["videoReward"] = std::move(reward);
}

void Rewards::setLostFans(User& user, int64_t lost) { user.state["lostFans"] = std::max<int64_t>(0, lost); }

Json Rewards::rewardedVideo(User& user, const Json& request, int64_t nowSec) {
  const Json& config = server_.settings->server();
  const std::string type = request.get("type").asString("");
  const bool doubleGold = type == kDoubleGold;
  const char* rewardKey = doubleGold ? "gold" : (type == kDoublePoints ? "points" : nullptr);
  int64_t amount = 0;
  if (rewardKey != nullptr) {
    amount =
        std::min(user.state.get("videoReward").get(rewardKey).asInt(0), config.get("rewardedVideoMax").asInt(1000));
    if (amount <= 0) return replyError("no reward");
  }
  const int64_t today = utcDay(nowSec);
  const Json& videos = user.state.get("videos");
  const int64_t count = videos.get("day").asInt(0) == today ? videos.get(type).asInt(0) : 0;
  if (count >= config.get("rewardedVideos").get(type).asInt(0)) return replyError("no videos left today");

  dailyObject(user, "videos", today)[type] = saturatingAdd(count, 1);
  if (rewardKey != nullptr) {
    user.state["videoReward"][rewardKey] = 0;
    int64_t& counter = doubleGold ? user.gold : user.points;
    counter = saturatingAdd(counter, amount);
  } else if (type == kRestoreSupporters) {
    const int64_t lost = std::max<int64_t>(0, user.state.get("lostFans").asInt(0));
    user.supporters = saturatingAdd(user.supporters, lost);
    user.state["lostFans"] = 0;
  }
  accounts_.database.markDirty(user);
  return replyOk(Json(Json::Object));
}

Json Rewards::menuBall(User& user, int64_t nowMs) {
  const Json& config = server_.settings->server().get("menuBall");
  const int64_t goldPerBounce = config.get("goldPerBounce").asInt(1);
  const int64_t dailyLimit = config.get("dailyLimit").asInt(100);
  const int64_t minIntervalMs = config.get("minIntervalMs").asInt(250);
  const int64_t today = utcDay(nowMs / 1000);

  bool newDay = false;
  Json& ball = dailyObject(user, "menuBall", today, &newDay);
  if (newDay) ball["gold"] = 0;
  int64_t& last = menuBallLastBounce_[user.id];
  int64_t given = 0;
  if (saturatingSub(nowMs, last) >= minIntervalMs) {
    given = std::min(goldPerBounce, saturatingSub(dailyLimit, ball.get("gold").asInt(0)));
    if (given >= 1) {
      user.gold = saturatingAdd(user.gold, given);
      ball["gold"] = saturatingAdd(ball.get("gold").asInt(0), given);
    } else {
      given = 0;
    }
  }
  last = nowMs;
  if (newDay || given > 0) accounts_.database.markDirty(user);
  Json result(Json::Object);
  result["given"] = given;
  result["gold"] = user.gold;
  return replyOk(std::move(result));
}

}  // namespace social
