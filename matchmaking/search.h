// The league search: command 300 and the pairing pass that turns queued
// searches into matches once a second.
//
// Command 300 {"active", "leagueID", "touch", "expand"} queues, refreshes
// or stops the connection's search (one per connection, in SearchQueue). It
// never replies; a refusal logs one WARN line, and a team party's member
// searching another league than its party's gets 5542 {"cancel": true,
// "username": ""}. A two-a-side league seats the search in a lobby at once.
// A search the system cancels (`cancelSearches`: the lobby room, a player
// room, the account going) is remembered for 20 s, so that the same league
// searched again keeps its queue time.
//
// A team-league search pays its team match (diamonds) when it is queued, not
// when refreshed; the queue holds them until a match made from the search
// takes them, and gives them back on every other way out (search_queue.h).
//
// The pass (`runPass`, with the times it is given: the tick hook hands it
// the unix ms of the queue once a second and the steady us of the matches
// it makes), in order:
//   1. pairs the searches of each one-against-one league, in ascending
//      league id, earliest first (equal times by session id): first players
//      with the same controls, then touch against keyboard where allowed;
//      a pairing whose entries cannot be paid is skipped for the next
//      candidate; a made match is logged, told by 305 and recorded as a pair,
//      and holds the diamonds its searches paid;
//   2. gives a robot to each search older than "botMatchDelaySeconds"
//      (one-against-one leagues, "botMatches" on; the match holds what the
//      search paid), and drops searches whose connection or user is gone or
//      whose connection is now another account's than the one that paid
//      (what they held goes back);
//   3. forgets cancelled searches older than 20 s;
//   4. sweeps the lobbies, then applies the parties' lifetimes;
//   5. resends the lobby state of waiting four-seat matches whose asks
//      expired.
// The life of the matches made (their time-outs, gone seats, robot chat and
// purge) is hosting's, beside its match driver (hosting::Matches::tendMatches).
//
// Joins: command 300 (refused below the minimum client version), the tick
// hook, the lobby hook and the account removal (both cancel the user's
// searches), the disconnect hook (the closing connection's search goes, not
// remembered) and the question whether a user is busy.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json.h"
#include "server/server.h"

class Accounts;
class Database;
struct PvpMatch;
struct User;

namespace hosting {
class Matches;
}
namespace progression {
class TakeFive;
}
namespace teams {
class Teams;
}

namespace matchmaking {

class Lobbies;
class PairRules;
class Parties;
class Robots;
class SearchQueue;

// One queued search as the pairing pass sees it, resolved once (the pass's
// own working list).
struct PairCandidate {
  int64_t league = 0;
  int64_t queuedAtMs = 0;
  uint64_t sessionId = 0;
  const Session* session = nullptr;
  int64_t userId = 0;
  User* user = nullptr;  // the searching account; null when there is none
  bool touch = false;
  bool expand = false;
  int64_t heldDiamond = 0;     // what the search paid (a team-league search), carried into its match
  bool taken = false;          // paired in this run, or without a live search
  std::string address;         // the connection's, when the pair rules compare addresses
  uint32_t installsBegin = 0;  // the user's install numbers in the pass's list
  uint32_t installsEnd = 0;
};

// Whether a search counts as touch controls: "touch" (default true on an
// "ANDROID" connection), never on "WINDOWS", and not for a user who plays
// with key controls on that install.
bool searchTouch(const Json& payload, const Session& session, const User& user);

class Search {
 public:
  Search(Server& server, Accounts& accounts, hosting::Matches& matches, progression::TakeFive& takeFive,
         teams::Teams& teams, SearchQueue& queue, PairRules& pairs, Robots& robots, Parties& parties,
         Lobbies& lobbies);
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  // Command 300.
  void handleLeagueSearch(Session& session, const Message& message, int64_t nowMs);
  // Removes every queued search of the user (remembered as cancelled), ends
  // the search of the user's team party and sweeps the lobbies.
  void cancelSearches(int64_t userId, int64_t nowMs);
  void cancelSearches(int64_t userId);
  // The stored public profile of the robot opponent with that id, or null.
  const Json* findRobotProfile(int64_t robotId) const;

  // One run of the pairing pass at nowMs (unix: the queue's times) and nowUs
  // (steady: the matches it makes).
  void runPass(int64_t nowMs, int64_t nowUs);
  // Step 1 of the pass alone: pairs the queued searches.
  void pairSearches(int64_t nowMs, int64_t nowUs);

  // Takes the user out of its player room (player rooms); nothing without.
  std::function<void(int64_t userId)> leavePlayerRoom;

 private:
  // The controls of a two-a-side league's search changed: the user (and a
  // team partner) leave a lobby whose others' controls no longer suit.
  void controlsChanged(int64_t userId, int64_t nowMs);
  // Seats a two-a-side search: its team party's pair, or the connection.
  void seatSearch(Session& session, int64_t league, int64_t nowMs);
  // The robot fallback and the dropping of orphaned searches.
  void robotFallback(int64_t nowMs, int64_t nowUs);

  Server& server_;
  Database& database_;
  hosting::Matches& matches_;
  std::vector<PairCandidate> candidates_;  // the searches pairSearches tries, kept between passes
  progression::TakeFive& takeFive_;
  // Reads teams for the pairing and charges team-league searches to them.
  teams::Teams& teams_;
  SearchQueue& queue_;
  PairRules& pairs_;
  Robots& robots_;
  Parties& parties_;
  Lobbies& lobbies_;
};

}  // namespace matchmaking
