// The pairing pass over 10,000 queued searches, against the one match tick
// (15 ms at 64 ticks a second) it must stay well under:
// - PassFourLeagues: the searches spread over four one-against-one leagues,
//   every one of them paired in the run (5,000 matches made, charged, logged
//   and told by 305);
// - PassNobodyMeets: all of them in one league where no two may meet (every
//   account once logged in on one install), the quadratic case: each search
//   is tried against every later one and none is paired.
// Each run starts from the same queue; the matches of the last run are
// removed and the clock moves on an hour, so that the pair limits never
// bite. Connections are socket pairs whose far end is closed at once (10,000
// open pairs would pass the descriptor limit): the 305 frames are built and
// written into the connections' output, which is emptied between runs as
// the loop's flush would.
#include "bench/accounts/bench_world.h"

#include "accounts/login_history.h"
#include "hosting/matches.h"
#include "matchmaking/search.h"
#include "matchmaking/search_queue.h"

namespace {

constexpr int kSearches = 10000;
constexpr int64_t kLeagues[4] = {22, 12, 7, 15};

struct PassWorld : benchworld::World {
  std::vector<Session*> sessions;
  int64_t nowMs = 1700000000000;

  explicit PassWorld(bool oneInstall) : World(kSearches) {
    if (!ready) return;
    settings.config["server"]["botMatches"] = false;
    settings.config["server"]["matchPairMax"] = 0;
    for (int i = 0; i < kSearches; ++i) {
      User* user = database.findUser(i + 1);
      if (user == nullptr) {
        ready = false;
        return;
      }
      user->gold = int64_t{1} << 50;
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        ready = false;
        return;
      }
      ::close(fds[1]);
      auto* session = new Session();
      session->id = server.nextSessionId++;
      session->socket = fds[0];
      session->number = server.newSessionNumber();
      session->userId = user->id;
      server.addSession(session);
      sessions.push_back(session);
      if (oneInstall) {
        LoginEntry entry;
        entry.time = 1000;
        entry.userId = user->id;
        entry.username = user->username;
        entry.address = "10.0.0.1";
        entry.installId = "one-install";
        features->accounts.logins.index(entry);
      }
    }
  }

  // The server forgets its sessions without closing their sockets.
  ~PassWorld() {
    for (Session* session : sessions) ::close(session->socket);
  }

  // The same queue for every run: search i in the given league, queued at
  // i ms before now.
  void requeue(bool fourLeagues) {
    std::vector<uint64_t> ids;
    for (const auto& [id, match] : features->matches.table()) ids.push_back(id);
    for (const uint64_t id : ids) features->matches.deleteMatch(id);
    nowMs += 3600000;
    // What the loop's flush does after every turn: the 305s written leave.
    for (Session* session : sessions) session->output.clear();
    for (int i = 0; i < kSearches; ++i) {
      const int64_t league = fourLeagues ? kLeagues[i % 4] : kLeagues[0];
      features->searchQueue.queueSearch(sessions[static_cast<size_t>(i)]->id, {league, nowMs - kSearches + i, false, false});
    }
  }
};

void runPasses(benchmark::State& state, bool fourLeagues) {
  PassWorld world(!fourLeagues);
  if (!world.ready) {
    state.SkipWithError("no world");
    return;
  }
  benchworld::QuietLog quiet(world.folder.path + "/server.log");
  size_t made = 0;
  size_t left = 0;
  for (auto _ : state) {
    state.PauseTiming();
    world.requeue(fourLeagues);
    state.ResumeTiming();
    world.features->search.runPass(world.nowMs, world.nowMs * 1000);
    state.PauseTiming();
    made = world.features->matches.table().size();
    left = world.features->searchQueue.searches().size();
    state.ResumeTiming();
  }
  state.counters["matches"] = static_cast<double>(made);
  state.counters["left"] = static_cast<double>(left);
}

void PassFourLeagues(benchmark::State& state) { runPasses(state, true); }
void PassNobodyMeets(benchmark::State& state) { runPasses(state, false); }

}  // namespace

BENCHMARK(PassFourLeagues)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(PassNobodyMeets)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
