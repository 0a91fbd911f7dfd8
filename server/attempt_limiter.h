// Counts attempts per address over a fixed window: sign-ups, failed logins
// and refused resumes. An address is refused once it has `limit` attempts in
// a window that began at its first attempt; the next attempt after the window
// starts a new one. Entries whose window passed are dropped by expire, which
// the server's tick calls once a second, so the map holds only addresses
// active within the last window.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct AttemptLimiter {
  struct Entry {
    int64_t firstTime = 0;  // unix seconds of the window's first attempt
    int32_t count = 0;      // attempts in the window
  };

  uint32_t limit = 0;                    // attempts allowed within one window
  int64_t windowSeconds = 0;             // length of the window
  std::map<std::string, Entry> entries;  // keyed by address text

  AttemptLimiter(uint32_t limit, int64_t windowSeconds) : limit(limit), windowSeconds(windowSeconds) {}

  // True when the address may try again at now (unix seconds).
  bool allowed(const std::string& address, int64_t now) const;
  bool allowed(const std::string& address) const;
  // Records one attempt.
  void note(const std::string& address, int64_t now);
  void note(const std::string& address);
  // Drops every entry whose window has passed.
  void expire(int64_t now);
  void expire();
};
