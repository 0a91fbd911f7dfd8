// Seasons: the season clock and the players' season records, the four
// rankings with their leaderboard commands, the season rollover, the match
// history command and two small commands (marquee, event status).
//
// What it owns: the four cached rankings and a table of what every
// account's "lastSeason" and "championships" hold (nothing of them is
// stored), and the memory of the last unreadable "seasonStart" it warned
// about. What it keeps in the account store: per user the state keys
// "seasonRecord" (this season's wins, losses and draws), "lastSeason" and
// "championships" (written by the rollover, and by nothing else: the table
// relies on it), and the meta value "season" (the season number the
// rollover last saw). It reads "matchHistory", which match hosting
// writes, and asks match hosting whether a replay is still kept through the
// callable it is given.
//
// The rollover is a tick hook: in the first tick after the clock's number
// changed it ranks every account by points, writes each one's "lastSeason",
// counts a championship for a leader with points, zeroes every account's
// points and makes every ranking stale; the same tick's save stores it all.
// The first pass on a fresh store, and any pass while the feature "season"
// is off, only stores the new number.
//
// Commands (none needs a login): 5610 time left, 5600 season board, 5612
// season rank, 5606 champions, 5607 match history, 6000 supporters
// leaderboard, 6001 supporters rank, 5702 marquee, 7300 event status (behind
// "event"). Each handler reads the clock once and calls a form that takes
// the time and returns the reply, which the tests call directly. Built with
// the server and the accounts, the object registers them and the rollover
// tick hook; built with the settings and the store alone, it is the season
// logic without a server.
//
// Main thread only.
#pragma once

#include "foundation/clock.h"
#include "foundation/json.h"
#include "progression/ranking.h"
#include "progression/season_clock.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class Accounts;
class Database;
class Server;
struct Message;
struct Session;
struct Settings;
struct User;

namespace progression {

// Lifetimes of the cached rankings: the live ones follow play closely, the
// others change only at a rollover, which makes them stale at once.
constexpr int64_t kLiveRankingMs = 2000;
constexpr int64_t kClosedRankingMs = 600000;

class Seasons {
 public:
  // Whether the replay of that id is still kept (match hosting answers).
  using ReplayExists = std::function<bool(const std::string& replayId)>;

  Seasons(const Settings& settings, Database& accounts, ReplayExists replayExists);
  // The same over the server's settings and the accounts' store, attached:
  // the commands and the rollover tick hook.
  Seasons(Server& server, Accounts& accounts, ReplayExists replayExists);
  Seasons(const Seasons&) = delete;
  Seasons& operator=(const Seasons&) = delete;

  // The clock of the current settings; logs one WARN for each new
  // unreadable "seasonStart".
  SeasonClock clock(int64_t nowSec) const;
  // The season number match hosting stamps on each history entry.
  int64_t currentSeason(int64_t nowSec = nowSeconds()) const;
  // One counted match result (> 0 win, < 0 loss, 0 draw): raises the
  // all-time counter and the season record, which starts afresh when it
  // belongs to another season (or is no object); flags the user dirty.
  void recordSeasonResult(User& user, int32_t outcome, int64_t nowSec = nowSeconds()) const;
  // The count ("win", "lose", "draw") of the user's season record when the
  // record belongs to the current season, else 0. Changes nothing.
  int64_t seasonStat(const User& user, std::string_view name, int64_t nowSec = nowSeconds()) const;

  // The rankings: account ids, first = rank 1. Each reference stays valid
  // until the next rebuild of that ranking.
  const std::vector<int64_t>& pointsRanking(int64_t nowMs);
  const std::vector<int64_t>& supportersRanking(int64_t nowMs);
  // Accounts whose "lastSeason" is of that season, by its points.
  const std::vector<int64_t>& lastSeasonRanking(int64_t season, int64_t nowMs);
  // Accounts with championships, by their number.
  const std::vector<int64_t>& championsRanking(int64_t nowMs);
  // Every ranking rebuilt at its next read.
  void makeRankingsStale();

  // The rollover tick hook (see the top of this file).
  void seasonRolloverHook(int64_t nowMs);

  // The replies of the commands, for a request object and the time.
  Json seasonTimeLeft(int64_t nowSec) const;
  Json seasonBoard(const Json& request, int64_t nowMs);
  // 5612: the session's own account stands in when the request names none.
  Json seasonRank(const Json& request, int64_t sessionUserId, int64_t nowMs);
  Json champions(const Json& request, int64_t nowMs);
  Json leaderboard(const Json& request, int64_t nowMs);
  Json supportersRank(const Json& request, int64_t nowMs);
  Json matchHistory(const Json& request, int64_t nowSec) const;
  Json marquee() const;

  // The command handlers.
  void handleSeasonTimeLeft(Server& server, Session& session, const Message& message);
  void handleSeasonBoard(Server& server, Session& session, const Message& message);
  void handleSeasonRank(Server& server, Session& session, const Message& message);
  void handleChampions(Server& server, Session& session, const Message& message);
  void handleMatchHistory(Server& server, Session& session, const Message& message);
  void handleLeaderboard(Server& server, Session& session, const Message& message);
  void handleSupportersRank(Server& server, Session& session, const Message& message);
  void handleMarquee(Server& server, Session& session, const Message& message);
  void handleEventStatus(Server& server, Session& session, const Message& message);

 private:
  // The board's list: the closed season's ranking when last, else points.
  const std::vector<int64_t>& boardList(bool last, int64_t nowMs);
  Ranking& boardRanking(bool last);
  Json boardRow(const User& user, bool last, bool seasonCounts, int64_t nowSec) const;
  // Ranks every account by points, writes each one's "lastSeason", zeroes
  // the points and counts the leader's championship.
  void closeSeason(int64_t newSeason);

  // An account's closed season and championships as its state holds them.
  struct ClosedSeason {
    bool listed = false;  // "lastSeason" has a "season": the account is in that season's list
    int64_t season = 0;   // "lastSeason" "season"
    int64_t points = 0;   // "lastSeason" "points"
    int64_t championships = 0;
  };
  // The table by account id, read from every account's state at its first
  // use; the rollover keeps it as it writes. Accounts without either key
  // have no entry.
  const std::unordered_map<int64_t, ClosedSeason>& closedSeasons();

  const Settings& settings_;
  Database& accounts_;
  ReplayExists replayExists_;
  Ranking points_{kLiveRankingMs};
  Ranking supporters_{kLiveRankingMs};
  Ranking lastSeason_{kClosedRankingMs};
  int64_t lastSeasonBuiltFor_ = 0;  // the season the last-season ranking holds
  Ranking champions_{kClosedRankingMs};
  std::unordered_map<int64_t, ClosedSeason> closed_;
  bool closedRead_ = false;          // closed_ holds what the states hold
  mutable std::string warnedStart_;  // the unreadable "seasonStart" last warned about
};

}  // namespace progression
