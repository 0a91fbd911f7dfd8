// How a team is shown (see team_info.h): the fan ranking, the team info
// object and the player rows.
#include "teams/team_info.h"

#include "accounts/database.h"
#include "accounts/user.h"
#include "teams/bags.h"
#include "teams/league.h"

#include <algorithm>
#include <utility>

namespace teams {

namespace {

constexpr int64_t kDefaultUserMax = 10;

}  // namespace

// Each team's fan sum is computed once into the pair list, not inside the comparator. The stable
// sort by sum, highest first, keeps the order in which all(database).members yields teams among
// equal sums: sums 5, 9, 5 give the 9 team, then the first 5, then the second.
std::vector<Team*> rankedBySupporters(Database& database) {
  std::vector<std::pair<Team*, int64_t>> entries;
  for (auto& [key, team] : all(database).members) entries.emplace_back(&team, supporters(database, team));
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<Team*> order;
  order.reserve(entries.size());
  for (const auto& entry : entries) order.push_back(entry.first);
  return order;
}

// Linear search: ranking A, B, C and team C gives index 2, so 3; a team not in the ranking gives
// 0.
int64_t rankIn(const std::vector<Team*>& ranking, const Team* team) {
  const auto at = std::find(ranking.begin(), ranking.end(), team);
  return at == ranking.end() ? 0 : static_cast<int64_t>(at - ranking.begin()) + 1;
}

// The rank is written as passed in; no ranking is consulted here.
Json infoJson(Database& database, const Settings& settings, const Team& team, int64_t rank, User* viewer,
              int64_t nowSec) {
  Json info(Json::Object);
  info["clanid"] = team.get("id").asInt(0);
  info["name"] = team.get("name").asString("");
  info["description"] = team.get("description").asString("");
  info["icon"] = team.get("icon").asInt(1);
  info["total_supporter"] = supporters(database, team);
  info["rank"] = rank;
  info["min_supporter"] = team.get("minSupporter").asInt(0);
  info["member_approved"] = static_cast<int64_t>(team.get("members").size());
  info["member_max"] = memberMax(settings);
  info["member_awaiting"] = static_cast<int64_t>(team.get("awaiting").size());
  info["type"] = team.get("type").asString("public");
  info["chat_ip"] = "";
  info["chat_port"] = "";
  info["warsRemainingTime"] = secondsToMatchWindow(settings, nowSec);
  // Without a viewer the key is left out entirely, not written as 0.
  if (viewer != nullptr) info["matchLeftCount"] = matchesLeft(settings, *viewer, nowSec);
  return info;
}

Json playerEntry(Database& database, const Settings& settings, Team& team, int64_t userId, const std::string& role,
                 bool war, int64_t nowSec) {
  const User* user = database.findUser(userId);
  // A null Json marks a missing account; both list builders drop such rows.
  if (user == nullptr) return Json();
  // Reading the bags in a new week may reset them, which is why the team is taken non-const.
  const Json& bags = weekBags(team, nowSec);
  // The bag index is clamped to 0..kBagsPerWeek-1 before it picks bag settings, so a stored index
  // past the last bag reads the last bag's settings and a negative one reads the first's.
  const int64_t open = std::clamp<int64_t>(bags.get("index").asInt(0), 0, kBagsPerWeek - 1);
  Json row(Json::Object);
  row["username"] = user->username;
  row["userid"] = user->id;
  row["supporters"] = user->supporters;
  row["role"] = role;
  row["war"] = war;
  row["type"] = user->preferences;
  // Per-player progress is keyed by the decimal user id string (id 42 reads "42"); 0 when absent.
  row["multibagstep"] = bags.get("users").get(std::to_string(userId)).asInt(0);
  row["multibaglimit"] = bagSettings(settings, open).get("userMax").asInt(kDefaultUserMax);
  return row;
}

Json memberList(Database& database, const Settings& settings, Team& team, int64_t nowSec) {
  // A row's bag read may reset the team's "bags", never its "members".
  std::vector<Json> rows;
  for (const Json& member : team.get("members").items) {
    Json row = playerEntry(database, settings, team, member.get("id").asInt(0), member.get("role").asString(""),
                           member.get("war").asBool(false), nowSec);
    if (row.type != Json::Null) rows.push_back(std::move(row));
  }
  // Stable, so members that memberOrder ranks equal keep their stored order.
  std::stable_sort(rows.begin(), rows.end(), memberOrder);
  Json list(Json::Array);
  for (Json& row : rows) list.push(std::move(row));
  return list;
}

Json awaitingList(Database& database, const Settings& settings, Team& team, int64_t nowSec) {
  Json list(Json::Array);
  for (const Json& id : team.get("awaiting").items) {
    // Applicants are stored as bare ids, so each row gets role "member" and war false; rows stay
    // in stored order, unsorted.
    Json row = playerEntry(database, settings, team, id.asInt(0), "member", false, nowSec);
    if (row.type != Json::Null) list.push(std::move(row));
  }
  return list;
}

}  // namespace teams
