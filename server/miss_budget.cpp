// The budgets of unknown session numbers per source address (see
// miss_budget.h). Every entry is in entries_ and its key in order_ exactly
// once, so both stay within kMaxAddresses.
#include "server/miss_budget.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

uint64_t MissBudget::keyOf(const net::Endpoint& from) {
  if (from.addr.ss_family == AF_INET && from.len >= static_cast<int>(sizeof(sockaddr_in))) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&from.addr);
    return 0xffffffff00000000ull | ntohl(v4->sin_addr.s_addr);
  }
  if (from.addr.ss_family == AF_INET6 && from.len >= static_cast<int>(sizeof(sockaddr_in6))) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&from.addr);
    const uint8_t* b = v6->sin6_addr.s6_addr;
    static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b, kMappedPrefix, sizeof(kMappedPrefix)) == 0)
      return 0xffffffff00000000ull | (uint64_t{b[12]} << 24 | uint64_t{b[13]} << 16 | uint64_t{b[14]} << 8 | b[15]);
    uint64_t key = 0;
    for (int i = 0; i < 8; ++i) key = key << 8 | b[i];
    return key;
  }
  return 0;  // no address family of ours: all such senders share one budget
}

MissBudget::Entry& MissBudget::entryOf(uint64_t key, int64_t nowMs) {
  const auto found = entries_.find(key);
  if (found != entries_.end()) return found->second;
  if (order_.size() < kMaxAddresses) {
    order_.push_back(key);
  } else {
    entries_.erase(order_[oldest_]);
    order_[oldest_] = key;
    oldest_ = (oldest_ + 1) % kMaxAddresses;
  }
  Entry& entry = entries_[key];
  entry.refilledMs = nowMs;
  return entry;
}

void MissBudget::miss(uint64_t key, int64_t nowMs) {
  Entry& e = entryOf(key, nowMs);
  if (nowMs < e.blockedUntilMs) return;
  const double elapsed = static_cast<double>(std::max<int64_t>(0, nowMs - e.refilledMs));
  e.tokens = std::min(kBurst, e.tokens + elapsed * kRatePerSecond / 1000);
  e.refilledMs = nowMs;
  e.tokens -= 1;
  if (e.tokens < 1) e.blockedUntilMs = nowMs + kBlockMs;
}

bool MissBudget::blocked(uint64_t key, int64_t nowMs) const {
  if (entries_.empty()) return false;
  const auto found = entries_.find(key);
  return found != entries_.end() && nowMs < found->second.blockedUntilMs;
}
