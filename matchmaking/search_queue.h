// The queue of league searches: at most one search per connection, keyed by
// session id and walked in ascending session id, and the searches the system
// cancelled (kept 20 s per user, so that the same league searched again
// keeps its old place).
//
// What a search is and how it moves (command 300, the pairing pass, lobbies,
// parties) is the business of the objects above; this one only keeps the two
// tables and answers the questions every one of them asks.
//
// The rule that keeps it correct: a search belongs to whichever user its
// connection is logged in as now. Every question by user goes through the
// live session (`Server::findSession`); a search whose connection is gone
// or not logged in belongs to nobody and is dropped by the pairing pass.
//
// A team-league search pays diamonds when it is queued, and the queue holds
// them (`LeagueSearch::heldDiamond`, with the account that paid) until a
// match made from the search takes them (`takeHeld`, then the match holds
// them). Every other way out of the queue (a stop of the search, a closed
// connection, a cancel, a replacing search, the pass dropping it, the stop
// of the server) gives them back to the payer: no operation here removes a
// search without that. Before every save the match table asks what the
// queue holds (addHeld), so that a crash gives it back at the next start.
#pragma once

#include <cstdint>
#include <map>
#include <vector>
#include "hosting/match_listener.h"

class Database;
class Server;
struct Session;

namespace hosting {
class Matches;
}

namespace matchmaking {

// A remembered cancelled search is used again while at most this old (ms);
// the pairing pass drops it once older.
constexpr int64_t kCancelledSearchKeepMs = 19999;

// One connection's league search.
struct LeagueSearch {
  int64_t league = 0;      // league id searched
  int64_t queuedAtMs = 0;  // unix ms the search entered the queue; the pairing order and the robot wait
  bool touch = false;      // the player uses touch controls
  bool expand = false;     // the player accepts opponents with the other controls
  int64_t payerId = 0;      // the account that paid heldDiamond, 0 when none
  int64_t heldDiamond = 0;  // diamonds the search paid (a team-league search), held until a match takes them
};

// A search the system cancelled (the lobby room, a player room, the account
// going), remembered per user.
struct CancelledSearch {
  int64_t league = 0;
  int64_t queuedAtMs = 0;     // the cancelled search's queue time
  int64_t cancelledAtMs = 0;  // unix ms
};

class SearchQueue : public hosting::MatchListener {
 public:
  // Searches belong to the sessions of the server; held diamonds go back
  // to the accounts of the store; a user is busy while the matches hold a
  // live seat of it. Registers as a match listener (queuedSearches,
  // addHeld, settleAtStop).
  SearchQueue(Server& server, Database& database, hosting::Matches& matches);
  SearchQueue(const SearchQueue&) = delete;
  SearchQueue& operator=(const SearchQueue&) = delete;

  // Every search, by session id.
  const std::map<uint64_t, LeagueSearch>& searches() const { return searches_; }
  // The search of the connection, or null.
  LeagueSearch* find(uint64_t sessionId);
  // Queues the connection's search, replacing the one it had (which gives
  // back what it held); returns the stored search.
  LeagueSearch& queueSearch(uint64_t sessionId, const LeagueSearch& search);
  // Removes the connection's search, giving back what it held; true when
  // there was one. Nothing is remembered.
  bool dequeueSearch(uint64_t sessionId);
  // Removes the searches of all these connections in one walk of the queue
  // (the ids are sorted here), giving back what they held.
  void dequeueSearches(std::vector<uint64_t> sessionIds);
  // A match made from the search takes its diamonds: returns them and the
  // search holds nothing any more.
  static int64_t takeHeld(LeagueSearch& search);
  // The search may be played by the connection's user now: it paid nothing,
  // or that user paid it.
  static bool paidBy(const LeagueSearch& search, int64_t userId) {
    return search.heldDiamond == 0 || search.payerId == userId;
  }

  // The user a search belongs to: the user id of its live connection, 0
  // when the connection is gone or not logged in.
  int64_t searcher(uint64_t sessionId) const;
  // The user's first search (by session id) in the league, or null.
  LeagueSearch* findQueuedSearch(int64_t userId, int64_t league);
  // The user holds a seat not left in a match that has not ended, or has a
  // search on any connection.
  bool isUserBusy(int64_t userId) const;
  // The searches of the league whose connection still exists.
  int queuedSearches(int64_t league) const override;

  // Removes every search of the user's connections, in session order,
  // giving back what they held; with remember, each is written as the
  // user's cancelled search (the last one stays). Returns how many were
  // removed.
  int removeSearchesOf(int64_t userId, int64_t nowMs, bool remember);
  // Removes the user's searches of that league (not remembered), giving
  // back what they held.
  void removeLeagueSearchesOf(int64_t userId, int64_t league);

  // Every payer's held diamonds, added into held (before every save).
  void addHeld(hosting::HeldAmounts& held) const override;
  // The server stops: every search gives back what it held and holds
  // nothing more (the searches stay).
  void settleAtStop() override;

  // The cancelled searches.
  const CancelledSearch* cancelled(int64_t userId) const;
  void forgetCancelled(int64_t userId) { cancelled_.erase(userId); }
  // Drops those cancelled more than kCancelledSearchKeepMs before nowMs.
  void dropOldCancelled(int64_t nowMs);
  const std::map<int64_t, CancelledSearch>& cancelledSearches() const { return cancelled_; }

 private:
  // Gives the search's held diamonds back to its payer; it holds nothing
  // after.
  void giveBack(LeagueSearch& search);
  using SearchMap = std::map<uint64_t, LeagueSearch>;
  // Every removal from the queue: gives back what the search held, then
  // erases it; returns the next search.
  SearchMap::iterator drop(SearchMap::iterator at);

  Server& server_;
  Database& database_;
  const hosting::Matches& matches_;
  std::map<uint64_t, LeagueSearch> searches_;     // by session id
  std::map<int64_t, CancelledSearch> cancelled_;  // by user id, one each
};

}  // namespace matchmaking
