// A first-in first-out queue on one buffer that grows and never shrinks:
// once it has held as many elements as it ever holds at once, pushing and
// popping allocate nothing (a std::deque allocates a block for every few
// dozen pushes however short it stays). For per-packet bookkeeping: the
// host's packet arrivals, a session's datagrams in flight.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <vector>

template <class T>
class RingQueue {
 public:
  class const_iterator {
   public:
    const_iterator(const RingQueue* queue, std::size_t index) : queue_(queue), index_(index) {}
    const T& operator*() const { return queue_->at(index_); }
    const T* operator->() const { return &queue_->at(index_); }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    const RingQueue* queue_;
    std::size_t index_;
  };

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  RingQueue() = default;
  RingQueue(std::initializer_list<T> values) {
    for (const T& value : values) push_back(value);
  }
  RingQueue& operator=(std::initializer_list<T> values) {
    clear();
    for (const T& value : values) push_back(value);
    return *this;
  }

  // The oldest and the newest element; the queue must not be empty.
  const T& front() const { return buffer_[head_]; }
  const T& back() const { return at(count_ - 1); }
  void push_back(const T& value) {
    if (count_ == buffer_.size()) grow();
    buffer_[(head_ + count_) % buffer_.size()] = value;
    ++count_;
  }
  // Drops the oldest element; nothing on an empty queue.
  void pop_front() {
    if (count_ == 0) return;
    head_ = (head_ + 1) % buffer_.size();
    --count_;
  }
  // Drops the newest element; nothing on an empty queue.
  void pop_back() {
    if (count_ != 0) --count_;
  }
  void clear() { head_ = count_ = 0; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, count_); }

 private:
  static constexpr std::size_t kFirstCapacity = 16;

  // The element index places after the oldest.
  const T& at(std::size_t index) const { return buffer_[(head_ + index) % buffer_.size()]; }
  // Twice the room, the elements moved to the front in order.
  void grow() {
    std::vector<T> bigger(std::max(kFirstCapacity, buffer_.size() * 2));
    for (std::size_t i = 0; i < count_; ++i) bigger[i] = at(i);
    buffer_.swap(bigger);
    head_ = 0;
  }

  std::vector<T> buffer_;
  std::size_t head_ = 0;   // index of the oldest element
  std::size_t count_ = 0;  // elements held
};
