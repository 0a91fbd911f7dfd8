// The friend commands at full size, over 1,000,000 accounts shaped like a
// seasoned player's (bench/accounts/sample_store.h: twelve friends each):
//   - a name search (command 7114): a text that no name holds walks every
//     name, the worst case; a text that only the last account's name holds;
//     a common text, which stops at the 20th player found;
//   - the forgetting of an account about to be deleted (the hourly clean-up
//     does it once per account it deletes), each round another account,
//     named in about twelve friend lists. With the argument 1 every record
//     is built first, as after a long run in which every player came by.
// The counter "built" gives the records built at the end.
//
// The whole program's wiring over the store, no socket opened.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "accounts/database.h"
#include "accounts/user.h"
#include "bench/accounts/sample_store.h"
#include "program/features.h"
#include "server/server.h"
#include "settings/settings.h"

namespace {

constexpr int64_t kAccounts = 1000000;

bench::SampleStore& store() {
  static bench::SampleStore instance(kAccounts);
  return instance;
}

// The program's feature objects over an opened copy of the store.
struct World {
  World() {
    settings.load(store().base, store().base + "/server.properties");
    if (!database.open(store().dataDir)) std::abort();
    server = std::make_unique<Server>(&settings);
    features = std::make_unique<Features>(*server, database);
  }
  ~World() {
    features.reset();
    server.reset();
    database.close();
  }

  Settings settings;
  Database database;
  std::unique_ptr<Server> server;
  std::unique_ptr<Features> features;
};

void search(benchmark::State& state, const std::string& text) {
  World world;
  const User* seeker = world.database.findUser(1);
  Json request(Json::Object);
  request["username"] = text;
  size_t found = 0;
  for (auto _ : state) {
    const Json reply = world.features->friends.friendList(*seeker, request);
    found = reply.get("result").get("friends").size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
  state.counters["built"] = static_cast<double>(world.database.builtCount());
}

void BM_NameSearchNoMatch(benchmark::State& state) { search(state, "nobody"); }
void BM_NameSearchLastAccount(benchmark::State& state) { search(state, "PLAYER" + std::to_string(kAccounts)); }
void BM_NameSearchCommon(benchmark::State& state) { search(state, "player99"); }
BENCHMARK(BM_NameSearchNoMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameSearchLastAccount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameSearchCommon)->Unit(benchmark::kMillisecond);

void BM_ForgetUser(benchmark::State& state) {
  World world;
  if (state.range(0) == 1) world.database.users();
  int64_t id = 1;
  for (auto _ : state) {
    id = (id + 7919) % kAccounts + 1;
    world.features->friends.forgetUser(id);
  }
  state.counters["built"] = static_cast<double>(world.database.builtCount());
}
BENCHMARK(BM_ForgetUser)->Arg(0)->Arg(1)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
