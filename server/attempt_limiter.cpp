// Fixed-window attempt counting per address; see attempt_limiter.h.
#include "server/attempt_limiter.h"

#include "foundation/clock.h"

// An address with no entry, or whose window has passed but which expire has not yet dropped, is
// allowed. Otherwise the count decides: with limit 3, window 60 and a first attempt at 100, a
// third attempt by 159 refuses, and at 160 the address is allowed again.
bool AttemptLimiter::allowed(const std::string& address, int64_t now) const {
  const auto it = entries.find(address);
  if (it == entries.end()) return true;
  if (now - it->second.firstTime >= windowSeconds) return true;
  return it->second.count < static_cast<int64_t>(limit);
}

bool AttemptLimiter::allowed(const std::string& address) const { return allowed(address, nowSeconds()); }

// A new entry starts with firstTime 0, so for unix-second times larger than the window it takes
// the else branch and opens a window at now with count 1.
void AttemptLimiter::note(const std::string& address, int64_t now) {
  Entry& entry = entries[address];
  if (now - entry.firstTime < windowSeconds) {
    ++entry.count;
  } else {
    entry.firstTime = now;
    entry.count = 1;
  }
}

void AttemptLimiter::note(const std::string& address) { note(address, nowSeconds()); }

void AttemptLimiter::expire(int64_t now) {
  // erase returns the following iterator, so the iterator advances by hand only past kept entries.
  for (auto it = entries.begin(); it != entries.end();) {
    if (now - it->second.firstTime >= windowSeconds)
      it = entries.erase(it);
    else
      ++it;
  }
}

void AttemptLimiter::expire() { expire(nowSeconds()); }
