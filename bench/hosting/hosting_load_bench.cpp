// Hosting many matches at once on one core: N two-player matches started
// in-process over the program's wiring (match logs, input logs and replays
// as the built-in settings have them), the server's poll loop on one
// processor, and every seat played by the test client's DatagramClient from
// other processors, each sending an input packet at the match's input rate
// ("cmdrate") over real loopback UDP. The match driver advances every host
// at the tick rate and sends each seat its snapshots.
//
// Counters of the live run (after a warm-up past the kick-off):
//   pass_p50_ms, pass_p99_ms, pass_max_ms  the poll loop's pass durations
//                                          (a pass includes its wait)
//   loop_cpu       share of one processor the loop thread used
//   updates_per_s  host updates done, over all matches (the aim is
//                  N x the tick rate; fewer means the hosts fell behind)
//   inputs_per_s   input packets the hosts took in
//   snapshots_per_s datagrams the server sent
// and where the time goes, from the same matches stepped on the loop's
// processor without the network load:
//   update_us      one host update (simulation step, snapshot encoding,
//                  the two sends, replay frame)
//   input_us       one input packet through the handler (buckets, host,
//                  input log, relay)
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "accounts/database.h"
#include "bench/accounts/bench_world.h"
#include "foundation/clock.h"
#include "foundation/endpoint.h"
#include "foundation/socket.h"
#include "hosting/matches.h"
#include "match/codec.h"
#include "program/features.h"
#include "server/server.h"
#include "settings/settings.h"
#include "tests/client/datagram_client.h"

namespace {

constexpr int64_t kWarmUpUs = 4'000'000;   // past the intro and the kick-off countdown
constexpr int64_t kMeasureUs = 5'000'000;  // the live run measured
constexpr int kLoadThreads = 3;

void pinTo(int cpu) {
  const int cpus = static_cast<int>(std::thread::hardware_concurrency());
  if (cpus <= 1) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu % cpus, &set);
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

// One seat as its client plays it.
struct Seat {
  std::unique_ptr<testclient::DatagramClient> client;
  int64_t startOffset = 0;  // the host's steady time of match time 0
  int64_t nextUs = 0;       // steady time of its next input packet
  uint32_t sequence = 0;
};

struct Load {
  benchworld::World base;
  benchworld::QuietLog quiet;
  std::vector<std::pair<int, int>> pairs;  // each seat's stream socket pair
  std::vector<Session*> sessions;
  std::vector<Seat> seats;
  std::vector<PvpMatch*> matches;
  hosting::Matches* table = nullptr;
  int64_t inputEveryUs = 0;
  bool ready = false;

  Load(benchmark::State& bench, int count) : base(2 * count), quiet(base.folder.path + "/server.log") {
    const uint16_t port = benchworld::openOnFreePort(bench, base);
    if (port == 0) return;
    Server& server = base.server;
    base.settings.config["server"]["matchLogDir"] = base.folder.path + "/matchlogs";
    base.settings.config["server"]["replayDir"] = base.folder.path + "/replays";
    table = &base.features->matches;
    const int64_t now = steadyMicros();
    for (int m = 0; m < count; ++m) {
      std::unique_ptr<PvpMatch> made = table->newMatch();
      made->league = 1;
      for (int k = 0; k < 2; ++k) {
        const User* user = base.database.findByName(benchworld::accountName(2 * m + k));
        auto client = std::make_unique<testclient::DatagramClient>();
        int pair[2] = {-1, -1};
        if (user == nullptr || !client->open(port) || ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
          bench.SkipWithError("no account, socket or descriptor left for a seat");
          return;
        }
        pairs.emplace_back(pair[0], pair[1]);
        auto* session = new Session();
        session->id = server.nextSessionId++;
        session->socket = pair[0];
        session->number = server.newSessionNumber();
        session->userId = user->id;
        session->datagramPath = true;
        session->lastTraffic = nowMillis();
        net::parseEndpoint("127.0.0.1", client->localPort(), session->udpAddress);
        server.addSession(session);
        client->setSession(static_cast<uint32_t>(session->number));
        sessions.push_back(session);
        made->seats[static_cast<size_t>(k)].userId = user->id;
        made->seats[static_cast<size_t>(k)].sessionId = session->id;
        made->seats[static_cast<size_t>(k)].joined = 1;
        seats.push_back(Seat{std::move(client), 0, 0, 0});
      }
      resetMatch(*made);
      setStage(*made, MatchStage::Waiting, nowMillis());
      PvpMatch& match = table->insertMatch(std::move(made));
      table->startMatch(match, now);
      matches.push_back(&match);
      for (int k = 0; k < 2; ++k) {
        Seat& seat = seats[static_cast<size_t>(2 * m + k)];
        seat.startOffset = match.host->startOffset;
        seat.nextUs = now + (static_cast<int64_t>(m) * 7919) % 33'000;  // spread over one input period
      }
    }
    for (Session* s : sessions) s->output.clear();
    const int64_t rate = std::max<int64_t>(1, matches.front()->host->limits.inputRate);
    inputEveryUs = 1'000'000 / rate;
    ready = true;
  }
  ~Load() {
    for (auto& [mine, theirs] : pairs) ::close(theirs);
  }

