// Datagram round trips per second over loopback UDP: through the server's
// datagram path (a session bound by its number, the echo command) and, in
// the same run, through a bare recvfrom/sendto echo loop on another thread.
//
// One iteration sends a block of round trips through the server, then a
// block of the same size through the bare loop, each timed on its own, so a
// change of load on the machine hits both sides alike. The counters give the
// round trips per second of each side, from the median block time of that
// side (a block that lost the processor to another program does not drag the
// figure), and their ratio (server / bare): how close the server's datagram
// path comes to what the machine's loopback allows.
//
// The round trips go to kSessions (512) sessions in turn, each from the same
// UDP socket, which holds all their paths: each round trip reads another
// session's state, as on a server with hundreds of players rather than one
// client sending tens of thousands a second (its own path would take them
// too: it has no bound on the rate, datagram_numbering.h).
//
// Arguments: "flags", the flags word of the session's command 0 (0 plain, 2
// with acknowledgements: every datagram carries the ack field, the server
// keeps its in-flight list and round-trip estimate); "one_cpu", 1 to run the
// client, the server's loop and the bare loop on one processor. On one
// processor a round trip costs two thread switches and the figures are
// steady; spread over processors, each round trip waits for an idle
// processor to wake, which on a quiet virtual machine can cost more than
// the work itself and varies from run to run.
#include "foundation/socket.h"
#include "server/frame.h"
#include "server/server.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kBlock = 64;            // round trips per side and iteration
// Sessions the round trips take turns on: at the 50,000 round trips a
// second of a fast machine each gets under 100 a second, a busy player's
// share.
constexpr int kSessions = 512;
constexpr uint32_t kEchoCommand = 4;  // the server sends it back unchanged
constexpr size_t kPayloadBytes = 32;

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

uint16_t localPort(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

int connectedUdp(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // Room for the probes of every session at once (the server sends each one
  // a second), so that none pushes an echo out of the socket's buffer.
  const int room = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
  const sockaddr_in to = loopback(port);
  ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  return fd;
}

bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool recvAll(int fd, uint8_t* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    const ssize_t n = ::recv(fd, out + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Waits up to a second for one datagram; its size, or -1.
ssize_t receiveOne(int fd, uint8_t* in, size_t room) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 1000) <= 0) return -1;
  return ::recv(fd, in, room, 0);
}

// The client side of a session's datagrams: numbered, with the ack field
// when acknowledgements are on.
class SessionDatagrams {
 public:
  SessionDatagrams(uint32_t number, bool acks) : number_(number), acks_(acks) {}

  const std::vector<uint8_t>& next() {
    bytes_.clear();
    putU32(bytes_, number_);
    putU32(bytes_, static_cast<uint32_t>(++sequence_));
    putU32(bytes_, kEchoCommand);
    bytes_.push_back(acks_ ? 0x80 : 0x00);
    putU32(bytes_, static_cast<uint32_t>(kPayloadBytes));
    if (acks_) putU32(bytes_, static_cast<uint32_t>(highestIn_));
    bytes_.resize(bytes_.size() + kPayloadBytes, 0x5a);
    return bytes_;
  }

  // Notes a datagram from the server; true when it is the echo of the
  // last one sent (probes and keep-alives only move the ack; another
  // session's are passed over).
  bool received(const uint8_t* d, ssize_t size) {
    if (size < 17 || getU32(d) != number_) return false;  // another session's probe
    const int32_t sequence = static_cast<int32_t>(getU32(d + 4));
    if (sequence > highestIn_) highestIn_ = sequence;
    return getU32(d + 8) == kEchoCommand;
  }

 private:
  uint32_t number_;
  bool acks_;
  int32_t sequence_ = 0;
  int32_t highestIn_ = 0;
  std::vector<uint8_t> bytes_;
};

// The server on a thread of its own, with kSessions stream connections that
// opened their sessions (greeting, command 0 with the flags) and one UDP
// socket for their datagrams.
class ServerSide {
 public:
  explicit ServerSide(uint32_t flags) : server_(nullptr) {
    startNetwork();
    server_.loopHooks.push_back([this](Server&, int64_t) { stop_ = quit_.load(std::memory_order_relaxed); });
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
      const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
      const sockaddr_in any = loopback(0);
      ::bind(probe, reinterpret_cast<const sockaddr*>(&any), sizeof(any));
      const uint16_t candidate = localPort(probe);
      ::close(probe);
      if (server_.listen(candidate, 0)) port_ = candidate;
    }
    if (port_ == 0) return;
    loop_ = std::thread([this] { server_.run(stop_); });

    for (int k = 0; k < kSessions; ++k) {
      const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
      tcp_.push_back(tcp);
      const sockaddr_in to = loopback(port_);
      if (::connect(tcp, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) return;
      uint8_t greeting[kFrameHeaderBytes + 8];
      if (!recvAll(tcp, greeting, sizeof(greeting))) return;
      numbers_.push_back(getU32(greeting + kFrameHeaderBytes));
      std::vector<uint8_t> start;
      putU32(start, 0);    // command 0
      start.push_back(1);  // binary
      putU32(start, 4);
      putU32(start, flags);
      uint8_t reply[kFrameHeaderBytes];
      if (!sendAll(tcp, start) || !recvAll(tcp, reply, sizeof(reply))) return;
    }
    udp_ = connectedUdp(port_);
    ready_ = true;
  }

