// The impairment relay (see impairment_relay.h): one thread around poll on
// its two sockets, with the waiting datagrams in a heap by due time.
#include "tests/client/impairment_relay.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "foundation/endpoint.h"

namespace testclient {

namespace {

// The largest payload a UDP datagram can carry, so recvfrom never truncates.
constexpr size_t kMaxDatagram = 65536;
constexpr int kLongestWaitMs = 10;  // a blackout's end or the stop are seen this soon

// Microseconds on the monotonic clock, unaffected by changes to wall time.
int64_t steadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The "greater" order std::push_heap and pop_heap need to keep the earliest due datagram at
// front(); on equal dueUs, orders 3 and 7 put 3 first.
bool later(const auto& a, const auto& b) { return a.dueUs != b.dueUs ? a.dueUs > b.dueUs : a.order > b.order; }

}  // namespace

Fate ImpairmentPlan::next() {
  // Every draw is made for every datagram, so one datagram's fate never
  // shifts the draws of the next.
  const double dropDraw = uniform();
  const int jitter = upTo(impairment_.jitterMs);
  const double reorderDraw = uniform();
  const double duplicateDraw = uniform();
  // Drawn even without duplication, keeping five draws per datagram in a fixed order.
  const int duplicateGap = upTo(impairment_.jitterMs + 1);
  Fate fate;
  fate.dropped = dropDraw < impairment_.drop;
  if (fate.dropped) return fate;
  // Example: delayMs 40, jitter drawn 7, reorder hit with reorderMs 100 gives 147 ms.
  fate.delayMs = impairment_.delayMs + jitter + (reorderDraw < impairment_.reorder ? impairment_.reorderMs : 0);
  // The second copy never leaves before the first, since the gap is at least 0.
  if (duplicateDraw < impairment_.duplicate) fate.duplicateDelayMs = fate.delayMs + duplicateGap;
  return fate;
}

// Seeds are odd for toServer and even for toClient, so the two directions of one relay never share
// a random stream.
ImpairmentRelay::ImpairmentRelay(uint16_t serverPort, uint64_t seed, const Impairment& toServer,
                                 const Impairment& toClient, int idleMs)
    : planToServer_(toServer, seed * 2 + 1), planToClient_(toClient, seed * 2 + 2) {
  net::Endpoint server;
  net::Endpoint any;
  // Any failure returns before the thread starts, leaving port() 0; sockets already opened are
  // closed by the destructor.
  if (!net::parseEndpoint("127.0.0.1", serverPort, server) || !net::parseEndpoint("127.0.0.1", 0, any)) return;
  // Non-blocking, so the drain loop in run ends when recvfrom finds nothing left.
  clientSide_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  serverSide_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  net::Endpoint bound;
  // Binding to port 0 lets the kernel pick the client port, which localEndpoint reads back;
  // connecting serverSide_ lets send() go without an address.
  if (clientSide_ < 0 || serverSide_ < 0 || ::bind(clientSide_, any.data(), static_cast<socklen_t>(any.len)) != 0 ||
      ::connect(serverSide_, server.data(), static_cast<socklen_t>(server.len)) != 0 ||
      !net::localEndpoint(clientSide_, bound))
    return;
  clientPort_ = bound.port();
  // Set before the thread starts so running() is true as soon as the constructor returns.
  running_ = true;
  thread_ = std::thread([this, idleMs] { run(idleMs); });
}

ImpairmentRelay::~ImpairmentRelay() {
  // The loop sees stop_ within kLongestWaitMs; joining before closing keeps the thread off closed
  // descriptors.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (clientSide_ >= 0) ::close(clientSide_);
  if (serverSide_ >= 0) ::close(serverSide_);
}

void ImpairmentRelay::blackout(int ms) { blackoutUntilUs_ = steadyUs() + int64_t{ms} * 1000; }

ImpairmentRelay::Counts ImpairmentRelay::toServer() const {
  std::lock_guard<std::mutex> lock(countsMutex_);
  return counts_[1];
}

ImpairmentRelay::Counts ImpairmentRelay::toClient() const {
  std::lock_guard<std::mutex> lock(countsMutex_);
  return counts_[0];
}

void ImpairmentRelay::run(int idleMs) {
  static thread_local uint8_t buffer[kMaxDatagram];
  int64_t lastUs = steadyUs();
  while (!stop_) {
    int64_t now = steadyUs();
    // Idle exit only when nothing is held, so waiting datagrams are still sent out first.
    if (held_.empty() && now - lastUs > int64_t{idleMs} * 1000) break;
    int waitMs = kLongestWaitMs;
    if (!held_.empty())
      waitMs = static_cast<int>(std::clamp<int64_t>((held_.front().dueUs - now + 999) / 1000, 0, waitMs));
    pollfd fds[2] = {{clientSide_, POLLIN, 0}, {serverSide_, POLLIN, 0}};
    if (::poll(fds, 2, waitMs) > 0) {
      for (int side = 0; side < 2; ++side) {
        if ((fds[side].revents & POLLIN) == 0) continue;
        for (;;) {
          sockaddr_storage from{};
          socklen_t length = sizeof(from);
          const ssize_t n =
              ::recvfrom(fds[side].fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
          if (n < 0) break;
          now = steadyUs();
          lastUs = now;
          // Side 0 is clientSide_, so what arrives there goes to the server.
          const bool toServer = side == 0;
          if (toServer) {
            // Updated on every datagram, so replies follow the client to a new port.
            clientAddress_ = from;
            clientAddressLength_ = length;
          }
          take(toServer, Bytes(buffer, buffer + n), now);
        }
      }
    }
    sendDue(steadyUs());
  }
  running_ = false;
}

void ImpairmentRelay::take(bool toServer, const Bytes& bytes, int64_t nowUs) {
  // The fate is drawn before the blackout and capacity checks, so those drops still use up a draw
  // and later fates stay fixed.
  const Fate fate = (toServer ? planToServer_ : planToClient_).next();
  std::lock_guard<std::mutex> lock(countsMutex_);
  Counts& counts = counts_[toServer ? 1 : 0];
  ++counts.received;
  // Two slots are reserved for a possible duplicate: with 4095 held, 4097 > 4096 and the datagram
  // is dropped.
  if (fate.dropped || nowUs < blackoutUntilUs_ || held_.size() + 2 > kMaxHeld) {
    ++counts.dropped;
    return;
  }
  hold(toServer, bytes, nowUs + int64_t{fate.delayMs} * 1000);
  if (fate.duplicateDelayMs >= 0) {
    ++counts.duplicated;
    hold(toServer, bytes, nowUs + int64_t{fate.duplicateDelayMs} * 1000);
  }
}

void ImpairmentRelay::hold(bool toServer, const Bytes& bytes, int64_t dueUs) {
  held_.push_back(Held{dueUs, order_++, toServer, bytes});
  std::push_heap(held_.begin(), held_.end(), [](const Held& a, const Held& b) { return later(a, b); });
}

void ImpairmentRelay::sendDue(int64_t nowUs) {
  // A copy that falls due during a blackout is discarded, not held longer.
  while (!held_.empty() && held_.front().dueUs <= nowUs) {
    std::pop_heap(held_.begin(), held_.end(), [](const Held& a, const Held& b) { return later(a, b); });
    const Held due = std::move(held_.back());
    held_.pop_back();
    bool sent = false;
    if (nowUs >= blackoutUntilUs_) {
      if (due.toServer)
        sent = ::send(serverSide_, due.bytes.data(), due.bytes.size(), 0) >= 0;
      else if (clientAddressLength_ != 0)
        sent = ::sendto(clientSide_, due.bytes.data(), due.bytes.size(), 0,
                        reinterpret_cast<const sockaddr*>(&clientAddress_), clientAddressLength_) >= 0;
    }
    std::lock_guard<std::mutex> lock(countsMutex_);
    Counts& counts = counts_[due.toServer ? 1 : 0];
    // Each held copy ends up delivered or dropped, so once nothing is held received + duplicated
    // equals delivered + dropped.
    if (sent)
      ++counts.delivered;
    else
      ++counts.dropped;
  }
}

}  // namespace testclient
