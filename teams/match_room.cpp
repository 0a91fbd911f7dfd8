// The team league room: the league in which teams play their weekly matches
// (see Teams::matchRoom). The settings' own lookup, so that the league rules
// and the teams read the one member the same way.
#include "server/server.h"
#include "settings/league_rules.h"
#include "settings/settings.h"
#include "teams/teams.h"

namespace teams {

const Json& Teams::matchRoom() const { return teamMatchRoom(*server_.settings); }

}  // namespace teams
