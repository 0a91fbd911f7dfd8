// The league rules that concern a player's wallet and specials and a match's
// seats: what a league's entry costs a user, whether the user can pay it,
// taking the entries of a new match (all or none), a room match's bot level
// and a friend series' length. The rules about leagues and rooms alone are
// the settings' (settings/league_rules.h), and whether a user's special is in
// force the accounts' (accounts/specials.h, included here); all read the
// settings documents at the moment they are asked.
//
// Each rule comes in the settings form (the settings and the time given) and,
// for handlers and hooks, in the form with the `Server`, whose settings it
// reads, with the clock read once per call. `isSpecialLeague`, `featureOn`,
// `entryWallet`, `roomBotLevel`, `seriesLength` and `applyRoomRules` need no
// server and are called as they stand.
//
// The rule that keeps it correct: `chargeEntries` and `canPayEntry` are the
// only operations that answer "no", and neither changes anything when it does.
#pragma once

#include <cstdint>
#include <functional>

#include "accounts/specials.h"
#include "foundation/json.h"
#include "settings/league_rules.h"

class Database;
class Server;
struct Settings;
struct User;
struct PvpMatch;

// The counter that pays the league's entry: the user's diamonds when its
// "entryType" is exactly "diamond", else the user's gold (also with no league).
int64_t& entryWallet(User& user, const Json* league);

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

// What an entry into a league costs before the player is known, read once
// for many matches of the league (the pairing pass): valid until the
// settings reload.
struct LeagueEntry {
  const Json* league = nullptr;  // null: no such league
  int64_t listPrice = 0;         // "entryPrice", or 0 in a Target 5 league
  bool diamond = false;          // paid from the diamonds (see entryWallet)
  SpecialRule combinedTicket;    // the special that makes the entry free
};
LeagueEntry leagueEntry(const Settings& settings, int64_t leagueId);

// Takes the entries of every human seat of a new match, all or none.
// - A player-room match (roomId not 0): every seat records 0; true.
// - A match that is not friendly and whose league is not found: false.
// - Each human seat below seatCount pays: for a friendly match the options'
//   "goldValue" (below 0 counts as 0) in gold; for a league match the
//   league's "entryPrice" (0 with "combined_ticket" or in a Target 5 league)
//   from `entryWallet`. A missing account or a counter holding less than the
//   price refuses the whole charge.
// True: every human seat's counter lost its price (a negative price adds),
// its account is flagged, `MatchSeat::entryPaid` is the price and
// `MatchSeat::entryDiamond` whether the diamonds paid it; the robot and bot
// seats record 0. False: no counter and no `entryPaid` changed.
// A maker that read the match's league entry before passes it as `known`.
bool chargeEntries(const Settings& settings, const AccountAccess& accounts, PvpMatch& match, int64_t nowSeconds,
                   const LeagueEntry* known = nullptr);

// The bot level of a room match: rules "botLevel" as an integer, default 5,
// clamped to 1..10.
int roomBotLevel(const PvpMatch& match);
int roomBotLevel(const Json& rules);
// The number of matches of a friend series: options "matches" as an integer,
// default 1; below 1 gives 1.
int64_t seriesLength(const PvpMatch& match);

// The league and room rules with the `Server`: the settings come from the
// server, now from the clock.
const Json* findLeague(Server& server, int64_t leagueId);
const Json& leagueFeatures(Server& server, int64_t leagueId);
bool leagueHasFeature(Server& server, int64_t leagueId, const char* name);
bool isTwoAsideLeague(Server& server, int64_t leagueId);
bool isTeamMatchLeague(Server& server, int64_t leagueId);
// At the current wall-clock second.
bool hasSpecial(Server& server, User& user, const char* name);
bool canPayEntry(Server& server, int64_t leagueId, User& user);
// Finds the seats' accounts in the account store and flags the charged ones
// there. False: nothing was taken; the caller drops the match (and logs, e.g.
// "%s: cannot pay the entry of league %lld").
bool chargeEntries(Server& server, Database& database, PvpMatch& match);
