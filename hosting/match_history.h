// Match history entries: at the end of every counted match each player gets
// one entry, first in the list kept in the player's state "matchHistory"
// (newest first, at most kMatchHistoryLength), which the match history
// command pages through.
//
// Player object, members in this order:
//   "id"        the user id (or robot id) in decimal
//   "username"  the player's name; for a four-seat side the two names joined by " & "
//   "type"      a copy of the worn items (user preferences, robot profile "preferences", or {})
//   "device"    the platform text; left out when empty or exactly " & "
//   "seats"     four-seat side objects only: the player objects of its two seats
// Entry, members in this order:
//   "season", "p1" (side 1), "p2" (side 2), "s1", "s2" (goals after the
//   forfeit rule), "replay" (only when recorded), "left" (the side that left,
//   1 or 2) and "early" (left before or early in the match), both only when
//   a side left with a leave kind other than 0.
//
// The seat helpers that read the match table are members of hosting::Matches
// (seatName, seatPlayerJson, sideResults).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/json.h"

class Database;
struct Settings;
struct User;

// Entries kept per player.
constexpr size_t kMatchHistoryLength = 50;

// Whether a match leaves history and a replay: a friendly one only while
// "server"."matchFriendHistory" (default true) is on; every other one.
bool friendHistoryOn(const Settings& settings, bool friendly);

// The player object without "seats".
Json playerResultJson(const std::string& id, const std::string& name, const Json& type, const std::string& device);

// Puts the entry first in the user's "matchHistory" (a value that is not an
// array starts a new list), keeps the newest kMatchHistoryLength and flags
// the user. leaveKind: 1 before the start, 2 early, 3 late.
void addMatchHistory(Database& accounts, User& user, int64_t season, Json p1, Json p2, int32_t s1, int32_t s2,
                     const std::string& replayId, int32_t leftSide, int32_t leaveKind);
