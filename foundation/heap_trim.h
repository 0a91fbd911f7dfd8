// Giving the allocator's free pages back to the kernel.
//
// The allocator keeps memory that the program freed for its next requests:
// the top of the heap goes back by itself, but a free stretch in the middle
// (a match's compression buffers freed between records that live on) stays
// resident. Matches start and end all day, so the freed stretches are
// scattered and the resident size creeps up towards the most the heap ever
// held, long after that peak has passed. HeapTrimmer looks at the
// allocator's figures now and then and, when enough of the heap is free,
// asks it to return the free pages (malloc_trim), which the loop pays for in
// a walk over the free chunks: at most once per kHeapTrimEveryUs.
//
// Blocks of kHeapOwnMappingBytes and more (a compression stream's window and
// tables, 64 KiB each) are mapped on their own from the start
// (configureHeap): freeing one unmaps it at once, so the most common large
// blocks never leave holes in the heap. The trim is for what is left.
//
// Under a sanitizer (or another allocator than glibc's) the figures read 0
// and nothing is trimmed.
#pragma once

#include <cstdint>

// Blocks from this size up get a mapping of their own. 64 KiB is the size of
// each of zlib's four large deflate buffers; glibc's default (128 KiB, and
// rising as large blocks are freed) would put them all in the heap.
constexpr uint64_t kHeapOwnMappingBytes = 64 * 1024;

// Sets the allocator up as above; once, before the features allocate.
void configureHeap();

// How often the figures are looked at: a trim walks the free chunks and
// releases each one's pages with a system call, 10 to 70 ms for a heap with
// hundreds of MB free in scattered chunks, which the loop can afford once a
// minute, never at every pass.
constexpr int64_t kHeapTrimEveryUs = 60'000'000;
// A trim is worth its walk once this much of the heap is free (resident or
// not: the figures cannot tell, the trim finds out), and at least half of
// it: a peak has passed. Under steady play a fifth or so of the heap is
// free between the records that live on, and the next matches take it
// again; a trim then would only cost the loop its walk, which on a busy
// machine was seen to take over a second.
constexpr uint64_t kHeapTrimFreeBytes = 32ull << 20;
// A trim is logged when it gave back at least this much, or took this long:
// an operator sees what the allocator held, and what the walk cost.
constexpr uint64_t kHeapTrimLoggedBytes = 4ull << 20;
constexpr int64_t kHeapTrimLoggedUs = 5000;

// What the allocator says of its heap (mallinfo2), and the resident size.
struct HeapFigures {
  uint64_t heapBytes = 0;      // taken from the kernel by the heap and its arenas (not mmapped blocks)
  uint64_t inUseBytes = 0;     // handed out and not freed, mmapped blocks included
  uint64_t freeBytes = 0;      // free inside the heap and its arenas
  uint64_t mappedBytes = 0;    // blocks the allocator mapped on their own
  uint64_t residentBytes = 0;  // the process's resident size (/proc/self/statm)
};

HeapFigures heapFigures();

// Whether a trim is worth it at these figures.
inline bool heapTrimWorthIt(const HeapFigures& figures) {
  return figures.freeBytes >= kHeapTrimFreeBytes && figures.freeBytes >= figures.heapBytes / 2;
}

class HeapTrimmer {
 public:
  // Looks at the figures and trims when worth it; logs a trim that gave
  // back much or took long. Returns the next due time (nowUs + kHeapTrimEveryUs), the form a
  // server timer returns.
  int64_t tick(int64_t nowUs);

  int64_t trims() const { return trims_; }
  uint64_t returnedBytes() const { return returned_; }  // by every trim so far

 private:
  int64_t trims_ = 0;
  uint64_t returned_ = 0;
};
