// The mission commands (see missions.h): 7203 lists today's missions with
// the summary, 7205 pays a done mission's gold once or the day's diamond
// reward once. The error text is English only.
//
// The diamond reward: "missionDiamondReward" + "missionDiamondRewardDaily"
// x the streak (both in "server"."dailyMissions", default 0, no clamp),
// once all three missions of the day are collected; taking it extends the
// streak and raises the mission level for the days after.
#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/log.h"
#include "foundation/saturating.h"
#include "server/server.h"
#include "settings/settings.h"
#include "social/missions.h"

#include <utility>

namespace social {

namespace {

constexpr const char* kNotAvailable = "not available";

struct DiamondReward {
  int64_t base = 0;   // paid every day
  int64_t daily = 0;  // paid once more per day of the streak
};

DiamondReward diamondReward(const Settings& settings) {
  const Json& section = settings.server().get("dailyMissions");
  return {section.get("missionDiamondReward").asInt(0), section.get("missionDiamondRewardDaily").asInt(0)};
}

// All three missions of the day collected and the diamonds not yet taken.
bool diamondRewardDue(const Json& missions) {
  const Json& list = missions.get("list");
  if (list.type != Json::Array || list.size() != kMissionsPerDay) return false;
  for (const Json& mission : list.items)
    if (!mission.get("rewardCollected").asBool(false)) return false;
  return !missions.get("diamondRewardCollected").asBool(false);
}

}  // namespace

Json Missions::missionSummaryJson(User& user, int64_t nowSec) {
  const DiamondReward reward = diamondReward(*server_.settings);
  const Json& missions = dailyMissions(user, false, nowSec);
  const bool collected = missions.get("diamondRewardCollected").asBool(false);
  Json summary(Json::Object);
  summary["totalMissionsCount"] = user.state.get("missionStats").get("total").asInt(0);
  summary["consecutiveMissionsCount"] = missionStreak(user, nowSec);
  summary["remainingTime"] = secondsToUtcMidnight(nowSec);
  summary["missionDiamondReward"] = reward.base;
  summary["missionDiamondRewardDaily"] = reward.daily;
  summary["diamondRewardCollected"] = collected;
  return summary;
}

Json Missions::missionList(User& user, int64_t nowSec) {
  dailyMissions(user, true, nowSec);
  Json summary = missionSummaryJson(user, nowSec);
  const Json& list = user.state.get("missions").get("list");
  if (list.type == Json::Array && list.size() == kMissionsPerDay) {
    const int64_t level = missionLevel(user);
    Json shown = list;
    for (Json& mission : shown.items) mission["reward"] = missionGold(mission.get("id").asInt(0), level);
    summary["missions"] = std::move(shown);
  }
  return replyOk(std::move(summary));
}

Json Missions::missionCollect(User& user, const Json& request, const std::string& label, int64_t nowSec) {
  if (request.get("reward_type").asString("") == "diamond") {
    if (!diamondRewardDue(dailyMissions(user, false, nowSec))) return replyError(kNotAvailable);
    const int64_t streak = missionStreak(user, nowSec);  // may add "missionStats" beside "missions"
    const DiamondReward reward = diamondReward(*server_.settings);
    user.diamond = saturatingAdd(user.diamond, saturatingAdd(reward.base, saturatingMul(reward.daily, streak)));
    user.state["missions"]["diamondRewardCollected"] = true;
    Json& stats = user.state["missionStats"];
    stats["consecutive"] = saturatingAdd(streak, 1);
    stats["total"] = saturatingAdd(stats.get("total").asInt(0), 1);
    stats["lastDay"] = missionDay(nowSec);
    accounts_.database.markDirty(user);
    return replyOk(missionSummaryJson(user, nowSec));
  }

  Json& missions = dailyMissions(user, false, nowSec);
  const int64_t kind = request.get("id").asInt(-1);
  Json* found = nullptr;
  if (missions.get("list").type == Json::Array) {
    for (Json& mission : missions["list"].items) {
      if (mission.get("id").asInt(0) == kind) {
        found = &mission;
        break;
      }
    }
  }
  if (found == nullptr || found->get("rewardCollected").asBool(false)) return replyError(kNotAvailable);
  const int64_t progress = found->get("progress").asInt(0);
  const int64_t goal = found->get("goal").asInt(1);
  if (progress < goal) {
    logLine("WARN", "%s: daily mission %lld collected at %lld of %lld", label.c_str(), static_cast<long long>(kind),
            static_cast<long long>(progress), static_cast<long long>(goal));
    return replyError(kNotAvailable);
  }
  (*found)["rewardCollected"] = true;
  user.gold = saturatingAdd(user.gold, missionGold(kind, missionLevel(user)));
  accounts_.database.markDirty(user);
  return replyOk(missionSummaryJson(user, nowSec));
}

void Missions::handleMissionList(Server& server, Session& session, const Message& message) {
  User* user = accounts_.requireUser(session, message);
  if (user == nullptr) return;
  server.sendJson(session, message.command, missionList(*user, nowSeconds()));
}

void Missions::handleMissionCollect(Server& server, Session& session, const Message& message) {
  User* user = accounts_.requireUser(session, message);
  if (user == nullptr) return;
  server.sendJson(session, message.command,
                  missionCollect(*user, message.object(), sessionLabel(session), nowSeconds()));
}

}  // namespace social
