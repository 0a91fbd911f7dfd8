// The team league room (see match_room.h): the settings' own lookup, so that
// the league rules and the teams read the one member the same way.
#include "teams/match_room.h"

#include "server/server.h"
#include "settings/league_rules.h"
#include "settings/settings.h"

namespace teams {

const Json& matchRoom(Server& server) { return teamMatchRoom(*server.settings); }

}  // namespace teams
