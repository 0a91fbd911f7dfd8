// The search queue and the cancelled searches (see search_queue.h).
#include "matchmaking/search_queue.h"

#include <algorithm>

#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/log.h"
#include "foundation/saturating.h"
#include "hosting/matches.h"
#include "server/server.h"

namespace matchmaking {

SearchQueue::SearchQueue(Server& server, Database& database, hosting::Matches& matches)
    : server_(server), database_(database), matches_(matches) {
  // Registering lets the match table ask for queue counts, held diamonds and the settlement at
  // stop.
  matches.addListener(*this);
}

void SearchQueue::giveBack(LeagueSearch& search) {
  const int64_t diamonds = search.heldDiamond;
  // Cleared before anything else, so each held amount goes back at most once, and the search holds
  // nothing even when its payer is missing.
  search.heldDiamond = 0;
  if (diamonds <= 0) return;
  User* payer = database_.findUser(search.payerId);
  if (payer == nullptr) return;  // the account is gone, and its counters with it
  payer->diamond = saturatingAdd(payer->diamond, diamonds);
  database_.markDirty(*payer);
  logLine("INFO", "user %lld gets back %lld diamonds of a search of league %lld", static_cast<long long>(payer->id),
          static_cast<long long>(diamonds), static_cast<long long>(search.league));
}

SearchQueue::SearchMap::iterator SearchQueue::drop(SearchMap::iterator at) {
  giveBack(at->second);
  return searches_.erase(at);
}

LeagueSearch& SearchQueue::queueSearch(uint64_t sessionId, const LeagueSearch& search) {
  // operator[] creates a default entry (holding 0) for a new connection, so giveBack only refunds
  // a search that really is being replaced.
  LeagueSearch& stored = searches_[sessionId];
  giveBack(stored);
  stored = search;
  return stored;
}

int64_t SearchQueue::takeHeld(LeagueSearch& search) {
  const int64_t diamonds = search.heldDiamond;
  search.heldDiamond = 0;
  return diamonds;
}

void SearchQueue::addHeld(hosting::HeldAmounts& held) const {
  for (const auto& [sessionId, search] : searches_) {
    // Amounts are grouped by payer, so two searches paid by one account add up under one key.
    if (search.heldDiamond > 0) held[search.payerId].second += search.heldDiamond;
  }
}

void SearchQueue::settleAtStop() {
  for (auto& [sessionId, search] : searches_) giveBack(search);
}

LeagueSearch* SearchQueue::find(uint64_t sessionId) {
  const auto found = searches_.find(sessionId);
  return found == searches_.end() ? nullptr : &found->second;
}

bool SearchQueue::dequeueSearch(uint64_t sessionId) {
  const auto found = searches_.find(sessionId);
  if (found == searches_.end()) return false;
  drop(found);
  return true;
}

void SearchQueue::dequeueSearches(std::vector<uint64_t> sessionIds) {
  // A few among many: one lookup each; else one walk beside the sorted ids.
  if (sessionIds.size() * 16 < searches_.size()) {
    for (const uint64_t id : sessionIds) dequeueSearch(id);
    return;
  }
  std::sort(sessionIds.begin(), sessionIds.end());
  auto at = searches_.begin();
  for (const uint64_t id : sessionIds) {
    while (at != searches_.end() && at->first < id) ++at;
    // drop returns the next search, so a repeated id finds a different key and is skipped.
    if (at != searches_.end() && at->first == id) at = drop(at);
  }
}

int64_t SearchQueue::searcher(uint64_t sessionId) const {
  const Session* session = server_.findSession(sessionId);
  return session == nullptr ? 0 : session->userId;
}

LeagueSearch* SearchQueue::findQueuedSearch(int64_t userId, int64_t league) {
  // User 0 is refused, since every connection that is not logged in would otherwise match it.
  if (userId == 0) return nullptr;
  for (auto& [sessionId, search] : searches_) {
    if (search.league == league && searcher(sessionId) == userId) return &search;
  }
  return nullptr;
}

bool SearchQueue::isUserBusy(int64_t userId) const {
  // The match table is asked first, even for user 0.
  if (matches_.userInMatch(userId)) return true;
  if (userId == 0) return false;
  for (const auto& [sessionId, search] : searches_) {
    if (searcher(sessionId) == userId) return true;
  }
  return false;
}

int SearchQueue::queuedSearches(int64_t league) const {
  int count = 0;
  for (const auto& [sessionId, search] : searches_) {
    // Searches whose connection is gone are not counted, though they stay queued until the pass
    // drops them.
    if (search.league == league && server_.findSession(sessionId) != nullptr) ++count;
  }
  return count;
}

int SearchQueue::removeSearchesOf(int64_t userId, int64_t nowMs, bool remember) {
  if (userId == 0) return 0;
  int removed = 0;
  for (auto it = searches_.begin(); it != searches_.end();) {
    if (searcher(it->first) != userId) {
      ++it;
      continue;
    }
    // Each match overwrites the one before, so the last removed search in session order is the one
    // remembered.
    if (remember) cancelled_[userId] = {it->second.league, it->second.queuedAtMs, nowMs};
    it = drop(it);
    ++removed;
  }
  return removed;
}

void SearchQueue::removeLeagueSearchesOf(int64_t userId, int64_t league) {
  if (userId == 0) return;
  for (auto it = searches_.begin(); it != searches_.end();) {
    if (it->second.league != league || searcher(it->first) != userId) {
      ++it;
      continue;
    }
    it = drop(it);
  }
}

const CancelledSearch* SearchQueue::cancelled(int64_t userId) const {
  const auto found = cancelled_.find(userId);
  return found == cancelled_.end() ? nullptr : &found->second;
}

void SearchQueue::dropOldCancelled(int64_t nowMs) {
  std::erase_if(cancelled_,
                [nowMs](const auto& entry) { return nowMs - entry.second.cancelledAtMs > kCancelledSearchKeepMs; });
}

}  // namespace matchmaking
