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

// Every team's position among the members of "teams", by its key (see
// find). addTeam and removeTeam keep the positions; the first and last
// member's places and the count tell a "teams" edited by hand, replaced or
// moved since.
struct PlaceIndex {
  const Json* teams = nullptr;  // the "teams" object it was built from
  size_t teamCount = 0;         // its number of teams then, or since kept by addTeam and removeTeam
  const Json::Member* front = nullptr;
  const Json::Member* back = nullptr;
  bool built = false;
  std::unordered_map<std::string, size_t> memberOf;  // key -> position of the first member of that key
};

// The teams whose invitations or applications name a user (see
// invitingTeams and requestingTeams). Exact for every team but those
// flagged by changed() since, which the next lookup reads again.
struct InviteIndex {
  const Json* teams = nullptr;  // the "teams" object it was built from
  size_t teamCount = 0;         // its number of teams then, or since kept by addTeam and removeTeam
  bool built = false;
  std::unordered_map<int64_t, std::vector<int64_t>> teamsOf;  // user id -> ids of the teams inviting him or holding
                                                              // his application, each once
  std::unordered_map<int64_t, std::vector<int64_t>> usersOf;  // team id -> the users it is entered under, each once
  std::vector<int64_t> recheck;                               // teams changed since: read again at the next lookup
};
// Teams flagged beyond this before a lookup: the index is built anew
// instead (a walk that changed most teams).
constexpr size_t kMaxInviteRechecks = 4096;

// The indexes kept beside one account store, by the store's instance (a
// new store may take a destroyed one's address).
struct StoreIndexes {
  MemberIndex members;
  PlaceIndex places;
  InviteIndex invites;
  uint64_t addedAndRemoved = 0;  // teams added by addTeam and removed by removeTeam (see TeamSetMark)
};

StoreIndexes& indexesOf(const Database& database) {
  static std::unordered_map<uint64_t, StoreIndexes> indexes;
  return indexes[database.instance()];
}

MemberIndex& indexOf(const Database& database) { return indexesOf(database).members; }

const Json::Member* frontOf(const Json& teams) { return teams.members.empty() ? nullptr : &teams.members.front(); }
const Json::Member* backOf(const Json& teams) { return teams.members.empty() ? nullptr : &teams.members.back(); }

// Whether the index was built from these teams and kept since.
bool current(const PlaceIndex& index, const Json& teams) {
  return index.built && index.teams == &teams && index.teamCount == teams.members.size() &&
         index.front == frontOf(teams) && index.back == backOf(teams);
}

PlaceIndex& currentPlaces(Database& database, Json& teams) {
  PlaceIndex& index = indexesOf(database).places;
  if (current(index, teams)) return index;
  index.memberOf.clear();
  index.memberOf.reserve(teams.members.size());
  for (size_t at = 0; at < teams.members.size(); ++at) index.memberOf.emplace(teams.members[at].first, at);
  index.teams = &teams;
  index.teamCount = teams.members.size();
  index.front = frontOf(teams);
  index.back = backOf(teams);
  index.built = true;
  return index;
}

// The users the team's invitations and applications name, each once, in
// the order first named.
std::vector<int64_t> invitedUsers(const Team& team) {
  std::vector<int64_t> users;
  for (const char* list : {"invites", "awaiting"}) {
    for (const Json& entry : team.get(list).items) {
      const int64_t id = entry.type == Json::Object ? entry.get("id").asInt(0) : entry.asInt(0);
      if (std::find(users.begin(), users.end(), id) == users.end()) users.push_back(id);
    }
  }
  return users;
}

void enterInvites(InviteIndex& index, int64_t teamId, std::vector<int64_t> users) {
  for (const int64_t user : users) index.teamsOf[user].push_back(teamId);
  if (!users.empty()) index.usersOf[teamId] = std::move(users);
}

void dropInvites(InviteIndex& index, int64_t teamId) {
  const auto found = index.usersOf.find(teamId);
  if (found == index.usersOf.end()) return;
  for (const int64_t user : found->second) {
    const auto entry = index.teamsOf.find(user);
    if (entry == index.teamsOf.end()) continue;
    std::erase(entry->second, teamId);
    if (entry->second.empty()) index.teamsOf.erase(entry);
  }
  index.usersOf.erase(found);
}

// The index, built anew when the set of teams is not the one it was built
// from, with the flagged teams read again.
InviteIndex& currentInvites(Database& database, Json& teams) {
  InviteIndex& index = indexesOf(database).invites;
  if (!index.built || index.teams != &teams || index.teamCount != teams.members.size() ||
      index.recheck.size() > kMaxInviteRechecks) {
    index.teamsOf.clear();
    index.usersOf.clear();
    index.recheck.clear();
    for (const auto& [key, team] : teams.members) enterInvites(index, team.get("id").asInt(0), invitedUsers(team));
    index.teams = &teams;
    index.teamCount = teams.members.size();
    index.built = true;
    return index;
  }
  std::vector<int64_t> recheck = std::move(index.recheck);
  index.recheck.clear();
  std::sort(recheck.begin(), recheck.end());
  recheck.erase(std::unique(recheck.begin(), recheck.end()), recheck.end());
  for (const int64_t teamId : recheck) {
    dropInvites(index, teamId);
    if (const Team* team = find(database, teamId); team != nullptr) enterInvites(index, teamId, invitedUsers(*team));
  }
  return index;
}

