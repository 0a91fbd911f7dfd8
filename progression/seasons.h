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
// The rollover starts in the first tick after the clock's number changed:
// it ranks every account by points at one moment (the standing, kept in
// the meta values "seasonRollover" and "seasonStanding" until the rollover
// ends; worked out in slices, stored with the new number by its last) and
// then rolls
// the accounts in that order in slices over passes of the loop, each slice
// followed by a save of what it changed: an account's roll writes its
// "lastSeason", counts a championship for a leader with points, takes the
// standing's points off its points and stamps its state with the
// rollover's id ("seasonRolled"), so a stop or a crash in the middle
// resumes at the next start with the accounts not stamped, none twice and
// none skipped (season_rollover.cpp). While it runs the rankings answer as
// if it were over: the live board counts only what an account gained since
// the standing, the last season's board is the standing. The first pass on
// a fresh store, and any pass while the feature "season" is off, only
// stores the new number.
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
#include "accounts/database.h"
#include "accounts/points_order.h"
#include "progression/ranking.h"
#include "progression/season_clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
// The rollover's slices: at most this many accounts and this much steady
// time each (a roll builds the record when it is not built; the save after
// the slice writes each rolled account once). Both keep one slice, and the
// save of its accounts, to a few milliseconds: the save writes each rolled
// account's whole text (about 10 us a row in SQLite on an idle machine, two
// or three times that on a loaded one), so the count, not the time, bounds
// it once the records are built.
constexpr size_t kRollSliceAccounts = 100;
constexpr int64_t kRollSliceUs = 2000;
// The save after a slice writes every roll of it (a job's marks, of which a
// marked save writes kMarkedSaveAccounts): the last slice's save, which
// drops the stored rollover, then holds the last rolls too.
static_assert(kRollSliceAccounts <= kMarkedSaveAccounts);

class Seasons {
 public:
  // Whether the replay of that id is still kept (match hosting answers).
  using ReplayExists = std::function<bool(const std::string& replayId)>;

  Seasons(const Settings& settings, Database& accounts, ReplayExists replayExists);
  // The same over the server's settings and the accounts' store, attached:
  // the commands and the rollover tick hook.
  Seasons(Server& server, Accounts& accounts, ReplayExists replayExists);
  ~Seasons();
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

  // The rollover tick hook (see the top of this file). Without a server it
  // runs a rollover it starts to its end at once; with one, a start it
  // begins gets a first slice of firstSliceUs of steady time (counted from
  // the hook's call) in this pass, and the timer drives the rest.
  void seasonRolloverHook(int64_t nowMs, int64_t firstSliceUs = kRollSliceUs);
  // One slice of a running rollover: accounts rolled until budgetUs of
  // steady time passed or kRollSliceAccounts were rolled; while its start
  // is worked out, a slice of the start (see season_rollover.cpp). True
  // when no rollover runs any more (it ended in this slice, or none ran).
  bool rolloverSlice(int64_t budgetUs);
  // A rollover has started and not ended.
  bool rolloverRunning() const { return rollover_ != nullptr; }
  // A rollover's start is being worked out (the old season still in force).
  bool rolloverStarting() const { return start_ != nullptr; }
  // The table of closed seasons (below) is read from the accounts in
  // slices: the hook's first pass begins it and a timer reads a slice per
  // pass, so no pass reads every account. The first slice makes the
  // table's room, each later one reads accounts until budgetUs of steady
  // time passed (one with no limit does it all); true once the table is
  // whole. Until then the rankings read the
  // accounts not yet in it from their states, as the read will: they answer
  // alike before, during and after it. Without a server the hook reads it
  // whole.
  bool readClosedSlice(int64_t budgetUs);
  bool closedReadDone() const { return closedRead_; }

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
  // The rollover (season_rollover.cpp). One runs at a time.
 public:
  struct Rollover {
    int64_t season = 0;               // the new season's number
    int64_t closed = 0;               // the season it closes
    int64_t id = 0;                   // unix ms of its start: the accounts' stamp
    std::vector<RankEntry> standing;  // {points, account id}, rank order
    std::vector<RankEntry> places;    // {place, account id}, sorted by id
    std::vector<bool> rolled;         // by place: looked at by this run
    size_t next = 0;                  // the next place a slice looks at
    size_t rolledCount = 0;           // accounts this run rolled
  };

