// The budgets of unknown session numbers per source address (see
// miss_budget.h). Every entry is in entries_ and its key in order_ exactly
// once, so both stay within kMaxAddresses.
#include "server/miss_budget.h"

#include <netinet/in.h>

#include <algorithm>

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

uint32_t MissBudget::senderOf(const net::Endpoint& from) {
  // FNV-1a over the whole address and the port, as the socket reports them.
  uint32_t h = 2166136261u;
  const auto add = [&h](const void* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) h = (h ^ static_cast<const unsigned char*>(bytes)[i]) * 16777619u;
  };
  if (from.addr.ss_family == AF_INET6 && static_cast<size_t>(from.len) >= sizeof(sockaddr_in6)) {
    const auto* six = reinterpret_cast<const sockaddr_in6*>(&from.addr);
    add(&six->sin6_addr, sizeof(six->sin6_addr));
  } else if (from.addr.ss_family == AF_INET && static_cast<size_t>(from.len) >= sizeof(sockaddr_in)) {
    add(&reinterpret_cast<const sockaddr_in*>(&from.addr)->sin_addr, sizeof(in_addr));
  }
  const uint16_t port = from.port();
  add(&port, sizeof(port));
  return h;
}

void MissBudget::miss(uint64_t key, uint32_t sender, int64_t nowMs) {
  Entry& e = entryOf(key);
  if (nowMs >= e.blockedUntilMs) {
    // The miss that leaves less than one token is the last one counted.
    RateLimiter::take(e.misses, kRatePerSecond, kBurst, nowMs);
    if (RateLimiter::waitFor(e.misses, kRatePerSecond, kBurst, nowMs, 1) <= 0) return;
    e.blockedUntilMs = nowMs + kBlockMs;
    e.guessers.clear();
  }
  if (e.guessers.size() < kMaxGuessers && std::find(e.guessers.begin(), e.guessers.end(), sender) == e.guessers.end())
    e.guessers.push_back(sender);
}

bool MissBudget::blocked(uint64_t key, int64_t nowMs) const {
  if (entries_.empty()) return false;
  const auto found = entries_.find(key);
  return found != entries_.end() && nowMs < found->second.blockedUntilMs;
}

bool MissBudget::closedTo(uint64_t key, uint32_t sender, int64_t nowMs) const {
  const auto found = entries_.find(key);
  if (found == entries_.end() || nowMs >= found->second.blockedUntilMs) return false;
  const std::vector<uint32_t>& guessers = found->second.guessers;
  return guessers.size() >= kMaxGuessers || std::find(guessers.begin(), guessers.end(), sender) != guessers.end();
}
