// Hosting many matches at once on one core: N two-player matches started
// in-process over the program's wiring (match logs, input logs and replays
// as the built-in settings have them), the server's poll loop on one
// processor, and every seat played by the test client's DatagramClient from
// other processors, each sending an input packet at the match's input rate
// ("cmdrate") over real loopback UDP. The match driver advances every host
// at the tick rate and sends each seat its snapshots.
//
// Arguments: "matches", and "spread": 0 starts every match at the same
// instant, so that every host's updates fall due in the same pass each tick
// (the worst case); 1 spreads the kick-offs over one tick, as matches made
// at different moments start on a running server.
//
// Counters of the live run (after a warm-up past the kick-off):
//   pass_p50_ms, pass_p99_ms, pass_max_ms  the poll loop's pass durations
//                                          (a pass includes its wait)
//   pass_cpu_p99_ms, pass_cpu_max_ms       the loop thread's CPU time per
//                                          pass: the work alone, without the
//                                          wait or time taken by others
//   loop_cpu       share of one processor the loop thread used
//   updates_per_s  host updates done, over all matches (the aim is
//                  N x the tick rate; fewer means the hosts fell behind)
//   updates_pct    the same as a share of what is due
//   snapshots_per_s, snapshots_pct  snapshots the hosts sent, and their
//                  share of what is due (one per seat and update)
//   inputs_per_s   input packets the hosts took in
//   datagrams_per_s every datagram the server sent (snapshots, relayed
//                  inputs, probes)
//   inputs_dropped_pct input packets the kernel dropped because the game
//                  port's receive buffer was full, as a share of those
//                  sent (inputs_per_s counts sequence numbers, so it does
//                  not show them)
// then, on the same processor once the players stopped, a bare loop that
// only sends 120-byte datagrams over loopback to 64 sockets with sendmmsg,
// 32 at a time, for a second:
//   bare_per_cpu_s    datagrams the bare loop sends per second of its CPU
//   server_per_cpu_s  datagrams the server sent per second of loop CPU
//   ratio_to_bare     server_per_cpu_s / bare_per_cpu_s
// (neither side's receivers read: both pay the same delivery), and where the
// time goes, from the same matches stepped on the loop's processor without
// the network load:
//   update_us      one host update (simulation step, snapshot encoding,
//                  the two sends, replay frame)
//   input_us       one input packet through the handler (buckets, host,
//                  input log, relay)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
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

// The processors the run may use: those the process was started on (taskset
// narrows them), read once before any thread pins itself.
const std::vector<int>& allowedCpus() {
  static const std::vector<int> cpus = [] {
    std::vector<int> out;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
      for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) out.push_back(c);
    return out;
  }();
  return cpus;
}

// The kernel's count of datagrams a socket dropped for want of room in its
// receive buffer (the last column of /proc/net/udp6 and udp, found by the
// socket's inode); -1 when not found.
int64_t socketDrops(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return -1;
  const std::string inode = std::to_string(st.st_ino);
  for (const char* path : {"/proc/net/udp6", "/proc/net/udp"}) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::vector<std::string> f;
      for (std::string field; fields >> field;) f.push_back(field);
      if (f.size() >= 13 && f[9] == inode) return std::stoll(f.back());
    }
  }
  return -1;
}

