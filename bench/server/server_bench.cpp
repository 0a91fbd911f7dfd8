// The server core's poll loop over real loopback sockets: the cost of one
// pass with many idle sessions, accepting many connections, routing
// datagrams among many sessions, how punctual a timer is, and the
// throughput of small framed messages through read, parse and dispatch to a
// handler that does nothing.
//
// Log lines (one per dispatched command) go to /dev/null while a benchmark
// runs, as they would to a file in production; their formatting is counted.
#include "foundation/clock.h"
#include "foundation/endpoint.h"
#include "foundation/socket.h"
#include "server/frame.h"
#include "server/server.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <memory>
#include <span>
#include <thread>
#include <vector>

namespace {

// Sends standard output to /dev/null for the life of the object.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

void raiseDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// A listening server stepped one pass per pass() call without waiting.
struct Harness {
  Server server{nullptr};
  bool stop = false;
  uint16_t port = 0;

  Harness() {
    server.loopHooks.push_back([this](Server&, int64_t) { stop = true; });
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
      const Socket probe = openListenSocket(SOCK_STREAM, 0);
      net::Endpoint local;
      net::localEndpoint(probe, local);
      closeSocket(probe);
      if (server.listen(local.port(), 0)) port = local.port();
    }
  }
  ~Harness() {
    for (Session* s : server.sessions) closeSocket(s->socket);
    for (Session* s : server.sessions) s->socket = kNoSocket;
    closeSocket(server.gameListener);
    closeSocket(server.udpSocket);
  }
  void pass() {
    stop = false;
    server.nextDatagramDue = steadyMicros();  // due now: the poll does not wait
    server.run(stop);
  }
  // A client from 127.x.y.z so that no address reaches the connection limit.
  // With nonBlocking the connection completes in the background (the
  // kernel retries while the server's backlog is full).
  int connectFrom(int index, bool nonBlocking = false) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000000u | (static_cast<uint32_t>(index / 16 + 1) << 8) | 1u);
    const int one = 1;  // the port is picked at connect: a bind with port 0 scans slowly
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof(one));
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0 && errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
  }
  size_t live() const {
    size_t n = 0;
    for (const Session* s : server.sessions) n += s->live() ? 1 : 0;
    return n;
  }
};

// Clients connected from a child process (with both ends in one process,
// 10,000 sessions would need more than 20,000 descriptors): batches small
// enough for the listen backlog, each accepted (its greeting arrived) before
// the next, so no connection attempt is dropped and retried. They stay
// connected until the object goes.
class ChildClients {
 public:
  ChildClients(Harness& h, int count) {
    if (::pipe(hold_) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(hold_[1]);
      std::vector<pollfd> batch;
      for (int i = 0; i < count; ++i) {
        batch.push_back(pollfd{h.connectFrom(i, true), POLLIN, 0});
        if (batch.size() == 64 || i == count - 1) {
          for (pollfd& p : batch) ::poll(&p, 1, 5000);
          batch.clear();
        }
      }
      char byte;
      (void)!::read(hold_[0], &byte, 1);  // returns when the parent closes the pipe
      _exit(0);
    }
    ::close(hold_[0]);
  }
  ~ChildClients() {
    if (child_ <= 0) return;
    ::close(hold_[1]);
    ::waitpid(child_, nullptr, 0);
  }
  bool started() const { return child_ > 0; }

 private:
  int hold_[2] = {-1, -1};
  pid_t child_ = -1;
};

// Passes until the clients' count sessions are live (at most a minute);
// false, with the benchmark skipped, when they did not all come.
bool acceptAll(benchmark::State& state, Harness& h, const ChildClients& clients, int count) {
  const int64_t deadline = nowMillis() + 60000;
  while (clients.started() && h.live() < static_cast<size_t>(count) && nowMillis() < deadline) h.pass();
  for (Session* s : h.server.sessions) s->lastTraffic = INT64_MAX / 2;  // keep the idle time-out away
  if (h.live() == static_cast<size_t>(count)) return true;
  state.SkipWithError("could not connect every client");
  return false;
}

int64_t threadCpuMicros() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
}

