// The team services that other features ask (see teams.h): badges, the
// invitation and team-mate tests. Each reads the store afresh.
#include "accounts/database.h"
#include "foundation/random.h"
#include "server/server.h"
#include "settings/settings.h"
#include "teams/teams.h"

#include <utility>
#include <vector>

namespace teams {

namespace {

// Team pictures are numbered from 1.
constexpr int64_t kDefaultIcon = 1;

// Copies the team's id, name and icon into the badge; a missing icon shows picture 1, a missing id
// 0 and a missing name "".
void addTeamFields(Json& badge, const Team& team) {
  badge["clanid"] = team.get("id").asInt(0);
  badge["name"] = team.get("name").asString("");
  badge["icon"] = team.get("icon").asInt(kDefaultIcon);
}

}  // namespace

Json Teams::badge(int64_t userId) const {
  const Team* team = ofUser(database_, userId);
  Json badge(Json::Object);
  badge["hasclan"] = team != nullptr;
  if (team != nullptr) addTeamFields(badge, *team);
  return badge;
}

// Always says "hasclan" true: it takes a random team other than the user's own, e.g. with three
// others random32() % 3 picks one of places 0 to 2.
Json Teams::robotBadge(int64_t userId) const {
  const Team* own = ofUser(database_, userId);
  std::vector<const Team*> others;
  for (const auto& [key, team] : all(database_).members)
    if (&team != own) others.push_back(&team);
  Json badge(Json::Object);
  badge["hasclan"] = true;
  if (!others.empty()) {
    addTeamFields(badge, *others[random32() % others.size()]);
    return badge;
  }
  // No other team exists, so a made-up badge follows: the name comes from the server setting
  // "robotTeamNames" when it is a non-empty array, else "Team".
  badge["clanid"] = 0;
  // The name is drawn before the icon.
  const Json& names = server_.settings->server().get("robotTeamNames");
  std::string name = "Team";
  if (names.type == Json::Array && !names.items.empty())
    name = names.items[random32() % names.items.size()].asString("");
  badge["name"] = std::move(name);
  badge["icon"] = static_cast<int64_t>(random32() % static_cast<uint32_t>(kIconCount)) + 1;
  return badge;
}

// True only when a is in a team whose "invites" names b, either as a bare id or as an object's
// "id".
bool Teams::isInvited(int64_t a, int64_t b) const {
  const Team* team = ofUser(database_, a);
  return team != nullptr && hasId(team->get("invites"), b);
}

// A user in no team shares a team with nobody, not even another teamless user.
bool Teams::sameTeam(int64_t a, int64_t b) const {
  const Team* team = ofUser(database_, a);
  return team != nullptr && ofUser(database_, b) == team;
}

}  // namespace teams
