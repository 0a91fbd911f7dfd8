// One address flooding the store catalog (command 150, 11 bytes asked, the
// whole store description answered), and what it costs everyone else.
//
// BM_StoreReply: one 150 request through its gates and handler into the
// session's output (no socket, no log line): the cost of one reply.
//
// BM_SignUpUnderFlood: the real Server on its own thread; with argument 1,
// 32 client threads from 127.0.0.1 each connect, send 120 requests of 150 in
// one write, read the replies until all came or the server closed the
// connection, close and reconnect, as fast as they can. Meanwhile an
// unrelated client signs up (command 101) from another address, one sign-up
// at a time: the time from its connect to the sign-up's reply is the
// iteration time. "p50Ms"/"p99Ms"/"maxMs" are over those sign-ups,
// "serverCore" the share of one core the server thread used, "floodConnS"
// the flood's connections per second. Argument 0 is the same without the
// flood.
//
// BM_ShutdownWithBacklog: 300 logged-in clients each send 100 requests of
// 150 in one write and never read; 20 ms later, with the server at work on
// them, the loop is told to stop (and woken by a signal). The time from the
// stop to the end of Server::shutdown and the full save.
#include "bench/accounts/bench_world.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

using namespace benchworld;

constexpr int kFloodConnections = 32;
constexpr int kRequestsPerConnection = 120;
constexpr int kBacklogClients = 300;
constexpr int kBacklogRequests = 100;

std::vector<uint8_t> repeated(const std::vector<uint8_t>& frame, int times) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < times; ++i) bytes.insert(bytes.end(), frame.begin(), frame.end());
  return bytes;
}

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_StoreReply(benchmark::State& state) {
  World world(1);
  if (!world.ready) {
    state.SkipWithError("could not set up the server");
    return;
  }
  auto* session = new Session();
  session->id = world.server.nextSessionId++;
  session->socket = 1 << 20;  // never written: the output is cleared below
  world.server.addSession(session);
  Message message;
  message.command = 150;
  message.type = kTypeJson;
  message.payload = {'{', '}'};
  size_t bytes = 0;
  for (auto _ : state) {
    world.server.runCommand(*session, message);
    bytes += session->output.size();
    session->output.clear();
  }
  session->socket = kNoSocket;
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["replyBytes"] =
      static_cast<double>(bytes) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_StoreReply)->Unit(benchmark::kMicrosecond);

void BM_SignUpUnderFlood(benchmark::State& state) {
  World world(1);
  QuietLog quiet(world.folder.path + "/server.log");
  const uint16_t port = openOnFreePort(state, world);
  if (port == 0) return;
  LoopThread loop(world.server);

  const std::vector<uint8_t> flood = repeated(jsonFrame(150, "{}"), kRequestsPerConnection);
  std::atomic<bool> flooding{state.range(0) != 0};
  std::atomic<int64_t> floodConnections{0};
  std::vector<std::thread> flooders;
  if (flooding) {
    for (int i = 0; i < kFloodConnections; ++i) {
      flooders.emplace_back([&] {
        std::vector<uint8_t> payload;
        while (flooding.load(std::memory_order_relaxed)) {
          const int fd = connectFrom(port, "127.0.0.1");
          if (fd < 0) continue;
          // The replies are read (the flood wants the catalogs), until all
          // came or the server closed the connection.
          int32_t command = 0;
          if (readFrame(fd, command, payload) && sendAll(fd, flood)) {
            for (int replies = 0; replies < kRequestsPerConnection && readFrame(fd, command, payload);)
              replies += command == 150 ? 1 : 0;
          }
          ::close(fd);
          floodConnections.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // under way before the first sign-up
  }

  const auto floodStart = std::chrono::steady_clock::now();
  const int64_t floodBefore = floodConnections.load();
  const int64_t cpuBefore = loop.cpuNs();
  std::vector<double> latencies;
  int64_t failures = 0;
  int signUps = 0;
  for (auto _ : state) {
    // At most 20 sign-ups an hour per address: a new one every 10.
    const std::string source = "127.0.2." + std::to_string(1 + (signUps / 10) % 250);
    const std::vector<uint8_t> request = jsonFrame(101, "{\"username\":\"signer" + std::to_string(signUps) + "\"}");
    ++signUps;
    const auto start = std::chrono::steady_clock::now();
    const int fd = connectFrom(port, source);
    std::vector<uint8_t> payload;
    int32_t command = 0;
    bool ok = fd >= 0 && readFrame(fd, command, payload) && command == kGreetingCommand && sendAll(fd, request) &&
              readUntil(fd, 101, payload);
    ok = ok && std::string(payload.begin(), payload.end()).rfind("{\"status\":\"ok\"", 0) == 0;
    const double seconds = since(start);
    if (fd >= 0) ::close(fd);
    if (!ok) ++failures;
    latencies.push_back(seconds * 1000);
    state.SetIterationTime(seconds);
  }
  const double wall = since(floodStart);
  const double serverCore = static_cast<double>(loop.cpuNs() - cpuBefore) / 1e9 / wall;
  const int64_t connections = floodConnections.load() - floodBefore;
  flooding = false;
  for (std::thread& t : flooders) t.join();
  loop.join();
  world.server.shutdown();

  if (failures > 0) state.SkipWithError((std::to_string(failures) + " sign-ups failed").c_str());
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["p50Ms"] = latencies[latencies.size() / 2];
    state.counters["p99Ms"] = latencies[latencies.size() * 99 / 100];
    state.counters["maxMs"] = latencies.back();
  }
  state.counters["serverCore"] = serverCore;
  state.counters["floodConnS"] = static_cast<double>(connections) / wall;
}
BENCHMARK(BM_SignUpUnderFlood)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_ShutdownWithBacklog(benchmark::State& state) {
  World world(kBacklogClients);
  QuietLog quiet(world.folder.path + "/server.log");
  for (auto _ : state) {
    const uint16_t port = openOnFreePort(state, world);
    if (port == 0) return;
    LoopThread loop(world.server);
    std::vector<int> clients;
    std::vector<uint8_t> payload;
    for (int i = 0; i < kBacklogClients; ++i) {
      const int fd = connectFrom(port, "127.0.3." + std::to_string(1 + i % 250));
      if (fd < 0) break;
      clients.push_back(fd);
      const std::string body =
          "{\"username\":\"" + accountName(i) + "\",\"password\":\"" + std::string(kPassword) + "\"}";
      if (!sendAll(fd, jsonFrame(100, body)) || !readUntil(fd, 100, payload)) break;
    }
    if (clients.size() != static_cast<size_t>(kBacklogClients)) {
      state.SkipWithError("could not log every client in");
      for (int fd : clients) ::close(fd);
      return;
    }
    const std::vector<uint8_t> requests = repeated(jsonFrame(150, "{}"), kBacklogRequests);
    for (int fd : clients) sendAll(fd, requests);
    // The server is at work on them when the stop comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const auto start = std::chrono::steady_clock::now();
    loop.join();
    world.server.shutdown();
    world.features->accounts.saveAll();
    state.SetIterationTime(since(start));
    for (int fd : clients) ::close(fd);
  }
  state.counters["queuedRequests"] = kBacklogClients * kBacklogRequests;
}
BENCHMARK(BM_ShutdownWithBacklog)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
