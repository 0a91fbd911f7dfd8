// The match table: every hosted match from its maker to its purge, keyed by
// match id, and the lookups other features use to find a user's match.
//
// A maker follows the creation steps:
//   1. `newMatch`: a record with the common defaults and the next id;
//   2. the maker fills the league, the seat users, the seat count and its own
//      members (robot seat, arena, room, friendly flag, options, rules, party,
//      bots);
//   3.-5. `admitMatch`: the entries are charged (refused: the maker drops the
//      record, its id stays used), the tickets are given out and the match is
//      Created from now;
//   6. the maker sets randomPower and noPowers, logs and tells the players;
//   7. `insertMatch`.
// The pairing pass removes a match (`deleteMatch`) once it has been Ended
// long enough.
//
// Ids grow from 1 and are never reused, not even those of refused records,
// and are not kept across restarts. Walking the table in ascending key order
// visits the oldest match first; the lookups of a user's match walk it from
// the newest down.
//
// What matchmaking keeps (the league search queue, the robot profiles) sits
// above this library; the wiring hands it in through the two callables below.
//
// Joins: command 203 (a team-chat connection may send it) and 5002 to 5005,
// 5503, 5505, 5506 and 5622, the input datagram 5320, a timer for the match
// driver, the disconnect, resume and shutdown hooks, the question whether a
// user is busy (userInMatch), the rejoin of command 201, and a tick hook that
// prunes old input logs (at most one pass an hour). Matches are not run yet:
// 203 only hands a team-chat connection to the teams, which opens the team's
// chat; the rest comes with the match driver.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "foundation/json.h"
#include "hosting/pvp_match.h"

class Accounts;
class Database;
class Server;
struct Message;
struct Session;

namespace teams {
class Teams;
}

namespace hosting {

class Matches {
 public:
  Matches(Server& server, Accounts& accounts, teams::Teams& teams);
  Matches(const Matches&) = delete;
  Matches& operator=(const Matches&) = delete;

  // What matchmaking answers, set once by the wiring; empty means none.
  // The queued league searches of a league whose session still exists.
  std::function<int(int64_t leagueId)> queuedSearches;
  // The robot profile kept under a robot id, or null.
  std::function<const Json*(int64_t robotId)> robotProfile;

  // Creation step 1: a new record with the common defaults under the next id.
  std::unique_ptr<PvpMatch> newMatch();
  // Creation steps 3 to 5: charges the entries; refused, false and nothing
  // changed (the caller drops the record). Else the tickets (resetMatch) and
  // stage Created from nowMs; true.
  bool admitMatch(PvpMatch& match, int64_t nowMs);
  // Creation step 7: the table takes the record, dropping one stored under
  // the same id. Returns the stored record.
  PvpMatch& insertMatch(std::unique_ptr<PvpMatch> match);
  // Removes the match from the table and destroys it; an unknown id is a
  // no-op. The press checks and the input log close once the host's
  // callbacks let go of them too.
  void deleteMatch(uint64_t id);

  // The match of that id, or null.
  PvpMatch* findMatch(uint64_t id);
  // Every match, oldest first.
  const std::map<uint64_t, std::unique_ptr<PvpMatch>>& table() const { return table_; }

  // The newest match in which the user holds a seat not left, with that
  // seat's index in seat; null when none. Ended matches count.
  PvpMatch* findMatchOfUser(int64_t userId, int& seat) const;
  // As findMatchOfUser, but an Ended match never counts.
  PvpMatch* findLiveMatchOfUser(int64_t userId, int& seat) const;
  // The user holds a seat, not left, in a match that has not ended.
  bool userInMatch(int64_t userId) const;
  // Looks for a waiting or running match with a seat of that ticket held by
  // the session's user. Found: binds the session to the seat, sets
  // Session::iid to the ticket, answers replyOk({}) under command (not when
  // command is 0), resends the start of a running match and returns true.
  // Not found: sends nothing and returns false. No match runs yet, so no
  // ticket is found.
  bool rejoinMatch(Session& session, const std::string& ticket, int32_t command);
  // The players of a league for the room list: queued, its live searches;
  // seated, over the matches of the league that are neither friendly nor
  // room matches nor Ended, the seats in use that have not left and are
  // played by people.
  void countLeaguePlayers(int64_t leagueId, int& queued, int& seated) const;
  // The robot profile of a robot or bot seat, or null (a seat played by a
  // person, or no profile kept under its id).
  const Json* seatRobotProfile(const PvpMatch& match, int seat) const;

  // Deletes the input logs in "matchLogDir" older than "matchInputLogDays"
  // days (default 30), at most one pass an hour.
  void pruneOldInputLogs(int64_t nowSec);

  // Match history entries (match_history.cpp).
  // The seat user's name, else the robot profile's "user"."username", else "".
  std::string seatName(const PvpMatch& match, int seat) const;
  // The player object of a seat, never with "device".
  Json seatPlayerJson(const PvpMatch& match, int seat) const;
  // The side objects of a four-seat match as the player in seat sees them:
  // side 1 first, side 2 second.
  std::pair<Json, Json> sideResults(const PvpMatch& match, int seat) const;

 private:
  PvpMatch* findSeat(int64_t userId, int& seat, bool endedCounts) const;
  // Command 203: a team-chat connection opens its team's chat; a seat
  // ticket finds no match yet.
  void joinByTicket(Session& session, const Message& message);

  Server& server_;
  teams::Teams& teams_;
  Database& accounts_;                                   // the account store
  std::map<uint64_t, std::unique_ptr<PvpMatch>> table_;  // by match id
  uint64_t nextMatchId_ = 1;
  int64_t lastInputLogPrune_ = 0;  // unix seconds of the last pruning pass, 0 = none yet
};

}  // namespace hosting
