// Team bags (see bags.h): the week's record, the bag settings, the claim
// test and the bag step of a finished match.
#include "teams/bags.h"

#include "accounts/client_text.h"
#include "foundation/log.h"
#include "foundation/saturating.h"
#include "settings/settings.h"

#include <algorithm>
#include <limits>
#include <string>

namespace teams {

namespace {

// Defaults of a bag's settings and of the member minimum.
constexpr int64_t kDefaultMission = kMatchesPlayedMission;
constexpr int64_t kDefaultGoal = 10;
constexpr int64_t kDefaultUserMax = 10;
// Used when game.clanBagOpenUserCount is absent: a team with fewer members than this makes no bag
// progress at all.
constexpr int64_t kDefaultOpenMembers = 10;

// What one match adds to a bag of the mission, before the member cap.
int64_t missionAmount(int64_t mission, int32_t outcome, int64_t conceded, int64_t points) {
  // Unknown mission codes add nothing, so a bag with a wrong "mission" never fills. In a points
  // bag, a result of 3 league points adds 3, and negative points add 0 because of the max.
  switch (mission) {
    case kMatchesPlayedMission:
      return 1;
    case kWinsMission:
      return outcome > 0 ? 1 : 0;
    case kPointsMission:
      return std::max<int64_t>(points, 0);
    case kCleanSheetWinsMission:
      return outcome > 0 && conceded == 0 ? 1 : 0;
    default:
      return 0;
  }
}

}  // namespace

Json& weekBags(Team& team, int64_t nowSec) {
  Json& bags = team["bags"];
  const int64_t current = week(nowSec);
  if (bags.get("week").asInt(0) == current) return bags;
  bags = Json(Json::Object);
  bags["week"] = current;
  bags["index"] = 0;
  bags["step"] = 0;
  bags["users"] = Json(Json::Object);
  bags["done"] = Json(Json::Array);
  return bags;
}

const Json& bagSettings(const Settings& settings, int64_t index) {
  static const Json kNoSettings(Json::Object);
  const Json& list = settings.server().get("teamBags");
  // A non-array setting, a negative index or an index past the end all get the shared empty
  // object, so every key read from it falls back to its default.
  if (list.type != Json::Array || index < 0 || static_cast<uint64_t>(index) >= list.items.size()) return kNoSettings;
  return list.items[static_cast<size_t>(index)];
}

bool canCollectBag(const Json& bag, const Team& team, int64_t userId) {
  if (hasId(bag.get("collected"), userId)) return false;
  for (const Json& member : team.get("members").items) {
    if (member.get("id").asInt(0) != userId) continue;
    // A bag without "at" is compared with the largest int64, so any member may take it. Only the
    // first member entry with this id decides.
    return member.get("since").asInt(0) <= bag.get("at").asInt(std::numeric_limits<int64_t>::max());
  }
  return false;
}

void advanceBag(const Settings& settings, Team& team, int64_t userId, int32_t outcome, int64_t conceded, int64_t points,
                int64_t nowSec) {
  const int64_t openMembers = settings.game().get("clanBagOpenUserCount").asInt(kDefaultOpenMembers);
  // This returns before weekBags, so a small team's record of an older week is not reset here.
  if (static_cast<int64_t>(team.get("members").size()) < openMembers) return;
  Json& bags = weekBags(team, nowSec);
  const int64_t index = bags.get("index").asInt(0);
  // Index 3 means all bags of the week are finished, and further matches add nothing until the
  // week changes.
  if (index >= kBagsPerWeek) return;
  const Json& bag = bagSettings(settings, index);
  const int64_t amount = missionAmount(bag.get("mission").asInt(kDefaultMission), outcome, conceded, points);
  const std::string user = std::to_string(userId);
  const int64_t had = bags.get("users").get(user).asInt(0);
  // With userMax 10, 8 already added and 5 earned, room is 2 and add is 2. If userMax drops below
  // what was already added, room clamps to 0.
  const int64_t room = std::max<int64_t>(saturatingSub(bag.get("userMax").asInt(kDefaultUserMax), had), 0);
  const int64_t add = std::min(amount, room);
  // A match that adds nothing returns before writing, so it creates no "users" key for the member.
  if (add == 0) return;
  bags["users"][user] = saturatingAdd(had, add);
  const int64_t step = saturatingAdd(bags.get("step").asInt(0), add);
  bags["step"] = step;
  // A goal below 1 counts as 1. With goal 10, step 9 and add 2, the step reaches 11 and the bag
  // finishes; the extra 1 is lost when step resets to 0.
  if (step < std::max<int64_t>(bag.get("goal").asInt(kDefaultGoal), 1)) return;
  Json finished(Json::Object);
  finished["type"] = index + 1;
  finished["at"] = nowSec;
  finished["collected"] = Json(Json::Array);
  bags["done"].push(std::move(finished));
  bags["index"] = index + 1;
  bags["step"] = 0;
  // Clearing "users" restarts every member's cap for the next bag.
  bags["users"] = Json(Json::Object);
  // A team name may hold control bytes; the log line gets them as blanks.
  logLine("INFO", "team %s finished bag %lld", clientText(team.get("name").asString(""), kMaxTeamNameBytes).c_str(),
          static_cast<long long>(index + 1));
}

}  // namespace teams
