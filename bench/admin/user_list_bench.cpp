// The admin panel's account list at full size: building GET /api/users
// (every account with its facts, whether it is online, the flags and the
// bans) and writing its JSON text, over 100,000 seasoned accounts of which
// 5,000 are online. The page asks for it on every refresh and after every
// account operation, on the loop's thread.
//
// The records stay unbuilt, as in a server that has not seen most of its
// accounts since the start (argument 0), or all built (argument 1); the
// counters give the reply's size and the records built by the list itself.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "admin/admin_panel.h"
#include "bench/accounts/sample_store.h"
#include "program/features.h"
#include "server/server.h"
#include "settings/settings.h"

namespace {

constexpr int64_t kAccounts = 100000;
constexpr int64_t kOnline = 5000;

bench::SampleStore& folder() {
  static bench::SampleStore instance(kAccounts);
  return instance;
}

void BM_UserList(benchmark::State& state) {
  Settings settings;
  if (!settings.load(folder().base, folder().base + "/server.properties")) std::abort();
  Database database;
  if (!database.open(folder().dataDir)) std::abort();
  if (state.range(0) == 1) database.users();
  // Both ends of every session's socket pair: the server closes neither.
  std::vector<int> ends;
  {
    Server server(&settings);
    Features features(server, database);
    AdminPanel panel(server, features.accounts, features.news, features.teams, features.matches, "", folder().base);
    for (int64_t i = 0; i < kOnline; ++i) {
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("no socket pair");
        break;
      }
      ends.push_back(fds[0]);
      ends.push_back(fds[1]);
      auto* session = new Session();
      session->id = server.nextSessionId++;
      session->socket = fds[0];
      session->number = server.newSessionNumber();
      session->userId = i * (kAccounts / kOnline) + 1;
      server.addSession(session);
    }
    const size_t builtBefore = database.builtCount();
    size_t bytes = 0;
    for (auto _ : state) {
      const std::string text = panel.usersJson().dump();
      bytes = text.size();
      benchmark::DoNotOptimize(text.data());
    }
    state.counters["reply_mb"] = static_cast<double>(bytes) / 1e6;
    state.counters["built"] = static_cast<double>(database.builtCount() - builtBefore);
  }
  for (int fd : ends) ::close(fd);
}
BENCHMARK(BM_UserList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