// Flags the team for the invitation index's next lookup.
void recheckInvites(const Database& database, int64_t teamId) {
  InviteIndex& index = indexesOf(database).invites;
  if (index.built) index.recheck.push_back(teamId);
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
  PlaceIndex& index = currentPlaces(database, teams);
  const auto found = index.memberOf.find(key);
  if (found != index.memberOf.end() && found->second < teams.members.size() &&
      teams.members[found->second].first == key)
    return &teams.members[found->second].second;
  // Not in the index, or a member renamed by hand: the walk answers, and
  // the index is built anew at the next lookup.
  index.built = false;
  if (!teams.has(key)) {
    // A miss of a current index is a true miss: it stays.
    index.built = found == index.memberOf.end();
    return nullptr;
  }
  return &teams[key];
}

namespace {

// The indexed teams of the user whose invitations, or also applications,
// name him, each checked against the team.
std::vector<int64_t> teamsNaming(Database& database, int64_t userId, bool applications) {
  Json& teams = all(database);
  const InviteIndex& index = currentInvites(database, teams);
  std::vector<int64_t> out;
  const auto found = index.teamsOf.find(userId);
  if (found == index.teamsOf.end()) return out;
  for (const int64_t teamId : found->second) {
    const Team* team = find(database, teamId);
    if (team == nullptr) continue;
    if (hasId(team->get("invites"), userId) || (applications && hasId(team->get("awaiting"), userId)))
      out.push_back(teamId);
  }
  return out;
}

}  // namespace

std::vector<int64_t> invitingTeams(Database& database, int64_t userId) {
  return teamsNaming(database, userId, false);
}

std::vector<int64_t> requestingTeams(Database& database, int64_t userId) {
  return teamsNaming(database, userId, true);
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
  int64_t id = database.meta.get("nextTeamId").asInt(1);
  if (id <= 0) id = 1;
  // A key taken already (a damaged counter) would make two teams one: go on
  // to the first free id.
  while (find(database, id) != nullptr && id < std::numeric_limits<int64_t>::max()) ++id;
  database.meta["nextTeamId"] = saturatingAdd(id, 1);
  // Taken after the counter, which may be a new member of the meta values.
  Json& teams = all(database);
  const size_t before = teams.members.size();
  const bool placesCurrent = current(indexesOf(database).places, teams);
  Team& team = teams[std::to_string(id)];
  team = Json(Json::Object);
  team["id"] = id;
  // The new team is the last member: the indexes that were current stay so.
  StoreIndexes& indexes = indexesOf(database);
  if (PlaceIndex& places = indexes.places; placesCurrent) {
    places.memberOf.emplace(std::to_string(id), teams.members.size() - 1);
    places.teamCount = teams.members.size();
    places.front = frontOf(teams);
    places.back = backOf(teams);
  }
  if (indexes.invites.built && indexes.invites.teams == &teams && indexes.invites.teamCount == before)
    indexes.invites.teamCount = teams.members.size();
  ++indexes.addedAndRemoved;
  database.metaDirty = true;  // "nextTeamId"
  changed(database, team);
  return team;
}

bool removeTeam(Database& database, int64_t teamId) {
  Json& teams = all(database);
  const std::string key = std::to_string(teamId);
  if (find(database, teamId) == nullptr) return false;
  const size_t before = teams.members.size();
  PlaceIndex& places = indexesOf(database).places;
  const bool placesCurrent = current(places, teams) && places.memberOf.contains(key);
  const size_t removedAt = placesCurrent ? places.memberOf.at(key) : 0;
  teams.erase(key);
  ++indexesOf(database).addedAndRemoved;
  database.metaMemberChanged("teams", key);
  // The indexes that were current stay so: the team leaves the places, and
  // the invitation index drops it at its next lookup.
  if (placesCurrent) {
    // The teams after it moved one place up.
    places.memberOf.erase(key);
    for (auto& [other, at] : places.memberOf) {
      if (at > removedAt) --at;
    }
    places.teamCount = teams.members.size();
    places.front = frontOf(teams);
    places.back = backOf(teams);
  }
  InviteIndex& invites = indexesOf(database).invites;
  if (invites.built && invites.teams == &teams && invites.teamCount == before) {
    invites.teamCount = teams.members.size();
    invites.recheck.push_back(teamId);
  }
  return true;
}

void changed(Database& database, const Team& team) {
  const int64_t id = team.get("id").asInt(0);
  database.metaMemberChanged("teams", std::to_string(id));
  recheckInvites(database, id);
}

TeamSetMark teamSetMark(Database& database) {
  const Json& teams = all(database);
  return {&teams, teams.members.size(), frontOf(teams), backOf(teams), indexesOf(database).addedAndRemoved};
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