  int64_t hostSteps() const {
    int64_t steps = 0;
    for (const PvpMatch* m : matches) steps += m->host->state.time / m->host->stepMicros;
    return steps;
  }
  uint64_t datagramsOut() const {
    uint64_t sent = 0;
    for (const Session* s : sessions) sent += static_cast<uint64_t>(s->datagramSeqOut);
    return sent;
  }
  uint64_t inputsTaken() const {
    uint64_t taken = 0;
    for (const PvpMatch* m : matches)
      for (int k = 0; k < 2; ++k) taken += m->host->seats[k].lastSequence;
    return taken;
  }
};

// The players of seats [from, to): one input packet per seat and period.
void play(Load& load, size_t from, size_t to, int cpu, const std::atomic<bool>& quit) {
  pinTo(cpu);
  match::InputPacket packet;
  match::Bytes payload;
  packet.entries.resize(1);
  while (!quit.load(std::memory_order_relaxed)) {
    const int64_t now = steadyMicros();
    int64_t next = now + load.inputEveryUs;
    for (size_t i = from; i < to; ++i) {
      Seat& seat = load.seats[i];
      if (seat.nextUs <= now) {
        const int64_t t = now - seat.startOffset;
        ++seat.sequence;
        packet.clientTime = t;
        packet.echo = seat.sequence;
        packet.delayMs = 40;
        match::InputEntry& e = packet.entries[0];
        e.sequence = seat.sequence;
        e.hasEvent = 1;
        e.event = match::InputEvent{t, static_cast<uint8_t>(seat.sequence % 2 + 1),
                                    seat.sequence % 9 == 0 ? uint8_t{8} : uint8_t{0}, 0, seat.sequence};
        payload.clear();
        match::encodeInputPacket(packet, 0, payload);
        seat.client->send(match::kCommandInputs, payload);
        seat.nextUs += load.inputEveryUs;
        if (seat.nextUs <= now) seat.nextUs = now + load.inputEveryUs;  // fell behind: skip, do not burst
      }
      next = std::min(next, seat.nextUs);
    }
    const int64_t wait = next - steadyMicros();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
  }
}

void BM_HostingLoad(benchmark::State& bench) {
  const int count = static_cast<int>(bench.range(0));
  pinTo(0);
  Load load(bench, count);
  if (!load.ready) return;
  Server& server = load.base.server;

  std::atomic<bool> quit{false};
  std::vector<std::thread> players;
  const size_t slice = (load.seats.size() + kLoadThreads - 1) / kLoadThreads;
  for (int t = 0; t < kLoadThreads; ++t) {
    const size_t from = std::min(load.seats.size(), slice * static_cast<size_t>(t));
    const size_t to = std::min(load.seats.size(), from + slice);
    players.emplace_back(play, std::ref(load), from, to, t + 1, std::cref(quit));
  }

  // The loop on this processor; a loop hook marks the end of every pass.
  std::vector<int64_t> passes;
  passes.reserve(1 << 20);
  int64_t lastPass = 0;
  int64_t endAt = 0;
  bool measuring = false;
  bool stop = false;
  server.loopHooks.push_back([&](Server&, int64_t) {
    const int64_t now = steadyMicros();
    if (measuring && lastPass != 0) passes.push_back(now - lastPass);
    lastPass = now;
    stop = now >= endAt;
  });
  const auto runUntil = [&](int64_t at) {
    endAt = at;
    stop = false;
    server.run(stop);
  };

  for (auto _ : bench) {
    runUntil(steadyMicros() + kWarmUpUs);
    const int64_t steps = load.hostSteps();
    const uint64_t sent = load.datagramsOut();
    const uint64_t taken = load.inputsTaken();
    const int64_t cpu = benchworld::threadCpuNs(CLOCK_THREAD_CPUTIME_ID);
    const int64_t begin = steadyMicros();
    measuring = true;
    runUntil(begin + kMeasureUs);
    measuring = false;
    const double seconds = static_cast<double>(steadyMicros() - begin) / 1e6;
    bench.counters["loop_cpu"] =
        static_cast<double>(benchworld::threadCpuNs(CLOCK_THREAD_CPUTIME_ID) - cpu) / (seconds * 1e9);
    bench.counters["updates_per_s"] = static_cast<double>(load.hostSteps() - steps) / seconds;
    bench.counters["snapshots_per_s"] = static_cast<double>(load.datagramsOut() - sent) / seconds;
    bench.counters["inputs_per_s"] = static_cast<double>(load.inputsTaken() - taken) / seconds;
    bench.SetIterationTime(seconds);
  }
  quit = true;
  for (std::thread& t : players) t.join();

  std::sort(passes.begin(), passes.end());
  const auto percentile = [&](double p) {
    if (passes.empty()) return 0.0;
    const size_t i = std::min(passes.size() - 1, static_cast<size_t>(p * static_cast<double>(passes.size())));
    return static_cast<double>(passes[i]) / 1000.0;
  };
  bench.counters["pass_p50_ms"] = percentile(0.50);
  bench.counters["pass_p99_ms"] = percentile(0.99);
  bench.counters["pass_max_ms"] = passes.empty() ? 0.0 : static_cast<double>(passes.back()) / 1000.0;

  // Where the time goes: the same hosts stepped without the network load.
  const int rounds = std::max(1, 20000 / count);
  int64_t updates = 0;
  const auto updateBegin = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (PvpMatch* m : load.matches) {
      match::Host& host = *m->host;
      host.update(host.nextDue);
      host.nextDue += host.stepMicros;
      ++updates;
    }
  }
  const double updateSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - updateBegin).count();
  bench.counters["update_us"] = updateSeconds * 1e6 / static_cast<double>(updates);

  match::InputPacket packet;
  match::Bytes payload;
  packet.entries.resize(1);
  int64_t inputs = 0;
  const auto inputBegin = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < load.seats.size(); ++i) {
      Seat& seat = load.seats[i];
      PvpMatch& m = *load.matches[i / 2];
      const int64_t now = m.host->nextDue;
      const int64_t t = m.host->matchTime(now);
      ++seat.sequence;
      packet.clientTime = t;
      packet.echo = seat.sequence;
      match::InputEntry& e = packet.entries[0];
      e.sequence = seat.sequence;
      e.hasEvent = 1;
      e.event = match::InputEvent{t, static_cast<uint8_t>(seat.sequence % 2 + 1), 0, 0, seat.sequence};
      payload.clear();
      match::encodeInputPacket(packet, 0, payload);
      load.table->handleInputPacket(*load.sessions[i], payload, now);
      ++inputs;
    }
  }
  const double inputSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - inputBegin).count();
  bench.counters["input_us"] = inputSeconds * 1e6 / static_cast<double>(inputs);
}
BENCHMARK(BM_HostingLoad)
    ->ArgName("matches")
    ->Arg(30)
    ->Arg(2000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