// Pins the calling thread to the index-th allowed processor (wrapping).
void pinTo(int index) {
  const std::vector<int>& cpus = allowedCpus();
  if (cpus.size() <= 1) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpus[static_cast<size_t>(index) % cpus.size()], &set);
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

  Load(benchmark::State& bench, int count, bool spread)
      : base(2 * count), quiet(base.folder.path + "/server.log") {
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
      // Spread: kicked off up to one tick before now, each host on its own
      // schedule.
      const int64_t kickOff = spread && !matches.empty() ? now - (m * 7919) % matches.front()->host->stepMicros : now;
      table->startMatch(match, kickOff);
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
    tickRate = matches.front()->host->limits.tickRate;
    countSnapshots();
    ready = true;
  }
  // The server deletes its sessions without closing their sockets (its stop
  // closes them first): both ends of every pair are closed here, so that the
  // next row starts with the descriptors this one took given back.
  ~Load() {
    for (Session* s : base.server.sessions) {
      if (s->socket != kNoSocket) ::close(s->socket);
      s->socket = kNoSocket;
    }
    for (auto& [mine, theirs] : pairs) ::close(theirs);
  }

  // Counts every snapshot a host sends, passing it on to the match's own
  // send callback; each update made sends one to every seat, the first seat
  // included, so the first seat's count is the updates made. (The
  // simulation's own time is no count of them: it steps to the time it is
  // given, also when a late pass made the host skip updates.)
  void countSnapshots() {
    for (PvpMatch* m : matches) {
      match::SendFn send = std::move(m->host->send);
      m->host->send = [this, send = std::move(send)](int seat, int command, const match::Bytes& payload) {
        if (command == match::kCommandSnapshot) {
          ++snapshots;
          if (seat == 0) ++updatesMade;
        }
        send(seat, command, payload);
      };
    }
  }
  uint64_t snapshots = 0;
  uint64_t updatesMade = 0;
  int32_t tickRate = 0;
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

// The bare loop: datagrams of 120 bytes to 64 loopback sockets that nobody
// reads, sendmmsg 32 at a time, for about a second of the calling thread's
// processor time. Datagrams sent per CPU-second; 0 when it could not start.
double bareSendmmsgRate() {
  constexpr int kSinks = 64;
  constexpr int kBatch = 32;
  constexpr size_t kBytes = 120;
  std::vector<int> sinks;
  std::vector<sockaddr_in> to(kSinks);
  for (int i = 0; i < kSinks; ++i) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
      if (fd >= 0) ::close(fd);
      for (int s : sinks) ::close(s);
      return 0;
    }
    sinks.push_back(fd);
    to[static_cast<size_t>(i)] = a;
  }
  const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  std::vector<uint8_t> bytes(kBytes, 0x5a);
  std::vector<iovec> pieces(kBatch);
  std::vector<mmsghdr> headers(kBatch);
  uint64_t sent = 0;
  size_t next = 0;
  const int64_t cpu = benchworld::threadCpuNs(CLOCK_THREAD_CPUTIME_ID);
  int64_t used = 0;
  while (sender >= 0 && used < 1'000'000'000) {
    for (int i = 0; i < kBatch; ++i) {
      pieces[static_cast<size_t>(i)] = iovec{bytes.data(), bytes.size()};
      msghdr& h = headers[static_cast<size_t>(i)].msg_hdr;
      h = msghdr{};
      h.msg_name = &to[next];
      h.msg_namelen = sizeof(sockaddr_in);
      h.msg_iov = &pieces[static_cast<size_t>(i)];
      h.msg_iovlen = 1;
      next = (next + 1) % to.size();
    }
    const int n = ::sendmmsg(sender, headers.data(), kBatch, 0);
    if (n > 0) sent += static_cast<uint64_t>(n);
    used = benchworld::threadCpuNs(CLOCK_THREAD_CPUTIME_ID) - cpu;
  }
  if (sender >= 0) ::close(sender);
  for (int s : sinks) ::close(s);
  return used > 0 ? static_cast<double>(sent) / (static_cast<double>(used) / 1e9) : 0;
}

