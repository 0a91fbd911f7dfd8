// The admin panel of the running program against crowds of other clients:
// connections that never finish their requests and are opened again as soon
// as they are closed, and wrong passwords from many addresses. Whatever they
// do, the operator's request with the right password is answered. The
// crowds come from loopback addresses of their own (127.0.0.x), each within
// the panel's limits per address.
#include "tests/program/admin_panel_process.h"

#include "server/websocket_codec.h"
#include "tests/client/socket_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

using namespace testclient;

namespace {

const char* const kPassword = "Pw0rd:x";

std::string authorization(const std::string& password) {
  const std::string credentials = "operator:" + password;
  return "Authorization: Basic " + base64Encode(credentials.data(), credentials.size()) + "\r\n";
}

// Connections that hold the panel: each sends half a request line and
// nothing more, and is opened again from the same address as soon as the
// server closes it. A thread of its own keeps them up until the object goes,
// for at most kMaxRunMs and kMaxReopens.
class Holders {
 public:
  static constexpr int64_t kMaxRunMs = 40000;
  static constexpr int kMaxReopens = 1000000;

  Holders(uint16_t port, std::vector<std::string> sources, int perSource) : port_(port) {
    for (const std::string& source : sources)
      for (int i = 0; i < perSource; ++i) held_.push_back({-1, source});
    thread_ = std::thread([this] { run(); });
  }
  ~Holders() {
    stop_ = true;
    thread_.join();
    for (const Held& h : held_)
      if (h.fd >= 0) ::close(h.fd);
  }
  Holders(const Holders&) = delete;
  Holders& operator=(const Holders&) = delete;

  // Connections opened again after the server closed them.
  int reopened() const { return reopened_; }
  // Every holder has been opened once.
  bool allOpened() const { return allOpened_; }

 private:
  struct Held {
    int fd;
    std::string source;
  };

  void open(Held& h) {
    if (h.fd >= 0) ::close(h.fd);
    h.fd = connectTcp("127.0.0.1", port_, 1000, h.source);
    if (h.fd >= 0 && !sendAll(h.fd, Bytes{'G', 'E', 'T', ' ', '/', 'a', 'p', 'i'}, 1000)) {
      ::close(h.fd);
      h.fd = -1;
    }
  }

  void run() {
    const int64_t deadline = steadyMs() + kMaxRunMs;
    for (Held& h : held_) open(h);
    allOpened_ = true;
    std::vector<pollfd> fds;
    while (!stop_ && steadyMs() < deadline && reopened_ < kMaxReopens) {
      fds.clear();
      for (const Held& h : held_) fds.push_back({h.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 10) < 0 && errno != EINTR) return;
      for (size_t i = 0; i < held_.size(); ++i) {
        Held& h = held_[i];
        bool closed = h.fd < 0;
        if (!closed && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
          char buffer[512];
          const ssize_t n = ::recv(h.fd, buffer, sizeof buffer, MSG_DONTWAIT);
          closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        }
        if (!closed) continue;
        open(h);
        ++reopened_;
      }
    }
  }

  const uint16_t port_;
  std::vector<Held> held_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> allOpened_{false};
  std::atomic<int> reopened_{0};
  std::thread thread_;
};

// One request of the operator from the address, with the right password:
// the status when the whole response came within timeoutMs of the connect,
// else 0.
int operatorStatus(uint16_t port, const std::string& source, int timeoutMs) {
  const int64_t start = steadyMs();
  RawHttp raw(port, source);
  if (!raw.connected() || !raw.send(httpRequest("GET", "/api/status", authorization(kPassword)))) return 0;
  const int left = static_cast<int>(start + timeoutMs - steadyMs());
  if (left <= 0 || !raw.readUntilClosed(left)) return 0;
  return raw.reply().status;
}

// 72 connections from 9 addresses, 8 each (as many as one address may
// hold), keep the panel's 64 places taken and come back at once when
// closed. The operator, from a tenth address, is answered all the same.
TEST_F(AdminPanelProcess, TheOperatorGetsInPastSlowConnectionsOfNineAddresses) {
  startWith(std::string("admin-password=") + kPassword + "\nadmin-address=0.0.0.0\n");
  const uint16_t admin = server->adminPort();
  std::vector<std::string> sources;
  for (int i = 2; i <= 10; ++i) sources.push_back("127.0.0." + std::to_string(i));
  Holders holders(admin, sources, 8);
  // The panel is full once the holders beyond its 64 places were turned
  // away (or made room for) and came back.
  const int64_t settle = steadyMs() + 5000;
  while (steadyMs() < settle && !(holders.allOpened() && holders.reopened() >= 8))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(holders.allOpened());
  ASSERT_GE(holders.reopened(), 8) << "the holders never filled the panel";

  int answered = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (operatorStatus(admin, "127.0.0.11", 2000) == 200) ++answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GE(answered, 4) << server->log().substr(0, 4000);
  EXPECT_TRUE(server->waitForLog("closed to make room", 2000)) << server->log().substr(0, 4000);
}

// Wrong passwords count against the address they come from only: 101 of
// them from 101 addresses refuse no one else, be the address the peer's or
// the one the operator's proxy names.
TEST_F(AdminPanelProcess, WrongPasswordsOfManyAddressesLeaveAFreshAddressIn) {
  startWith(std::string("admin-password=") + kPassword + "\nadmin-address=0.0.0.0\n");
  auto ask = [&](const std::string& source, const std::string& headers) {
    RawHttp raw(server->adminPort(), source);
    if (!raw.send(httpRequest("GET", "/api/status", headers)) || !raw.readUntilClosed(5000)) return 0;
    return raw.reply().status;
  };
  for (int i = 1; i <= 101; ++i) ASSERT_EQ(ask("127.0.1." + std::to_string(i), authorization("wrong")), 401) << i;
  EXPECT_EQ(ask("127.0.2.1", authorization(kPassword)), 200);
  EXPECT_TRUE(server->waitForLog("wrong passwords from every address together within a minute", 2000)) << server->log();
  server->stop(SIGTERM);

  startWith(std::string("admin-password=") + kPassword + "\nadmin-proxy-header=x-real-ip\n");
  for (int i = 1; i <= 101; ++i)
    ASSERT_EQ(ask("127.0.0.1", "X-Real-IP: 198.51.100." + std::to_string(i) + "\r\n" + authorization("wrong")), 401)
        << i;
  EXPECT_EQ(ask("127.0.0.1", "X-Real-IP: 203.0.113.9\r\n" + authorization(kPassword)), 200);
}

}  // namespace
