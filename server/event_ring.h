// The kernel's submission and completion rings (io_uring), as the poll loop
// uses them: one system call hands the kernel what the pass queued and waits
// for what completes, and the game port's datagrams arrive through it
// already read, each in a buffer of ours with its sender and receive stamp.
//
// The loop asks for three kinds of work:
//   - pollOnce: one readiness report of a descriptor (the epoll set);
//   - receiveMany: a standing receive on a datagram socket that fills the
//     provided buffers one datagram each, in the order the socket received
//     them, until it is cancelled or runs out of buffers;
//   - cancel: ends a standing operation.
// What is queued reaches the kernel with the next submit; completions are
// read from shared memory without a system call (next).
//
// open() fails where the kernel has no ring or refuses it (before Linux 5.19,
// io_uring disabled by sysctl or a container's seccomp profile); the loop
// then waits on epoll and reads with recvmmsg, as it does without a ring.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

struct io_uring_sqe;

class EventRing {
 public:
  struct Completion {
    uint64_t tag = 0;     // the tag of the operation it reports
    int32_t result = 0;   // bytes or readiness, or a negative errno
    uint32_t flags = 0;   // the kernel's completion flags
    // The operation goes on (a standing receive's later datagrams follow).
    bool more() const;
    // The provided buffer it filled, or -1.
    int buffer() const;
  };

  // A datagram as the standing receive laid it out in its buffer.
  struct Datagram {
    const uint8_t* data = nullptr;
    size_t size = 0;
    const sockaddr* from = nullptr;
    socklen_t fromLength = 0;
    int64_t stampNs = 0;  // the kernel's receive stamp (unix ns), 0 without one
    bool cut = false;     // larger than the buffer: only its start is here
  };

  EventRing() = default;
  ~EventRing();
  EventRing(const EventRing&) = delete;
  EventRing& operator=(const EventRing&) = delete;

  // Opens a ring for a few operations at a time and room for completions
  // completions before the kernel holds them back; false when the kernel has
  // no ring for us (error() says why).
  bool open(unsigned completions);
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int error() const { return error_; }
  // Cancels the standing receive and waits (at most a second) for its end,
  // so that no buffer is written once this returns, then closes.
  void close();

  // Hands the kernel count buffers for datagrams of up to payloadBytes with
  // a sender of up to nameBytes and control data of up to controlBytes;
  // count is a power of two. False when the kernel takes no provided buffers.
  bool provideBuffers(unsigned count, size_t payloadBytes, socklen_t nameBytes, size_t controlBytes);
  // Gives a filled buffer back for later datagrams.
  void giveBack(int buffer);
  // The buffers the kernel holds now.
  unsigned buffersHeld() const { return held_; }
  // A standing receive runs (queued or in the kernel).
  bool receiving() const { return standingTag_ != 0; }
  // The datagram a standing receive's completion put into its buffer;
  // false when it holds none.
  bool datagram(const Completion& c, Datagram& out) const;

  // Queue operations for the next submit; false when the queue is full.
  bool pollOnce(int socket, uint32_t events, uint64_t tag);
  bool receiveMany(int socket, uint64_t tag);
  bool cancel(uint64_t target, uint64_t tag);
  // One datagram to an address, sent while the next submit runs (the kernel
  // takes the bytes and the address then: they need to live only until that
  // submit returns). It never waits for room: a full socket refuses it. A
  // send that leaves reports nothing; a refused one completes with its tag
  // and the negative errno.
  bool sendTo(int socket, const void* data, size_t size, const sockaddr* to, socklen_t toLength, uint64_t tag);
  bool hasQueued() const;
  // Every entry queued so far was taken by the kernel (a submit cut short
  // may leave some for the next one).
  bool allTaken() const;

  // Hands the kernel what is queued; with a wait, then waits until a
  // completion is there or the wait ran out. 0, or a negative errno
  // (-EINTR and -ETIME are a wait cut short or ended).
  int submit(const timespec* wait);
  // The next completion; false when none is there.
  bool next(Completion& out);
  bool hasCompletions() const;

 private:
  // The next free submission entry, cleared, with its opcode, descriptor
  // and tag; nullptr when the queue is full.
  io_uring_sqe* take(uint8_t opcode, int socket, uint64_t tag);
  void release();

  int fd_ = -1;
  int error_ = 0;
  // The shared rings: the submission ring with its entries, the completion
  // ring (one mapping when the kernel allows, else two).
  void* rings_ = nullptr;
  size_t ringsBytes_ = 0;
  void* completionRing_ = nullptr;
  size_t completionRingBytes_ = 0;
  void* entries_ = nullptr;
  size_t entriesBytes_ = 0;
  unsigned* sqHead_ = nullptr;
  unsigned* sqTail_ = nullptr;
  unsigned* sqFlags_ = nullptr;
  unsigned sqMask_ = 0;
  unsigned* sqArray_ = nullptr;
  unsigned* cqHead_ = nullptr;
  unsigned* cqTail_ = nullptr;
  unsigned cqMask_ = 0;
  void* cqes_ = nullptr;
  unsigned queued_ = 0;  // entries written but not yet submitted

  // The provided buffers: their ring (shared with the kernel) and memory.
  void* bufferRing_ = nullptr;
  size_t bufferRingBytes_ = 0;
  uint8_t* buffers_ = nullptr;
  size_t buffersBytes_ = 0;
  unsigned bufferCount_ = 0;
  size_t bufferBytes_ = 0;  // one buffer: header, name, control, payload
  socklen_t nameBytes_ = 0;
  size_t controlBytes_ = 0;
  unsigned held_ = 0;
  msghdr shape_{};              // the receive's layout in each buffer
  sockaddr_storage shapeName_{};
  uint8_t shapeControl_[64]{};
  uint64_t standingTag_ = 0;    // the standing receive, 0 when none runs
};
