// The per-packet paths of a running match on the server: the input packet
// handler (command 5320: the seat's token buckets, the host taking the
// packet, the input log, the relay to the other seat as a UDP datagram), and
// the host's send callback (a seat's snapshot as a UDP datagram, and the
// watched seat's to a watcher as well). Both run on the real program wiring
// over a real UDP socket, with the built-in settings (input log on, replay
// on). "allocs_per_packet" counts every operator new of the process during
// the timed packets, after a warm-up: 0 means the path allocates nothing.
// The sessions ask for acknowledgements, and the datagrams in flight are
// acknowledged as they would be on a live path (all but the last 16).
//
// The input packets come 30 a second of match time, each with a new
// sequence number and a key change (so each is taken, logged and relayed);
// between them the host runs its updates at 64 a second, outside the time
// measured for the handler.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "accounts/database.h"
#include "bench/accounts/bench_world.h"
#include "bench/allocation_count.h"
#include "foundation/clock.h"
#include "foundation/endpoint.h"
#include "foundation/socket.h"
#include "hosting/matches.h"
#include "match/codec.h"
#include "program/features.h"
#include "server/server.h"
#include "settings/settings.h"

namespace {

constexpr int64_t kPacketEveryUs = 1000000 / 30;
constexpr int kWarmUpPackets = 3000;
constexpr size_t kUnacknowledged = 16;

// A running two-seat match over the program's wiring: both players (and a
// watcher) take their datagrams over UDP at a local socket that nobody
// reads (the kernel drops what does not fit). The log goes to a file.
struct World {
  benchworld::World base{3};
  benchworld::QuietLog quiet{base.folder.path + "/server.log"};
  Socket sink = kNoSocket;
  int pairs[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  Session* sessions[3] = {nullptr, nullptr, nullptr};  // seat 0, seat 1, a watcher
  PvpMatch* match = nullptr;
  hosting::Matches* matches = nullptr;

  explicit World(benchmark::State& bench) {
    if (benchworld::openOnFreePort(bench, base) == 0) return;
    Server& server = base.server;
    base.settings.config["server"]["matchLogDir"] = base.folder.path + "/matchlogs";
    base.settings.config["server"]["replayDir"] = base.folder.path + "/replays";
    sink = ::socket(AF_INET, SOCK_DGRAM, 0);
    net::Endpoint to;
    if (!net::parseEndpoint("127.0.0.1", 0, to) ||
        ::bind(sink, reinterpret_cast<const sockaddr*>(&to.addr), static_cast<socklen_t>(to.len)) != 0 ||
        !net::localEndpoint(sink, to)) {
      bench.SkipWithError("no socket to send the datagrams to");
      return;
    }
    matches = &base.features->matches;
    std::unique_ptr<PvpMatch> made = matches->newMatch();
    made->league = 1;
    for (int k = 0; k < 3; ++k) {
      const User* user = base.database.findByName(benchworld::accountName(k));
      ::socketpair(AF_UNIX, SOCK_STREAM, 0, pairs[k]);
      auto* session = new Session();
      session->id = server.nextSessionId++;
      session->socket = pairs[k][0];
      session->number = server.newSessionNumber();
      session->userId = user->id;
      session->datagramPath = true;
      session->acksOn = true;
      session->udpAddress = to;
      server.addSession(session);
      sessions[k] = session;
      if (k < 2) {
        made->seats[static_cast<size_t>(k)].userId = user->id;
        made->seats[static_cast<size_t>(k)].sessionId = session->id;
        made->seats[static_cast<size_t>(k)].joined = 1;
      } else {
        made->spectators.push_back(Spectator{user->id, "w-bench", session->id, 1});
      }
    }
    resetMatch(*made);
    setStage(*made, MatchStage::Waiting, nowMillis());
    match = &matches->insertMatch(std::move(made));
    matches->startMatch(*match, steadyMicros());
    for (Session* s : sessions) s->output.clear();
  }
  ~World() {
    for (auto& pair : pairs)
      if (pair[1] >= 0) ::close(pair[1]);
    closeSocket(sink);
  }

  // The clients acknowledge what they got, all but the last few.
  void acknowledge() {
    for (Session* s : sessions) {
      while (s->inFlight.size() > kUnacknowledged) s->inFlight.pop_front();
    }
  }
};

// Seat 0's packet of one entry at match time t.
void packetAt(match::InputPacket& packet, match::Bytes& out, uint32_t sequence, int64_t t) {
  packet.clientTime = t;
  packet.echo = sequence;
  packet.delayMs = 40;
  packet.entries.resize(1);
  match::InputEntry& e = packet.entries[0];
  e.sequence = sequence;
  e.hasEvent = 1;
  e.event = match::InputEvent{t, static_cast<uint8_t>(sequence % 2 + 1), sequence % 9 == 0 ? uint8_t{8} : uint8_t{0}, 0,
                              sequence};
  match::encodeInputPacket(packet, 0, out);
}

void BM_InputPacketHandler(benchmark::State& bench) {
  World world(bench);
  if (world.match == nullptr) return;
  hosting::Matches& matches = *world.matches;
  PvpMatch& match = *world.match;
  Session& seat = *world.sessions[0];
  int64_t now = match.startedAtUs;
  int64_t nextUpdate = now;
  uint32_t sequence = 0;
  match::InputPacket packet;
  match::Bytes payload;
  payload.reserve(match::kMaxDatagram);
  // One packet and the host's updates up to its time.
  const auto step = [&](bool timed, double& spent) {
    now += kPacketEveryUs;
    while (nextUpdate <= now) nextUpdate = match.host->poll(nextUpdate);
    packetAt(packet, payload, ++sequence, match.host->matchTime(now));
    const auto begin = std::chrono::steady_clock::now();
    matches.handleInputPacket(seat, payload, now);
    if (timed) spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    world.acknowledge();
  };
  double spent = 0;
  for (int i = 0; i < kWarmUpPackets; ++i) step(false, spent);
  size_t allocations = 0;
  for (auto _ : bench) {
    const size_t before = allocationCount;
    step(true, spent);
    bench.SetIterationTime(spent);
    // Only the handler's own allocations: the host's updates run outside.
    allocations += allocationCount - before;
  }
  bench.counters["allocs_per_packet"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  bench.counters["relayed"] = static_cast<double>(world.sessions[1]->datagramSeqOut);
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_InputPacketHandler)->UseManualTime();

void BM_SnapshotSendCallback(benchmark::State& bench) {
  World world(bench);
  if (world.match == nullptr) return;
  PvpMatch& match = *world.match;
  // A snapshot as the host sends it after a few seconds of play.
  int64_t now = match.startedAtUs;
  while (now < match.startedAtUs + 8000000) now = match.host->poll(now);
  match::Snapshot snapshot;
  snapshot.state = match.host->state;
  match::Bytes payload;
  match::encodeSnapshot(snapshot, payload);
  for (int i = 0; i < kWarmUpPackets; ++i) {
    match.host->send(0, match::kCommandSnapshot, payload);
    world.acknowledge();
  }
  const size_t before = allocationCount;
  for (auto _ : bench) {
    match.host->send(0, match::kCommandSnapshot, payload);
    world.acknowledge();
  }
  bench.counters["allocs_per_packet"] =
      benchmark::Counter(static_cast<double>(allocationCount - before), benchmark::Counter::kAvgIterations);
  bench.counters["bytes"] = static_cast<double>(payload.size());
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_SnapshotSendCallback);

}  // namespace

BENCHMARK_MAIN();
