// The allocator's figures and the trim (see heap_trim.h).
#include "foundation/heap_trim.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include "foundation/clock.h"
#include "foundation/log.h"

namespace {

// The second field of statm is resident pages; times the page size gives bytes. 0 when unreadable,
// so a trim then counts nothing returned.
uint64_t residentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long long size = 0, resident = 0;
  const int n = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  return n == 2 ? resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

double mb(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

void configureHeap() {
#if defined(__GLIBC__)
  // A fixed threshold also stops glibc from raising it as large blocks are freed.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapOwnMappingBytes));
#endif
}

HeapFigures heapFigures() {
  HeapFigures out;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  const struct mallinfo2 info = mallinfo2();
  out.heapBytes = info.arena;
  out.inUseBytes = info.uordblks + info.hblkhd;
  out.freeBytes = info.fordblks;
  out.mappedBytes = info.hblkhd;
#endif
  out.residentBytes = residentBytes();
  return out;
}

int64_t HeapTrimmer::tick(int64_t nowUs) {
  const HeapFigures before = heapFigures();
  if (heapTrimWorthIt(before)) {
    const int64_t startUs = steadyMicros();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    const int64_t tookUs = steadyMicros() - startUs;
    const HeapFigures after = heapFigures();
    ++trims_;
    // Resident size may grow during the trim; clamped to 0 rather than wrapping the unsigned
    // difference.
    const uint64_t returned = before.residentBytes > after.residentBytes ? before.residentBytes - after.residentBytes : 0;
    returned_ += returned;
    // Either limit logs: 1 MB returned in 6 ms is logged for its time alone.
    if (returned >= kHeapTrimLoggedBytes || tookUs >= kHeapTrimLoggedUs)
      logLine("INFO",
              "memory: %.1f MB of the heap's %.1f MB free, %.1f MB given back in %.1f ms; %.1f MB in use, %.1f MB "
              "resident",
              mb(before.freeBytes), mb(before.heapBytes), mb(returned), static_cast<double>(tookUs) / 1000.0,
              mb(after.inUseBytes), mb(after.residentBytes));
  }
  // Due again one period after nowUs, whether or not a trim ran.
  return nowUs + kHeapTrimEveryUs;
}
