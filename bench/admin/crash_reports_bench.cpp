// What a crash report costs the loop, through the panel's route as the HTTP
// server hands it a whole request (the read of its bytes not included), for
// reports of 61 KB: a game's error with about 550 of its last log lines, the
// largest the web version's page sends.
//
//   BM_CrashReportStored   one report stored: checked against its budget,
//                          parsed, written compact, appended (crashes.jsonl
//                          opened, written, closed; rotated at 4 MiB)
//   BM_CrashReportDropped  one report of an address that used its budget:
//                          answered 429 before it is parsed
//   BM_CrashReportPass/n   one pass of the loop that answers n reports of
//                          as many addresses: the pass stores 2, the rest
//                          are answered 503
// Each report comes from an address of its own unless it is to be dropped
// (the addresses' buckets fill again only once a minute).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "admin/admin_panel.h"
#include "bench/accounts/sample_store.h"
#include "foundation/heap_trim.h"
#include "program/features.h"
#include "server/server.h"
#include "settings/settings.h"
#include "tests/admin/large_crash_report.h"

namespace {

struct World {
  World() : store(0), body(admintest::largeCrashReport("bench")) {
    configureHeap();  // as the program does at its start
    if (!settings.load(store.base, store.base + "/server.properties")) std::abort();
    if (!database.open(store.dataDir)) std::abort();
    server = std::make_unique<Server>(&settings);
    features = std::make_unique<Features>(*server, database);
    panel = std::make_unique<AdminPanel>(*server, features->accounts, features->news, features->teams,
                                         features->matches, "", store.base);
    if (!net::parseEndpoint("127.0.0.1", 40000, local)) std::abort();
  }
  // The report posted as the web server on this machine forwards it, from
  // the address; the response is left in the connection's output.
  int post(const std::string& address) {
    http::Connection connection;  // no socket: nothing is sent
    connection.peer = local;
    http::Request request;
    request.method = "POST";
    request.path = "/crash";
    request.headers = {{"host", "game.example"}, {"x-real-ip", address}, {"content-type", "application/json"}};
    request.body = body;
    panel->route(connection, request);
    return std::atoi(connection.output.c_str() + 9);
  }
  // An address not used before.
  std::string freshAddress() {
    ++addresses;
    return "10." + std::to_string(addresses >> 16 & 255) + "." + std::to_string(addresses >> 8 & 255) + "." +
           std::to_string(addresses & 255);
  }

  bench::SampleStore store;
  const std::string body;
  Settings settings;
  Database database;
  std::unique_ptr<Server> server;
  std::unique_ptr<Features> features;
  std::unique_ptr<AdminPanel> panel;
  net::Endpoint local;
  int64_t addresses = 0;
};

World& world() {
  static World instance;
  return instance;
}

void BM_CrashReportStored(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string address = w.freshAddress();
    w.panel->handlePoll(nullptr, 0);
    state.ResumeTiming();
    if (w.post(address) != 200) {
      state.SkipWithError("a report was not stored");
      break;
    }
  }
  state.counters["report_kb"] = static_cast<double>(w.body.size()) / 1e3;
}
BENCHMARK(BM_CrashReportStored)->Unit(benchmark::kMicrosecond);

void BM_CrashReportDropped(benchmark::State& state) {
  World& w = world();
  const std::string spent = w.freshAddress();
  while (w.post(spent) != 429) w.panel->handlePoll(nullptr, 0);
  for (auto _ : state) {
    if (w.post(spent) != 429) {
      state.SkipWithError("a report was not dropped");
      break;
    }
  }
}
BENCHMARK(BM_CrashReportDropped)->Unit(benchmark::kMicrosecond);

void BM_CrashReportPass(benchmark::State& state) {
  World& w = world();
  const int reports = static_cast<int>(state.range(0));
  std::vector<std::string> addresses(static_cast<size_t>(reports));
  int stored = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::string& address : addresses) address = w.freshAddress();
    state.ResumeTiming();
    w.panel->handlePoll(nullptr, 0);
    stored = 0;
    for (const std::string& address : addresses) stored += w.post(address) == 200 ? 1 : 0;
  }
  state.counters["stored"] = stored;
}
BENCHMARK(BM_CrashReportPass)->Arg(2)->Arg(96)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
