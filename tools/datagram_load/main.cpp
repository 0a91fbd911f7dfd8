// datagram_load: what does a crowd's steady datagram traffic cost the
// server? The tool starts brimwhirl-server (the program given, so that two
// builds can be compared), opens N sessions, each with its stream and its
// UDP socket on a loopback address of its own (127.0.1.1 and on, so that
// every limit per address is a real crowd's), and has every session send R
// datagrams a second on its own path for T seconds: keep-alives (command 7,
// handled and dropped) or echo requests (command 4, each answered). The
// sessions answer the server's probes and keep their streams alive, as
// apps in a match do. Once the crowd sends at its rate the tool prints the
// server's pid, for `perf stat -p`; every 10 s it prints what was sent and
// what came back.
//
//   datagram_load --server <brimwhirl-server> [--sessions 300] [--rate 100]
//                 [--seconds 60] [--echo 1]
//
// One thread sends for every session, on a clock of 1 ms slots; replies are
// read every 10 ms and dropped. Everything is bounded: at most 4,000
// sessions, 1,000 datagrams a session a second, an hour. Exit status 0
// when the server lived to the end (and, with echoes, answered at least
// 95 % of them), 1 otherwise, 2 for a bad command line or a server that did
// not start.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/client/player.h"
#include "tests/client/server_process.h"
#include "tests/client/trickle_crowd.h"

namespace {

using testclient::steadyMs;

constexpr int kMaxSessions = 4000;
constexpr int kMaxRate = 1000;
constexpr int kMaxSeconds = 3600;
constexpr int64_t kStreamAckEveryMs = 5000;  // the stream stays alive meanwhile
constexpr int64_t kReportEveryMs = 10000;
constexpr int64_t kWarmUpMs = 2000;   // the crowd sends before the pid is printed
constexpr int64_t kReadEveryMs = 10;  // replies are read in rounds, not after each send

struct Options {
  std::string server;
  int sessions = 300;
  int rate = 100;
  int seconds = 60;
  int echo = 0;  // 1: echo requests in place of keep-alives
};

// Every option takes one value: the program's path, or a whole number.
bool parse(int argc, char** argv, Options& o) {
  const std::pair<const char*, int*> numbers[] = {
      {"--sessions", &o.sessions}, {"--rate", &o.rate}, {"--seconds", &o.seconds}, {"--echo", &o.echo}};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    int* number = nullptr;
    for (const auto& [n, into] : numbers)
      if (name == n) number = into;
    if (name == "--server")
      o.server = value;
    else if (number != nullptr)
      *number = std::atoi(value);
    else
      return false;
  }
  return argc % 2 == 1 && !o.server.empty() && o.sessions >= 1 && o.sessions <= kMaxSessions && o.rate >= 1 &&
         o.rate <= kMaxRate && o.seconds >= 1 && o.seconds <= kMaxSeconds && (o.echo == 0 || o.echo == 1);
}

// One session of the crowd: what it sent and what came back.
struct Member {
  testclient::Player player;
  int64_t sent = 0;     // datagrams of the load
  int64_t answers = 0;  // echoes that came back
  int64_t nextAckMs = 0;
};

// Reads what the server sent the member: echoes are counted, probes
// answered, the rest dropped.
void readReplies(Member& m) {
  while (const auto d = m.player.udp.next(0)) {
    if (d->command == testclient::kDgEcho) {
      ++m.answers;
    } else if (d->command == testclient::kDgRttProbe) {
      m.player.udp.send(testclient::kDgRttProbe, d->payload);
    }
  }
}

