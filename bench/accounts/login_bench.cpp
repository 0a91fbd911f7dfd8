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
#include "accounts/database.h"
#include "accounts/login.h"
#include "accounts/password.h"
#include "foundation/clock.h"
#include "foundation/json.h"
#include "foundation/socket.h"
#include "program/features.h"
#include "server/frame.h"
#include "server/server.h"
#include "settings/builtin_documents.h"
#include "settings/settings.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kAccounts = 10000;
constexpr const char* kPassword = "bench-password";
constexpr int kClients = 16;
constexpr int kLoginsPerClient = 100;

std::string accountName(int i) { return "player" + std::to_string(i); }

// A temporary folder removed at the end.
struct Folder {
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brim-login-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

// Sends standard output (the server's log lines) to a file while alive.
struct QuietLog {
  explicit QuietLog(const std::string& path) {
    std::fflush(stdout);
    saved = ::dup(1);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::close(fd);
    }
  }
  ~QuietLog() {
    std::fflush(stdout);
    if (saved >= 0) {
      ::dup2(saved, 1);
      ::close(saved);
    }
  }
  int saved = -1;
};

// The accounts as users.json for the store's first open: every account with
// the same stored hash of kPassword (the salt travels inside the value).
bool writeAccounts(const std::string& dataDir) {
  const std::string hash = hashPassword(kPassword);
  const std::string created = std::to_string(nowSeconds());  // new: the inactive clean-up keeps them
  std::string text = "{\"nextId\":1,\"users\":[";
  for (int i = 0; i < kAccounts; ++i) {
    if (i > 0) text += ',';
    text += "{\"id\":" + std::to_string(i + 1) + ",\"username\":\"" + accountName(i) + "\",\"password\":\"" + hash +
            "\",\"createdAt\":" + created + "}";
  }
  text += "]}";
  FILE* f = std::fopen((dataDir + "/users.json").c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// Everything a server needs, in a temporary base folder.
struct World {
  Folder folder;
  Settings settings;
  Database database;
  Server server{&settings};
  std::unique_ptr<Features> features;
  bool ready = false;

  World() {
    if (folder.path.empty()) return;
    if (!Json::parse(std::string(builtinConfigJson, builtinConfigJsonLength), settings.config)) return;
    if (!writeAccounts(folder.path) || !database.open(folder.path)) return;
    features = std::make_unique<Features>(server, database);
    features->accounts.logins.load(folder.path + "/logins.tsv");
    ready = true;
  }
};

int64_t threadCpuNs(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

bool readExactly(int fd, uint8_t* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, out + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// One frame's payload; false on a broken connection.
bool readFrame(int fd, int32_t& command, std::vector<uint8_t>& payload) {
  uint8_t head[kFrameHeaderBytes];
  if (!readExactly(fd, head, sizeof(head))) return false;
  const FrameHeader h = readFrameHeader(head);
  if (h.length > kMaxPayloadBytes) return false;
  command = h.command;
  payload.resize(h.length);
  return readExactly(fd, payload.data(), payload.size());
}

int connectFrom(uint16_t port, const std::string& source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One client's visit: connect, greeting, (login and its reply), close.
bool visit(uint16_t port, const std::string& source, const std::vector<uint8_t>* loginFrame) {
  const int fd = connectFrom(port, source);
  if (fd < 0) return false;
  int32_t command = 0;
  std::vector<uint8_t> payload;
  bool ok = readFrame(fd, command, payload) && command == kGreetingCommand;
  if (ok && loginFrame != nullptr) {
    ok = ::send(fd, loginFrame->data(), loginFrame->size(), MSG_NOSIGNAL) == static_cast<ssize_t>(loginFrame->size());
    ok = ok && readFrame(fd, command, payload) && command == 100;
    ok = ok && std::string(payload.begin(), payload.end()).rfind("{\"status\":\"ok\"", 0) == 0;
  }
  ::close(fd);
  return ok;
}

// A port free on every address for TCP and UDP (the clients' closed
// connections leave many loopback ports in TIME_WAIT), then listened on.
uint16_t listenOnFreePort(Server& server) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    ::bind(tcp, reinterpret_cast<sockaddr*>(&any), sizeof(any));
    socklen_t n = sizeof(any);
    ::getsockname(tcp, reinterpret_cast<sockaddr*>(&any), &n);
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    const bool udpFree = ::bind(udp, reinterpret_cast<sockaddr*>(&any), sizeof(any)) == 0;
    ::close(tcp);
    ::close(udp);
    const uint16_t candidate = ntohs(any.sin_port);
    if (udpFree && server.listen(candidate, 0)) return candidate;
    closeSocket(server.gameListener);
    closeSocket(server.udpSocket);
    server.gameListener = kNoSocket;
    server.udpSocket = kNoSocket;
  }
  return 0;
}

// Runs the server on its own thread while the clients visit it; withLogin
// false measures connect, greeting and close alone.
void runOverTcp(benchmark::State& state, bool withLogin) {
  startNetwork();
  World world;
  if (!world.ready) {
    state.SkipWithError("could not set up the account store");
    return;
  }
  QuietLog quiet(world.folder.path + "/server.log");
  const uint16_t port = listenOnFreePort(world.server);
  if (port == 0) {
    state.SkipWithError("no free port");
    return;
  }
  std::atomic<bool> quit{false};
  bool stop = false;
  world.server.loopHooks.push_back([&](Server&, int64_t) { stop = quit.load(std::memory_order_relaxed); });
  std::thread loop([&] { world.server.run(stop); });
  clockid_t serverClock{};
  pthread_getcpuclockid(loop.native_handle(), &serverClock);

  std::vector<std::vector<uint8_t>> frames(kClients);
  for (int c = 0; c < kClients; ++c) {
    const std::string body = "{\"username\":\"" + accountName(c * 7) + "\",\"password\":\"" + kPassword + "\"}";
    appendFrame(frames[c], 100, kTypeJson, reinterpret_cast<const uint8_t*>(body.data()), body.size());
  }
  std::atomic<int64_t> failures{0};
  int64_t serverNs = 0;
  int64_t visits = 0;
  for (auto _ : state) {
    const int64_t cpuBefore = threadCpuNs(serverClock);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        const std::string source = "127.0.0." + std::to_string(2 + c % 8);
        for (int i = 0; i < kLoginsPerClient; ++i) {
          if (!visit(port, source, withLogin ? &frames[c] : nullptr)) failures.fetch_add(1);
        }
      });
    }
    for (std::thread& t : clients) t.join();
    serverNs += threadCpuNs(serverClock) - cpuBefore;
    visits += int64_t{kClients} * kLoginsPerClient;
  }
  quit = true;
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
  World world;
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
