// What the benchmarks that drive the whole program over loopback share: a
// temporary base folder, the log sent to a file, an account store of made-up
// accounts, the program's feature objects over one Server, and a blocking
// client that binds to a chosen loopback address (127.x.y.z: one machine
// posing as many addresses) and reads frames.
//
// The server runs on a thread of its own (runOnThread) while the benchmark's
// threads are its clients; it stops after the pass in which quit is set.
#pragma once

#include "accounts/database.h"
#include "accounts/password.h"
#include "foundation/clock.h"
#include "foundation/json.h"
#include "foundation/socket.h"
#include "program/features.h"
#include "server/frame.h"
#include "server/server.h"
#include "settings/settings.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace benchworld {

constexpr const char* kPassword = "bench-password";

inline std::string accountName(int i) { return "player" + std::to_string(i); }

// A temporary folder removed at the end.
struct Folder {
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brim-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

// Sends standard output (the server's log lines) to a file while alive.
struct QuietLog {
  explicit QuietLog(const std::string& path) {
    std::fflush(stdout);
    saved = ::dup(1);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::close(fd);
    }
  }
  ~QuietLog() {
    std::fflush(stdout);
    if (saved >= 0) {
      ::dup2(saved, 1);
      ::close(saved);
    }
  }
  int saved = -1;
};

// Members of each made-up team (see writeAccounts).
constexpr int kTeamMembers = 10;

// The user id of account i (player<i>).
inline int64_t accountId(int i) { return i + 1; }

