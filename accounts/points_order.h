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
// account.
//
// A snapshot is the order as it stands at one moment, taken in microseconds
// and read at leisure (a season's close copies it in slices over passes):
// the blocks are shared with it, and a change to a shared block first gives
// the order a copy of its own (copy on write), so the snapshot never sees a
// later change. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <memory>
#include <vector>

struct PointsEntry {
  int64_t points = 0;
  uint64_t seq = 0;  // the account's entry order in the store
  int64_t id = 0;    // the account; not part of the order
};

class PointsOrder {
  using Block = std::vector<PointsEntry>;

 public:
  // A block splits when it grows past twice this.
  static constexpr size_t kBlockEntries = 512;

  // The order at the moment it was taken; later changes to the order leave
  // it as it is.
  class Snapshot {
   public:
    size_t size() const { return size_; }
    // Calls fn(entry) for the entries [from, from + count) in order (as
    // far as there are); returns how many it called it for.
    template <typename Fn>
    size_t forRange(size_t from, size_t count, Fn&& fn) const;

   private:
    friend class PointsOrder;
    std::vector<std::shared_ptr<const Block>> blocks_;
    std::vector<size_t> starts_;  // the place of each block's first entry
    size_t size_ = 0;
  };
  Snapshot snapshot() const;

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
    for (const std::shared_ptr<Block>& block : blocks_)
      for (const PointsEntry& entry : *block) fn(entry);
  }

  // Whether the blocks hold the invariants above (for tests).
  bool valid() const;

 private:
  // The block that holds, or would hold, {points, seq}.
  size_t blockOf(int64_t points, uint64_t seq) const;
  // The block at that index, copied first when a snapshot shares it.
  Block& own(size_t index);

  std::vector<std::shared_ptr<Block>> blocks_;  // each sorted and not empty
  size_t size_ = 0;
};

template <typename Fn>
size_t PointsOrder::Snapshot::forRange(size_t from, size_t count, Fn&& fn) const {
  if (from >= size_ || count == 0) return 0;
  // The block holding `from`: the last whose first place is not after it.
  size_t index = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), from) - starts_.begin()) - 1;
  size_t done = 0;
  size_t at = from - starts_[index];
  for (; index < blocks_.size() && done < count; ++index, at = 0)
    for (const Block& block = *blocks_[index]; at < block.size() && done < count; ++at, ++done) fn(block[at]);
  return done;
}

// True when a comes before b: more points, or as many and entered earlier.
inline bool pointsBefore(int64_t pointsA, uint64_t seqA, int64_t pointsB, uint64_t seqB) {
  return pointsA != pointsB ? pointsA > pointsB : seqA < seqB;
}
