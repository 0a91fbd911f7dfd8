// Whether a league room is open now: the one rule the league search, the
// room lists, the current event and the daily missions share. It is worked
// out from the settings at every call and keeps nothing.
//
// The kind of a league follows from its id, not from the list its object
// stands in; the first that holds decides:
//   special     the id stands in "specialRooms": switch "specialRooms" on and "enabled"
//   team match  the id is "teamMatchRoom"'s: switch "team" on ("enabled" is not read)
//   Target 5    the id stands in "takeFiveRooms": switch "takeFive" on and "enabled"
//   ordinary    any other: switch "matchmaking" on and "enabled", and for the
//               event league (18) switch "event" on as well
// "enabled" reads as a bool with default true (an integer counts, a text does
// not); a switch is read before "enabled".
#pragma once

#include "foundation/json.h"

#include <cstdint>

struct Settings;

namespace matchmaking {

// The league of the current event.
constexpr int64_t kEventLeagueId = 18;

// The rule above for a league object.
bool isLeagueOpen(const Settings& settings, const Json& league);
// The rule for the league of that id (found as findLeague finds it); false
// when no league has the id.
bool isLeagueIdOpen(const Settings& settings, int64_t leagueId);

}  // namespace matchmaking
