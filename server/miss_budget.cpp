// The budgets of unknown session numbers per source address (see
// miss_budget.h). Every entry is in entries_ and its key in order_ exactly
// once, so both stay within kMaxAddresses.
#include "server/miss_budget.h"

uint64_t MissBudget::keyOf(const net::Endpoint& from) {
  // No address family of ours (no bytes): all such senders share key 0.
  const std::span<const unsigned char> sender = from.senderBytes();
  uint64_t key = 0;
  for (const unsigned char b : sender) key = key << 8 | b;
  return sender.size() == 4 ? 0xffffffff00000000ull | key : key;
}

MissBudget::Entry& MissBudget::entryOf(uint64_t key) {
  const auto found = entries_.find(key);
  if (found != entries_.end()) return found->second;
  if (order_.size() < kMaxAddresses) {
    order_.push_back(key);
  } else {
    entries_.erase(order_[oldest_]);
    order_[oldest_] = key;
    oldest_ = (oldest_ + 1) % kMaxAddresses;
  }
  return entries_[key];
}

void MissBudget::miss(uint64_t key, int64_t nowMs) {
  Entry& e = entryOf(key);
  if (nowMs < e.blockedUntilMs) return;
  // The miss that leaves less than one token is the last one counted.
  RateLimiter::take(e.misses, kRatePerSecond, kBurst, nowMs);
  if (RateLimiter::waitFor(e.misses, kRatePerSecond, kBurst, nowMs, 1) > 0) e.blockedUntilMs = nowMs + kBlockMs;
}

bool MissBudget::blocked(uint64_t key, int64_t nowMs) const {
  if (entries_.empty()) return false;
  const auto found = entries_.find(key);
  return found != entries_.end() && nowMs < found->second.blockedUntilMs;
}
