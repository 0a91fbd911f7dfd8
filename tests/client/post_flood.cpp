// The crowd of posting clients; see post_flood.h.
#include "tests/client/post_flood.h"

#include "foundation/endpoint.h"
#include "tests/client/stream_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace testclient {

namespace {

// Bytes of a response kept: enough for "HTTP/1.1 nnn".
constexpr size_t kHeadBytes = 16;

// The status of "HTTP/1.1 nnn ...", 0 when the bytes hold none.
int statusOf(const std::string& head) {
  // Example: "HTTP/1.1 503 Ser" holds the status at offset 9, and atoi yields 503; shorter or
  // differently prefixed bytes give 0.
  if (head.rfind("HTTP/1.", 0) != 0 || head.size() < 12) return 0;
  return std::atoi(head.c_str() + 9);
}

}  // namespace

PostFlood::PostFlood(uint16_t port, Options options) : port_(port), options_(std::move(options)) {
  for (int i = 0; i < options_.connections; ++i) {
    Slot slot;
    // Requests are dealt out round robin: with 3 requests, connections 0, 3 and 6 send the first.
    slot.request = options_.requests.empty() ? 0 : static_cast<size_t>(i) % options_.requests.size();
    slots_.push_back(slot);
  }
  // With no requests, no thread starts and stop() has nothing to join.
  if (!options_.requests.empty()) thread_ = std::thread([this] { run(); });
}

PostFlood::~PostFlood() {
  stop();
  // Sockets are closed only after the thread has been joined, so none is still in use.
  for (Slot& slot : slots_)
    if (slot.fd >= 0) ::close(slot.fd);
}

void PostFlood::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::map<int, int64_t> PostFlood::statuses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statuses_;
}

int64_t PostFlood::count(int status) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = statuses_.find(status);
  return found == statuses_.end() ? 0 : found->second;
}

void PostFlood::open(Slot& slot) {
  // The slot is reset first, so any failure below leaves it Closed with fd -1, and run() retries
  // it on its next pass.
  slot.state = State::Closed;
  slot.sent = 0;
  slot.head.clear();
  net::Endpoint to;
  net::Endpoint from;
  if (!net::parseEndpoint("127.0.0.1", port_, to) || !net::parseEndpoint(options_.sourceIp, 0, from)) return;
  slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (slot.fd < 0) return;
  // A non-blocking connect usually returns EINPROGRESS; its outcome is reported later as POLLOUT
  // and read through SO_ERROR.
  if (::bind(slot.fd, from.data(), static_cast<socklen_t>(from.len)) != 0 ||
      (::connect(slot.fd, to.data(), static_cast<socklen_t>(to.len)) != 0 && errno != EINPROGRESS)) {
    ::close(slot.fd);
    slot.fd = -1;
    return;
  }
  slot.state = State::Connecting;
}

void PostFlood::finish(Slot& slot) {
  // Only connections that reached Sending or Reading are counted, with status 0 when no status
  // arrived; a failed connect is not counted.
  if (slot.state == State::Reading || slot.state == State::Sending) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++statuses_[statusOf(slot.head)];
  }
  if (slot.fd >= 0) ::close(slot.fd);
  slot.fd = -1;
  slot.state = State::Closed;
}

void PostFlood::run() {
  // maxRunMs caps the whole run even when stop() is never called.
  const int64_t deadline = steadyMs() + options_.maxRunMs;
  for (Slot& slot : slots_) open(slot);
  std::vector<pollfd> fds;
  char buffer[65536];
  while (!stop_ && steadyMs() < deadline) {
    fds.clear();
    bool failed = false;  // a connection could not be opened: try again soon
    for (const Slot& slot : slots_) {
      // Any slot without a socket shortens the poll to 1 ms, so reopening is retried sooner.
      failed = failed || slot.fd < 0;
      const bool writing = slot.state == State::Connecting || slot.state == State::Sending;
      // A slot with fd -1 is ignored by poll and gets revents 0; it is reopened below.
      fds.push_back({slot.fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0});
    }
    // A poll error other than EINTR ends the run and leaves the sockets open for the destructor.
    if (::poll(fds.data(), fds.size(), failed ? 1 : 10) < 0 && errno != EINTR) return;
    for (size_t i = 0; i < slots_.size(); ++i) {
      Slot& slot = slots_[i];
      const short events = fds[i].revents;
      if (slot.fd < 0) {
        open(slot);
        continue;
      }
      if (events == 0) continue;
      if (slot.state == State::Connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
          finish(slot);
          open(slot);
          continue;
        }
        slot.state = State::Sending;
      }
      if (slot.state == State::Sending) {
        const std::string& request = options_.requests[slot.request];
        // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE; a partial send
        // resumes from slot.sent on the next POLLOUT.
        const ssize_t n = ::send(slot.fd, request.data() + slot.sent, request.size() - slot.sent, MSG_NOSIGNAL);
        if (n > 0) slot.sent += static_cast<size_t>(n);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          // Answered and closed before the whole request went out (or
          // reset): what came of the answer still counts.
          const ssize_t got = ::recv(slot.fd, buffer, kHeadBytes, MSG_DONTWAIT);
          if (got > 0) slot.head.assign(buffer, static_cast<size_t>(got));
          finish(slot);
          open(slot);
          continue;
        }
        if (slot.sent == request.size()) slot.state = State::Reading;
        continue;
      }
      const ssize_t n = ::recv(slot.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        // Only the first kHeadBytes bytes are kept; the rest of the response is read and
        // discarded.
        if (slot.head.size() < kHeadBytes)
          slot.head.append(buffer, std::min(static_cast<size_t>(n), kHeadBytes - slot.head.size()));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      // End of stream or a hard error completes the request: its status is counted, and the slot
      // reconnects to send again, one request per connection.
      finish(slot);
      if (!stop_) open(slot);
    }
  }
}

}  // namespace testclient
