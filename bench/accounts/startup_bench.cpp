// The start of the real program on a large account store: brimwhirl-server
// started as a fresh process (nothing of the store mapped or cached in it
// yet) on a users.db of 100,000 and of 1,000,000 sample accounts. Reported:
// the time from the start of the process to its "listening" line, the
// resident memory then (rss_mb) and its peak until then (peak_mb), the
// resident memory once the first ticks ran their hooks (rss_later_mb, 2.5 s
// later), and the time the stop takes after SIGTERM, the full save included
// (stop_ms).
//
// The store is generated once per size in the set-up; its stored text is
// reported as text_mb.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench/accounts/sample_store.h"
#include "bench/program_run.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One of the process's memory lines of /proc/<pid>/status, in MB.
double statusMegabytes(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atof(line.c_str() + key.size() + 1) / 1024.0;
  }
  return 0;
}

struct Run {
  double listeningSeconds = 0;
  double rssMb = 0;
  double peakMb = 0;
  double laterMb = 0;
  double stopSeconds = 0;
  bool ok = false;
};

// Starts the server on the store's folder, waits for its listening line,
// reads its memory, stops it with SIGTERM and waits for its exit.
Run startOnce(const std::string& dataDir) {
  Run run;
  int out[2];
  if (::pipe(out) != 0) return run;
  const std::string port = std::to_string(bench::freePort());
  const std::string base = dataDir + "/..";  // the working folder, for server.properties and logins.tsv
  const Clock::time_point start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::close(out[1]);
    if (::chdir(base.c_str()) != 0) ::_exit(127);
    ::execl(BRIM_SERVER_BINARY, BRIM_SERVER_BINARY, "--port", port.c_str(), "--web-port", "0", "--data",
            dataDir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string log;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
    log.append(buffer, static_cast<size_t>(n));
    if (log.find("listening on") != std::string::npos) break;
  }
  run.listeningSeconds = secondsSince(start);
  run.ok = log.find("listening on") != std::string::npos;
  run.rssMb = statusMegabytes(pid, "VmRSS");
  run.peakMb = statusMegabytes(pid, "VmHWM");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  run.laterMb = statusMegabytes(pid, "VmRSS");
  const Clock::time_point stop = Clock::now();
  ::kill(pid, SIGTERM);
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) log.append(buffer, static_cast<size_t>(n));
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.stopSeconds = secondsSince(stop);
  ::close(out[0]);
  if (!run.ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "server run failed:\n%s\n", log.c_str());
    run.ok = false;
  }
  return run;
}

// One generated store on disk at a time.
bench::SampleStore& store(int64_t accounts) {
  static std::unique_ptr<bench::SampleStore> current;
  static int64_t size = 0;
  if (!current || size != accounts) {
    current.reset();
    current = std::make_unique<bench::SampleStore>(accounts);
    size = accounts;
  }
  return *current;
}

void BM_StartToListening(benchmark::State& state) {
  const int64_t accounts = state.range(0);
  const bench::SampleStore& where = store(accounts);
  Run last;
  double rss = 0, peak = 0, later = 0, stopSeconds = 0;
  for (auto _ : state) {
    last = startOnce(where.dataDir);
    if (!last.ok) {
      state.SkipWithError("the server did not start or stop cleanly");
      break;
    }
    state.SetIterationTime(last.listeningSeconds);
    rss = std::max(rss, last.rssMb);
    peak = std::max(peak, last.peakMb);
    later = std::max(later, last.laterMb);
    stopSeconds = std::max(stopSeconds, last.stopSeconds);
  }
  state.counters["accounts"] = static_cast<double>(accounts);
  state.counters["text_mb"] = static_cast<double>(where.textBytes) / (1024.0 * 1024.0);
  state.counters["rss_mb"] = rss;
  state.counters["peak_mb"] = peak;
  state.counters["rss_later_mb"] = later;
  state.counters["stop_ms"] = stopSeconds * 1000.0;
}
BENCHMARK(BM_StartToListening)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToListening)->Arg(1000000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
