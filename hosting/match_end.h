// The end of a match, as one object: the result, what every player's seat
// earns and counts, the result message 5506, the replay and the history.
// `MatchEnd::finish` runs once for every match played (each match of a
// friend series too); the table calls it from the leave of a seat and from
// the match driver. It moves the match to Ended and leaves the host, the
// record and the input log to the purge; the replay holder goes with the
// replay recording.
//
// Each rule lives with its data, and the end only calls, in this order,
// which the files and the players see:
//   1. each seat's control type (recordControls);
//   2. the input statistics: the match log, then the input log's "s" lines;
//      the score, the winner and the forfeit rule; the input log's "r" line,
//      flushed;
//   3. every seat's counters before anything is paid (SeatCounters); then
//      per seat with an account, in seat order: its rewards (a league match:
//      the credit rules of MatchRewards, which record the season, pay, and
//      write the goals, the last-match mark and the team's record, then the
//      take-five; a room match: the player rooms' points, the season, the
//      goals and last-match mark, the bag; a friendly match: the last-match
//      mark, the bag), the robot level (two seats, not friendly), the daily
//      missions' own after-match step with the seat's result (SeatResult;
//      four seats: not for a seat that left), the robot's farewell, the
//      history entry, the log line;
//   4. two seats: the head-to-head record, then the friend series
//      (FriendSeries::afterMatch);
//   5. the result to the players, then to the watchers (a room match asks
//      the player rooms for its series and wins first);
//   6. the replay (replay_recording.cpp);
//   7. the watchers dropped, stage Ended, the result screens; then the room
//      (roomMatchEnded) or the party (partyMatchEnded) hears the end.
//
// Result message 5506, members in this order: "type" (the reason), "won" (0
// draw, 1 or 2 the winning side), "p1Score", "p2Score" (after the forfeit
// rule: a side that wins because the other left wins by at least three),
// ["series", "wins"] (two-seat room matches: the room's counts after this
// result), "boosts" (a player's copy only), ["points"] (two-seat room
// matches: the room points of the player; the watchers' copy of every
// two-seat match carries 0).
//
// The rule that keeps it correct: a match ends once (finish does nothing
// for an Ended match), and every counter a seat's player had when the end
// began is taken before anything is paid (SeatCounters), so the replay's
// rewards and the missions see exactly what this end paid.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "accounts/seat_result.h"
#include "foundation/json.h"
#include "hosting/friend_series.h"
#include "hosting/match_rewards.h"
#include "hosting/pvp_match.h"

class Database;
class Server;

namespace progression {
class Seasons;
class TakeFive;
}  // namespace progression
namespace social {
class Missions;
class Rewards;
}  // namespace social
namespace teams {
class Teams;
}

namespace hosting {

class Matches;
class MatchListeners;
class ReplayStore;

// The features below hosting that a match reports to.
struct MatchFeatures {
  teams::Teams& teams;
  const progression::Seasons& seasons;
  progression::TakeFive& takeFive;
  social::Missions& missions;
  social::Rewards& rewards;
};

// A seat user's counters as they stood when the match end began, before
// anything was paid; zero for a seat without an account.
struct SeatCounters {
  int64_t gold = 0;
  int64_t diamond = 0;
  int64_t points = 0;
  int64_t supporters = 0;
};

// How long a robot may still react after its match ended (steady us).
constexpr int64_t kFarewellUs = 15000000;

// A message to every watcher's session of the match.
void sendToWatchers(Server& server, const PvpMatch& match, int32_t command, const Json& message);

class MatchEnd {
 public:
  // table: the match table this end belongs to, asked for the seats' robot
  // profiles and history names; listeners: the features above.
  MatchEnd(Server& server, Database& database, const MatchFeatures& features, ReplayStore& replays,
           MatchListeners& listeners, const Matches& table);
  MatchEnd(const MatchEnd&) = delete;
  MatchEnd& operator=(const MatchEnd&) = delete;

  // Ends the match (nothing when Ended) at nowUs (steady): the result
  // (winner -1: the score decides), in the order at the top of this file;
  // then Ended. The calendar time of the rewards and the party is read once
  // here (unix): the match's own times are all steady.
  void finish(PvpMatch& match, const std::string& reason, int32_t winner, int64_t nowUs);
  // The facts of a seat of a finished match that the daily missions read.
  SeatResult seatResultInfo(const PvpMatch& match, int seat, int32_t outcome, int64_t goalsFor, int64_t goalsAgainst,
                            const std::string& reason, const SeatCounters& counters) const;
  // Stores each seat's control type ("keys" or "touch", from more than 9
  // records) with its install, logging a change.
  void recordControls(const PvpMatch& match);
  // Writes the replay of a match that records one (the header, the
  // records) and drops its holder; result is the watchers' 5506.
  void recordReplay(PvpMatch& match, const Json& result, const std::array<SeatCounters, kMaxSeats>& counters,
                    int64_t nowUs);
  // The replay header of the match at nowUs.
  Json replayHeader(const PvpMatch& match, const Json& result, const std::array<SeatCounters, kMaxSeats>& counters,
                    int64_t nowUs) const;
  // The credit rules of a league match, and the friend series.
  MatchRewards& rewards() { return payer_; }
  FriendSeries& friendSeries() { return series_; }

 private:
  void payTwoSeats(PvpMatch& match, const std::string& reason, int32_t winner, int32_t s1, int32_t s2,
                   int32_t leaverSide, int32_t leave, bool counts, const std::string& replayId,
                   std::array<SeatCounters, kMaxSeats>& counters, std::array<Json, kMaxSeats>& boosts,
                   std::array<int64_t, kMaxSeats>& roomPoints, int64_t nowSec, int64_t nowUs);
  void payFourSeats(PvpMatch& match, const std::string& reason, int32_t winner, int32_t s1, int32_t s2,
                    const std::string& replayId, std::array<SeatCounters, kMaxSeats>& counters,
                    std::array<Json, kMaxSeats>& boosts, int64_t nowSec);
  // 5506 to a seat's bound session.
  void sendResult(const PvpMatch& match, int seat, const Json& result);

  Server& server_;
  Database& database_;  // the account store
  teams::Teams& teams_;
  const progression::Seasons& seasons_;
  progression::TakeFive& takeFive_;
  social::Missions& missions_;
  ReplayStore& replays_;
  MatchListeners& listeners_;
  const Matches& table_;
  MatchRewards payer_;
  FriendSeries series_;  // the one owner of every friend series
};

}  // namespace hosting
