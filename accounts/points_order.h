// Every account ordered by points, highest first, ties in account list
// order: the ranking by points that Database::rankOf answers from and that
// a season's close takes as its standing, kept up to date one change at a
// time instead of being taken again from every account.
//
// An entry is {points, seq, id}: seq is the account's place in the order the
// store entered accounts (ascending with the list, never reused), so
// (points descending, seq ascending) is exactly "more points first, then
// the account standing earlier in the list".
//
// The entries live in sorted blocks of at most 2 * kBlockEntries (the
// blocks' concatenation is the whole order), so that an insert or an erase
// moves at most one block's entries and a place is the sizes of the blocks
// in front plus a search in one block: microseconds at 100,000 accounts,
// where a sorted vector would move 1.6 MB per change and a walk reads every
// account. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct PointsEntry {
  int64_t points = 0;
  uint64_t seq = 0;  // the account's entry order in the store
  int64_t id = 0;    // the account; not part of the order
};

class PointsOrder {
 public:
  // A block splits when it grows past twice this.
  static constexpr size_t kBlockEntries = 512;

  // Takes the entries, in any order, as the whole order.
  void assign(std::vector<PointsEntry> entries);
  void clear();
  // Enters one entry; its {points, seq} must not be in the order yet.
  void insert(const PointsEntry& entry);
  // Removes the entry of that {points, seq}; false when there is none.
  bool erase(int64_t points, uint64_t seq);
  // How many entries come before {points, seq} (which need not be in the
  // order): 0 for the first place.
  size_t countBefore(int64_t points, uint64_t seq) const;
  size_t size() const { return size_; }

  // Calls fn(entry) for every entry in order.
  template <typename Fn>
  void forEach(Fn&& fn) const {
    for (const std::vector<PointsEntry>& block : blocks_)
      for (const PointsEntry& entry : block) fn(entry);
  }

  // Whether the blocks hold the invariants above (for tests).
  bool valid() const;

 private:
  // The block that holds, or would hold, {points, seq}.
  size_t blockOf(int64_t points, uint64_t seq) const;

  std::vector<std::vector<PointsEntry>> blocks_;  // each sorted and not empty
  size_t size_ = 0;
};

// True when a comes before b: more points, or as many and entered earlier.
inline bool pointsBefore(int64_t pointsA, uint64_t seqA, int64_t pointsB, uint64_t seqB) {
  return pointsA != pointsB ? pointsA > pointsB : seqA < seqB;
}
