#include "server/event_ring.h"

#include <linux/io_uring.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// The provided buffers' group: the loop has one.
constexpr uint16_t kBufferGroup = 1;
// Submission entries: the loop queues at most a few operations per pass.
constexpr unsigned kSubmissionEntries = 16;

int ringSetup(unsigned entries, io_uring_params& params) {
  return static_cast<int>(::syscall(__NR_io_uring_setup, entries, &params));
}

int ringEnter(int fd, unsigned submit, unsigned minComplete, unsigned flags, const void* arg, size_t argBytes) {
  return static_cast<int>(::syscall(__NR_io_uring_enter, fd, submit, minComplete, flags, arg, argBytes));
}

int ringRegister(int fd, unsigned opcode, const void* arg, unsigned count) {
  return static_cast<int>(::syscall(__NR_io_uring_register, fd, opcode, arg, count));
}

// The rings' indexes are shared with the kernel: what it wrote is read with
// acquire, what we hand it written with release.
unsigned loadAcquire(const unsigned* at) { return __atomic_load_n(at, __ATOMIC_ACQUIRE); }
void storeRelease(unsigned* at, unsigned value) { __atomic_store_n(at, value, __ATOMIC_RELEASE); }

void* mapShared(int fd, size_t bytes, off_t offset) {
  void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, offset);
  return at == MAP_FAILED ? nullptr : at;
}

template <typename T>
T* at(void* base, unsigned offset) {
  return reinterpret_cast<T*>(static_cast<uint8_t*>(base) + offset);
}

}  // namespace

bool EventRing::Completion::more() const { return (flags & IORING_CQE_F_MORE) != 0; }

int EventRing::Completion::buffer() const {
  return (flags & IORING_CQE_F_BUFFER) != 0 ? static_cast<int>(flags >> IORING_CQE_BUFFER_SHIFT) : -1;
}

EventRing::~EventRing() { close(); }

bool EventRing::open(unsigned completions) {
  close();
  io_uring_params params{};
  params.flags = IORING_SETUP_CQSIZE;
  params.cq_entries = completions;
  const int fd = ringSetup(kSubmissionEntries, params);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  fd_ = fd;
  // The wait with a time-out (5.11) and completions never dropped (5.5).
  const uint32_t needed = IORING_FEAT_EXT_ARG | IORING_FEAT_NODROP | IORING_FEAT_SINGLE_MMAP;
  if ((params.features & needed) != needed) {
    error_ = ENOSYS;
    release();
    return false;
  }
  ringsBytes_ = std::max(params.sq_off.array + params.sq_entries * sizeof(unsigned),
                         params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe));
  rings_ = mapShared(fd_, ringsBytes_, IORING_OFF_SQ_RING);
  entriesBytes_ = params.sq_entries * sizeof(io_uring_sqe);
  entries_ = mapShared(fd_, entriesBytes_, IORING_OFF_SQES);
  if (rings_ == nullptr || entries_ == nullptr) {
    error_ = errno;
    release();
    return false;
  }
  sqHead_ = at<unsigned>(rings_, params.sq_off.head);
  sqTail_ = at<unsigned>(rings_, params.sq_off.tail);
  sqFlags_ = at<unsigned>(rings_, params.sq_off.flags);
  sqMask_ = *at<unsigned>(rings_, params.sq_off.ring_mask);
  sqArray_ = at<unsigned>(rings_, params.sq_off.array);
  cqHead_ = at<unsigned>(rings_, params.cq_off.head);
  cqTail_ = at<unsigned>(rings_, params.cq_off.tail);
  cqMask_ = *at<unsigned>(rings_, params.cq_off.ring_mask);
  cqes_ = at<void>(rings_, params.cq_off.cqes);
  // Entry i of the submission array names entry i for good.
  for (unsigned i = 0; i <= sqMask_; ++i) sqArray_[i] = i;
  return true;
}

void EventRing::close() {
  if (fd_ < 0) return;
  if (standingTag_ != 0) {
    // A receive still in the kernel may write into a buffer until its last
    // completion: cancel it and wait for that.
    cancel(standingTag_, ~uint64_t{0});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (standingTag_ != 0 && std::chrono::steady_clock::now() < until) {
      const timespec wait{0, 10000000};
      const int r = submit(&wait);
      if (r < 0 && r != -EINTR && r != -ETIME && r != -EBUSY) break;
      Completion c;
      while (next(c)) {
      }
    }
  }
  release();
}

void EventRing::release() {
  // Closing the ring ends whatever it still runs; the buffers go after it.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (rings_ != nullptr) ::munmap(rings_, ringsBytes_);
  if (entries_ != nullptr) ::munmap(entries_, entriesBytes_);
  if (bufferRing_ != nullptr) ::munmap(bufferRing_, bufferRingBytes_);
  if (buffers_ != nullptr) ::munmap(buffers_, buffersBytes_);
  rings_ = entries_ = bufferRing_ = nullptr;
  buffers_ = nullptr;
  sqHead_ = sqTail_ = sqFlags_ = sqArray_ = cqHead_ = cqTail_ = nullptr;
  cqes_ = nullptr;
  queued_ = 0;
  bufferCount_ = 0;
  held_ = 0;
  standingTag_ = 0;
}