  ~ServerSide() {
    if (loop_.joinable()) {
      quit_ = true;
      loop_.join();
    }
    server_.shutdown();
    if (udp_ >= 0) ::close(udp_);
    for (const int tcp : tcp_) ::close(tcp);
  }

  bool ready() const { return ready_; }
  const std::vector<uint32_t>& numbers() const { return numbers_; }
  int udp() const { return udp_; }

 private:
  Server server_;
  std::atomic<bool> quit_{false};
  bool stop_ = false;
  std::thread loop_;
  uint16_t port_ = 0;
  std::vector<int> tcp_;
  int udp_ = -1;
  std::vector<uint32_t> numbers_;
  bool ready_ = false;
};

// The physical limit: a thread that only receives and sends back, blocking.
class BareEcho {
 public:
  BareEcho() {
    echo_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in any = loopback(0);
    ::bind(echo_, reinterpret_cast<const sockaddr*>(&any), sizeof(any));
    timeval wait{0, 50000};  // lets the thread see the quit flag
    ::setsockopt(echo_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    loop_ = std::thread([this] {
      uint8_t buffer[2048];
      while (!quit_.load(std::memory_order_relaxed)) {
        sockaddr_in from{};
        socklen_t n = sizeof(from);
        const ssize_t size = ::recvfrom(echo_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (size > 0) ::sendto(echo_, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&from), n);
      }
    });
    udp_ = connectedUdp(localPort(echo_));
  }

  ~BareEcho() {
    quit_ = true;
    loop_.join();
    ::close(udp_);
    ::close(echo_);
  }

  int udp() const { return udp_; }

 private:
  int echo_ = -1;
  int udp_ = -1;
  std::atomic<bool> quit_{false};
  std::thread loop_;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t half = values.size() / 2;
  return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// Keeps the calling thread, and the threads it starts, on the processor it
// runs on now; puts the old mask back when it goes.
class OneProcessor {
 public:
  explicit OneProcessor(bool on) {
    if (!on || sched_getaffinity(0, sizeof(old_), &old_) != 0) return;
    const int cpu = sched_getcpu();
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pinned_ = sched_setaffinity(0, sizeof(one), &one) == 0;
  }
  ~OneProcessor() {
    if (pinned_) sched_setaffinity(0, sizeof(old_), &old_);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  cpu_set_t old_{};
  bool pinned_ = false;
};

void BM_DatagramRoundTrips(benchmark::State& state) {
  const uint32_t flags = static_cast<uint32_t>(state.range(0));
  const OneProcessor oneProcessor(state.range(1) != 0);
  ServerSide server(flags);
  if (!server.ready()) {
    state.SkipWithError("server did not start");
    return;
  }
  BareEcho bare;
  std::vector<SessionDatagrams> sessions;
  for (const uint32_t number : server.numbers()) sessions.emplace_back(number, (flags & 2) != 0);
  const std::vector<uint8_t> plain = sessions[0].next();  // same size for the bare loop
  size_t turn = 0;
  uint8_t in[2048];
  std::vector<double> serverSeconds;
  std::vector<double> bareSeconds;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlock; ++i) {
      SessionDatagrams& session = sessions[turn++ % sessions.size()];
      const std::vector<uint8_t>& d = session.next();
      if (::send(server.udp(), d.data(), d.size(), 0) < 0) {
        state.SkipWithError("send failed");
        return;
      }
      for (;;) {
        const ssize_t size = receiveOne(server.udp(), in, sizeof(in));
        if (size < 0) {
          state.SkipWithError("no echo from the server");
          return;
        }
        if (session.received(in, size)) break;
      }
    }
    serverSeconds.push_back(secondsSince(start));

    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlock; ++i) {
      if (::send(bare.udp(), plain.data(), plain.size(), 0) < 0 || receiveOne(bare.udp(), in, sizeof(in)) < 0) {
        state.SkipWithError("no echo from the bare loop");
        return;
      }
    }
    bareSeconds.push_back(secondsSince(start));
  }
  if (serverSeconds.empty()) return;
  const double serverBlock = median(serverSeconds);
  const double bareBlock = median(bareSeconds);
  if (serverBlock <= 0 || bareBlock <= 0) return;
  state.counters["server_rt_per_s"] = kBlock / serverBlock;
  state.counters["bare_rt_per_s"] = kBlock / bareBlock;
  state.counters["ratio"] = bareBlock / serverBlock;
}
BENCHMARK(BM_DatagramRoundTrips)
    ->ArgNames({"flags", "one_cpu"})
    ->ArgsProduct({{0, 2}, {1, 0}})
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
