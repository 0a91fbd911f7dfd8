// Mission progress (see missions.h): the one entry point other features
// report through, and the two wrappers that turn a finished match and a new
// friend into reports.
//
// A mission moves open (progress below goal) -> done (progress = goal, here)
// -> collected ("rewardCollected", by command 7205). A one-match mission
// stays open at 0 after each report that misses its target; kind 1 also
// drops back to 0 after a win by more than its target. Progress sums
// saturate: stored records may hold anything.
#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/saturating.h"
#include "social/missions.h"

#include <limits>
#include <string>

namespace social {

namespace {

// The user's "missions" object when it is today's, else null; changes nothing.
Json* todaysMissions(User& user, int64_t nowSec) {
  if (!user.state.has("missions")) return nullptr;
  Json& missions = user.state["missions"];
  if (missions.get("day").asInt(0) != missionDay(nowSec)) return nullptr;
  return &missions;
}

// |a - b|, saturated.
int64_t distance(int64_t a, int64_t b) {
  const int64_t difference = saturatingSub(a, b);
  if (difference >= 0) return difference;
  return difference == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -difference;
}

}  // namespace

void Missions::progressMission(User& user, int32_t kind, int64_t amount, std::string_view param, int64_t nowSec) {
  for (const auto& hook : progressHooks) hook(user, kind, amount, param);
  Json* missions = todaysMissions(user, nowSec);
  if (missions == nullptr || missions->get("list").type != Json::Array) return;
  for (Json& mission : (*missions)["list"].items) {
    if (mission.get("id").asInt(0) != kind || mission.get("param2").asString("") != param) continue;
    const int64_t goal = mission.get("goal").asInt(1);
    const int64_t target = mission.get("param1").asInt(0);
    const int64_t progress = mission.get("progress").asInt(0);
    if (progress >= goal || mission.get("rewardCollected").asBool(false)) continue;
    const int64_t reached = saturatingAdd(progress, amount);
    int64_t next = goal;
    if (reached < target) {
      const MissionKind* row = findMissionKind(kind);
      next = row != nullptr && row->oneMatch ? 0 : reached;
    } else if (kind == 1 && reached != target) {
      next = 0;  // a win by more goals than asked
    }
    mission["progress"] = next;
    accounts_.database.markDirty(user);
    return;
  }
}

void Missions::missionsAfterMatch(User& user, const SeatResult& r, int64_t nowSec) {
  const auto report = [&](int32_t kind, int64_t amount, std::string_view param) {
    progressMission(user, kind, amount, param, nowSec);
  };
  if (r.outcome > 0 && !r.friendlyOrRoom) {
    if (!r.teamMatchLeague) {
      if (r.goalsFor == 0 || r.goalsAgainst == 0) report(0, 1, "Season");
      if (!r.usedPowerUp) report(10, 1, "");
      if (accounts_.teamBadge(user.id).get("hasclan").asBool(false)) report(26, 1, "");
      report(1, distance(r.goalsFor, r.goalsAgainst), "Season");
      report(2, 1, "Season");
      report(7, 3, "");
    }
    if (const char* tier = leagueName(tierLeagueIds, r.league)) report(17, 1, tier);
    if (const char* item = leagueName(itemLeagueNames, r.league)) report(12, 1, item);
  }
  if (r.outcome == 0 && !r.friendlyOrRoom && !r.teamMatchLeague) {
    report(15, 1, "Season");
    report(7, 1, "");
  }
  if (r.friendlyOrRoom && r.timeUp) {
    if (r.sameTeam) report(27, 1, "");
    report(9, 1, "");
    report(24, r.length, std::to_string(r.goalArea));
    if (const char* mode = leagueName(friendlyModeNames, r.league)) report(25, 1, mode);
  }
  if (r.supportersGained > 0) report(8, r.supportersGained, "");
}

void Missions::missionsNewFriend(User& user, int64_t otherId, int64_t nowSec) {
  Json* missions = todaysMissions(user, nowSec);
  if (missions == nullptr) return;
  Json& counted = (*missions)["friends"];
  if (counted.type != Json::Array) counted = Json(Json::Array);
  for (const Json& id : counted.items)
    if (id.asInt(0) == otherId) return;
  counted.push(Json(otherId));
  accounts_.database.markDirty(user);
  progressMission(user, 5, 1, "", nowSec);
}

}  // namespace social
