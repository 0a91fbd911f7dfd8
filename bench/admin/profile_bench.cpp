// The admin panel's account profile at full size: 100,000 seasoned accounts
// whose last addresses are 1,000 addresses shared by 100 accounts each,
// every account with one login from its address, and the profiled account
// with logins from 20 of those addresses (so about 2,000 other accounts and
// as many related accounts).
//
//   BM_Profile            the whole reply built and written as JSON text
//   BM_LastIpPerAddress/n the accounts whose last address is one of the
//                         first n of those addresses, found by one walk over
//                         every account per address (the way a profile found
//                         them before)
//   BM_LastIpIndex/n      the same, found by one walk for all n (now)
// The records stay unbuilt, as in a server that has not seen most of its
// accounts since the start; "built" counts the records a profile builds.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "accounts/login_history.h"
#include "admin/admin_panel.h"
#include "bench/accounts/sample_store.h"
#include "program/features.h"
#include "server/server.h"
#include "settings/settings.h"

namespace {

constexpr int64_t kAccounts = 100000;
constexpr int64_t kAddresses = 1000;
constexpr int64_t kProfileAddresses = 20;
constexpr int64_t kProfiled = 1;

std::string addressOf(int64_t id) {
  const int64_t n = id % kAddresses;
  return "10.0." + std::to_string(n / 250) + "." + std::to_string(n % 250);
}

struct World {
  World() : store(makeStore()) {
    if (!settings.load(store->base, store->base + "/server.properties")) std::abort();
    if (!database.open(store->dataDir)) std::abort();
    server = std::make_unique<Server>(&settings);
    features = std::make_unique<Features>(*server, database);
    panel = std::make_unique<AdminPanel>(*server, features->accounts, features->news, features->teams,
                                         features->matches, "", store->base);
    LoginHistory& logins = features->accounts.logins;
    for (int64_t id = 1; id <= kAccounts; ++id)
      logins.index(LoginEntry{1765000000 + id, id, "player" + std::to_string(id), addressOf(id),
                              "install-" + std::to_string(id), "android 14", "3.41.2"});
    for (int64_t i = 0; i < kProfileAddresses; ++i)
      logins.index(
          LoginEntry{1765200000 + i, kProfiled, "player1", addressOf(i * 37 + 2), "install-1", "android 14", "3.41.2"});
    for (const auto& [address, stats] : logins.addressesOf(kProfiled)) addresses.insert(address);
  }
  static std::unique_ptr<bench::SampleStore> makeStore() {
    auto store = std::make_unique<bench::SampleStore>(0);
    const std::string password = hashPassword("secret");
    bench::writeStore(store->dataDir, kAccounts, [&](int64_t id) {
      User user = bench::sampleUser(id, kAccounts, password);
      user.lastIp = addressOf(id);
      return user;
    });
    return store;
  }

  std::unique_ptr<bench::SampleStore> store;
  Settings settings;
  Database database;
  std::unique_ptr<Server> server;
  std::unique_ptr<Features> features;
  std::unique_ptr<AdminPanel> panel;
  std::set<std::string, std::less<>> addresses;  // the profiled account's
};

World& world() {
  static World instance;
  return instance;
}

void BM_Profile(benchmark::State& state) {
  World& w = world();
  const size_t builtBefore = w.database.builtCount();
  size_t bytes = 0;
  int64_t related = 0;
  for (auto _ : state) {
    const Json profile = w.panel->profileJson(kProfiled);
    const std::string text = profile.dump();
    bytes = text.size();
    related = static_cast<int64_t>(profile.get("related").size());
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["reply_kb"] = static_cast<double>(bytes) / 1e3;
  state.counters["related"] = static_cast<double>(related);
  state.counters["built"] = static_cast<double>(w.database.builtCount() - builtBefore);
}
BENCHMARK(BM_Profile)->Unit(benchmark::kMillisecond);

// The first n of the profiled account's addresses.
std::set<std::string, std::less<>> firstAddresses(const World& w, int64_t n) {
  std::set<std::string, std::less<>> out;
  for (const std::string& address : w.addresses) {
    if (static_cast<int64_t>(out.size()) == n) break;
    out.insert(address);
  }
  return out;
}

void BM_LastIpPerAddress(benchmark::State& state) {
  World& w = world();
  const auto addresses = firstAddresses(w, state.range(0));
  size_t found = 0;
  for (auto _ : state) {
    std::map<std::string, std::set<int64_t>> byAddress;
    for (const std::string& address : addresses) {
      std::set<int64_t>& ids = byAddress[address];
      w.database.forEachAccount([&](const AccountSummary& account) {
        if (account.lastIp() == address) ids.insert(account.id());
      });
    }
    found = 0;
    for (const auto& [address, ids] : byAddress) found += ids.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_LastIpPerAddress)->Arg(1)->Arg(3)->Arg(kProfileAddresses)->Unit(benchmark::kMillisecond);

void BM_LastIpIndex(benchmark::State& state) {
  World& w = world();
  const auto addresses = firstAddresses(w, state.range(0));
  size_t found = 0;
  for (auto _ : state) {
    const auto byAddress = accountsByLastIp(w.database, addresses);
    found = 0;
    for (const auto& [address, ids] : byAddress) found += ids.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_LastIpIndex)->Arg(1)->Arg(3)->Arg(4)->Arg(kProfileAddresses)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
