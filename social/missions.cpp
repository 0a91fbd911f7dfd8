// Daily missions (see missions.h): joining the server, the friends and the
// wiring, and the day: its change, the draw of its list, the mission level
// and the streak.
#include "social/missions.h"

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "server/server.h"
#include "settings/settings.h"
#include "social/friends.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace social {

namespace {

// No missions are drawn when this little or less is left of the day.
constexpr int64_t kLastDrawSeconds = 1799;

// The names of the table whose leagues are open, in table order; none
// without an answer.
template <size_t N>
std::vector<std::string> openNames(const std::array<NamedLeague, N>& table,
                                   const std::function<bool(int64_t)>& isLeagueIdOpen) {
  std::vector<std::string> names;
  if (!isLeagueIdOpen) return names;
  for (const NamedLeague& league : table)
    if (isLeagueIdOpen(league.leagueId)) names.emplace_back(league.name);
  return names;
}

}  // namespace

Missions::Missions(Server& server, Accounts& accounts, Friends& friends, Links links)
    : server_(server), accounts_(accounts), friends_(friends), links_(std::move(links)) {
  using Handler = void (Missions::*)(Server&, Session&, const Message&);
  const struct {
    int32_t command;
    CommandInfo info;
    Handler handler;
  } commands[] = {
      {7203, {.feature = "missions"}, &Missions::handleMissionList},
      {7205, {.feature = "missions"}, &Missions::handleMissionCollect},
      {7515, {}, &Missions::handleVideoForGold},
      // 7116 carries the ids of the friends, team mates and opponents
      // the client shows, several thousand at the most friend limits.
      {7116, {.feature = "social", .weight = 4, .maxPayloadBytes = 64u << 10}, &Missions::handleOnlineStatus},
      {5603, {.weight = 4}, &Missions::handleUserProfile},
  };
  for (const auto& entry : commands) {
    server_.addCommand(entry.command, entry.info,
                       [this, handler = entry.handler](Server& s, Session& session, const Message& message) {
                         (this->*handler)(s, session, message);
                       });
  }
  friends_.newFriendHooks.push_back(
      [this](User& user, int64_t otherId, int64_t nowSec) { missionsNewFriend(user, otherId, nowSec); });
}

Json& Missions::dailyMissions(User& user, bool generateList, int64_t nowSec) {
  const int64_t today = missionDay(nowSec);
  Json& missions = user.state["missions"];
  if (missions.type != Json::Object || !missions.has("day") || missions.get("day").asInt(0) != today) {
    missions = Json(Json::Object);
    missions["day"] = today;
    missions["list"] = Json(Json::Array);
    missions["diamondRewardCollected"] = false;
    accounts_.database.markDirty(user);
  }
  if (!generateList || missions.get("list").size() != 0) return missions;
  if (secondsToUtcMidnight(nowSec) <= kLastDrawSeconds) return missions;
  generate(user);
  return user.state["missions"];  // the draw may have added "missionStats" beside it
}

void Missions::generate(User& user) {
  const int64_t level = missionLevel(user);
  const MissionOffers today = offers();
  const MissionPools pools = missionPools(user.state.get("missionStats").get("previous"), today);
  std::array<int32_t, 3> kinds{};
  if (!drawMissionKinds(pools, level, kinds)) {
    // Too few kinds to offer: the list stays empty and the next list
    // command tries again.
    user.state["missions"]["list"] = Json(Json::Array);
    accounts_.database.markDirty(user);
    return;
  }
  Json list(Json::Array);
  Json previous(Json::Array);
  for (const int32_t kind : kinds) {
    list.push(buildMission(missionKinds[static_cast<size_t>(kind)], level, user.supporters, today));
    previous.push(Json(kind));
  }
  user.state["missionStats"]["previous"] = std::move(previous);
  user.state["missions"]["list"] = std::move(list);
  accounts_.database.markDirty(user);
}

int64_t Missions::missionLevel(const User& user) {
  return std::clamp<int64_t>(user.state.get("missionStats").get("total").asInt(0), 0, kMaxMissionLevel);
}

int64_t Missions::missionStreak(User& user, int64_t nowSec) {
  Json& stats = user.state["missionStats"];
  if (stats.get("lastDay").asInt(0) < missionDay(nowSec) - 1) stats["consecutive"] = 0;
  return stats.get("consecutive").asInt(0);
}

MissionOffers Missions::offers() const {
  const Settings& settings = *server_.settings;
  MissionOffers today;
  today.timedBag = featureOn(settings, "timedBag");
  today.social = featureOn(settings, "social");
  today.wheel = featureOn(settings, "wheel");
  today.team = featureOn(settings, "team");
  today.itemLeagues = openItemLeagues();
  today.tierLeagues = openTierLeagues();
  return today;
}

std::vector<std::string> Missions::openItemLeagues() const { return openNames(itemLeagueNames, links_.isLeagueIdOpen); }

std::vector<std::string> Missions::openTierLeagues() const { return openNames(tierLeagueNames, links_.isLeagueIdOpen); }

}  // namespace social
