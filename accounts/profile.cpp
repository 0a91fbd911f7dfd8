// The public profile (see profile.h).
#include "accounts/profile.h"

#include "accounts/database.h"
#include "accounts/platform.h"
#include "accounts/skill_levels.h"
#include "accounts/user.h"
#include "server/server.h"
#include "teams/membership.h"

#include <string>

namespace {

Json statistics(Server& server, const User& user) {
  Json stats(Json::Object);
  stats["points"] = user.points;
  stats["rank"] = server.database == nullptr ? int64_t{1} : server.database->rankOf(user);
  stats["win"] = user.win;
  stats["lose"] = user.lose;
  stats["draw"] = user.draw;
  stats["average"] = user.goalDifference();
  return stats;
}

Json identity(const User& user) {
  Json identity(Json::Object);
  identity["id"] = std::to_string(user.id);
  identity["username"] = user.username;
  identity["country"] = user.country;
  identity["gold"] = std::to_string(user.gold);
  identity["diamond"] = std::to_string(user.diamond);
  identity["supporters"] = std::to_string(user.supporters);
  identity["specialBundle"] = 0;
  identity["lastmatches"] = user.state.get("lastMatches").asString("");
  user.addTakeFiveFields(identity);
  return identity;
}

}  // namespace

Json profileJson(Server& server, const User& user) {
  Json profile(Json::Object);
  profile["stats"] = statistics(server, user);
  profile["user"] = identity(user);
  profile["preferences"] = user.preferences;
  profile["clan"] = teams::badge(server, user.id);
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

void handleMyProfile(Server& server, Session& session, const Message& message) {
  const User* user = server.requireUser(session, message);
  if (user == nullptr) return;
  Json profile = profileJson(server, *user);
  profile["user"]["takeFiveWinsLeft"] = server.takeFiveWinsNeeded(*user);
  server.sendJson(session, message.command, replyOk(std::move(profile)));
}
