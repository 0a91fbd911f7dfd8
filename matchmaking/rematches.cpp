// Re-matches (see rematches.h).
#include "matchmaking/rematches.h"

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/saturating.h"
#include "foundation/log.h"
#include "hosting/league_rules.h"
#include "hosting/matches.h"
#include "matchmaking/pair_rules.h"
#include "teams/teams.h"

#include <array>

namespace matchmaking {

Rematches::Rematches(Server& server, Accounts& accounts, hosting::Matches& matches, PairRules& pairs,
                     teams::Teams& teams)
    : server_(server), database_(accounts.database), matches_(matches), pairs_(pairs), teams_(teams) {
  // The ask handler is only stored here, not registered, because command 5614 is shared with promo
  // codes and the wiring decides which one runs. Each handler reads the clock at call time and
  // passes it in as nowMs.
  askCommand = [this](Server&, Session& session, const Message&) { handleRematchAsk(session, nowMillis()); };
  server.addCommand(kCmdRematchAccept, {},
                    [this](Server&, Session& session, const Message&) { handleRematchAnswer(session, nowMillis()); });
  server.addCommand(kCmdRematchWithdraw, {},
                    [this](Server&, Session& session, const Message&) { handleRematchWithdraw(session); });
  server.addCommand(kCmdRematchDecline, {},
                    [this](Server&, Session& session, const Message&) { handleRematchDecline(session); });
}

// The user must still have an account. A match with four seats, or a seat above 1, yields null, so
// a non-null result always has seat 0 or 1 and 1 - seat is the opponent's seat.
const PvpMatch* Rematches::endedTwoSeatMatch(const Session& session, int& seat) const {
  if (session.userId == 0 || database_.findUser(session.userId) == nullptr) return nullptr;
  const PvpMatch* match = matches_.findMatchOfUser(session.userId, seat);
  if (match == nullptr || match->stage != MatchStage::Ended || match->seatCount == 4 || seat > 1) return nullptr;
  return match;
}

Session* Rematches::seatSession(const PvpMatch& match, int seat) const {
  const uint64_t id = match.seats[static_cast<size_t>(seat)].sessionId;
  return id != 0 ? server_.findSession(id) : nullptr;
}

void Rematches::sendEmpty(Session* session, int32_t command) {
  if (session != nullptr) server_.sendBinary(*session, command, {});
}

void Rematches::handleRematchAsk(Session& session, int64_t nowMs) {
  int seat = 0;
  const PvpMatch* match = endedTwoSeatMatch(session, seat);
  const int other = 1 - seat;
  Session* opponent = match != nullptr ? seatSession(*match, other) : nullptr;
  // A re-match needs a match made by search (roomId 0), an opponent with a live connection, and an
  // opponent who has not left the match.
  bool allowed =
      match != nullptr && match->roomId == 0 && opponent != nullptr && !match->seats[static_cast<size_t>(other)].left;
  // Friendly matches skip the pair rules. Other matches must pass canPair for both seats and must
  // not exceed pairedTooOften, which counts in seconds (nowMs / 1000).
  if (allowed && !match->friendly) {
    const int64_t a = match->seats[0].userId;
    const int64_t b = match->seats[1].userId;
    allowed = pairs_.canPair(a, seatSession(*match, 0), b, seatSession(*match, 1)) &&
              !pairs_.pairedTooOften(a, b, nowMs / 1000);
  }
  if (!allowed) {
    sendEmpty(&session, kCmdRematchRefused);
    return;
  }
  // The asker's flag is set first. If the opponent had already asked, both now want the match and
  // it starts at once. Otherwise the opponent gets 5615, and an ask repeated before any answer
  // sends 5615 again.
  matches_.setRematchAsked(match->id, seat, true);
  if (match->seats[static_cast<size_t>(other)].rematchAsked)
    startRematch(*match, nowMs);
  else
    sendEmpty(opponent, kCmdRematchAsked);
}

void Rematches::handleRematchAnswer(Session& session, int64_t nowMs) {
  int seat = 0;
  const PvpMatch* match = endedTwoSeatMatch(session, seat);
  // An accept with no pending ask from the opponent does nothing and sends no reply.
  if (match != nullptr && match->seats[static_cast<size_t>(1 - seat)].rematchAsked) startRematch(*match, nowMs);
}

void Rematches::handleRematchWithdraw(Session& session) {
  int seat = 0;
  const PvpMatch* match = endedTwoSeatMatch(session, seat);
  if (match == nullptr) return;
  // Clears only the caller's own flag and tells the opponent with 5619.
  matches_.setRematchAsked(match->id, seat, false);
  sendEmpty(seatSession(*match, 1 - seat), kCmdRematchWithdraw);
}

void Rematches::handleRematchDecline(Session& session) {
  int seat = 0;
  const PvpMatch* match = endedTwoSeatMatch(session, seat);
  if (match == nullptr) return;
  // A decline clears the opponent's flag, not the caller's, and the opponent gets 5617.
  matches_.setRematchAsked(match->id, 1 - seat, false);
  sendEmpty(seatSession(*match, 1 - seat), kCmdRematchRefused);
}

void Rematches::startRematch(const PvpMatch& match, int64_t nowMs) {
  // The team matches first; what one seat paid goes back when the other
  // cannot pay or the entries are refused.
  std::array<int64_t, kMaxSeats> teamPaid{};
  bool paid = true;
  if (isTeamMatchLeague(server_, match.league)) {
    // The seats pay in order, and the loop stops at the first failure, so seat 1 is never charged
    // when seat 0 cannot pay. The amount paid is the drop in diamonds: 500 before and 450 after
    // gives 50.
    for (size_t seat = 0; seat < 2 && paid; ++seat) {
      User* user = database_.findUser(match.seats[seat].userId);
      const int64_t before = user != nullptr ? user->diamond : 0;
      paid = user != nullptr && teams_.payTeamMatch(*user, nowMs / 1000);
      if (paid) teamPaid[seat] = before - user->diamond;
    }
  }
  // The refund runs when a team payment failed or when rearm refused. A seat with nothing paid is
  // skipped. saturatingAdd keeps the refund from overflowing, and markDirty makes sure the change
  // is saved.
  if (!paid || !matches_.rearm(match.id, steadyMicros(), teamPaid)) {
    for (size_t seat = 0; seat < 2; ++seat) {
      User* user = teamPaid[seat] != 0 ? database_.findUser(match.seats[seat].userId) : nullptr;
      if (user == nullptr) continue;
      user->diamond = saturatingAdd(user->diamond, teamPaid[seat]);
      database_.markDirty(*user);
    }
    logLine("INFO", "match %llu: re-match refused, an entry cannot be paid", static_cast<unsigned long long>(match.id));
    for (int seat = 0; seat < match.seatCount && seat < kMaxSeats; ++seat)
      sendEmpty(seatSession(match, seat), kCmdRematchRefused);
    return;
  }
  // Only a searched, non-friendly match is recorded for pairedTooOften, matching the check in
  // handleRematchAsk.
  if (!match.friendly && match.roomId == 0)
    pairs_.recordPair(match.seats[0].userId, match.seats[1].userId, nowMs / 1000);
  for (int seat = 0; seat < 2; ++seat) {
    Session* session = seatSession(match, seat);
    if (session == nullptr) continue;
    Json made(Json::Object);
    // The ticket is read after rearm, so each seat gets the new ticket rearm gave it.
    made["iid"] = match.seats[static_cast<size_t>(seat)].ticket;
    server_.sendJson(*session, kCmdRematchMade, made);
  }
  logLine("INFO", "match %llu: re-match", static_cast<unsigned long long>(match.id));
}

}  // namespace matchmaking
