// The allocations of a benchmark program: a count of every operator new of
// the process (all threads), which a benchmark reads before and after what
// it measures. Include it in exactly one source file of the program: it
// replaces the global operator new and delete there.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

// Allocations made by operator new in this program so far.
inline size_t allocationCount = 0;

// Not inlined, so that the compiler does not pair malloc and free across the
// replaced operators and warn about a mismatch that is not there.
__attribute__((noinline)) void* operator new(size_t size) {
  ++allocationCount;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }
