// Test scaffolding for the server core over real loopback sockets: a Server
// listening on a free port whose poll loop is stepped one pass at a time by
// the test thread, and a blocking client socket with time-outs.
#pragma once

#include "foundation/endpoint.h"
#include "foundation/socket.h"
#include "server/frame.h"
#include "server/server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace testing_loopback {

inline uint16_t boundPort(Socket s) {
  net::Endpoint local;
  if (!net::localEndpoint(s, local)) return 0;
  return local.port();
}

// A connected client socket (blocking, with a receive time-out).
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool sendBytes(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Whatever arrives within the time; stops early once `want` bytes came.
  std::vector<uint8_t> receive(size_t want, int timeoutMs = 2000) {
    std::vector<uint8_t> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < want) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      uint8_t buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (n <= 0) {
        closedByPeer_ = true;
        break;
      }
      out.insert(out.end(), buffer, buffer + n);
    }
    return out;
  }

  // True once the server closed the connection (reads to the end).
  bool waitClosed(int timeoutMs = 2000) {
    receive(SIZE_MAX, timeoutMs);
    return closedByPeer_;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closedByPeer_ = false;
};

// One frame as a client receives it.
struct Frame {
  int32_t command = 0;
  uint8_t type = 0;
  std::vector<uint8_t> payload;
};

// Cuts received bytes into frames (a partial frame at the end is left out).
inline std::vector<Frame> frames(const std::vector<uint8_t>& bytes) {
  std::vector<Frame> out;
  size_t at = 0;
  while (bytes.size() - at >= kFrameHeaderBytes) {
    const FrameHeader h = readFrameHeader(bytes.data() + at);
    if (bytes.size() - at - kFrameHeaderBytes < h.length) break;
    Frame f{h.command, h.type, {}};
    f.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + kFrameHeaderBytes),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + kFrameHeaderBytes + h.length));
    out.push_back(std::move(f));
    at += kFrameHeaderBytes + h.length;
  }
  return out;
}

inline std::vector<uint8_t> frame(int32_t command, uint8_t type, const std::string& payload) {
  std::vector<uint8_t> out;
  appendFrame(out, command, type, reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
  return out;
}

// Closes the server's listening sockets (game TCP and UDP, web).
inline void closeListeners(Server& server) {
  closeSocket(server.gameListener);
  closeSocket(server.udpSocket);
  closeSocket(server.webListener);
  server.gameListener = server.udpSocket = server.webListener = kNoSocket;
}

// Makes the server listen on a free game port (TCP and UDP of one number,
// no web port): the port, or 0 when none could be had.
inline uint16_t listenOnFreePort(Server& server) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const Socket probe = openListenSocket(SOCK_STREAM, 0);
    if (probe == kNoSocket) continue;
    const uint16_t candidate = boundPort(probe);
    closeSocket(probe);
    if (candidate != 0 && server.listen(candidate, 0)) return candidate;
    closeListeners(server);
  }
  return 0;
}

// A server on free loopback ports, stepped one poll pass per pump().
class LoopbackServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A loop hook that stops the loop after every pass: run() is one pass.
    server.loopHooks.push_back([this](Server&, int64_t) { stop_ = true; });
    server.disconnectHooks.push_back([this](Server&, Session& s, int64_t) { closedIds.push_back(s.id); });
    port = listenOnFreePort(server);
    ASSERT_NE(port, 0);
  }
  void TearDown() override {
    for (Session* s : server.sessions) {
      if (s->socket != kNoSocket) closeSocket(s->socket);
      s->socket = kNoSocket;
    }
    closeListeners(server);
  }

  // One pass of the poll loop.
  void pump() {
    stop_ = false;
    server.run(stop_);
  }
  // Passes until the condition holds or the time is up.
  bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pump();
    }
    return true;
  }
  // Accepts one new client and returns its session.
  Session* acceptClient(Client& client) {
    const uint64_t id = server.nextSessionId;
    EXPECT_TRUE(client.connected());
    if (!pumpUntil([&] { return server.nextSessionId > id; })) return nullptr;
    return server.findSession(id);
  }
  // Whether the session with that id was disconnected. Dead sessions are
  // deleted at the end of the pass, so tests keep ids, not pointers.
  bool closed(uint64_t id) const {
    for (uint64_t c : closedIds)
      if (c == id) return true;
    return false;
  }
  size_t liveSessions() const {
    size_t n = 0;
    for (const Session* s : server.sessions)
      if (s->live()) ++n;
    return n;
  }

  Server server{nullptr};
  std::vector<uint64_t> closedIds;
  uint16_t port = 0;

 private:
  bool stop_ = false;
};

}  // namespace testing_loopback
