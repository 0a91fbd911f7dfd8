// POSIX socket helpers. Each is one system call, with the two traps of a
// literal port of Winsock code avoided: writing to a reset connection must not
// raise SIGPIPE (the default action ends the process), and a restarted server
// must be able to bind its TCP port while old connections sit in TIME_WAIT.
#include "foundation/socket.h"

#include "foundation/log.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>


bool startNetwork() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

int stopNetwork() { return 0; }

void closeSocket(Socket s) {
  if (s != kNoSocket) ::close(s);
}

bool setNonBlocking(Socket s) {
  int flags = ::fcntl(s, F_GETFL, 0);
  if (flags < 0) return false;
  return ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}

int lastSocketError() { return errno; }

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

bool outOfResources(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

int pollSockets(PollFd* fds, size_t count, int timeoutMs) { return ::poll(fds, static_cast<nfds_t>(count), timeoutMs); }

ssize_t sendSocket(Socket s, const void* data, size_t size) { return ::send(s, data, size, MSG_NOSIGNAL); }

int64_t connectedForMs(Socket s) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_last_data_sent) + sizeof info.tcpi_last_data_sent)
    return 0;
  return info.tcpi_last_data_sent;
}

Socket openListenSocket(int type, uint16_t port, int backlog) {
  Socket s = ::socket(AF_INET6, type, 0);
  if (s == kNoSocket) {
    logLine("ERROR", "socket(): error %d", lastSocketError());
    return kNoSocket;
  }
  int off = 0;
  ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  if (type == SOCK_STREAM) {
    int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }

  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_port = htons(port);
  any.sin6_addr = in6addr_any;
  if (::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    int error = lastSocketError();
    logLine("ERROR", "bind(%u): error %d", static_cast<unsigned>(port), error);
    closeSocket(s);
    return kNoSocket;
  }
  if (type == SOCK_STREAM && ::listen(s, backlog) != 0) {
    int error = lastSocketError();
    logLine("ERROR", "listen(%u): error %d", static_cast<unsigned>(port), error);
    closeSocket(s);
    return kNoSocket;
  }
  setNonBlocking(s);
  return s;
}