 private:
  // The start of a rollover, worked out in units over slices
  // (season_rollover.cpp); its last step stores the standing with the new
  // number and makes the rollover the running one. Each step's position is
  // `at`; a unit is at most a few thousand entries or accounts.
  struct RolloverStart {
    enum class Step {
      Reorder,   // built accounts whose points changed without a mark placed; then
                 // the points order taken at one moment (a snapshot)
      Copy,      // the snapshot copied into the standing, its text in parts
      Slots,     // the slots by id (dense ids), or the sort by id (sparse)
      Places,    // the places read from the slots in id order
      Store,     // "seasonRollover" and "season" stored; the rollover runs
    };
    Step step = Step::Reorder;
    std::unique_ptr<Rollover> rollover;  // being filled: its standing and places
    size_t at = 0;
    PointsOrder::Snapshot taken;  // the order at the end of Reorder, until copied
    size_t parts = 0;             // text parts made so far
    int64_t lowest = 0;           // the lowest and highest id of the standing
    int64_t highest = 0;
    std::vector<uint32_t> slot;   // slot[id - lowest] = place + 1; 0: no account
    std::vector<RankEntry> repeated;  // {place, id} of ids seen before (a damaged store)
  };
  void beginStart(int64_t newSeason, int64_t nowMs);
  // Units of the start until budgetUs of steady time passed (never fewer
  // than kStartMinUnits); true when it ended, stored.
  bool startSlice(int64_t budgetUs);
  void startUnit();
  void storeStart();
  // The parts of the standing go from the store (flagged for the save).
  void dropStandingParts();
  // The rollover just started or read back goes on: at once without a
  // server, else by its timer, a save first.
  void driveRollover();
  // The running rollover of the meta value "seasonRollover", read back at
  // the first pass after a restart; false when there is none or it cannot
  // be read (then it is dropped with a warning).
  bool resumeRollover();
  // Rolls the account at that place of the standing (nothing when it is
  // gone or stamped already).
  void rollAt(size_t place);
  void finishRollover();
  // The timer that drives a running rollover: a slice, then a save, in
  // turns, each in a pass of its own.
  int64_t rolloverTimer(int64_t nowUs);
  // The place in the running rollover's standing of an account it has not
  // rolled yet; none when nothing runs or the account is rolled.
  std::optional<size_t> unrolledPlace(int64_t userId) const;
  // Points an account counts in the live ranking: while the rollover has not
  // rolled it, what it gained since the standing.
  int64_t livePoints(int64_t userId, int64_t points) const;
  // The rollover being started or running, else null.
  const Rollover* closingRollover() const;
  // The standing of a running rollover that closes that season, else null.
  const std::vector<RankEntry>* runningStanding(int64_t closedSeason) const;
  // The "lastSeason" values {season, points, rank, win, draw, lose} the
  // running rollover writes for the account at that place.
  void closedValues(const User& user, size_t place, int64_t (&values)[6]) const;

  // An account's closed season and championships as its state holds them.
  struct ClosedSeason {
    bool listed = false;  // "lastSeason" has a "season": the account is in that season's list
    int64_t season = 0;   // "lastSeason" "season"
    int64_t points = 0;   // "lastSeason" "points"
    int64_t championships = 0;
  };
  // The table by account id, read from every account's state in slices
  // (readClosedSlice); the rollover keeps it as it writes, also while it is
  // read. Accounts without either key have no entry.
  //
  // An account's closed season: from the table once it is whole, else from
  // the account's state (what the read takes into the table).
  ClosedSeason closedOf(const AccountSummary& account) const;
  // The hook's part: the read begun (by the timer), or done whole without
  // a server.
  void beginClosedRead();
  // The timer that reads the table: a slice per pass until it is whole.
  int64_t closedReadTimer(int64_t nowUs);

  const Settings& settings_;
  Database& accounts_;
  ReplayExists replayExists_;
  Ranking points_{kLiveRankingMs};
  Ranking supporters_{kLiveRankingMs};
  Ranking lastSeason_{kClosedRankingMs};
  int64_t lastSeasonBuiltFor_ = 0;  // the season the last-season ranking holds
  Ranking champions_{kClosedRankingMs};
  std::unordered_map<int64_t, ClosedSeason> closed_;
  bool closedRead_ = false;          // closed_ holds what the states hold, for every account
  bool closedReading_ = false;       // the read is begun: closed_ has its room, closedCursor_ its place
  bool closedWoken_ = false;         // the read's timer is woken
  Database::AccountCursor closedCursor_;  // the read's next account
  size_t closedTimer_ = 0;           // the timer of the read, when there is a server
  mutable std::string warnedStart_;  // the unreadable "seasonStart" last warned about
  std::unique_ptr<Rollover> rollover_;  // the running rollover, or null
  std::unique_ptr<RolloverStart> start_;  // the start being worked out, or null
  Server* server_ = nullptr;           // null for the season logic without a server
  size_t rolloverTimer_ = 0;           // the timer of the rollover, when there is a server
  bool saveDue_ = false;               // the rollover's last slice is not saved yet
};

}  // namespace progression
