// The heap trim: when a trim is worth its walk, the timer's rhythm, and
// (with glibc's own allocator, not under a sanitizer, which brings its own)
// that memory freed between blocks that live on leaves the resident size
// once a tick trims.
#include "foundation/heap_trim.h"
#include "foundation/sanitizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint64_t kMb = 1ull << 20;

TEST(HeapTrim, WorthItOnceEnoughOfTheHeapIsFree) {
  struct Case {
    uint64_t freeBytes;
    uint64_t heapBytes;
    bool worth;
  };
  const Case cases[] = {
      {0, 0, false},
      {kHeapTrimFreeBytes - 1, kHeapTrimFreeBytes, false},
      {kHeapTrimFreeBytes, kHeapTrimFreeBytes, true},
      {900 * kMb, 1000 * kMb, true},
      {38 * kMb, 175 * kMb, false},  // steady play: the free part is taken again by the next matches
      {80 * kMb, 160 * kMb, true},   // half the heap free: a peak has passed
  };
  for (const Case& c : cases) {
    HeapFigures figures;
    figures.freeBytes = c.freeBytes;
    figures.heapBytes = c.heapBytes;
    figures.inUseBytes = 10 * kMb;
    figures.residentBytes = 20 * kMb;
    EXPECT_EQ(heapTrimWorthIt(figures), c.worth) << c.freeBytes;
  }
}

TEST(HeapTrim, TheTimerComesBackAfterItsGap) {
  HeapTrimmer trimmer;
  EXPECT_EQ(trimmer.tick(5'000'000), 5'000'000 + kHeapTrimEveryUs);
}

constexpr bool kOwnAllocator = !kAddressSanitizer;

// Buffers of the size a compression stream takes, freed between small
// records that stay, as matches free their logs' buffers among accounts'
// records: the free pages stay resident until a trim gives them back.
TEST(HeapTrim, FreedBuffersBetweenLiveRecordsLeaveTheResidentSize) {
  if (!kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
  constexpr size_t kBuffers = 1600;  // 100 MB of 64 KB buffers
  constexpr size_t kBufferBytes = 64 * 1024;
  std::vector<void*> buffers;
  std::vector<std::unique_ptr<char[]>> records;
  for (size_t i = 0; i < kBuffers; ++i) {
    buffers.push_back(std::malloc(kBufferBytes));
    std::memset(buffers.back(), 1, kBufferBytes);
    records.push_back(std::make_unique<char[]>(200));
  }
  for (void* b : buffers) std::free(b);
  const HeapFigures before = heapFigures();
  ASSERT_GE(before.freeBytes, 90 * kMb);
  HeapTrimmer trimmer;
  trimmer.tick(0);
  const HeapFigures after = heapFigures();
  EXPECT_EQ(trimmer.trims(), 1);
  EXPECT_GE(trimmer.returnedBytes(), 80 * kMb);
  EXPECT_LE(after.residentBytes + 80 * kMb, before.residentBytes);
}

}  // namespace
