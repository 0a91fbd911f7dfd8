// A cached ranking of accounts (see ranking.h).
#include "progression/ranking.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr int kDigitBits = 8;
constexpr size_t kBuckets = size_t{1} << kDigitBits;
// Eight passes of one byte each, with 256 buckets per pass.
constexpr int kDigits = 64 / kDigitBits;
constexpr uint64_t kSignBit = uint64_t{1} << 63;

// Unsigned keys whose ascending order is the wanted order of the entries.
uint64_t descendingValueKey(const RankEntry& entry) { return ~(static_cast<uint64_t>(entry.value) ^ kSignBit); }
// Flipping the sign bit puts signed order into unsigned order, so -1 sorts just below 0. The value
// key also complements all bits, which reverses that order for highest first.
uint64_t ascendingIdKey(const RankEntry& entry) { return static_cast<uint64_t>(entry.id) ^ kSignBit; }

// Least-significant-digit radix sort: stable, and a digit that every key
// shares costs nothing beyond the one counting pass.
template <class Key>
void radixSort(std::vector<RankEntry>& entries, Key key) {
  if (entries.size() < 2) return;
  // All eight digit histograms come from one pass over the keys, because a bucket's count does not
  // depend on the order the entries are in.
  std::vector<std::array<size_t, kBuckets>> counts(kDigits);
  for (auto& digit : counts) digit.fill(0);
  for (const RankEntry& entry : entries) {
    const uint64_t k = key(entry);
    for (int d = 0; d < kDigits; ++d) ++counts[d][(k >> (d * kDigitBits)) & (kBuckets - 1)];
  }
  std::vector<RankEntry> scratch(entries.size());
  for (int d = 0; d < kDigits; ++d) {
    std::array<size_t, kBuckets>& count = counts[d];
    // A digit whose keys all fall in one bucket would leave the order unchanged, so its scatter is
    // skipped.
    if (std::find(count.begin(), count.end(), entries.size()) != count.end()) continue;  // one bucket holds all
    size_t offset = 0;
    // Turns counts into starting offsets: counts 2, 0, 3 become 0, 2, 2.
    for (size_t& c : count) offset += std::exchange(c, offset);
    // Entries are scattered in their current order, which keeps the order left by the earlier,
    // lower digits among equal digits.
    for (const RankEntry& entry : entries) scratch[count[(key(entry) >> (d * kDigitBits)) & (kBuckets - 1)]++] = entry;
    entries.swap(scratch);
  }
}

}  // namespace

void sortByValueDescending(std::vector<RankEntry>& entries) { radixSort(entries, descendingValueKey); }

bool Ranking::fresh(int64_t nowMs) const { return builtAtMs_ != 0 && nowMs - builtAtMs_ < lifetimeMs_; }

void Ranking::rebuild(std::vector<RankEntry>& entries, int64_t nowMs) {
  sortByValueDescending(entries);
  ids_.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) ids_[i] = entries[i].id;
  byId_.clear();
  indexed_ = false;
  builtAtMs_ = nowMs;
}

int64_t Ranking::rankOf(int64_t userId) {
  if (!indexed_) {
    byId_.resize(ids_.size());
    // Here value holds the 1-based place, not the ranked value.
    for (size_t i = 0; i < ids_.size(); ++i) byId_[i] = {static_cast<int64_t>(i) + 1, ids_[i]};
    radixSort(byId_, ascendingIdKey);
    indexed_ = true;
  }
  const auto found = std::lower_bound(byId_.begin(), byId_.end(), userId,
                                      [](const RankEntry& entry, int64_t id) { return entry.id < id; });
  return found != byId_.end() && found->id == userId ? found->value : 0;
}