void BM_HostingLoad(benchmark::State& bench) {
  const int count = static_cast<int>(bench.range(0));
  pinTo(0);
  Load load(bench, count, bench.range(1) != 0);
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
  std::vector<int64_t> passCpu;
  passes.reserve(1 << 20);
  passCpu.reserve(1 << 20);
  int64_t lastPass = 0;
  int64_t lastCpu = 0;
  int64_t endAt = 0;
  bool measuring = false;
  bool stop = false;
  server.loopHooks.push_back([&](Server&, int64_t) {
    const int64_t now = steadyMicros();
    const int64_t cpuNs = benchworld::threadCpuNs(CLOCK_THREAD_CPUTIME_ID);
    if (measuring && lastPass != 0) {
      passes.push_back(now - lastPass);
      passCpu.push_back(cpuNs - lastCpu);
    }
    lastPass = now;
    lastCpu = cpuNs;
    stop = now >= endAt;
  });
  const auto runUntil = [&](int64_t at) {
    endAt = at;
    stop = false;
    server.run(stop);
  };

  double loopCpu = 0;
  double datagramsPerSecond = 0;
  // Setting up thousands of matches may take longer than the idle time-out:
  // every seat counts as heard from when the run begins.
  for (Session* s : load.sessions) s->lastTraffic = s->lastStreamRead = nowMillis();
  for (auto _ : bench) {
    runUntil(steadyMicros() + kWarmUpUs);
    const uint64_t updatesBefore = load.updatesMade;
    const uint64_t snapshots = load.snapshots;
    const uint64_t sent = load.datagramsOut();
    const uint64_t taken = load.inputsTaken();
    const int64_t dropped = socketDrops(server.udpSocket);
    const int64_t cpu = benchworld::threadCpuNs(CLOCK_THREAD_CPUTIME_ID);
    const int64_t begin = steadyMicros();
    measuring = true;
    runUntil(begin + kMeasureUs);
    measuring = false;
    const double seconds = static_cast<double>(steadyMicros() - begin) / 1e6;
    loopCpu = static_cast<double>(benchworld::threadCpuNs(CLOCK_THREAD_CPUTIME_ID) - cpu) / (seconds * 1e9);
    datagramsPerSecond = static_cast<double>(load.datagramsOut() - sent) / seconds;
    const double updates = static_cast<double>(load.updatesMade - updatesBefore) / seconds;
    const double snapshotRate = static_cast<double>(load.snapshots - snapshots) / seconds;
    const double due = static_cast<double>(count) * load.tickRate;
    bench.counters["loop_cpu"] = loopCpu;
    bench.counters["updates_per_s"] = updates;
    bench.counters["updates_pct"] = 100 * updates / due;
    bench.counters["snapshots_per_s"] = snapshotRate;
    bench.counters["snapshots_pct"] = 100 * snapshotRate / (2 * due);
    bench.counters["datagrams_per_s"] = datagramsPerSecond;
    const double inputs = static_cast<double>(load.inputsTaken() - taken) / seconds;
    bench.counters["inputs_per_s"] = inputs;
    const int64_t droppedAfter = socketDrops(server.udpSocket);
    if (dropped >= 0 && droppedAfter >= dropped && inputs > 0)
      bench.counters["inputs_dropped_pct"] = 100 * static_cast<double>(droppedAfter - dropped) / seconds / inputs;
    bench.SetIterationTime(seconds);
  }
  quit = true;
  for (std::thread& t : players) t.join();

  // The machine's limit on this processor, right after the live run.
  const double bare = bareSendmmsgRate();
  const double perCpu = loopCpu > 0 ? datagramsPerSecond / loopCpu : 0;
  bench.counters["bare_per_cpu_s"] = bare;
  bench.counters["server_per_cpu_s"] = perCpu;
  bench.counters["ratio_to_bare"] = bare > 0 ? perCpu / bare : 0;

  std::sort(passes.begin(), passes.end());
  std::sort(passCpu.begin(), passCpu.end());
  // The p-th share of sorted values, in ms from the given unit per ms.
  const auto percentile = [](const std::vector<int64_t>& sorted, double p, double perMs) {
    if (sorted.empty()) return 0.0;
    const size_t i = std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())));
    return static_cast<double>(sorted[i]) / perMs;
  };
  bench.counters["pass_p50_ms"] = percentile(passes, 0.50, 1e3);
  bench.counters["pass_p99_ms"] = percentile(passes, 0.99, 1e3);
  bench.counters["pass_max_ms"] = percentile(passes, 1.0, 1e3);
  bench.counters["pass_cpu_p99_ms"] = percentile(passCpu, 0.99, 1e6);
  bench.counters["pass_cpu_max_ms"] = percentile(passCpu, 1.0, 1e6);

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
    ->ArgNames({"matches", "spread"})
    ->ArgsProduct({{30, 1000, 1600, 2000}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
