// Logins per second through the server over loopback TCP, and where the
// time goes.
//
// BM_LoginsOverTcp runs the real Server (registered handlers, an opened
// account store of 10,000 accounts, logins.tsv appended, log lines written)
// on one thread, and client threads that each connect, read the greeting,
// send command 100 with a user name and password, wait for the reply and
// close, over and over. "logins/s" is wall-clock throughput; "serverCpuUs"
// is the server thread's CPU time per login (read from its thread clock), so
// "loginsPerCoreS" = 1e6 / serverCpuUs is what one fully used core serves.
//
// The breakdown of that CPU time comes from the other benchmarks:
// BM_PasswordCheck (the PBKDF2 check alone; BM_PasswordCheckLibcrypto is the
// same derivation through libcrypto's generic PBKDF2), BM_LoginHandler (command 100's
// handler in-process: lookup, check, Accounts::login, the logins.tsv line, the
// log line, the reply) and BM_ConnectOnly (connect, greeting, close over TCP
// with no command: accept, session set-up, disconnect).
#include "accounts/login.h"
#include "bench/accounts/bench_world.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

namespace {

using namespace benchworld;

constexpr int kAccounts = 10000;
constexpr int kClients = 16;
constexpr int kLoginsPerClient = 100;

// One client's visit: connect, greeting, (login and its reply), close.
bool visit(uint16_t port, const std::string& source, const std::vector<uint8_t>* loginFrame) {
  const int fd = connectFrom(port, source);
  if (fd < 0) return false;
  int32_t command = 0;
  std::vector<uint8_t> payload;
  bool ok = readFrame(fd, command, payload) && command == kGreetingCommand;
  if (ok && loginFrame != nullptr) {
    ok = sendAll(fd, *loginFrame);
    ok = ok && readFrame(fd, command, payload) && command == 100;
    ok = ok && std::string(payload.begin(), payload.end()).rfind("{\"status\":\"ok\"", 0) == 0;
  }
  ::close(fd);
  return ok;
}

// Runs the server on its own thread while the clients visit it; withLogin
// false measures connect, greeting and close alone.
void runOverTcp(benchmark::State& state, bool withLogin) {
  World world(kAccounts);
  QuietLog quiet(world.folder.path + "/server.log");
  const uint16_t port = openOnFreePort(state, world);
  if (port == 0) return;
  LoopThread loop(world.server);

  std::vector<std::vector<uint8_t>> frames(kClients);
  for (int c = 0; c < kClients; ++c) {
    const std::string body = "{\"username\":\"" + accountName(c * 7) + "\",\"password\":\"" + kPassword + "\"}";
    appendFrame(frames[c], 100, kTypeJson, reinterpret_cast<const uint8_t*>(body.data()), body.size());
  }
  std::atomic<int64_t> failures{0};
  int64_t serverNs = 0;
  int64_t visits = 0;
  for (auto _ : state) {
    const int64_t cpuBefore = loop.cpuNs();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        // Each visit comes from an address of its own (one per client and
        // visit, so five per address in all): before login an address's
        // sessions share one message budget, and a thousand logins from a
        // handful of addresses would measure that limit, not the login.
        for (int i = 0; i < kLoginsPerClient; ++i) {
          const std::string source = "127." + std::to_string(1 + c) + ".0." + std::to_string(2 + i);
          if (!visit(port, source, withLogin ? &frames[c] : nullptr)) failures.fetch_add(1);
        }
      });
    }
    for (std::thread& t : clients) t.join();
    serverNs += loop.cpuNs() - cpuBefore;
    visits += int64_t{kClients} * kLoginsPerClient;
  }
  loop.join();
  world.server.shutdown();
  if (failures.load() > 0) state.SkipWithError((std::to_string(failures.load()) + " visits failed").c_str());
  state.SetItemsProcessed(visits);
  state.counters[withLogin ? "logins/s" : "visits/s"] =
      benchmark::Counter(static_cast<double>(visits), benchmark::Counter::kIsRate);
  const double cpuUs = static_cast<double>(serverNs) / 1000.0 / static_cast<double>(visits);
  state.counters["serverCpuUs"] = cpuUs;
  state.counters[withLogin ? "loginsPerCoreS" : "visitsPerCoreS"] = 1e6 / cpuUs;
}

void BM_LoginsOverTcp(benchmark::State& state) { runOverTcp(state, true); }
BENCHMARK(BM_LoginsOverTcp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ConnectOnly(benchmark::State& state) { runOverTcp(state, false); }
BENCHMARK(BM_ConnectOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The password check alone: one stored hash of today's rounds.
void BM_PasswordCheck(benchmark::State& state) {
  const std::string stored = hashPassword(kPassword);
  for (auto _ : state) benchmark::DoNotOptimize(checkPassword(stored, kPassword).matches);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PasswordCheck)->Unit(benchmark::kMicrosecond);

// The same derivation through libcrypto's PKCS5_PBKDF2_HMAC (the EVP layer),
// for comparison with ours in the same run.
void BM_PasswordCheckLibcrypto(benchmark::State& state) {
  const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char out[32];
  const std::string password = kPassword;
  for (auto _ : state) {
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof salt, kPasswordIterations,
                      EVP_sha256(), sizeof out, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PasswordCheckLibcrypto)->Unit(benchmark::kMicrosecond);

// Command 100's handler in-process on a session without a socket read: the
// whole login except the transport (the reply is framed into the session's
// output, which is dropped). Argument 0: a good login; 1: a name nobody
// bears (the former-name lookup walks every account); 2: a wrong password
// (one check, then the walk). The failed-login limiter is emptied each time.
void BM_LoginHandler(benchmark::State& state) {
  World world(kAccounts);
  if (!world.ready) {
    state.SkipWithError("could not set up the account store");
    return;
  }
  QuietLog quiet(world.folder.path + "/server.log");
  auto* session = new Session();
  session->id = world.server.nextSessionId++;
  session->socket = 1 << 20;  // never written: the output is cleared below
  session->forwardedAddress = "127.0.0.2";
  world.server.addSession(session);
  Message message;
  message.command = 100;
  message.type = kTypeJson;
  const char* names[] = {"player42", "nobody42", "player42"};
  const char* passwords[] = {kPassword, kPassword, "wrong-password"};
  const std::string body = std::string("{\"username\":\"") + names[state.range(0)] + "\",\"password\":\"" +
                           passwords[state.range(0)] + "\"}";
  message.payload.assign(body.begin(), body.end());
  for (auto _ : state) {
    handleLogin(world.features->accounts, *session, message);
    session->output.clear();
    world.features->accounts.loginLimiter.entries.clear();
  }
  session->socket = kNoSocket;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoginHandler)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
