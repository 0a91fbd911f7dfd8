// Team membership. Teams cannot be created yet, so no player has a team and
// there is nothing to remove an account from.
#include "teams/membership.h"

namespace teams {

Json badge(Server&, int64_t) {
  Json value(Json::Object);
  value["hasclan"] = false;
  return value;
}

void removeUser(Server&, const User&) {}

}  // namespace teams
