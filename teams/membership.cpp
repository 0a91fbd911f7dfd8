// Team membership as other subsystems see it: the badge shown wherever a
// player is shown, and the removal of an account that is being deleted.
// Teams cannot be created yet, so no player has a team and there is nothing
// to remove an account from.
#include "teams/teams.h"

namespace teams {

Json Teams::badge(int64_t) const {
  Json value(Json::Object);
  value["hasclan"] = false;
  return value;
}

void Teams::removeUser(const User&) {}

}  // namespace teams
