// Skill levels (see skill_levels.h), read from the settings at every call.
#include "accounts/skill_levels.h"

#include "accounts/user.h"
#include "server/server.h"
#include "settings/settings.h"

#include <algorithm>

// With no settings the level is 1, and configured values are clamped: 15 gives 10 and 0 gives 1.
int64_t skillBaseLevel(Server& server, const char* skill) {
  const int64_t level = server.settings == nullptr ? 1 : server.settings->game().get("skillLevels").get(skill).asInt(1);
  return std::max<int64_t>(1, std::min<int64_t>(level, 10));
}

// The owned level is raised to the base and capped at 10: with base 3, an owned 2 gives 3 and an
// owned 12 gives 10.
int64_t skillLevel(Server& server, const User& user, const char* skill) {
  const int64_t base = skillBaseLevel(server, skill);
  if (server.settings == nullptr || !featureOn(*server.settings, "skills")) return base;
  const int64_t owned = user.skills.get(skill).asInt(1);
  if (owned < base) return base;
  return std::min<int64_t>(owned, 10);
}

// With no choice stored it falls back to the level itself. At level 6 a choice of 8 gives 6, and a
// choice of 0 gives 1.
int64_t skillPlayLevel(Server& server, const User& user, const char* skill) {
  const int64_t level = skillLevel(server, user, skill);
  const int64_t chosen = user.state.get("skillPlay").get(skill).asInt(level);
  if (chosen <= 0) return 1;
  return std::min(chosen, level);
}
