// Target 5 rooms: the leagues of Target 5 runs, found in the settings'
// "server"."takeFiveRooms". A league found here charges no entry; the run
// itself pays out instead.
//
// Read anew at every call (a reload may replace the list); the pointer stays
// valid only until the next reload.
#include "server/server.h"
#include "settings/league_rules.h"
#include "settings/settings.h"

const Json* Server::takeFiveRoom(int64_t leagueId) const { return takeFiveLeague(*settings, leagueId); }
