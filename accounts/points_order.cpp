// The blocked ranking by points (see points_order.h).
#include "accounts/points_order.h"

#include <algorithm>
#include <iterator>

namespace {

// The single ordering for every sort and search in this file, keyed on {points, seq} only, so the
// id never matters; for example {10, 5} comes before {10, 7}, which comes before {8, 1}.
bool before(const PointsEntry& a, const PointsEntry& b) { return pointsBefore(a.points, a.seq, b.points, b.seq); }

}  // namespace

// Sorts its own copy, then cuts it into full blocks of kBlockEntries with a shorter last one, so
// 1,300 entries give 512, 512 and 276; an empty input leaves no block at all. The old blocks are
// only released here, so a snapshot still holding them keeps them unchanged.
void PointsOrder::assign(std::vector<PointsEntry> entries) {
  std::sort(entries.begin(), entries.end(), before);
  blocks_.clear();
  size_ = entries.size();
  for (size_t at = 0; at < entries.size(); at += kBlockEntries) {
    const size_t end = std::min(entries.size(), at + kBlockEntries);
    blocks_.push_back(std::make_shared<Block>(entries.begin() + static_cast<std::ptrdiff_t>(at),
                                              entries.begin() + static_cast<std::ptrdiff_t>(end)));
  }
}

void PointsOrder::clear() {
  blocks_.clear();
  size_ = 0;
}

// partition_point needs the blocks sorted end to end, because the predicate holds exactly for the
// leading blocks whose last entry precedes the key. It answers 0 on no blocks, so callers test for
// emptiness first.
size_t PointsOrder::blockOf(int64_t points, uint64_t seq) const {
  // The first block whose last entry does not come before the key; past
  // every block, the last one (the key goes to its end).
  const auto found = std::partition_point(blocks_.begin(), blocks_.end(), [&](const std::shared_ptr<Block>& block) {
    const PointsEntry& last = block->back();
    return pointsBefore(last.points, last.seq, points, seq);
  });
  if (found == blocks_.end()) return blocks_.empty() ? 0 : blocks_.size() - 1;
  return static_cast<size_t>(found - blocks_.begin());
}

// A use count above one means a snapshot also holds the block; only this order's pointer is
// replaced by the copy, so the snapshot keeps the old one. Call this before every change to a
// block.
PointsOrder::Block& PointsOrder::own(size_t index) {
  std::shared_ptr<Block>& block = blocks_[index];
  if (block.use_count() > 1) block = std::make_shared<Block>(*block);
  return *block;
}

// Copies pointers, not entries; block sizes 512 and 700 give starts 0 and 512 and a size of 1212.
PointsOrder::Snapshot PointsOrder::snapshot() const {
  Snapshot taken;
  taken.blocks_.reserve(blocks_.size());
  taken.starts_.reserve(blocks_.size());
  for (const std::shared_ptr<Block>& block : blocks_) {
    taken.starts_.push_back(taken.size_);
    taken.size_ += block->size();
    taken.blocks_.push_back(block);
  }
  return taken;
}

// A block that grows to 1025 entries keeps its first 512 and moves the other 513 into a new block
// placed right after it, so both halves stay in order.
void PointsOrder::insert(const PointsEntry& entry) {
  ++size_;
  if (blocks_.empty()) {
    blocks_.push_back(std::make_shared<Block>(1, entry));
    return;
  }
  const size_t index = blockOf(entry.points, entry.seq);
  Block& block = own(index);
  block.insert(std::upper_bound(block.begin(), block.end(), entry, before), entry);
  if (block.size() <= 2 * kBlockEntries) return;
  auto upper = std::make_shared<Block>(block.begin() + kBlockEntries, block.end());
  block.resize(kBlockEntries);
  blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(upper));
}

// The lookup runs on the shared block first, so a missing key never forces a copy. A block emptied
// by the removal is dropped to keep every block non-empty.
bool PointsOrder::erase(int64_t points, uint64_t seq) {
  if (blocks_.empty()) return false;
  const size_t index = blockOf(points, seq);
  const PointsEntry key{points, seq, 0};
  {
    const Block& shared = *blocks_[index];
    const auto found = std::lower_bound(shared.begin(), shared.end(), key, before);
    if (found == shared.end() || found->points != points || found->seq != seq) return false;
  }
  Block& block = own(index);
  block.erase(std::lower_bound(block.begin(), block.end(), key, before));
  --size_;
  if (block.empty()) blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

// Adds the sizes of every earlier block to the key's lower bound in its own block; blocks of 512
// and 512 and a key at offset 3 of the third give 1027.
size_t PointsOrder::countBefore(int64_t points, uint64_t seq) const {
  if (blocks_.empty()) return 0;
  const size_t index = blockOf(points, seq);
  size_t count = 0;
  for (size_t i = 0; i < index; ++i) count += blocks_[i]->size();
  const Block& block = *blocks_[index];
  const PointsEntry key{points, seq, 0};
  return count + static_cast<size_t>(std::lower_bound(block.begin(), block.end(), key, before) - block.begin());
}

// The previous entry carries across blocks, so a wrong order at a block boundary or a repeated key
// also fails.
bool PointsOrder::valid() const {
  size_t count = 0;
  const PointsEntry* previous = nullptr;
  for (const std::shared_ptr<Block>& held : blocks_) {
    const Block& block = *held;
    if (block.empty() || block.size() > 2 * kBlockEntries) return false;
    for (const PointsEntry& entry : block) {
      if (previous != nullptr && !before(*previous, entry)) return false;
      previous = &entry;
    }
    count += block.size();
  }
  return count == size_;
}
