// The trickling crowd and the operator beside it; see trickle_crowd.h.
#include "tests/client/trickle_crowd.h"

#include "foundation/endpoint.h"
#include "tests/client/http.h"
#include "tests/client/stream_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace testclient {

// The thread starts only after every slot exists, because run walks slots_ from its first step.
TrickleCrowd::TrickleCrowd(uint16_t port, Options options) : port_(port), options_(std::move(options)) {
  for (size_t s = 0; s < options_.sources.size(); ++s)
    for (int i = 0; i < options_.perSource; ++i) slots_.push_back({-1, State::Closed, s});
  thread_ = std::thread([this] { run(); });
}

TrickleCrowd::~TrickleCrowd() {
  stop_ = true;
  // Joined before closing descriptors, since run still uses them until it sees stop_.
  thread_.join();
  for (Slot& slot : slots_) close(slot);
}

void TrickleCrowd::close(Slot& slot) {
  if (slot.fd >= 0) ::close(slot.fd);
  slot.fd = -1;
  slot.state = State::Closed;
}

void TrickleCrowd::open(Slot& slot) {
  net::Endpoint to;
  net::Endpoint from;
  if (!net::parseEndpoint("127.0.0.1", port_, to) || !net::parseEndpoint(options_.sources[slot.source], 0, from))
    return;
  // The socket is IPv4, so sources and target must parse as IPv4 addresses for bind and connect to
  // work.
  slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (slot.fd < 0) return;
  if (::bind(slot.fd, from.data(), static_cast<socklen_t>(from.len)) != 0) {
    close(slot);
    return;
  }
  // Counted once bind succeeds, whether or not the connect then works; maxOpens limits these
  // attempts.
  ++opens_;
  // On loopback connect can succeed at once; that slot still waits in Connecting for POLLOUT,
  // which then comes at once.
  if (::connect(slot.fd, to.data(), static_cast<socklen_t>(to.len)) == 0) {
    slot.state = State::Connecting;  // connected: the start goes out on the next writable poll
    return;
  }
  if (errno == EINPROGRESS) {
    slot.state = State::Connecting;
    return;
  }
  close(slot);
}

void TrickleCrowd::run() {
  const int64_t deadline = steadyMs() + options_.maxRunMs;
  for (Slot& slot : slots_) open(slot);
  // Set only after the first pass, so a reader can tell when every slot has had its first attempt.
  allOpened_ = true;
  std::vector<pollfd> fds;
  while (!stop_ && steadyMs() < deadline && opens_ < options_.maxOpens) {
    fds.clear();
    bool failed = false;  // a connection could not be opened: try again soon
    for (const Slot& slot : slots_) {
      // Closed slots carry fd -1, which poll skips; any such slot shortens the wait to 1 ms so it
      // is retried soon.
      failed = failed || slot.fd < 0;
      fds.push_back({slot.fd, static_cast<short>(slot.state == State::Connecting ? POLLOUT : POLLIN), 0});
    }
    // Any poll error other than an interrupted wait ends the whole run.
    if (::poll(fds.data(), fds.size(), failed ? 1 : 10) < 0 && errno != EINTR) return;
    for (size_t i = 0; i < slots_.size(); ++i) {
      Slot& slot = slots_[i];
      const short events = fds[i].revents;
      if (slot.state == State::Connecting && events != 0) {
        int error = 0;
        socklen_t length = sizeof error;
        // The start must go out in a single send; a partial send counts as failure and the slot is
        // closed and reopened.
        const bool up = (events & POLLOUT) && ::getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                        error == 0 &&
                        ::send(slot.fd, options_.start.data(), options_.start.size(), MSG_NOSIGNAL) ==
                            static_cast<ssize_t>(options_.start.size());
        if (up) {
          slot.state = State::Holding;
          continue;
        }
        close(slot);
      } else if (slot.state == State::Holding && (events & (POLLIN | POLLHUP | POLLERR))) {
        char buffer[512];
        const ssize_t n = ::recv(slot.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // Data received is dropped; only a close (0) or a real error ends the hold.
        if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) continue;
        close(slot);
      }
      // Every slot that ends up closed, including one whose open failed, is opened again here, and
      // each such retry counts in reopened_.
      if (slot.state != State::Closed || stop_ || opens_ >= options_.maxOpens) continue;
      open(slot);
      ++reopened_;
    }
  }
}

std::vector<std::string> loopbackAddresses(int count, int firstBlock) {
  std::vector<std::string> sources;
  for (int i = 0; i < count; ++i)
    sources.push_back("127.0." + std::to_string(firstBlock + i / 254) + "." + std::to_string(1 + i % 254));
  return sources;
}

int askAfter(uint16_t port, const std::string& sourceIp, const std::string& request, int sendAfterMs, int timeoutMs,
             int64_t* tookMs) {
  return askInPieces(port, sourceIp, {request}, sendAfterMs, 0, timeoutMs, tookMs);
}

int askInPieces(uint16_t port, const std::string& sourceIp, const std::vector<std::string>& pieces, int sendAfterMs,
                int gapMs, int timeoutMs, int64_t* tookMs) {
  const int64_t start = steadyMs();
  // Preset so every failed path reports the full time-out.
  if (tookMs != nullptr) *tookMs = timeoutMs;
  RawHttp raw(port, sourceIp);
  if (!raw.connected()) return 0;
  // Each piece at its time from the connect, so that late wake-ups do not
  // add up.
  const auto connected = std::chrono::steady_clock::now();
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::this_thread::sleep_until(connected + std::chrono::milliseconds(sendAfterMs + static_cast<int64_t>(i) * gapMs));
    if (!raw.send(pieces[i])) return 0;
  }
  // What remains is measured from before the connect, so connecting and the sends use the same
  // timeoutMs budget.
  const int left = static_cast<int>(start + timeoutMs - steadyMs());
  if (left <= 0 || !raw.readUntilClosed(left)) return 0;
  if (tookMs != nullptr) *tookMs = steadyMs() - start;
  // Returns 0 on any failure, never a status.
  return raw.reply().status;
}

std::vector<std::string> bytesOf(const std::string& request) {
  std::vector<std::string> pieces;
  // One piece per character, so askInPieces can send a request byte by byte with a gap.
  for (char c : request) pieces.emplace_back(1, c);
  return pieces;
}

int askAtOnce(uint16_t port, const std::string& sourceIp, const std::vector<std::string>& requests, int sendAfterMs,
              int timeoutMs, int64_t* tookMs) {
  std::vector<int> status(requests.size(), 0);
  std::vector<int64_t> took(requests.size(), timeoutMs);
  std::vector<std::thread> asks;
  for (size_t i = 0; i < requests.size(); ++i)
    asks.emplace_back([&, i] { status[i] = askAfter(port, sourceIp, requests[i], sendAfterMs, timeoutMs, &took[i]); });
  for (std::thread& ask : asks) ask.join();
  // Reports the slowest ask, and 0 when there were no requests.
  if (tookMs != nullptr) *tookMs = took.empty() ? 0 : *std::max_element(took.begin(), took.end());
  // Counts only replies with status 200; failures and any other status are left out.
  return static_cast<int>(std::count(status.begin(), status.end(), 200));
}

}  // namespace testclient
