// The league and room rules with the `Server` (see league_rules.h): the
// settings and the account store come from the server, now from the clock.
#include "server/league_rules.h"

#include "accounts/database.h"
#include "foundation/clock.h"
#include "server/server.h"
#include "settings/settings.h"

// Each form here passes the server's settings to the settings-level rule of the same name and adds
// nothing else.
const Json* findLeague(Server& server, int64_t leagueId) { return findLeague(*server.settings, leagueId); }

const Json& leagueFeatures(Server& server, int64_t leagueId) { return leagueFeatures(*server.settings, leagueId); }

bool leagueHasFeature(Server& server, int64_t leagueId, const char* name) {
  return leagueHasFeature(*server.settings, leagueId, name);
}

bool isTwoAsideLeague(Server& server, int64_t leagueId) { return isTwoAsideLeague(*server.settings, leagueId); }

bool isTeamMatchLeague(Server& server, int64_t leagueId) { return isTeamMatchLeague(*server.settings, leagueId); }

// The clock is read at the moment of the call, so two calls in one pass may see different seconds.
bool hasSpecial(Server& server, User& user, const char* name) {
  return hasSpecial(*server.settings, user, name, nowSeconds());
}

bool canPayEntry(Server& server, int64_t leagueId, User& user) {
  return canPayEntry(*server.settings, leagueId, user, nowSeconds());
}

// The two lambdas capture the database by reference: the first looks an account up by its user id,
// the second marks a charged account dirty in the store; accounts is a local value that lives only
// until this call returns.
bool chargeEntries(Server& server, PvpMatch& match) {
  Database& database = *server.database;
  const AccountAccess accounts{[&database](int64_t userId) { return database.findUser(userId); },
                               [&database](const User& user) { database.markDirty(user); }};
  return chargeEntries(*server.settings, accounts, match, nowSeconds());
}
