// The search queue and the cancelled searches (see search_queue.h).
#include "matchmaking/search_queue.h"

#include <algorithm>

#include "hosting/matches.h"
#include "server/server.h"

namespace matchmaking {

SearchQueue::SearchQueue(Server& server, hosting::Matches& matches) : server_(server), matches_(matches) {
  matches.addListener(*this);
}

LeagueSearch* SearchQueue::find(uint64_t sessionId) {
  const auto found = searches_.find(sessionId);
  return found == searches_.end() ? nullptr : &found->second;
}

bool SearchQueue::dequeueSearch(uint64_t sessionId) { return searches_.erase(sessionId) > 0; }

void SearchQueue::dequeueSearches(std::vector<uint64_t> sessionIds) {
  // A few among many: one lookup each; else one walk beside the sorted ids.
  if (sessionIds.size() * 16 < searches_.size()) {
    for (const uint64_t id : sessionIds) searches_.erase(id);
    return;
  }
  std::sort(sessionIds.begin(), sessionIds.end());
  auto at = searches_.begin();
  for (const uint64_t id : sessionIds) {
    while (at != searches_.end() && at->first < id) ++at;
    if (at != searches_.end() && at->first == id) at = searches_.erase(at);
  }
}

int64_t SearchQueue::searcher(uint64_t sessionId) const {
  const Session* session = server_.findSession(sessionId);
  return session == nullptr ? 0 : session->userId;
}

LeagueSearch* SearchQueue::findQueuedSearch(int64_t userId, int64_t league) {
  if (userId == 0) return nullptr;
  for (auto& [sessionId, search] : searches_) {
    if (search.league == league && searcher(sessionId) == userId) return &search;
  }
  return nullptr;
}

bool SearchQueue::isUserBusy(int64_t userId) const {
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
    if (remember) cancelled_[userId] = {it->second.league, it->second.queuedAtMs, nowMs};
    it = searches_.erase(it);
    ++removed;
  }
  return removed;
}

void SearchQueue::removeLeagueSearchesOf(int64_t userId, int64_t league) {
  if (userId == 0) return;
  std::erase_if(searches_,
                [&](const auto& entry) { return entry.second.league == league && searcher(entry.first) == userId; });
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
