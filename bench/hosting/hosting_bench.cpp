// The files a match leaves: one "i" line of the gzip input log (the line a
// match writes most often, once per input event of every seat), and the
// compression and atomic write of a whole replay: a 90-second two-seat match
// played by two computer seats through the host at 64 updates a second and
// recorded the way a hosted match records (every input, every event, a
// thinned snapshot per update). "image_bytes" and "file_bytes" are the
// replay before and after compression.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "hosting/input_log.h"
#include "hosting/replay_store.h"
#include "match/bot_player.h"
#include "match/host.h"
#include "match/recorder.h"
#include "server/server.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own under the temp folder, removed at the end.
struct BenchFolder {
  BenchFolder() {
    std::string pattern = (fs::temp_directory_path() / "brim-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  std::string path;
};

void BM_InputLogInputLine(benchmark::State& bench) {
  BenchFolder folder;
  std::shared_ptr<InputLog> log = openInputLog(folder.path + "/match-1-1");
  if (!log) {
    bench.SkipWithError("cannot open the input log");
    return;
  }
  match::InputEvent in;
  uint32_t sequence = 0;
  int64_t arrival = 0;
  for (auto _ : bench) {
    ++sequence;
    arrival += 15625;
    in.sequence = sequence;
    in.time = arrival + 40000;
    in.keys = static_cast<uint8_t>(sequence % 3);
    in.actions = sequence % 7 == 0 ? 4 : 0;
    log->input(static_cast<int>(sequence & 1), in, in.actions, arrival);
  }
  log->flush(0);
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_InputLogInputLine);

// The replay image of a 90-second two-seat match between two computer seats.
match::Bytes recordedMatchImage() {
  constexpr int kTickRate = 64;
  constexpr int64_t kStart = 1000000;
  match::Recorder recorder;
  match::Config config;
  config.lengthSeconds = 90;
  BotPlayer bots[2] = {BotPlayer(0, 0.3f, false, 11), BotPlayer(1, 0.3f, false, 12)};
  std::unique_ptr<match::Host> host;
  int64_t now = kStart;
  const auto recordTime = [&now] { return static_cast<uint64_t>(now - kStart); };
  match::HostCallbacks callbacks;
  callbacks.onEvent = [&](const match::Event& e) { recorder.event(recordTime(), e); };
  callbacks.onReplayInput = [&](int seat, const match::InputEvent& e, int64_t at) {
    recorder.input(static_cast<uint64_t>(at - kStart), seat, e);
  };
  callbacks.onReplayFrame = [&](int64_t at) {
    const uint8_t left[2] = {3, 3};
    recorder.snapshot(static_cast<uint64_t>(at - kStart), static_cast<uint64_t>(host->matchTime(at)), host->state,
                      host->statusFlags(), left, false);
  };
  callbacks.botInput = [&](int seat, const match::State& state, const match::Event* events, uint64_t count) {
    return bots[seat].update(host->config, state, events, count, 3, false);
  };
  match::HostLimits limits;
  limits.tickRate = kTickRate;
  host = std::make_unique<match::Host>(config, limits, std::move(callbacks));
  host->setBot(0);
  host->setBot(1);
  host->start(now);
  for (; host->state.phase != match::kPhaseEnded && now < kStart + 200000000; now += 1000000 / kTickRate) {
    host->poll(now);
  }
  return match::replayFile(recorder, R"({"v":1,"match":1,"server":"bench"})");
}

void BM_SaveReplay(benchmark::State& bench) {
  static const match::Bytes image = recordedMatchImage();
  BenchFolder folder;
  Settings settings;
  settings.config["server"]["replayDir"] = folder.path;
  Server server(&settings);
  Database database;
  Accounts accounts(server, database);
  hosting::ReplayStore store(server, accounts);
  const std::string id = "benchbenchbench0";
  for (auto _ : bench) {
    if (!store.saveReplay(id, image)) {
      bench.SkipWithError("replay not written");
      return;
    }
  }
  bench.counters["image_bytes"] = static_cast<double>(image.size());
  bench.counters["file_bytes"] = static_cast<double>(fs::file_size(store.replayPath(id)));
  bench.SetBytesProcessed(bench.iterations() * static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_SaveReplay)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
