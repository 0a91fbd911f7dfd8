// One cached ranking of accounts: ids in rank order, rebuilt from the whole
// account list when it is older than its lifetime or was made stale.
//
// The owner walks the accounts in their list order (load and creation
// order), collects a (value, id) entry for each account that belongs, and
// hands the entries to rebuild, which orders them by value, highest first;
// equal values keep the walk order. The sort is a stable radix sort on the
// 64-bit values that skips the bytes all values share, so a ranking of
// points (a few thousand distinct values) costs two passes over the entries.
//
// The position index behind rankOf (ids sorted, with their places) is built
// by the first rank query after a rebuild, so that a board served from the
// cache costs no more than its page and a rank query no walk.
//
// The list handed out is the cache itself: it stays as it is until the next
// rebuild of this ranking, which only a call on this object can cause.
#pragma once

#include <cstdint>
#include <vector>

struct RankEntry {
  int64_t value;  // ranked by, highest first
  int64_t id;     // the account
};

class Ranking {
 public:
  explicit Ranking(int64_t lifetimeMs) : lifetimeMs_(lifetimeMs) {}

  // Built less than the lifetime before nowMs and not made stale since.
  bool fresh(int64_t nowMs) const;
  // Takes the entries (in walk order) as the new ranking, built at nowMs.
  void rebuild(std::vector<RankEntry>& entries, int64_t nowMs);
  void makeStale() { builtAtMs_ = 0; }

  const std::vector<int64_t>& ids() const { return ids_; }
  // The 1-based place of the account, 0 when it is not in the list.
  int64_t rankOf(int64_t userId);

 private:
  int64_t lifetimeMs_;
  int64_t builtAtMs_ = 0;  // 0 = never built, or stale
  std::vector<int64_t> ids_;
  std::vector<RankEntry> byId_;  // {place, id} sorted by id; built by the first rankOf after a rebuild
  bool indexed_ = false;
};

// Orders the entries by value, highest first, keeping the order of equal
// values (exposed for its tests).
void sortByValueDescending(std::vector<RankEntry>& entries);