void BM_IdlePass(benchmark::State& state) {
  raiseDescriptorLimit();
  const int count = static_cast<int>(state.range(0));
  QuietStdout quiet;
  Harness h;
  ChildClients clients(h, count);
  if (!acceptAll(state, h, clients, count)) return;
  for (auto _ : state) h.pass();
  state.counters["sessions"] = static_cast<double>(h.live());
}
BENCHMARK(BM_IdlePass)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Accepting n connections: the server's own processor time from the first
// connection until all n are sessions, per connection. Linear when the
// figure stays flat as n grows (the per-address limit and the new session
// number are looked up, not searched).
void BM_AcceptConnections(benchmark::State& state) {
  raiseDescriptorLimit();
  const int count = static_cast<int>(state.range(0));
  QuietStdout quiet;
  for (auto _ : state) {
    Harness h;
    const int64_t cpuBefore = threadCpuMicros();
    ChildClients clients(h, count);
    if (!acceptAll(state, h, clients, count)) break;
    const double cpuUs = static_cast<double>(threadCpuMicros() - cpuBefore);
    state.SetIterationTime(cpuUs / 1e6);
    state.counters["cpu_us_per_connection"] = cpuUs / count;
  }
}
BENCHMARK(BM_AcceptConnections)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Datagrams from one UDP peer to sessions spread over all of n bound
// sessions (each learned the peer's address first): the time of
// Server::readUdp per datagram, receive, routing by session number, the
// sequence check and the handler, for blocks of 64 datagrams sent just
// before. The peer is each session's own path, where a datagram is new at
// any rate, so at 100 sessions (each gets thousands a second) as at 10,000
// every datagram reaches the handler: handled_pct says so.
void BM_DatagramRouting(benchmark::State& state) {
  raiseDescriptorLimit();
  const int count = static_cast<int>(state.range(0));
  QuietStdout quiet;
  Harness h;
  ChildClients clients(h, count);
  if (!acceptAll(state, h, clients, count)) return;
  int64_t handled = 0;
  h.server.addDatagramHandler(5320, [&handled](Server&, Session&, std::span<const uint8_t>, int64_t) { ++handled; });
  std::vector<std::pair<uint32_t, int32_t>> targets;  // session number, last sequence
  for (const Session* s : h.server.sessions) targets.emplace_back(static_cast<uint32_t>(s->number), 0);
  const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(h.port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(udp, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  std::vector<uint8_t> datagram;
  size_t next = 0;
  auto sendOne = [&] {
    auto& [number, sequence] = targets[next];
    next = (next + 1) % targets.size();
    datagram.clear();
    putU32(datagram, number);
    putU32(datagram, static_cast<uint32_t>(++sequence));
    putU32(datagram, 5320);
    datagram.push_back(0);
    putU32(datagram, 24);
    datagram.resize(datagram.size() + 24, 0x5a);
    (void)!::send(udp, datagram.data(), datagram.size(), 0);
  };
  // Every session learns the peer's address once (logged), outside the timing.
  for (size_t i = 0; i < targets.size(); ++i) {
    sendOne();
    if (i % 64 == 63) h.server.readUdp();
  }
  while (handled < static_cast<int64_t>(targets.size())) {
    const int64_t before = handled;
    h.server.readUdp();
    if (handled == before) break;
  }
  constexpr int kBlock = 64;
  int64_t routed = 0;
  int64_t sent = 0;
  double seconds = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) sendOne();
    sent += kBlock;
    const int64_t before = handled;
    const auto start = std::chrono::steady_clock::now();
    while (handled - before < kBlock) {
      h.server.readUdp();
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(1)) break;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    routed += handled - before;
    seconds += std::chrono::duration<double>(took).count();
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  ::close(udp);
  state.SetItemsProcessed(routed);
  state.counters["ns_per_datagram"] = routed == 0 ? 0.0 : seconds * 1e9 / static_cast<double>(routed);
  state.counters["handled_pct"] = sent == 0 ? 0.0 : 100.0 * static_cast<double>(routed) / static_cast<double>(sent);
}
BENCHMARK(BM_DatagramRouting)->Arg(100)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A timer asking for wake-ups every 33,333 us (a match host at 30 Hz) on an
// idle server for 3 s: how late each call comes after its due time. Beside
// it, in the same 3 s, the floor of the machine: a thread that only sleeps
// to due times of the same rhythm, half an interval apart (clock_nanosleep
// to an absolute time), so that a loaded machine shows in both figures
// alike.
void BM_TimerLateness(benchmark::State& state) {
  QuietStdout quiet;
  constexpr int64_t kIntervalUs = 33333;
  constexpr int64_t kRunUs = 3000000;
  std::vector<int64_t> late;
  std::vector<int64_t> floor;
  for (auto _ : state) {
    Server server(nullptr);
    uint16_t port = 0;
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
      const Socket probe = openListenSocket(SOCK_STREAM, 0);
      net::Endpoint local;
      net::localEndpoint(probe, local);
      closeSocket(probe);
      if (server.listen(local.port(), 0)) port = local.port();
    }
    const int64_t start = steadyMicros() + kIntervalUs;
    int64_t due = start;
    bool stop = false;
    server.addTimer(
        [&](Server&, int64_t) {
          late.push_back(steadyMicros() - due);
          due += kIntervalUs;
          if (due > start + kRunUs) {
            stop = true;
            return int64_t{0};
          }
          return due;
        },
        start);
    std::thread sleeper([&] {
      for (int64_t at = start + kIntervalUs / 2; at <= start + kRunUs; at += kIntervalUs) {
        const timespec until{static_cast<time_t>(at / 1000000), static_cast<long>(at % 1000000) * 1000};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
        floor.push_back(steadyMicros() - at);
      }
    });
    server.run(stop);
    sleeper.join();
    server.shutdown();
  }
  const auto quantile = [](std::vector<int64_t>& values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return static_cast<double>(values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))]);
  };
  state.counters["calls"] = static_cast<double>(late.size());
  state.counters["p50_late_us"] = quantile(late, 0.5);
  state.counters["p99_late_us"] = quantile(late, 0.99);
  state.counters["max_late_us"] = quantile(late, 1.0);
  state.counters["floor_p50_us"] = quantile(floor, 0.5);
  state.counters["floor_p99_us"] = quantile(floor, 0.99);
}
BENCHMARK(BM_TimerLateness)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SmallMessages(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  QuietStdout quiet;
  Harness h;
  int64_t handled = 0;
  h.server.addCommand(5000, {}, [&handled](Server&, Session&, const Message&) { ++handled; });
  const int fd = h.connectFrom(0);
  while (h.live() == 0) h.pass();
  Session& session = *h.server.sessions.back();
  const uint64_t id = session.id;
  session.lastTraffic = INT64_MAX / 2;
  // A logged-in player's messages: before login the address's budget would
  // end the session after a few batches, which is that limit working, not
  // the path measured here.
  h.server.bindUser(session, 1, 0);
  std::vector<uint8_t> bytes;
  const std::string payload = R"({"x":1})";  // a small JSON command: 16 bytes on the wire
  for (int i = 0; i < batch; ++i)
    appendFrame(bytes, 5000, kTypeJson, reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
  char sink[4096];
  for (auto _ : state) {
    Session* live = h.server.findSession(id);
    if (live == nullptr) break;
    live->messageRefillAt = 0;  // a full bucket for each batch: measure the path, not the limit
    const int64_t target = handled + batch;
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    while (handled < target && h.server.findSession(id) != nullptr) h.pass();
    while (::recv(fd, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
    }
  }
  if (h.server.findSession(id) == nullptr) state.SkipWithError("session closed");
  state.SetItemsProcessed(handled);
  state.SetBytesProcessed(static_cast<int64_t>(handled) * static_cast<int64_t>(kFrameHeaderBytes + payload.size()));
  ::close(fd);
}
BENCHMARK(BM_SmallMessages)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

// The same path without the per-command log line, to show what it costs.
void BM_SmallMessagesParseOnly(benchmark::State& state) {
  std::vector<uint8_t> bytes;
  const std::string payload = R"({"x":1})";
  for (int i = 0; i < 100; ++i)
    appendFrame(bytes, 5000, kTypeJson, reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
  int64_t frames = 0;
  for (auto _ : state) {
    size_t offset = 0;
    while (bytes.size() - offset >= kFrameHeaderBytes) {
      const FrameHeader header = readFrameHeader(bytes.data() + offset);
      Message m;
      m.command = header.command;
      m.type = header.type;
      m.payload.assign(bytes.data() + offset + kFrameHeaderBytes,
                       bytes.data() + offset + kFrameHeaderBytes + header.length);
      benchmark::DoNotOptimize(m);
      offset += kFrameHeaderBytes + header.length;
      ++frames;
    }
  }
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_SmallMessagesParseOnly);

}  // namespace

BENCHMARK_MAIN();
