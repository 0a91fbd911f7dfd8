// The team season (see Teams::season), command 8008: each team week is one
// numbered season, season 1 being the week the weekly job first ran (meta
// "teamSeasonBase"; before that, the current week). The reply, keys in
// order:
//   "season"  {"timeLeft": seconds to the next Monday 00:00 UTC, "name":
//             "Season N" ("Sezon N"), "number", "rewards": the rank tiers,
//             each with its "index"}
//   "team"    {"totalGoldCount": the gold the team's wins brought in this
//             week, "myRankDetail": its row in the live table}
//   "user"    {"timeLeftToCallTeam", "matchLeftCount", "war", "moreMatch":
//             1 when this week's pack is bought}
//   "config"  {"diamondToPlayMatch", "diamondToIncreaseMatchCount",
//             "increaseMatchCount"}
//   "specialMatches" [] and "topTeams": the first five rows of the live
//             table.
// Only reads, apart from the weekly records it renews.
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/saturating.h"
#include "server/server.h"
#include "settings/settings.h"
#include "teams/league.h"
#include "teams/team_info.h"
#include "teams/teams.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace teams {

namespace {

constexpr size_t kTopTeams = 5;

Json seasonJson(const Settings& settings, int64_t number, bool turkish, int64_t nowSec) {
  Json season(Json::Object);
  season["timeLeft"] = weekStart(week(nowSec) + 1) - nowSec;
  season["name"] = (turkish ? "Sezon " : "Season ") + std::to_string(number);
  season["number"] = number;
  Json rewards(Json::Array);
  int64_t index = 0;
  for (const Json& tier : rewardTiers(settings).items) {
    Json entry(Json::Object);
    entry["rankLimit"] = tier.get("rankLimit").asInt(0);
    entry["rewardType"] = tier.get("rewardType").asString("gold");
    entry["rewardValue"] = tier.get("rewardValue").asInt(0);
    entry["index"] = index++;
    rewards.push(std::move(entry));
  }
  season["rewards"] = std::move(rewards);
  return season;
}

}  // namespace

Json Teams::season(const Session& session, User& user, const Json&, int64_t nowMs) {
  const Settings& settings = *server_.settings;
  TeamMember* member = nullptr;
  Team* team = findMember(database_, user.id, &member);
  if (team == nullptr) return replyError("no team");
  const int64_t nowSec = nowMs / 1000;
  // First, as it may close a week the job has not closed yet.
  settleCloseStart();
  const int64_t gold = weekLeague(database_, settings, *team, nowSec).get("gold").asInt(0);
  const int64_t current = week(nowSec);
  const int64_t number = saturatingAdd(saturatingSub(current, database_.meta.get("teamSeasonBase").asInt(current)), 1);
  const std::vector<Team*> ranking = cachedOrder(true, nowMs);

  Json teamPart(Json::Object);
  teamPart["totalGoldCount"] = gold;
  teamPart["myRankDetail"] = leagueRow(database_, *team, rankIn(ranking, team), nowSec);

  const Json& own = userWeek(user, nowSec);
  Json userPart(Json::Object);
  userPart["timeLeftToCallTeam"] = std::max<int64_t>(
      saturatingSub(saturatingAdd(own.get("lastCall").asInt(0), callCooldownSeconds(settings)), nowSec), 0);
  const bool bought = own.get("bought").asInt(0) >= 1;
  userPart["matchLeftCount"] = matchesLeft(settings, user, nowSec);
  userPart["war"] = member->get("war").asBool(false);
  userPart["moreMatch"] = bought ? 1 : 0;

  Json config(Json::Object);
  config["diamondToPlayMatch"] = matchPrice(settings);
  config["diamondToIncreaseMatchCount"] = packPrice(settings);
  config["increaseMatchCount"] = packMatchCount(settings);

  Json top(Json::Array);
  for (size_t i = 0; i < ranking.size() && i < kTopTeams; ++i)
    top.push(leagueRow(database_, *ranking[i], static_cast<int64_t>(i) + 1, nowSec));

  Json reply(Json::Object);
  reply["season"] = seasonJson(settings, number, session.language == "TR", nowSec);
  reply["team"] = std::move(teamPart);
  reply["user"] = std::move(userPart);
  reply["config"] = std::move(config);
  reply["specialMatches"] = Json(Json::Array);
  reply["topTeams"] = std::move(top);
  return replyOk(std::move(reply));
}

}  // namespace teams
