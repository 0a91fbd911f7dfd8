// Team membership as other subsystems change it: the removal of an account
// that is being deleted. Teams cannot be joined yet, so no account is in a
// team and there is nothing to remove it from.
#include "teams/teams.h"

namespace teams {

void Teams::removeUser(const User&) {}

}  // namespace teams
