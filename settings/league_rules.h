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
// These forms take the `Settings` (and, to charge entries, a way to find and
// flag accounts); the forms the server's handlers call with the `Server` are
// in server/league_rules.h.
//
// The rule that keeps it correct: `chargeEntries` and `canPayEntry` are the
// only operations that answer "no", and neither changes anything when it does.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/json.h"

struct Settings;
struct User;
struct PvpMatch;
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

// The counter that pays the league's entry: the user's diamonds when its
// "entryType" is exactly "diamond", else the user's gold (also with no league).
int64_t& entryWallet(User& user, const Json* league);

// Whether the special product is in force for the user at nowSeconds: the
// first "server"."specialProducts" element of that "name" decides when it is
// disabled ("enabled", default true: false for everyone) or permanent
// ("permanent", default false: true for everyone); otherwise the user's
// state "specials".name (end time, Unix seconds) must lie after nowSeconds.
bool hasSpecial(const Settings& settings, const User& user, const char* name, int64_t nowSeconds);

// Whether the user can pay the entry of the league now: false when there is
// no such league; the price is 0 with the special "combined_ticket" or in a
// Target 5 league, else the league's "entryPrice" (default 0, unclamped).
// Takes nothing.
bool canPayEntry(const Settings& settings, int64_t leagueId, User& user, int64_t nowSeconds);

// How the charge reaches the accounts: finds an account by id (null when there
// is none) and flags a changed one for the next save.
struct AccountAccess {
  std::function<User*(int64_t userId)> findUser;
  std::function<void(const User&)> markDirty;
};

// Takes the entries of every human seat of a new match, all or none.
// - A player-room match (roomId not 0): every seat records 0; true.
// - A match that is not friendly and whose league is not found: false.
// - Each human seat below seatCount pays: for a friendly match the options'
//   "goldValue" (below 0 counts as 0) in gold; for a league match the
//   league's "entryPrice" (0 with "combined_ticket" or in a Target 5 league)
//   from `entryWallet`. A missing account or a counter holding less than the
//   price refuses the whole charge.
// True: every human seat's counter lost its price (a negative price adds),
// its account is flagged and `MatchSeat::entryPaid` is the price; the robot
// and bot seats record 0. False: no counter and no `entryPaid` changed.
bool chargeEntries(const Settings& settings, const AccountAccess& accounts, PvpMatch& match, int64_t nowSeconds);

// The bot level of a room match: rules "botLevel" as an integer, default 5,
// clamped to 1..10.
int roomBotLevel(const PvpMatch& match);
// The number of matches of a friend series: options "matches" as an integer,
// default 1; below 1 gives 1.
int64_t seriesLength(const PvpMatch& match);

// Writes the match settings that a room's rules choose into config: the
// match clock ("timed", "time"), "goalLimit", "goldenGoal", "goalArea", the
// "mode" ("fireball", "bomb") with its fuse range ("bombMin", "bombMax"), the
// ball ("gravity", "ballSpeed", "bounce", "ballSize"), the allowed power-ups
// ("powers": a missing or empty list allows none), "powerSeconds",
// "timeWasting" and "hits". Each of these fields is overwritten (defaults for
// absent keys); the others keep their values. Nothing is clamped here: the
// simulation takes any configuration it is handed.
void applyRoomRules(const Json& rules, match::Config& config);
