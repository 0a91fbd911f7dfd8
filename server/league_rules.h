// The league and room rules in the form that command handlers, hooks and the
// match makers call them: with the `Server`, whose settings and account store
// they read. Each is a thin form of the settings-level rule of the same name
// (settings/league_rules.h), which holds the behaviour; the clock is read here,
// once per call.
//
// `isSpecialLeague`, `featureOn`, `entryWallet`, `roomBotLevel`,
// `seriesLength` and `applyRoomRules` need no server and are called as they
// stand in settings/league_rules.h and settings/settings.h.
#pragma once

#include <cstdint>

#include "foundation/json.h"
#include "settings/league_rules.h"

class Server;

const Json* findLeague(Server& server, int64_t leagueId);
const Json& leagueFeatures(Server& server, int64_t leagueId);
bool leagueHasFeature(Server& server, int64_t leagueId, const char* name);
bool isTwoAsideLeague(Server& server, int64_t leagueId);
bool isTeamMatchLeague(Server& server, int64_t leagueId);
// At the current wall-clock second.
bool hasSpecial(Server& server, User& user, const char* name);
bool canPayEntry(Server& server, int64_t leagueId, User& user);
// Finds the seats' accounts in the server's store and flags the charged ones
// there. False: nothing was taken; the caller drops the match (and logs, e.g.
// "%s: cannot pay the entry of league %lld").
bool chargeEntries(Server& server, PvpMatch& match);
