// The ring queue of the host's per-packet bookkeeping: first in, first out
// across wrap-arounds and growth, and no new buffer once it is big enough.
#include "foundation/ring_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

std::vector<int> contents(const RingQueue<int>& queue) {
  std::vector<int> out;
  for (const int v : queue) out.push_back(v);
  return out;
}

// The queue against std::deque through a walk of pushes and pops that
// wraps around and grows several times.
TEST(RingQueue, KeepsTheOrderOfADeque) {
  RingQueue<int> queue;
  std::deque<int> model;
  int next = 0;
  for (int round = 0; round < 400; ++round) {
    const int pushes = (round * 7) % 13;
    const int pops = (round * 5) % 11;
    for (int i = 0; i < pushes; ++i) {
      queue.push_back(next);
      model.push_back(next++);
    }
    for (int i = 0; i < pops; ++i) {
      queue.pop_front();
      if (!model.empty()) model.pop_front();
    }
    ASSERT_EQ(queue.size(), model.size()) << round;
    ASSERT_EQ(contents(queue), std::vector<int>(model.begin(), model.end())) << round;
    if (!model.empty()) {
      ASSERT_EQ(queue.front(), model.front()) << round;
    }
  }
  queue = {7, 8, 9};
  EXPECT_EQ(contents(queue), (std::vector<int>{7, 8, 9}));
  EXPECT_EQ(queue.back(), 9);
  queue.clear();
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(contents(queue).empty());
  queue.pop_front();  // on an empty queue: nothing
  EXPECT_EQ(queue.size(), 0u);
}

TEST(RingQueue, ABufferBigEnoughIsKept) {
  RingQueue<int> queue;
  for (int i = 0; i < 40; ++i) queue.push_back(i);
  const int* before = &queue.front();
  for (int i = 0; i < 40; ++i) queue.pop_front();
  // Pushes and pops that never hold more than before stay in the same buffer.
  for (int i = 0; i < 1000; ++i) {
    queue.push_back(i);
    if (queue.size() > 30) queue.pop_front();
  }
  const int* base = before;  // the buffer starts at the first element pushed
  for (const int& v : queue) {
    EXPECT_GE(&v, base);
    EXPECT_LT(&v, base + 64);
  }
}

}  // namespace
