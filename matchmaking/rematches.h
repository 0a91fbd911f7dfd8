// Re-matches: after a two-seat match has ended, either player may ask the
// opponent for another one from the result screen. When both want it (one
// asks and the other asks too, or answers yes), the ended record itself is
// re-armed: it keeps its id, league, options, rules and players, gets new
// seat tickets and goes back to Created, and both players join it again.
//
// There is no table of asks: each seat of the ended match carries its
// `MatchSeat::rematchAsked` flag, which lives as long as the ended match
// stays in the table (the match driver purges it 300 s after its end) and
// as long as it is the player's newest match.
//
// Commands (no gate; no payload is read): 5614 without "code" asks (the
// wiring shares the number with promo codes), 5618 accepts the opponent's
// ask, 5619 withdraws one's own, 5616 declines the opponent's. Messages:
// 5615 (an ask), 5617 (no re-match: every refusal of 5614, a decline, an
// entry that cannot be paid), 5619 (withdrawn), all binary and empty; 5620
// {"iid": the new ticket} when the re-match is made.
//
// A friendly match's series: a re-match first pays back each stake of a
// series still open, then charges the new stakes, and only then starts a
// new series at 0:0; a failed charge leaves the match Ended with the
// series closed and nothing held.
//
// A team-league match is played only as a team match: a re-match of one
// takes each player's team match again, as a search does (the weekly
// allowance, the captain's choice, the match window, the diamonds), and the
// re-armed match holds what they paid until its result (a cancel or a stop
// gives it back); when either cannot pay, nobody pays and it is refused.
#pragma once

#include <cstdint>

#include "server/server.h"

class Accounts;
class Database;
struct PvpMatch;

namespace hosting {
class Matches;
}

namespace teams {
class Teams;
}

namespace matchmaking {

class PairRules;

// Commands and messages.
constexpr int32_t kCmdRematchAsk = 5614;
constexpr int32_t kCmdRematchAsked = 5615;
constexpr int32_t kCmdRematchDecline = 5616;
constexpr int32_t kCmdRematchRefused = 5617;
constexpr int32_t kCmdRematchAccept = 5618;
constexpr int32_t kCmdRematchWithdraw = 5619;
constexpr int32_t kCmdRematchMade = 5620;

class Rematches {
 public:
  Rematches(Server& server, Accounts& accounts, hosting::Matches& matches, PairRules& pairs, teams::Teams& teams);
  Rematches(const Rematches&) = delete;
  Rematches& operator=(const Rematches&) = delete;

  // Command 5614 without a "code" member, for the wiring to join with the
  // promo codes.
  CommandHandler askCommand;

  void handleRematchAsk(Session& session, int64_t nowMs);
  void handleRematchAnswer(Session& session, int64_t nowMs);
  void handleRematchWithdraw(Session& session);
  void handleRematchDecline(Session& session);
  // Has the match table re-arm the ended match (an open friend series is
  // settled first; the entries and a team league's team matches are charged
  // again, refused: 5617 to every seat with a live connection, nothing else
  // changes), then 5620 with the new tickets to both players.
  void startRematch(const PvpMatch& match, int64_t nowMs);

 private:
  // The user's newest match (ended ones count) when it is an ended match of
  // two seats, with the user's seat; null otherwise.
  const PvpMatch* endedTwoSeatMatch(const Session& session, int& seat) const;
  // The live connection of a seat, or null.
  Session* seatSession(const PvpMatch& match, int seat) const;
  void sendEmpty(Session* session, int32_t command);

  Server& server_;
  Database& database_;
  hosting::Matches& matches_;
  PairRules& pairs_;
  teams::Teams& teams_;
};

}  // namespace matchmaking
