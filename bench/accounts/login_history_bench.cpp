// The login history's share of a login: indexing one entry in memory, and
// indexing plus appending its line to logins.tsv (one open, write and close
// per login); and reading a file of 100,000 logins at start.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "accounts/login_history.h"

namespace {

// A temp folder that lives as long as one benchmark run.
struct Folder {
  std::string path;
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brim-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// Login i of a population of 10,000 accounts, each with a few addresses.
LoginEntry login(int64_t i) {
  const int64_t user = i % 10000 + 1;
  return LoginEntry{1767571200 + i,
                    user,
                    "player" + std::to_string(user),
                    "10.0." + std::to_string(user % 250) + "." + std::to_string(i % 4),
                    "install" + std::to_string(user),
                    "Android 14",
                    "2.61"};
}

void BM_IndexOnly(benchmark::State& state) {
  LoginHistory history;
  int64_t i = 0;
  for (auto _ : state) history.index(login(i++));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IndexOnly);

void BM_AddWithAppend(benchmark::State& state) {
  Folder folder;
  LoginHistory history;
  history.load(folder.path + "/logins.tsv");
  int64_t i = 0;
  for (auto _ : state) history.add(login(i++));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddWithAppend);

void BM_Load100k(benchmark::State& state) {
  Folder folder;
  const std::string path = folder.path + "/logins.tsv";
  {
    LoginHistory writer;
    writer.load(path);
    for (int64_t i = 0; i < 100000; ++i) writer.add(login(i));
  }
  for (auto _ : state) {
    LoginHistory history;
    history.load(path);
    benchmark::DoNotOptimize(history.dayUsers.size());
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_Load100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
