// The team store (see store.h): the meta values "teams" and "nextTeamId",
// the lookups, the list operations, the settings of the team feature and the
// team week.
#include "teams/store.h"

#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/saturating.h"
#include "settings/settings.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

namespace teams {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kSecondsPerWeek = 7 * kSecondsPerDay;
// Unix day 0 was a Thursday: 3 days on, the week count turns on a Monday.
constexpr int64_t kDaysFromMondayToEpoch = 3;
// w * 604,800 is the Thursday 00:00 UTC of week w; its Saturday comes two
// days later.
constexpr int64_t kThursdayToSaturdaySeconds = 2 * kSecondsPerDay;

constexpr int64_t kDefaultMemberMax = 36;
constexpr int64_t kLeastMemberMax = 2;

bool matches(const Json& element, int64_t id) {
  const Json& value = element.type == Json::Object ? element.get("id") : element;
  return value.asInt(0) == id;
}

int roleRank(const Json& row) {
  const std::string role = row.get("role").asString("");
  if (role == "captain") return 0;
  if (role == "assistant") return 1;
  return 2;
}

// The user-to-team index of one account store (see store.h).
struct MemberIndex {
  const Json* teams = nullptr;  // the "teams" object it was built from
  size_t teamCount = 0;         // its number of teams then
  bool built = false;
  std::unordered_map<int64_t, int64_t> teamOf;  // user id -> id of the first team, in creation order, listing it
};

MemberIndex& indexOf(const Database& database) {
  static std::unordered_map<const Database*, MemberIndex> indexes;
  return indexes[&database];
}

// The index, built anew when the set of teams is not the one it was built
// from.
MemberIndex& currentIndex(Database& database, Json& teams) {
  MemberIndex& index = indexOf(database);
  if (index.built && index.teams == &teams && index.teamCount == teams.members.size()) return index;
  index.teamOf.clear();
  for (auto& [key, team] : teams.members) {
    const int64_t teamId = team.get("id").asInt(0);
    for (const Json& entry : team.get("members").items) index.teamOf.emplace(entry.get("id").asInt(0), teamId);
  }
  index.teams = &teams;
  index.teamCount = teams.members.size();
  index.built = true;
  return index;
}

// The member entry of the user in the team, or null.
TeamMember* memberIn(Team& team, int64_t userId) {
  if (!team.has("members")) return nullptr;
  for (Json& entry : team["members"].items)
    if (entry.get("id").asInt(0) == userId) return &entry;
  return nullptr;
}

}  // namespace

Json& all(Database& database) {
  Json& teams = database.meta["teams"];
  if (teams.type != Json::Object) teams = Json(Json::Object);
  return teams;
}

Team* find(Database& database, int64_t teamId) {
  Json& teams = all(database);
  const std::string key = std::to_string(teamId);
  if (!teams.has(key)) return nullptr;
  return &teams[key];
}

Team* findMember(Database& database, int64_t userId, TeamMember** member) {
  Json& teams = all(database);
  for (int attempt = 0; attempt < 2; ++attempt) {
    MemberIndex& index = currentIndex(database, teams);
    const auto found = index.teamOf.find(userId);
    if (found == index.teamOf.end()) return nullptr;
    Team* team = find(database, found->second);
    TeamMember* entry = team != nullptr ? memberIn(*team, userId) : nullptr;
    if (entry != nullptr) {
      if (member != nullptr) *member = entry;
      return team;
    }
    index.built = false;  // stale: a team changed without the index; build it anew once
  }
  return nullptr;
}

void noteJoined(Database& database, int64_t userId, int64_t teamId) {
  MemberIndex& index = indexOf(database);
  if (index.built) index.teamOf.emplace(userId, teamId);
}

void noteLeft(Database& database, int64_t userId) {
  MemberIndex& index = indexOf(database);
  if (index.built) index.teamOf.erase(userId);
}

Team* ofUser(Database& database, int64_t userId) { return findMember(database, userId); }

Team& addTeam(Database& database) {
  Json& teams = all(database);
  int64_t id = database.meta.get("nextTeamId").asInt(1);
  if (id <= 0) id = 1;
  // A key taken already (a damaged counter) would make two teams one: go on
  // to the first free id.
  while (teams.has(std::to_string(id)) && id < std::numeric_limits<int64_t>::max()) ++id;
  database.meta["nextTeamId"] = saturatingAdd(id, 1);
  Team& team = teams[std::to_string(id)];
  team = Json(Json::Object);
  team["id"] = id;
  database.metaDirty = true;  // "nextTeamId"
  changed(database, team);
  return team;
}

bool removeTeam(Database& database, int64_t teamId) {
  Json& teams = all(database);
  const std::string key = std::to_string(teamId);
  if (!teams.has(key)) return false;
  teams.erase(key);
  database.metaMemberChanged("teams", key);
  return true;
}

void changed(Database& database, const Team& team) {
  database.metaMemberChanged("teams", std::to_string(team.get("id").asInt(0)));
}

bool hasId(const Json& list, int64_t id) {
  if (list.type != Json::Array) return false;
  return std::any_of(list.items.begin(), list.items.end(), [id](const Json& e) { return matches(e, id); });
}

void removeId(Json& list, int64_t id) {
  if (list.type != Json::Array) return;
  std::erase_if(list.items, [id](const Json& e) { return matches(e, id); });
}

bool isCaptainOrAssistant(const TeamMember* member) { return member != nullptr && roleRank(*member) < 2; }

bool isBanned(const Settings& settings, const Team& team, int64_t userId, int64_t nowSec) {
  if (kickBanHours(settings) == 0) return false;
  return team.get("bans").get(std::to_string(userId)).asInt(0) > nowSec;
}

const Json& matchSettings(const Settings& settings) { return settings.server().get("teamMatch"); }

int64_t kickBanHours(const Settings& settings) {
  return std::max<int64_t>(settings.server().get("teamKickBanHours").asInt(0), 0);
}

int64_t memberMax(const Settings& settings) {
  return std::max(settings.game().get("clanMemberCountMax").asInt(kDefaultMemberMax), kLeastMemberMax);
}

int64_t secondsToMatchWindow(const Settings& settings, int64_t nowSec) {
  if (!matchSettings(settings).get("weekendOnly").asBool(false)) return 0;
  const int64_t saturday = week(nowSec) * kSecondsPerWeek + kThursdayToSaturdaySeconds;
  return std::max<int64_t>(saturday - nowSec, 0);
}

int64_t supporters(Database& database, const Team& team) {
  int64_t total = 0;
  for (const Json& member : team.get("members").items) {
    const std::optional<AccountSummary> account = database.summaryOf(member.get("id").asInt(0));
    if (account) total = saturatingAdd(total, account->supporters());
  }
  return total;
}

int64_t week(int64_t nowSec) { return (nowSec / kSecondsPerDay + kDaysFromMondayToEpoch) / 7; }

int64_t weekStart(int64_t w) {
  return saturatingSub(saturatingMul(w, kSecondsPerWeek), kDaysFromMondayToEpoch * kSecondsPerDay);
}

bool memberOrder(const Json& a, const Json& b) {
  const int rankA = roleRank(a);
  const int rankB = roleRank(b);
  if (rankA != rankB) return rankA < rankB;
  return a.get("supporters").asInt(0) > b.get("supporters").asInt(0);
}

}  // namespace teams
