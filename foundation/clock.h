// Clocks: the wall clock (Unix time, independent of the time zone) for every
// stored time, and the monotonic clock that matches are timed by.
//
// Code that decides by time reads the clock once and passes the value down,
// so the pure forms below (taking now as a parameter) are what tests use.
#pragma once

#include <cstdint>

// Wall clock, whole seconds since 1970-01-01 00:00 UTC (truncated).
int64_t nowSeconds();
// Wall clock, milliseconds since 1970-01-01 00:00 UTC (truncated).
int64_t nowMillis();
// Monotonic clock in microseconds; arbitrary origin, never goes backwards.
int64_t steadyMicros();

// Seconds from now to the next 00:00 UTC: 1 to 86400, exactly 86400 at
// midnight itself.
int64_t secondsToUtcMidnight();
// The same for a given Unix time in seconds.
int64_t secondsToUtcMidnight(int64_t nowSeconds);