bool EventRing::provideBuffers(unsigned count, size_t payloadBytes, socklen_t nameBytes, size_t controlBytes) {
  if (fd_ < 0 || bufferRing_ != nullptr || count == 0 || (count & (count - 1)) != 0 || count > 32768 ||
      controlBytes > sizeof(shapeControl_) || nameBytes > sizeof(shapeName_))
    return false;
  bufferRingBytes_ = count * sizeof(io_uring_buf);
  bufferRing_ = ::mmap(nullptr, bufferRingBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Each buffer: the receive's header, then the sender, the control data and
  // the payload; the control data starts 8-byte aligned.
  nameBytes_ = static_cast<socklen_t>((nameBytes + 7) / 8 * 8);
  controlBytes_ = (controlBytes + 7) / 8 * 8;
  bufferBytes_ = sizeof(io_uring_recvmsg_out) + nameBytes_ + controlBytes_ + payloadBytes;
  buffersBytes_ = count * bufferBytes_;
  void* memory = ::mmap(nullptr, buffersBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (bufferRing_ == MAP_FAILED || memory == MAP_FAILED) {
    if (bufferRing_ != MAP_FAILED) ::munmap(bufferRing_, bufferRingBytes_);
    if (memory != MAP_FAILED) ::munmap(memory, buffersBytes_);
    bufferRing_ = nullptr;
    return false;
  }
  buffers_ = static_cast<uint8_t*>(memory);
  io_uring_buf_reg reg{};
  reg.ring_addr = reinterpret_cast<uint64_t>(bufferRing_);
  reg.ring_entries = count;
  reg.bgid = kBufferGroup;
  if (ringRegister(fd_, IORING_REGISTER_PBUF_RING, &reg, 1) != 0) {
    error_ = errno;
    ::munmap(bufferRing_, bufferRingBytes_);
    ::munmap(buffers_, buffersBytes_);
    bufferRing_ = nullptr;
    buffers_ = nullptr;
    return false;
  }
  bufferCount_ = count;
  for (unsigned i = 0; i < count; ++i) giveBack(static_cast<int>(i));
  shape_ = msghdr{};
  shape_.msg_name = &shapeName_;
  shape_.msg_namelen = nameBytes_;
  shape_.msg_control = shapeControl_;
  shape_.msg_controllen = controlBytes_;
  return true;
}

void EventRing::giveBack(int buffer) {
  if (buffer < 0 || static_cast<unsigned>(buffer) >= bufferCount_) return;
  // The ring is an array of entries whose tail shares its place with the
  // first entry's unused last field (the header's flexible-array member
  // is not used: C++ lays it out 8 bytes further on).
  auto* entries = static_cast<io_uring_buf*>(bufferRing_);
  unsigned short* tail = &entries[0].resv;
  const unsigned short t = __atomic_load_n(tail, __ATOMIC_RELAXED);
  io_uring_buf& entry = entries[t & (bufferCount_ - 1)];
  entry.addr = reinterpret_cast<uint64_t>(buffers_ + static_cast<size_t>(buffer) * bufferBytes_);
  entry.len = static_cast<uint32_t>(bufferBytes_);
  entry.bid = static_cast<uint16_t>(buffer);
  __atomic_store_n(tail, static_cast<unsigned short>(t + 1), __ATOMIC_RELEASE);
  ++held_;
}

bool EventRing::datagram(const Completion& c, Datagram& out) const {
  const int buffer = c.buffer();
  if (buffer < 0 || static_cast<unsigned>(buffer) >= bufferCount_ || c.result < 0) return false;
  const uint8_t* base = buffers_ + static_cast<size_t>(buffer) * bufferBytes_;
  io_uring_recvmsg_out header;
  if (static_cast<size_t>(c.result) < sizeof(header)) return false;
  std::memcpy(&header, base, sizeof(header));
  const size_t payloadAt = sizeof(header) + nameBytes_ + controlBytes_;
  const size_t room = static_cast<size_t>(c.result) > payloadAt ? static_cast<size_t>(c.result) - payloadAt : 0;
  out.data = base + payloadAt;
  out.size = std::min<size_t>(header.payloadlen, room);
  out.cut = (header.flags & MSG_TRUNC) != 0 || header.payloadlen > room;
  out.from = reinterpret_cast<const sockaddr*>(base + sizeof(header));
  out.fromLength = std::min<socklen_t>(header.namelen, nameBytes_);
  out.stampNs = 0;
  // The control data as a message header of its own, to walk with the
  // usual macros.
  msghdr control{};
  control.msg_control = const_cast<uint8_t*>(base + sizeof(header) + nameBytes_);
  control.msg_controllen = std::min<size_t>(header.controllen, controlBytes_);
  for (cmsghdr* m = CMSG_FIRSTHDR(&control); m != nullptr; m = CMSG_NXTHDR(&control, m)) {
    if (m->cmsg_level != SOL_SOCKET || m->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec stamp{};
    std::memcpy(&stamp, CMSG_DATA(m), sizeof(stamp));
    out.stampNs = int64_t{stamp.tv_sec} * 1000000000 + stamp.tv_nsec;
  }
  return true;
}

io_uring_sqe* EventRing::take(uint8_t opcode, int socket, uint64_t tag) {
  if (fd_ < 0) return nullptr;
  const unsigned tail = *sqTail_ + queued_;
  if (tail - loadAcquire(sqHead_) > sqMask_) return nullptr;
  auto* sqe = static_cast<io_uring_sqe*>(entries_) + (tail & sqMask_);
  std::memset(sqe, 0, sizeof(*sqe));
  sqe->opcode = opcode;
  sqe->fd = socket;
  sqe->user_data = tag;
  ++queued_;
  return sqe;
}

bool EventRing::pollOnce(int socket, uint32_t events, uint64_t tag) {
  io_uring_sqe* sqe = take(IORING_OP_POLL_ADD, socket, tag);
  if (sqe == nullptr) return false;
  sqe->poll32_events = events;
  return true;
}

bool EventRing::receiveMany(int socket, uint64_t tag) {
  if (bufferCount_ == 0 || standingTag_ != 0 || tag == 0) return false;
  io_uring_sqe* sqe = take(IORING_OP_RECVMSG, socket, tag);
  if (sqe == nullptr) return false;
  sqe->addr = reinterpret_cast<uint64_t>(&shape_);
  sqe->ioprio = IORING_RECV_MULTISHOT;
  sqe->flags = IOSQE_BUFFER_SELECT;
  sqe->buf_group = kBufferGroup;
  standingTag_ = tag;
  return true;
}

bool EventRing::cancel(uint64_t target, uint64_t tag) {
  io_uring_sqe* sqe = take(IORING_OP_ASYNC_CANCEL, -1, tag);
  if (sqe == nullptr) return false;
  sqe->addr = target;
  return true;
}

bool EventRing::sendTo(int socket, const void* data, size_t size, const sockaddr* to, socklen_t toLength,
                       uint64_t tag) {
  if (size > UINT32_MAX || toLength > UINT16_MAX) return false;
  io_uring_sqe* sqe = take(IORING_OP_SEND, socket, tag);
  if (sqe == nullptr) return false;
  sqe->addr = reinterpret_cast<uint64_t>(data);
  sqe->len = static_cast<uint32_t>(size);
  sqe->addr2 = reinterpret_cast<uint64_t>(to);
  sqe->addr_len = static_cast<uint16_t>(toLength);
  // MSG_DONTWAIT: refused at once when the socket has no room, never parked
  // in the kernel to be retried with bytes that may be gone by then.
  sqe->msg_flags = MSG_DONTWAIT | MSG_NOSIGNAL;
  sqe->flags = IOSQE_CQE_SKIP_SUCCESS;
  return true;
}

bool EventRing::hasQueued() const { return queued_ != 0; }

bool EventRing::allTaken() const { return fd_ < 0 || (queued_ == 0 && *sqTail_ == loadAcquire(sqHead_)); }

int EventRing::submit(const timespec* wait) {
  if (fd_ < 0) return -EBADF;
  if (queued_ != 0) {
    storeRelease(sqTail_, *sqTail_ + queued_);
    queued_ = 0;
  }
  // Every entry the kernel has not taken yet, those of a call cut short
  // before it took them included.
  const unsigned count = *sqTail_ - loadAcquire(sqHead_);
  // Completions the kernel held back for want of room are fetched by a
  // call that asks for events.
  const bool overflow = (__atomic_load_n(sqFlags_, __ATOMIC_RELAXED) & IORING_SQ_CQ_OVERFLOW) != 0;
  if (wait == nullptr && count == 0 && !overflow) return 0;
  __kernel_timespec timeout{};
  io_uring_getevents_arg arg{};
  unsigned flags = 0;
  unsigned minComplete = 0;
  if (wait != nullptr || overflow) {
    flags = IORING_ENTER_GETEVENTS | IORING_ENTER_EXT_ARG;
    if (wait != nullptr) {
      timeout.tv_sec = wait->tv_sec;
      timeout.tv_nsec = wait->tv_nsec;
      minComplete = 1;
    }
    arg.ts = reinterpret_cast<uint64_t>(&timeout);
  }
  const int r = ringEnter(fd_, count, minComplete, flags, flags != 0 ? &arg : nullptr, flags != 0 ? sizeof(arg) : 0);
  return r >= 0 ? 0 : -errno;
}

bool EventRing::hasCompletions() const { return fd_ >= 0 && loadAcquire(cqTail_) != *cqHead_; }

bool EventRing::next(Completion& out) {
  if (fd_ < 0) return false;
  const unsigned head = *cqHead_;
  if (head == loadAcquire(cqTail_)) return false;
  const io_uring_cqe& cqe = static_cast<const io_uring_cqe*>(cqes_)[head & cqMask_];
  out.tag = cqe.user_data;
  out.result = cqe.res;
  out.flags = cqe.flags;
  storeRelease(cqHead_, head + 1);
  if (out.buffer() >= 0 && held_ > 0) --held_;
  if (out.tag == standingTag_ && !out.more()) standingTag_ = 0;
  return true;
}

