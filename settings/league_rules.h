// League and room rules: every question about a league or a room's custom
// rules, answered from the settings documents at the moment it is asked.
//
// A league has no type of its own: it is one object of the "server" section,
// in the lists "seasonRooms", "specialRooms" and "takeFiveRooms" or the single
// "teamMatchRoom", named by its "leagueId" (missing reads 0). Each read writes
// its default at the read; nothing here keeps state between calls and nothing
// is cached, because a reload may replace the documents between two commands.
// A returned league pointer or reference is valid only until the next reload.
//
// These forms take the `Settings` alone. The rules about a player's wallet
// and specials and about a match's seats (entries, charges, series) are the
// match hosting's (hosting/league_rules.h).
#pragma once

#include <cstdint>

#include "foundation/json.h"

struct Settings;
namespace match {
struct Config;
}

// The first object in the array whose "leagueId" (missing reads 0) is the
// id; null when there is none or rooms is not an array. Elements that are not
// objects are no leagues.
const Json* findLeagueIn(const Json& rooms, int64_t leagueId);

// The team league room, "server"."teamMatchRoom" (the shared null value when
// absent).
const Json& teamMatchRoom(const Settings& settings);
// The Target 5 room of that id in "server"."takeFiveRooms", or null: a league
// found here charges no entry.
const Json* takeFiveLeague(const Settings& settings, int64_t leagueId);

// The league of that id: searched in "seasonRooms", then "specialRooms", then
// "takeFiveRooms", each in order, then "teamMatchRoom" when it is an object
// with that id; null when none.
const Json* findLeague(const Settings& settings, int64_t leagueId);
// The league's "features" when it exists and is an array; otherwise one
// shared empty array.
const Json& leagueFeatures(const Settings& settings, int64_t leagueId);
// Some feature, read as text (other kinds read as ""), equals name exactly.
bool leagueHasFeature(const Settings& settings, int64_t leagueId, const char* name);
// A two-a-side league: it has the feature "keeper" or "arena".
bool isTwoAsideLeague(const Settings& settings, int64_t leagueId);
// "teamMatchRoom" is an object whose "leagueId" (missing reads 0) is the id.
bool isTeamMatchLeague(const Settings& settings, int64_t leagueId);
// Some element of "specialRooms" has this "leagueId" (also when the league is
// found first in "seasonRooms").
bool isSpecialLeague(const Settings& settings, int64_t leagueId);

// Writes the match settings that a room's rules choose into config: the
// match clock ("timed", "time"), "goalLimit", "goldenGoal", "goalArea", the
// "mode" ("fireball", "bomb") with its fuse range ("bombMin", "bombMax"), the
// ball ("gravity", "ballSpeed", "bounce", "ballSize"), the allowed power-ups
// ("powers": a missing or empty list allows none), "powerSeconds",
// "timeWasting" and "hits". Each of these fields is overwritten (defaults for
// absent keys); the others keep their values. Nothing is clamped here: the
// simulation takes any configuration it is handed.
void applyRoomRules(const Json& rules, match::Config& config);
