// The team league room: the league in which teams play their weekly matches.
//
// It is one object of the settings, "server"."teamMatchRoom", read anew at
// every call (a reload may replace it); a reference stays valid only until
// the next reload.
#pragma once

#include "foundation/json.h"

class Server;

namespace teams {

// The "server" member "teamMatchRoom" of the current settings, or the shared
// null value when it is absent. No side effect.
const Json& matchRoom(Server& server);

}  // namespace teams
