// The friend series (see friend_series.h).
#include "hosting/friend_series.h"

#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/log.h"
#include "foundation/saturating.h"
#include "hosting/league_rules.h"
#include "hosting/pvp_match.h"

namespace hosting {

// Also false once pay or callOff has set seriesOver, so settle after a payment pays nothing more.
bool FriendSeries::open(const PvpMatch& match) { return match.friendly != 0 && match.seriesOver == 0; }

void FriendSeries::afterMatch(PvpMatch& match, const std::string& reason, int32_t winner) {
  if (!match.friendly) return;
  // Any end other than a time-up pays at once, with that end's winner taking the pot or, for
  // winner 0, each stake going back.
  if (reason != "TimeUp") {
    pay(match, winner);
    return;
  }
  // A draw counts for neither side. With a length of 2, wins of {1, 0} leave the series open, and
  // a second win for side 1 pays it the pot.
  if (winner == 1 || winner == 2) ++match.seriesWins[static_cast<size_t>(winner - 1)];
  const int64_t length = seriesLength(match);
  if (match.seriesWins[0] >= length)
    pay(match, 1);
  else if (match.seriesWins[1] >= length)
    pay(match, 2);
}

bool FriendSeries::settle(PvpMatch& match) {
  if (!open(match)) return false;
  pay(match, 0);
  return true;
}

void FriendSeries::callOff(PvpMatch& match) { match.seriesOver = 1; }

void FriendSeries::restart(PvpMatch& match) {
  if (!match.friendly) return;
  match.seriesWins = {0, 0};
  match.seriesOver = 0;
}

void FriendSeries::next(PvpMatch& match) {
  for (MatchSeat& each : match.seats) {
    // The wins and stakes are left as they are, so the series' pot carries over to its next match.
    each.joined = each.ready = each.rematchAsked = 0;
    each.items = Json(Json::Array);
    each.loadout.clear();
  }
  match.host.reset();
  match.replay.reset();
}

void FriendSeries::pay(PvpMatch& match, int32_t winner) {
  // Stakes of 50 and 50 make a pot of 100, all going to the winning side.
  const int64_t pot = saturatingAdd(match.seats[0].entryPaid, match.seats[1].entryPaid);
  for (int seat = 0; seat < 2; ++seat) {
    User* user = database_.findUser(match.seats[static_cast<size_t>(seat)].userId);
    // A seat whose user is missing gets nothing, yet both stakes are still zeroed below.
    if (user == nullptr) continue;
    const int64_t amount =
        winner == 0 ? match.seats[static_cast<size_t>(seat)].entryPaid : (winner == seat + 1 ? pot : 0);
    user->gold = saturatingAdd(user->gold, amount);
    database_.markDirty(*user);
    logLine("INFO", "match %llu: friend series %d-%d, user %lld +%lld gold", static_cast<unsigned long long>(match.id),
            match.seriesWins[0], match.seriesWins[1], static_cast<long long>(user->id), static_cast<long long>(amount));
  }
  // Zeroing both stakes and closing the series is what makes a second pay or settle give nothing.
  match.seats[0].entryPaid = 0;
  match.seats[1].entryPaid = 0;
  match.seriesOver = 1;
}

}  // namespace hosting
