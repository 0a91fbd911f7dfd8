// The room list (command 9100) with 2,000 running matches of people to
// watch, each with its simulation host, its two players' accounts and a
// score: the whole command (the rooms, the watch list held within one frame,
// the reply written to the connection) and the watch list alone. Counters:
// the reply's bytes and the matches it lists.
#include "bench/accounts/bench_world.h"

#include "hosting/matches.h"
#include "matchmaking/player_rooms.h"

namespace {

constexpr int kMatches = 2000;

struct ListWorld : benchworld::World {
  Session* asker = nullptr;

  ListWorld() : World(2 * kMatches + 1) {
    if (!ready) return;
    hosting::Matches& matches = features->matches;
    for (int i = 0; i < kMatches; ++i) {
      auto match = matches.newMatch();
      match->league = 22;
      for (int seat = 0; seat < 2; ++seat) {
        match->seats[static_cast<size_t>(seat)].userId = 2 * i + seat + 1;
        match->seats[static_cast<size_t>(seat)].device = seat == 0 ? "ANDROID" : "WINDOWS";
      }
      match->host = std::make_unique<match::Host>(match->config, match::HostLimits{}, match::HostCallbacks{});
      match->host->state.players[0].goals = i % 5;
      match->host->state.players[1].goals = i % 3;
      match->host->state.timeLeft = 30.5;
      match->stage = MatchStage::Running;
      matches.insertMatch(std::move(match));
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      ready = false;
      return;
    }
    ::close(fds[1]);
    asker = new Session();
    asker->id = server.nextSessionId++;
    asker->socket = fds[0];
    asker->number = server.newSessionNumber();
    asker->userId = 2 * kMatches + 1;
    server.addSession(asker);
  }
};

void RoomList2000Matches(benchmark::State& state) {
  ListWorld world;
  if (!world.ready) {
    state.SkipWithError("no world");
    return;
  }
  benchworld::QuietLog quiet(world.folder.path + "/server.log");
  const User* user = world.database.findUser(world.asker->userId);
  size_t bytes = 0;
  for (auto _ : state) {
    world.features->playerRooms.handleRoomList(*world.asker, *user);
    state.PauseTiming();
    bytes = world.asker->output.size() - kFrameHeaderBytes;
    world.asker->output.clear();
    state.ResumeTiming();
  }
  state.counters["replyBytes"] = static_cast<double>(bytes);
}

void WatchList2000Matches(benchmark::State& state) {
  ListWorld world;
  if (!world.ready) {
    state.SkipWithError("no world");
    return;
  }
  size_t listed = 0;
  for (auto _ : state) {
    const Json list = world.features->matches.watchableMatchesJson(*world.asker);
    listed = list.items.size();
    benchmark::DoNotOptimize(listed);
  }
  state.counters["matches"] = static_cast<double>(listed);
}

}  // namespace

BENCHMARK(RoomList2000Matches)->Unit(benchmark::kMillisecond);
BENCHMARK(WatchList2000Matches)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
