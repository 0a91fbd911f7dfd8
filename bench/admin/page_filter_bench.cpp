// The admin page over 100,000 accounts in headless chromium, against the
// real program: the status tab's account table filtered as an operator
// types, redrawn as the 3-second status refresh does, and the whole account
// list fetched and taken in as the 30-second refresh does. Each figure is
// the page's own time (performance.now around the work, with the layout it
// causes forced), not the time of the protocol round trip.
//
//   BM_Filter/<n>      the filter set to the n-th text of kFilters and its
//                      input event fired: the rows that fit found, the first
//                      200 drawn
//   BM_StatusRefresh   the rows merged with the players online, sorted and
//                      drawn again
//   BM_UsersRefresh    GET /api/users fetched, parsed and the table rebuilt
//
// Needs the test client (a build with the tests) and Debian's chromium.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/accounts/sample_store.h"
#include "tests/client/browser.h"
#include "tests/client/devtools.h"
#include "tests/client/server_process.h"

namespace {

using namespace testclient;

constexpr int64_t kAccounts = 100000;
const std::string kPassword = "bench-panel";

struct Filter {
  const char* text;
  const char* what;
};
constexpr Filter kFilters[] = {
    {"player12345", "one account"},
    {"player1", "11,112 accounts by name"},
    {"10.0.3.", "25,000 accounts by address"},
    {"nobody", "no account"},
    {"", "every account"},
};

struct Page {
  Page() {
    ServerOptions options;
    options.adminPort = true;
    options.startTimeoutMs = 120000;
    server = std::make_unique<ServerProcess>(options);
    const std::string password = hashPassword("secret");
    bench::writeStore(server->dataDir(), kAccounts, [&](int64_t id) {
      User user = bench::sampleUser(id, kAccounts, password);
      const int64_t address = id % 1000;
      user.lastIp = "10.0." + std::to_string(address / 250) + "." + std::to_string(address % 250);
      user.lastSeenAt = 1765703600 - id;
      return user;
    });
    if (!server->writeFile("server.properties", "webrtc-port=0\nmaster-server=\nadmin-password=" + kPassword + "\n")) {
      failure = "cannot write server.properties";
      return;
    }
    if (!server->start()) {
      failure = "server: " + server->error();
      return;
    }
    uint16_t port = 0;
    std::string path;
    if (!browser.start("about:blank", {Chromium::kDevToolsFlag, "--window-size=1400,1000"}) ||
        !browser.devTools(port, path) || !tools.connect(port, path)) {
      failure = "chromium: " + browser.log();
      return;
    }
    if (!tools.setCredentials("admin", kPassword) ||
        !tools.navigate("http://127.0.0.1:" + std::to_string(server->adminPort()) + "/") ||
        !tools.waitFor("page.rows.length === " + std::to_string(kAccounts), 120000)) {
      failure = "the page: " + tools.error();
    }
  }
  ~Page() {
    browser.stop();
    if (server) server->stop(SIGTERM);
  }

  // Runs the statements of `setup`, then those of `work` in the page and
  // returns the milliseconds `work` and the layout it caused took, or a
  // negative number on failure.
  double timed(const std::string& setup, const std::string& work) {
    const auto value =
        tools.evaluate("(async () => { " + setup + "; document.body.offsetHeight; const t0 = performance.now(); " +
                           work + "; document.body.offsetHeight; return performance.now() - t0; })()",
                       60000);
    return value ? value->asDouble(-1) : -1;
  }

  std::unique_ptr<ServerProcess> server;
  Chromium browser;
  DevTools tools;
  std::string failure;
};

Page& page() {
  static Page instance;
  return instance;
}

void measure(benchmark::State& state, const std::string& setup, const std::string& work, const std::string& shownRows) {
  Page& p = page();
  if (!p.failure.empty()) {
    state.SkipWithError(p.failure.c_str());
    return;
  }
  for (auto _ : state) {
    const double ms = p.timed(setup, work);
    if (ms < 0) {
      state.SkipWithError(("the page: " + p.tools.error()).c_str());
      return;
    }
    state.SetIterationTime(ms / 1000);
  }
  const auto rows = p.tools.evaluate(shownRows);
  state.counters["rows"] = rows ? rows->asDouble(0) : -1;
}

void BM_Filter(benchmark::State& state) {
  const Filter& filter = kFilters[state.range(0)];
  state.SetLabel(std::string("\"") + filter.text + "\": " + filter.what);
  // Another text first, so that every iteration really changes the filter.
  measure(state, "const f = document.getElementById('filter'); f.value = 'x'; f.dispatchEvent(new Event('input'))",
          "f.value = " + jsString(filter.text) + "; f.dispatchEvent(new Event('input'))",
          "document.querySelectorAll('#users-table tbody tr[data-id]').length");
}
BENCHMARK(BM_Filter)->DenseRange(0, std::size(kFilters) - 1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StatusRefresh(benchmark::State& state) {
  measure(state, "document.getElementById('filter').value = ''", "buildRows(); drawUsers()", "page.rows.length");
}
BENCHMARK(BM_StatusRefresh)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UsersRefresh(benchmark::State& state) { measure(state, "", "await loadUsers()", "page.rows.length"); }
BENCHMARK(BM_UsersRefresh)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
