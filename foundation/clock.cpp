// Clocks: thin reads of the system's real-time and monotonic clocks, in the
// units the rest of the server stores (Unix seconds and milliseconds, and
// microseconds for match time). Conversions truncate.
#include "foundation/clock.h"

#include <chrono>

namespace {

constexpr int64_t kSecondsPerDay = 86400;

}  // namespace

int64_t nowSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t steadyMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t secondsToUtcMidnight(int64_t now) {
  // Floor remainder, so a time before 1970 still gives 1 to 86400.
  int64_t intoDay = now % kSecondsPerDay;
  if (intoDay < 0) intoDay += kSecondsPerDay;
  return kSecondsPerDay - intoDay;
}

int64_t secondsToUtcMidnight() { return secondsToUtcMidnight(nowSeconds()); }
