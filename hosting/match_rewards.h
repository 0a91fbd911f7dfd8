// The credit rules of a finished match: what one player of a league match
// earns (points, gold or diamonds, supporters and the boosts that double
// them, with the penalties for leaving) and the rules that classify a leave
// (the stakes of a friend series are hosting/friend_series.h). The match end
// (hosting/match_end.h), which owns this object, calls them for every seat;
// the leave of a four-seat seat uses leaveKind.
//
// Leave kind: 0 nobody left; 1 left while the match was not running; 2 left
// early (less than "leave"."earlySeconds" seconds of match time, default
// 35); 3 left late.
//
// Penalty mode of a player: 1 he lost and left (leavePenaltyOn); 2 he won
// because the opponent left before the start or early; 0 otherwise. A match
// left before its start while the penalty is on is not counted: no goals, no
// last-match mark, no team record.
//
// The rule that keeps it correct: supporters and points never go below 0
// (a player never loses more supporters than he has); gold and diamonds are
// not clamped. Every changed account is flagged for the next save.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/json.h"

class Database;
class Server;
struct PvpMatch;
struct Settings;
struct User;

namespace progression {
class Seasons;
}
namespace social {
class Rewards;
}
namespace teams {
class Teams;
}

namespace hosting {

// The leave kind: 1 when the match was not running (left false); else 2
// below "leave"."earlySeconds" (default 35) seconds of match time, 3 from
// there on.
int32_t leaveKind(const Settings& settings, bool left, double seconds);
// Leaving is penalised: never for kind 0 nor in a Target 5 league; else
// "leave"."penalty" (default true).
bool leavePenaltyOn(const Settings& settings, int32_t leaveKind, int64_t leagueId);
// The season record counts the match: always without a penalty; with one,
// kind 3 counts, kind 2 only with "leave"."countEarly" (default false), kind
// 1 never.
bool countsForSeason(const Settings& settings, int32_t leaveKind, int64_t leagueId);

// The user's state "lastMatches" gains "2" for a win (outcome 1), "1" for a
// draw (0), "0" for anything else; only the newest 5 remain, oldest first.
void addLastMatch(User& user, int32_t outcome);
// A match the user played counts for it: its goals (with goals) and its
// last-match mark. The one place a match end writes either.
void recordPlayed(User& user, int32_t outcome, int64_t goalsFor, int64_t goalsAgainst, bool goals);

// What a league result pays one player, with the features it reports to.
class MatchRewards {
 public:
  MatchRewards(Server& server, Database& database, const progression::Seasons& seasons, social::Rewards& rewards,
               teams::Teams& teams);

  // Pays one player of a league match (not friendly, not a room match) and
  // returns the log text "+G gold, D diamonds, P points, F fans" with its
  // leave suffix. league is the league object ({} when missing: league id
  // -1, every amount 0), entryPaid the seat's entry, outcome 1/0/-1, the
  // opponent's supporters (a four-seat side's average) and whether it is a
  // robot, the seat's leave kind. boosts becomes {"gold", "points", "fans"}.
  // Records the season result, the goals, the last-match mark, the team
  // match and the video reward; a win also advances the timed bag and the
  // wheel.
  std::string payMatchRewards(User& user, const Json& league, int64_t entryPaid, int32_t outcome, int64_t goalsFor,
                              int64_t goalsAgainst, int64_t opponentSupporters, bool opponentRobot, int32_t leaveKind,
                              Json& boosts, int64_t nowSec);
  // A won room or friend match for the timed bag and the wheel.
  void countWinForBag(User& user, int64_t nowSec);

 private:
  Server& server_;
  Database& database_;
  const progression::Seasons& seasons_;
  social::Rewards& rewards_;
  teams::Teams& teams_;
};

}  // namespace hosting