// The accounts player0 .. player<count-1> as users.json for the store's first
// open, every one with the same stored hash of kPassword (the salt travels
// inside the value), and `teams` public teams in its meta values: team t
// (id t+1, "team<t>") holds the accounts t*kTeamMembers onwards, the first
// of them its captain.
inline bool writeAccounts(const std::string& dataDir, int count, int teams = 0) {
  const std::string hash = hashPassword(kPassword);
  const std::string created = std::to_string(nowSeconds());  // new: the inactive clean-up keeps them
  std::string text = "{\"nextId\":1,";
  if (teams > 0) {
    text += "\"meta\":{\"nextTeamId\":" + std::to_string(teams + 1) + ",\"teams\":{";
    for (int t = 0; t < teams; ++t) {
      const std::string id = std::to_string(t + 1);
      if (t > 0) text += ',';
      text += "\"" + id + "\":{\"id\":" + id + ",\"name\":\"team" + std::to_string(t) +
              "\",\"description\":\"\",\"icon\":1,\"type\":\"public\",\"minSupporter\":0,\"createdAt\":" + created +
              ",\"members\":[";
      for (int m = 0; m < kTeamMembers && t * kTeamMembers + m < count; ++m) {
        if (m > 0) text += ',';
        text += "{\"id\":" + std::to_string(accountId(t * kTeamMembers + m)) + ",\"role\":\"" +
                (m == 0 ? "captain" : "member") + "\",\"since\":" + created + "}";
      }
      text += "],\"awaiting\":[],\"invites\":[],\"bans\":{},\"chat\":[]}";
    }
    text += "}},";
  }
  text += "\"users\":[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += "{\"id\":" + std::to_string(accountId(i)) + ",\"username\":\"" + accountName(i) + "\",\"password\":\"" +
            hash + "\",\"createdAt\":" + created + "}";
  }
  text += "]}";
  FILE* f = std::fopen((dataDir + "/users.json").c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// Everything a server needs, in a temporary base folder: the settings loaded
// as at a start without config files (the built-in documents, a fresh
// server.properties), the store opened over `accounts` accounts and `teams`
// teams (writeAccounts), and every feature object.
struct World {
  Folder folder;
  Settings settings;
  Database database;
  Server server{&settings};
  std::unique_ptr<Features> features;
  bool ready = false;

  explicit World(int accounts, int teams = 0) {
    if (folder.path.empty()) return;
    QuietLog quiet(folder.path + "/server.log");
    if (!settings.load(folder.path, folder.path + "/server.properties")) return;
    if (!writeAccounts(folder.path, accounts, teams) || !database.open(folder.path)) return;
    features = std::make_unique<Features>(server, database);
    features->accounts.logins.load(folder.path + "/logins.tsv");
    ready = true;
  }
};

inline int64_t threadCpuNs(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

inline bool readExactly(int fd, uint8_t* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, out + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// One frame's payload; false on a broken connection.
inline bool readFrame(int fd, int32_t& command, std::vector<uint8_t>& payload) {
  uint8_t head[kFrameHeaderBytes];
  if (!readExactly(fd, head, sizeof(head))) return false;
  const FrameHeader h = readFrameHeader(head);
  if (h.length > kMaxPayloadBytes) return false;
  command = h.command;
  payload.resize(h.length);
  return readExactly(fd, payload.data(), payload.size());
}

// Reads frames until one of the command; false when the connection broke.
inline bool readUntil(int fd, int32_t wanted, std::vector<uint8_t>& payload) {
  int32_t command = 0;
  while (readFrame(fd, command, payload))
    if (command == wanted) return true;
  return false;
}

// A blocking connection from the source address (reads time out after 5 s).
inline int connectFrom(uint16_t port, const std::string& source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof(one));
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Gives up a blocked send after the time, so a client the server stopped
// reading can still notice the end of a benchmark.
inline void setSendTimeout(int fd, int ms) {
  timeval timeout{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}

// Reads and drops whatever has arrived, without waiting; false when the
// server closed the connection.
inline bool drainWaiting(int fd) {
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n > 0) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
}

inline std::vector<uint8_t> jsonFrame(int32_t command, const std::string& body) {
  std::vector<uint8_t> frame;
  appendFrame(frame, command, kTypeJson, reinterpret_cast<const uint8_t*>(body.data()), body.size());
  return frame;
}

inline bool startsOk(const std::vector<uint8_t>& payload) {
  return std::string(payload.begin(), payload.end()).rfind("{\"status\":\"ok\"", 0) == 0;
}

// A connection from the source logged in as player<i>; -1 when that failed.
inline int loggedIn(uint16_t port, const std::string& source, int i) {
  const int fd = connectFrom(port, source);
  if (fd < 0) return -1;
  std::vector<uint8_t> payload;
  const std::string body = "{\"username\":\"" + accountName(i) + "\",\"password\":\"" + kPassword + "\"}";
  if (sendAll(fd, jsonFrame(100, body)) && readUntil(fd, 100, payload) && startsOk(payload)) return fd;
  ::close(fd);
  return -1;
}

// A port free on every address for TCP and UDP (the clients' closed
// connections leave many loopback ports in TIME_WAIT), then listened on.
inline uint16_t listenOnFreePort(Server& server) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    ::bind(tcp, reinterpret_cast<sockaddr*>(&any), sizeof(any));
    socklen_t n = sizeof(any);
    ::getsockname(tcp, reinterpret_cast<sockaddr*>(&any), &n);
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    const bool udpFree = ::bind(udp, reinterpret_cast<sockaddr*>(&any), sizeof(any)) == 0;
    ::close(tcp);
    ::close(udp);
    const uint16_t candidate = ntohs(any.sin_port);
    if (udpFree && server.listen(candidate, 0)) return candidate;
    closeSocket(server.gameListener);
    closeSocket(server.udpSocket);
    server.gameListener = kNoSocket;
    server.udpSocket = kNoSocket;
  }
  return 0;
}

// Starts the socket layer and opens the world's server on a free port; 0,
// with the benchmark skipped, when the world or the port is not there.
inline uint16_t openOnFreePort(benchmark::State& state, World& world) {
  startNetwork();
  if (!world.ready) {
    state.SkipWithError("could not set up the server and its account store");
    return 0;
  }
  const uint16_t port = listenOnFreePort(world.server);
  if (port == 0) state.SkipWithError("no free port");
  return port;
}

// The server's poll loop on a thread of its own until quit is set; the loop
// returns after the pass in which a loop hook saw it. join wakes a waiting
// poll with a signal, as the stop signal does in the program.
class LoopThread {
 public:
  explicit LoopThread(Server& server) {
    struct sigaction action {};
    action.sa_handler = [](int) {};  // only interrupts the wait (no SA_RESTART)
    sigaction(SIGUSR1, &action, nullptr);
    server.loopHooks.push_back([this](Server&, int64_t) { stop_ = quit.load(std::memory_order_relaxed); });
    thread_ = std::thread([this, &server] { server.run(stop_); });
    pthread_getcpuclockid(thread_.native_handle(), &clock);
  }
  ~LoopThread() { join(); }
  void join() {
    quit = true;
    if (!thread_.joinable()) return;
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
  }
  int64_t cpuNs() const { return threadCpuNs(clock); }

  std::atomic<bool> quit{false};
  clockid_t clock{};

 private:
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace benchworld
