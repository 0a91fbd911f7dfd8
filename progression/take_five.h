// Target 5: a player stakes a room's entry price on a run of up to five won
// matches in one Target 5 room. Each win adds the opponent's run gold and
// moves the run one step on, a loss stops it (it may be bought back with
// diamonds), a draw changes nothing, and the fifth win pays the run's gold.
//
// Rooms: the leagues of "server"."takeFiveRooms", read anew at every call (a
// reload may replace the list; a room pointer stays valid only until then).
// A room's "enabled" closes it to new searches and leaves it out of the room
// list, but a disabled room still counts as a Target 5 league, so runs made
// before it was disabled settle as usual.
//
// Runs: the user's state "takeFive" {"leagueId", "step", "gold", "lost"},
// the only state this object keeps, and written only here:
//
//   no run --start--> active (step 1, gold = entry price)
//   active --win at step 1..4--> active (step + 1, gold + opponent's run gold)
//   active --win at step 5--> no run (User::gold + the run's gold)
//   active --loss--> lost (step and gold kept) --continue (400)--> active
//   active or lost --start in another room, or after a loss--> active anew
//
// A run is active while "lost" is false and "step" is above 0; a draw and
// any result of a lost run change nothing. A new run needs the season wins
// of "server"."takeFiveSeasonWins"; an active run, a continue and the
// settlement never look at them.
//
// Joins: commands 7201 (room list, no login), 7202 (own run) and 400
// (continue a lost run), all behind "takeFive"; the profile's "tfStep" and
// "tfGold" and the own profile's wins left (the accounts' views). The league
// search and the match end reach the runs through startTakeFiveRun and
// takeFiveAfterMatch. Main thread only.
#pragma once

#include "foundation/clock.h"
#include "foundation/json.h"

#include <cstdint>
#include <string>

class Accounts;
class Server;
struct Message;
struct Session;
struct Settings;
struct User;

namespace progression {

class Seasons;

// The steps of a run: the win in the last one pays out.
constexpr int64_t kTakeFiveSteps = 5;

// The diamonds that buy back a lost run with that gold at that step:
// ceil(gold / ((1 + 0.5 x (5 - step)) x m)), m = "game".
// "takeFiveContinueMultiply" (default 100, below 0.01 or unreadable counts as
// 0.01). A price below 0 (a damaged run) counts as 0; one beyond the 64-bit
// range is the largest value, which nobody can pay.
int64_t continuePrice(const Settings& settings, int64_t gold, int64_t step);

class TakeFive {
 public:
  // Registers the commands and fills the accounts' Target 5 views; the
  // season records tell how many wins a new run still needs.
  TakeFive(Server& server, Accounts& accounts, const Seasons& seasons);
  TakeFive(const TakeFive&) = delete;
  TakeFive& operator=(const TakeFive&) = delete;

  // The first "takeFiveRooms" entry with that league id, enabled or not, or
  // null: a league found here is a Target 5 league (it charges no entry when
  // a match is made; the run paid it at its start).
  const Json* takeFiveRoom(int64_t leagueId) const;
  // The wins in the current season the user still needs before a new run
  // may start: "takeFiveSeasonWins" minus the season's wins, never below 0;
  // 0 while the setting is 0 or less.
  int64_t takeFiveWinsNeeded(const User& user, int64_t nowSec = nowSeconds()) const;

  // The user's run when it is active, else null. A pointer into the user's
  // state: valid until the state changes.
  static const Json* activeTakeFive(const User& user);
  // The run's gold, active or lost; 0 without a run. The match end passes a
  // player's to the opponent's settlement.
  static int64_t takeFiveGold(const User& user);
  // "tfStep" and "tfGold" of the user's active run into out; nothing without
  // one. A robot opponent's profile shows the human player's own run.
  static void addTakeFiveFields(const User& user, Json& out);

  // For the league search, before it queues a search in a Target 5 league
  // (after its own open check); free is true while the user's
  // "combined_ticket" special is in force. True: the search may go on,
  // with the run of that room active: a search in the active run's room
  // confirms it and charges nothing; otherwise a new run starts at step 1
  // with the entry price as its gold, paid from User::gold unless free, and
  // any earlier run (active elsewhere, or lost) is given up. False, with
  // nothing changed: no Target 5 room of that id, season wins missing, or
  // too little gold for a paid start; the caller logs its warning and does
  // not queue the search. Flags the user when it changes it.
  bool startTakeFiveRun(User& user, int64_t leagueId, bool free, int64_t nowSec = nowSeconds());
  // For the match end: settles one player's run after a two-seat Target 5
  // league match (neither a player room's nor a friend series'), once per
  // registered player, seat 0 first. outcome > 0 a win, 0 a draw, < 0 a loss;
  // opponentGold is the opponent's takeFiveGold, a robot opponent's profile
  // "tfGold", else 0 (negative counts as 0). Returns the text to append to
  // the player's match-log line: ", Target 5 step 2 with 1000 gold",
  // ", Target 5 won: +16000 gold", ", Target 5 lost at step 3", or "" when
  // nothing changed (no run, a lost run, a draw). Flags the user when it
  // changes it.
  std::string takeFiveAfterMatch(User& user, int32_t outcome, int64_t opponentGold);

  // The replies of the commands.
  // 7201: ok with {"leagues": [{"leagueId", "length" (text), "entryPrice"
  // (text), "price"}]}, the enabled rooms in their order.
  Json takeFiveRooms() const;
  // 7202: ok with {"leagueId", "tfStep", "tfGold"} of the active run; error
  // "no run" without one or when its room left the settings.
  Json takeFiveRun(const User& user) const;
  // 400: buys the lost run of the request's "leagueID" back for
  // continuePrice diamonds; ok with {"diamond", "tfStep", "tfGold"}. Errors
  // in the session's language: no lost run of that room (or the room left
  // the settings), too few diamonds. Logs the continue under the session's
  // label.
  Json continueTakeFive(const Session& session, User& user, const Json& request);

  void handleTakeFiveRooms(Server& server, Session& session, const Message& message);
  void handleTakeFiveRun(Server& server, Session& session, const Message& message);
  void handleTakeFiveContinue(Server& server, Session& session, const Message& message);

 private:
  Server& server_;
  Accounts& accounts_;
  const Seasons& seasons_;
};

}  // namespace progression
