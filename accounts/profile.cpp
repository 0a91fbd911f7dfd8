// The public profile (see profile.h).
#include "accounts/profile.h"

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/platform.h"
#include "accounts/skill_levels.h"
#include "accounts/user.h"
#include "server/server.h"

#include <string>

namespace {

// The rank comes from Database::rankOf, and "average" holds goalDifference().
Json statistics(Accounts& accounts, const User& user) {
  Json stats(Json::Object);
  stats["points"] = user.points;
  stats["rank"] = accounts.database.rankOf(user);
  stats["win"] = user.win;
  stats["lose"] = user.lose;
  stats["draw"] = user.draw;
  stats["average"] = user.goalDifference();
  return stats;
}

// Ids and currencies are sent as decimal strings, and "specialBundle" is always 0. "lastmatches"
// is "" when the state lacks it, and addTakeFiveFields may add more members at the end.
Json identity(const Accounts& accounts, const User& user) {
  Json identity(Json::Object);
  identity["id"] = std::to_string(user.id);
  identity["username"] = user.username;
  identity["country"] = user.country;
  identity["gold"] = std::to_string(user.gold);
  identity["diamond"] = std::to_string(user.diamond);
  identity["supporters"] = std::to_string(user.supporters);
  identity["specialBundle"] = 0;
  identity["lastmatches"] = user.state.get("lastMatches").asString("");
  accounts.addTakeFiveFields(user, identity);
  return identity;
}

}  // namespace

// Each skill's "level" is the level the player chose to play at, as skillPlayLevel gives it, not
// the owned level.
Json profileJson(Accounts& accounts, const User& user) {
  Server& server = accounts.server;
  Json profile(Json::Object);
  profile["stats"] = statistics(accounts, user);
  profile["user"] = identity(accounts, user);
  profile["preferences"] = user.preferences;
  profile["clan"] = accounts.teamBadge(user.id);
  Json skills(Json::Object);
  for (const char* skill : {"move", "jump", "kick", "scale"}) {
    Json level(Json::Object);
    level["level"] = skillPlayLevel(server, user, skill);
    skills[skill] = std::move(level);
  }
  profile["skill"] = std::move(skills);
  profile["device"] = platformName(server, user);
  return profile;
}

// With no user from requireUser, this handler sends nothing itself. "takeFiveWinsLeft" is added
// only here, so other players' profiles never carry it.
void handleMyProfile(Accounts& accounts, Session& session, const Message& message) {
  const User* user = accounts.requireUser(session, message);
  if (user == nullptr) return;
  Json profile = profileJson(accounts, *user);
  profile["user"]["takeFiveWinsLeft"] = accounts.takeFiveWinsNeeded(*user);
  accounts.server.sendJson(session, message.command, replyOk(std::move(profile)));
}
