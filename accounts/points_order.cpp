// The blocked ranking by points (see points_order.h).
#include "accounts/points_order.h"

#include <algorithm>
#include <iterator>

namespace {

bool before(const PointsEntry& a, const PointsEntry& b) { return pointsBefore(a.points, a.seq, b.points, b.seq); }

}  // namespace

void PointsOrder::assign(std::vector<PointsEntry> entries) {
  std::sort(entries.begin(), entries.end(), before);
  blocks_.clear();
  size_ = entries.size();
  for (size_t at = 0; at < entries.size(); at += kBlockEntries) {
    const size_t end = std::min(entries.size(), at + kBlockEntries);
    blocks_.emplace_back(entries.begin() + static_cast<std::ptrdiff_t>(at),
                         entries.begin() + static_cast<std::ptrdiff_t>(end));
  }
}

void PointsOrder::clear() {
  blocks_.clear();
  size_ = 0;
}

size_t PointsOrder::blockOf(int64_t points, uint64_t seq) const {
  // The first block whose last entry does not come before the key; past
  // every block, the last one (the key goes to its end).
  const auto found = std::partition_point(blocks_.begin(), blocks_.end(), [&](const std::vector<PointsEntry>& block) {
    const PointsEntry& last = block.back();
    return pointsBefore(last.points, last.seq, points, seq);
  });
  if (found == blocks_.end()) return blocks_.empty() ? 0 : blocks_.size() - 1;
  return static_cast<size_t>(found - blocks_.begin());
}

void PointsOrder::insert(const PointsEntry& entry) {
  ++size_;
  if (blocks_.empty()) {
    blocks_.push_back({entry});
    return;
  }
  const size_t index = blockOf(entry.points, entry.seq);
  std::vector<PointsEntry>& block = blocks_[index];
  block.insert(std::upper_bound(block.begin(), block.end(), entry, before), entry);
  if (block.size() <= 2 * kBlockEntries) return;
  std::vector<PointsEntry> upper(block.begin() + kBlockEntries, block.end());
  block.resize(kBlockEntries);
  blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(upper));
}

bool PointsOrder::erase(int64_t points, uint64_t seq) {
  if (blocks_.empty()) return false;
  const size_t index = blockOf(points, seq);
  std::vector<PointsEntry>& block = blocks_[index];
  const PointsEntry key{points, seq, 0};
  const auto found = std::lower_bound(block.begin(), block.end(), key, before);
  if (found == block.end() || found->points != points || found->seq != seq) return false;
  block.erase(found);
  --size_;
  if (block.empty()) blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

size_t PointsOrder::countBefore(int64_t points, uint64_t seq) const {
  if (blocks_.empty()) return 0;
  const size_t index = blockOf(points, seq);
  size_t count = 0;
  for (size_t i = 0; i < index; ++i) count += blocks_[i].size();
  const std::vector<PointsEntry>& block = blocks_[index];
  const PointsEntry key{points, seq, 0};
  return count + static_cast<size_t>(std::lower_bound(block.begin(), block.end(), key, before) - block.begin());
}

bool PointsOrder::valid() const {
  size_t count = 0;
  const PointsEntry* previous = nullptr;
  for (const std::vector<PointsEntry>& block : blocks_) {
    if (block.empty() || block.size() > 2 * kBlockEntries) return false;
    for (const PointsEntry& entry : block) {
      if (previous != nullptr && !before(*previous, entry)) return false;
      previous = &entry;
    }
    count += block.size();
  }
  return count == size_;
}
