// The socket steps of the test clients: poll with deadlines around connect,
// send and recv, retrying where the kernel only asks to wait.
#include "tests/client/socket_io.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/endpoint.h"
#include "tests/client/stream_client.h"

namespace testclient {

// Clamped at 0 because poll treats a negative timeout as waiting forever; a deadline of 1000 with
// steadyMs() at 1200 gives 0, so poll only checks and returns.
int remainingMs(int64_t deadlineMs) {
  int64_t left = deadlineMs - steadyMs();
  return left < 0 ? 0 : static_cast<int>(left);
}

int connectTcp(const std::string& ip, uint16_t port, int timeoutMs, const std::string& sourceIp) {
  net::Endpoint to;
  if (!net::parseEndpoint(ip, port, to)) return -1;
  // Non-blocking from the start, so connect below returns at once and the only wait is the bounded
  // poll.
  int s = ::socket(to.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!sourceIp.empty()) {
    net::Endpoint from;
    // Port 0 lets the kernel choose the local port; only the source address is fixed.
    if (!net::parseEndpoint(sourceIp, 0, from) || ::bind(s, from.data(), static_cast<socklen_t>(from.len)) != 0) {
      ::close(s);
      return -1;
    }
  }
  if (::connect(s, to.data(), static_cast<socklen_t>(to.len)) != 0) {
    if (errno != EINPROGRESS) {
      ::close(s);
      return -1;
    }
    // After EINPROGRESS, writability marks the end of the attempt and SO_ERROR tells whether it
    // worked (a refused connect leaves a nonzero error); a poll time-out also fails.
    pollfd p{s, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (::poll(&p, 1, timeoutMs) != 1 || ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      ::close(s);
      return -1;
    }
  }
  return s;
}

bool sendAll(int socket, const Bytes& bytes, int timeoutMs) {
  if (socket < 0) return false;
  const int64_t deadline = steadyMs() + timeoutMs;
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the send fails instead and the
    // function returns false.
    ssize_t n = ::send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd p{socket, POLLOUT, 0};
      // Each wait uses only what is left of the one deadline, so repeated short waits never add up
      // past timeoutMs.
      if (::poll(&p, 1, remainingMs(deadline)) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

ssize_t receiveSome(int socket, uint8_t* buffer, size_t size, int64_t deadlineMs) {
  for (;;) {
    pollfd p{socket, POLLIN, 0};
    int ready = ::poll(&p, 1, remainingMs(deadlineMs));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    ssize_t n = ::recv(socket, buffer, size, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    // Any other recv error is folded into 0, the same result as an orderly close.
    return n > 0 ? n : 0;
  }
}

}  // namespace testclient
