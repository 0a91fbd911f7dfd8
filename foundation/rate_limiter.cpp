// Token buckets refilled by arithmetic on use, never by a timer: a bucket
// stores what it held after its last admitted request and when that was.
// A refused request leaves its bucket untouched, so the refill keeps counting
// from the last admitted request. No allocation after construction.
#include "foundation/rate_limiter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

namespace {

// The low halves of the 32-bit FNV-1a offset basis (0x811C9DC5) and prime
// (0x01000193): arithmetic modulo 2^16 gives the low 16 bits of the full hash.
constexpr uint16_t kFnvBasisLow = 0x9DC5;
constexpr uint16_t kFnvPrimeLow = 0x0193;

uint16_t fnvSlot(const unsigned char* bytes, size_t n) {
  uint16_t h = kFnvBasisLow;
  for (size_t i = 0; i < n; ++i) h = static_cast<uint16_t>((h ^ bytes[i]) * kFnvPrimeLow);
  return h;
}

}  // namespace

RateLimiter::Table::Table() : slots_(static_cast<Bucket*>(std::calloc(kSlots, sizeof(Bucket)))) {
  if (!slots_) throw std::bad_alloc();
}

RateLimiter::RateLimiter(double rate, double burst, double globalRate, double globalBurst)
    : rate(rate), burst(burst), globalRate(globalRate), globalBurst(globalBurst) {}

double RateLimiter::available(const Bucket& bucket, double rate, double burst, int64_t nowMs) {
  if (bucket.lastMs == 0) return burst;
  // A wall clock stepped backwards refills nothing, but must not drain the
  // bucket either (that would refuse everyone until the clock caught up).
  const int64_t elapsedMs = std::max<int64_t>(0, nowMs - bucket.lastMs);
  return std::min(burst, bucket.tokens + rate * static_cast<double>(elapsedMs) / 1000);
}

bool RateLimiter::take(Bucket& bucket, double rate, double burst, int64_t nowMs, double cost) {
  const double left = available(bucket, rate, burst, nowMs);
  if (left < cost) return false;
  bucket.tokens = left - cost;
  bucket.lastMs = nowMs != 0 ? nowMs : 1;  // 0 would read as "never used"
  return true;
}

int64_t RateLimiter::waitFor(const Bucket& bucket, double rate, double burst, int64_t nowMs, double cost) {
  if (bucket.lastMs == 0 || cost <= 0) return cost <= burst ? 0 : INT64_MAX;
  const double left = available(bucket, rate, burst, nowMs);
  if (left >= cost) return 0;
  if (cost > burst || rate <= 0) return INT64_MAX;
  return static_cast<int64_t>(std::ceil((cost - left) * 1000 / rate));
}

uint16_t RateLimiter::slotOf(const net::Endpoint& from) {
  const std::span<const unsigned char> sender = from.senderBytes();
  return sender.empty() ? 0 : fnvSlot(sender.data(), sender.size());
}

uint16_t RateLimiter::slotOf(const std::string& key) {
  return fnvSlot(reinterpret_cast<const unsigned char*>(key.data()), key.size());
}

bool RateLimiter::allow(uint16_t slot, int64_t nowMs) {
  if (!take(buckets[slot], rate, burst, nowMs)) return false;
  return take(global, globalRate, globalBurst, nowMs);
}

bool RateLimiter::allow(const net::Endpoint& from, int64_t nowMs) { return allow(slotOf(from), nowMs); }

bool RateLimiter::allow(const std::string& key, int64_t nowMs) { return allow(slotOf(key), nowMs); }

bool RateLimiter::takeFromSlot(uint16_t slot, double cost, int64_t nowMs) {
  return take(buckets[slot], rate, burst, nowMs, cost);
}