// The crowd's datagrams sent and echoes back so far.
struct Totals {
  int64_t sent = 0;
  int64_t answers = 0;
};
Totals totalsOf(const std::vector<std::unique_ptr<Member>>& crowd) {
  Totals t;
  for (const auto& m : crowd) {
    t.sent += m->sent;
    t.answers += m->answers;
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: datagram_load --server <brimwhirl-server> [--sessions 300] [--rate 100] [--seconds 60] "
                 "[--echo 1]\n");
    return 2;
  }
  testclient::ServerOptions so;
  so.binary = o.server;
  testclient::ServerProcess server(so);
  if (!server.writeFile("server.properties", "webrtc-port=0\n") || !server.start()) {
    std::fprintf(stderr, "datagram_load: the server did not start: %s\n", server.error().c_str());
    return 2;
  }
  const uint16_t port = server.gamePort();
  const std::vector<std::string> sources = testclient::loopbackAddresses(o.sessions);
  std::vector<std::unique_ptr<Member>> crowd;
  for (int i = 0; i < o.sessions; ++i) {
    auto m = std::make_unique<Member>();
    m->player.sourceIp = sources[static_cast<size_t>(i)];
    if (!m->player.open(port, "install-load-" + std::to_string(i)) || !m->player.openDatagrams(port)) {
      std::fprintf(stderr, "datagram_load: session %d did not open\n", i);
      return 1;
    }
    crowd.push_back(std::move(m));
  }

  // Each member sends at its own offset within the second, so the load is
  // spread evenly over the 1 ms slots.
  const uint32_t command = o.echo ? testclient::kDgEcho : testclient::kDgKeepAlive;
  const testclient::Bytes payload = o.echo ? testclient::Bytes{1, 2, 3, 4} : testclient::Bytes{};
  const int64_t start = steadyMs();
  const int64_t end = start + kWarmUpMs + int64_t{o.seconds} * 1000;
  bool announced = false;
  int64_t nextReportMs = start + kWarmUpMs + kReportEveryMs;
  int64_t nextReadMs = start;
  Totals reported;
  std::vector<int64_t> due(crowd.size());  // the next send of each, in us from the start
  for (size_t i = 0; i < crowd.size(); ++i) due[i] = static_cast<int64_t>(i) * 1000000 / o.rate / o.sessions;
  const int64_t everyUs = 1000000 / o.rate;
  while (steadyMs() < end) {
    const int64_t nowMs = steadyMs();
    const int64_t nowUs = (nowMs - start) * 1000;
    const bool readNow = nowMs >= nextReadMs;
    if (readNow) nextReadMs = nowMs + kReadEveryMs;
    for (size_t i = 0; i < crowd.size(); ++i) {
      Member& m = *crowd[i];
      while (due[i] <= nowUs) {
        m.player.udp.send(command, payload);
        ++m.sent;
        due[i] += everyUs;
      }
      if (readNow) readReplies(m);
      if (nowMs >= m.nextAckMs) {
        m.player.stream.sendAck();
        m.nextAckMs = nowMs + kStreamAckEveryMs;
      }
    }
    if (!announced && nowMs >= start + kWarmUpMs) {
      std::printf("server pid %d: %d sessions x %d %s a second\n", static_cast<int>(server.pid()), o.sessions, o.rate,
                  o.echo ? "echo requests" : "keep-alives");
      std::fflush(stdout);
      announced = true;
      reported = totalsOf(crowd);
    }
    if (nowMs >= nextReportMs) {
      const Totals now = totalsOf(crowd);
      std::printf("last 10 s: %lld sent, %lld echoes back\n", static_cast<long long>(now.sent - reported.sent),
                  static_cast<long long>(now.answers - reported.answers));
      std::fflush(stdout);
      reported = now;
      nextReportMs += kReportEveryMs;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (const auto& m : crowd) readReplies(*m);
  const Totals total = totalsOf(crowd);
  std::printf("sent %lld, echoes back %lld\n", static_cast<long long>(total.sent),
              static_cast<long long>(total.answers));
  if (!server.running()) {
    std::fprintf(stderr, "datagram_load: the server ended\n");
    return 1;
  }
  return !o.echo || total.answers * 100 >= total.sent * 95 ? 0 : 1;
}
