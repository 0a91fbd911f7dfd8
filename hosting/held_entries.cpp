// What the match table holds of the players' gold and diamonds, and how it
// is given back when the run ends.
//
// An entry or a stake is held from its charge until the match pays out: a
// record that has not ended holds every seat's entry; an ended friend match
// whose series goes on holds both stakes (the series' pot) until the series
// is paid. Before every save the table's holdings are written into the
// players' records (User::heldGold, User::heldDiamond), so the charge and
// the holding always reach users.db together; the store gives back at its
// next open what a crashed run still held. A clean stop settles everything
// first: matches that have not ended are cancelled with their entries
// refunded and open series pay each stake back, so the last save holds
// nothing.
//
// A team-league search pays its diamonds before there is a match: the
// search queue holds them until a match is made from the search, which then
// holds them as the seat's search diamonds until its result. What the queue
// holds reaches the records through the same step (the listeners' addHeld)
// and goes back at a stop (the listeners' settleAtStop).
#include <unordered_map>
#include <utility>

#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/log.h"
#include "hosting/matches.h"
#include "server/server.h"

namespace hosting {

namespace {

// The match has taken entries that it has not paid out yet.
bool holdsEntries(const PvpMatch& match) {
  return match.stage != MatchStage::Ended || FriendSeries::open(match);
}

}  // namespace

void Matches::storeHeldEntries() {
  HeldAmounts held;
  for (const auto& [id, record] : table_) {
    const PvpMatch& match = *record;
    if (!holdsEntries(match)) continue;
    for (int i = 0; i < match.seatCount && i < kMaxSeats; ++i) {
      const MatchSeat& seat = match.seats[static_cast<size_t>(i)];
      if (seat.entryPaid == 0 && seat.searchDiamonds == 0) continue;
      User* user = database_.findUser(seat.userId);
      if (user == nullptr) continue;
      auto& [gold, diamond] = held[user->id];
      (seat.entryDiamond ? diamond : gold) += seat.entryPaid;
      diamond += seat.searchDiamonds;
    }
  }
  listeners_.addHeld(held);
  // Holders of the last save that hold nothing now.
  for (const int64_t userId : heldBy_) {
    if (held.count(userId) != 0) continue;
    User* user = database_.findUser(userId);
    if (user == nullptr || (user->heldGold == 0 && user->heldDiamond == 0)) continue;
    user->heldGold = 0;
    user->heldDiamond = 0;
    database_.markDirty(*user);
  }
  heldBy_.clear();
  for (const auto& [userId, amounts] : held) {
    User* user = database_.findUser(userId);
    if (user == nullptr) continue;
    heldBy_.push_back(userId);
    if (user->heldGold == amounts.first && user->heldDiamond == amounts.second) continue;
    user->heldGold = amounts.first;
    user->heldDiamond = amounts.second;
    database_.markDirty(*user);
  }
}

void Matches::settleAtStop(int64_t nowUs) {
  int cancelled = 0, series = 0;
  for (auto& [id, record] : table_) {
    PvpMatch& match = *record;
    if (match.stage != MatchStage::Ended) {
      cancelMatchBeforeStart(match, -1, nowUs);
      ++cancelled;
    } else if (end_.friendSeries().settle(match)) {
      ++series;
    }
  }
  if (cancelled + series > 0)
    logLine("INFO", "stop: %d matches cancelled and %d friend series paid back", cancelled, series);
  listeners_.settleAtStop();
}

}  // namespace hosting
