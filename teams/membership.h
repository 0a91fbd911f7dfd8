// Team membership as other subsystems see it: the badge shown wherever a
// player is shown, and the removal of an account that is being deleted.
#pragma once

#include "foundation/json.h"

#include <cstdint>

class Server;
struct User;

namespace teams {

// {"hasclan": false} for a user without a team; with a team "hasclan" true
// and the team's "clanid", "name" and "icon".
Json badge(Server& server, int64_t userId);

// Takes the account out of its team and out of every team's applicants and
// invitations; the stored team data is flagged for saving.
void removeUser(Server& server, const User& user);

}  // namespace teams
