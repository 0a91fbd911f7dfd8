// The server core's poll loop over real loopback sockets: the cost of one
// pass with many idle sessions, and the throughput of small framed messages
// through read, parse and dispatch to a handler that does nothing.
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

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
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

// The clients live in a child process: with both ends in one process,
// 10,000 sessions would need more than 20,000 descriptors.
void BM_IdlePass(benchmark::State& state) {
  raiseDescriptorLimit();
  const int count = static_cast<int>(state.range(0));
  QuietStdout quiet;
  Harness h;
  int hold[2];
  if (::pipe(hold) != 0) {
    state.SkipWithError("pipe failed");
    return;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(hold[1]);
    // Batches small enough for the listen backlog, each accepted (its
    // greeting arrived) before the next, so no connection attempt is
    // dropped and retried.
    std::vector<pollfd> batch;
    for (int i = 0; i < count; ++i) {
      batch.push_back(pollfd{h.connectFrom(i, true), POLLIN, 0});
      if (batch.size() == 64 || i == count - 1) {
        for (pollfd& p : batch) ::poll(&p, 1, 5000);
        batch.clear();
      }
    }
    char byte;
    (void)!::read(hold[0], &byte, 1);  // returns when the parent closes the pipe
    _exit(0);
  }
  ::close(hold[0]);
  const int64_t deadline = nowMillis() + 60000;
  while (h.live() < static_cast<size_t>(count) && nowMillis() < deadline) h.pass();
  if (h.live() != static_cast<size_t>(count)) state.SkipWithError("could not connect every client");
  for (Session* s : h.server.sessions) s->lastTraffic = INT64_MAX / 2;  // keep the idle time-out away
  for (auto _ : state) h.pass();
  state.counters["sessions"] = static_cast<double>(h.live());
  ::close(hold[1]);
  ::waitpid(child, nullptr, 0);
}
BENCHMARK(BM_IdlePass)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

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
