// soak: N scripted players on their own loopback addresses play the mixed
// session of a real app against one server for T minutes, and every
// interval the server's resident memory, open descriptors and processor
// share are printed beside the players' latencies and counts. It answers
// "does anything grow at constant load?": memory, descriptors or the cost
// of the loop rising while the load stays the same is a leak.
//
// Each player repeats: connect from its own address (127.1.x.y, so that the
// per-address budgets and caps of a real crowd apply, not those of one
// address), sign up the first time and log in afterwards, its own profile
// (5601) and another player's (5603), the friend list (7114) and requests
// (7115), a league search that meets a robot after the delay the started
// server is given (or another player), join, ready, 5 s of inputs over UDP,
// leave (5622), two more profiles, close, then a pause of 0.5-2 s.
//
// The tool starts the server itself (--server, in a temporary base folder,
// optionally over a copy of a data folder, keeping its output with
// --server-log) or watches one that runs
// (--attach with its pid and game port). Everything is bounded: the player
// count, the minutes, every wait; it stops by itself and exits 0 when the
// server lived to the end and the players completed sessions, 1 otherwise,
// 2 for a bad command line. Traffic goes to loopback only.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json.h"
#include "match/codec.h"
#include "tests/client/player.h"
#include "tests/client/server_process.h"

namespace {

using testclient::Player;
using testclient::steadyMs;

constexpr int kMaxPlayers = 4000;        // 127.1.0.1 .. 127.1.15.250 and on
constexpr int kMaxMinutes = 24 * 60;     // a day at most
constexpr int kWaitMs = 10000;           // any single reply
constexpr int kMatchFoundWaitMs = 30000; // the pairing pass plus the robot delay
constexpr int kInputSeconds = 5;
constexpr int kInputEveryMs = 100;

constexpr int32_t kCmdJoin = 203;
constexpr int32_t kCmdAllJoined = 5515;
constexpr int32_t kCmdStarted = 5504;
constexpr int32_t kCmdResult = 5506;
constexpr int32_t kCmdLeave = 5622;
constexpr int32_t kCmdOwnProfile = 5601;
constexpr int32_t kCmdProfile = 5603;
constexpr int32_t kCmdFriends = 7114;
constexpr int32_t kCmdFriendRequests = 7115;

struct Options {
  std::string serverBinary;  // start this program
  std::string dataDir;       // copied into the started server's data folder
  pid_t attachPid = -1;      // or watch this one
  uint16_t port = 0;         // its game port
  int players = 200;
  double minutes = 10;
  int intervalSeconds = 10;
  int robotDelaySeconds = 3;
  int64_t league = 22;
  std::vector<std::string> properties;  // extra server.properties lines
  std::string serverLog;                // where the started server's output is kept after the stop
};

// Nearest-rank percentile of sorted values; 0 when empty.
double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t rank = static_cast<size_t>(p * static_cast<double>(sorted.size()) + 0.999999);
  rank = std::clamp<size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

// What the players saw, gathered over one interval (and over the run).
struct Tally {
  std::vector<double> loginMs;    // 100 (and the first 101) to its reply
  std::vector<double> profileMs;  // 5601 and 5603 to their replies
  double longestReplyMs = 0;      // every timed request
  int64_t completed = 0;          // sessions played to their close
  int64_t closed = 0;             // sessions the server closed
  int64_t failed = 0;             // sessions that stopped at a step
  int64_t matches = 0;            // matches started

  void add(const Tally& o) {
    loginMs.insert(loginMs.end(), o.loginMs.begin(), o.loginMs.end());
    profileMs.insert(profileMs.end(), o.profileMs.begin(), o.profileMs.end());
    longestReplyMs = std::max(longestReplyMs, o.longestReplyMs);
    completed += o.completed;
    closed += o.closed;
    failed += o.failed;
    matches += o.matches;
  }
};

// Shared between the player threads and the reporter.
class Shared {
 public:
  explicit Shared(int64_t endMs) : endMs_(endMs) {}
  int64_t endMs() const { return endMs_; }
  bool over() const { return stop_.load() || steadyMs() >= endMs_; }
  void stop() { stop_ = true; }

  template <typename F>
  void update(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f(tally_);
  }
  Tally take() {
    std::lock_guard<std::mutex> lock(mutex_);
    Tally out = std::move(tally_);
    tally_ = Tally{};
    return out;
  }
  void noteFailure(const char* step) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++tally_.failed;
    failures_[step]++;
  }
  std::vector<std::pair<std::string, int64_t>> failures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {failures_.begin(), failures_.end()};
  }
  void addId(int64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    ids_.push_back(id);
  }
  int64_t someId(std::mt19937& rng) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ids_.empty()) return 1;
    return ids_[std::uniform_int_distribution<size_t>(0, ids_.size() - 1)(rng)];
  }

  std::atomic<int> connected{0};  // players with an open connection
  std::atomic<int> inMatch{0};    // players between the start and the leave

 private:
  const int64_t endMs_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Tally tally_;
  std::map<std::string, int64_t> failures_;
  std::vector<int64_t> ids_;
};

// The loopback address of player i: 127.1.0.1 and up, 250 per third byte.
std::string addressOf(int i) { return "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); }

// One player's life: accounts stay between sessions.
class ScriptedPlayer {
 public:
  ScriptedPlayer(Shared& shared, uint16_t port, int index, int64_t league, const std::string& runTag)
      : shared_(shared), port_(port), index_(index), league_(league), rng_(static_cast<uint32_t>(index) * 7919u + 17u) {
    wantedName_ = "sk" + runTag + std::to_string(index);
  }

  void run() {
    while (!shared_.over()) {
      session();
      const int pauseMs = std::uniform_int_distribution<int>(500, 2000)(rng_);
      const int64_t until = std::min(steadyMs() + pauseMs, shared_.endMs());
      while (!shared_.over() && steadyMs() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  // A request and its reply, timed; the reply's JSON or nothing.
  std::optional<Json> timedAsk(Player& p, int32_t command, const Json& request, double* ms) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string reply = p.stream.ask(command, request, kWaitMs);
    *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    Json out;
    if (!Json::parse(reply, out)) return std::nullopt;
    return out;
  }

  bool profile(Player& p, int32_t command, const Json& request) {
    double ms = 0;
    const auto reply = timedAsk(p, command, request, &ms);
    shared_.update([&](Tally& t) {
      t.profileMs.push_back(ms);
      t.longestReplyMs = std::max(t.longestReplyMs, ms);
    });
    if (reply && command == kCmdOwnProfile && myId_ == 0) {
      myId_ = reply->get("result").get("user").get("id").asInt(0);
      if (myId_ != 0) shared_.addId(myId_);
    }
    return reply.has_value();
  }
  bool othersProfile(Player& p) {
    Json request(Json::Object);
    request["id"] = shared_.someId(rng_);
    return profile(p, kCmdProfile, request);
  }
  bool plain(Player& p, int32_t command) {
    double ms = 0;
    const auto reply = timedAsk(p, command, Json(Json::Object), &ms);
    shared_.update([&](Tally& t) { t.longestReplyMs = std::max(t.longestReplyMs, ms); });
    return reply.has_value();
  }

  bool logIn(Player& p) {
    const auto t0 = std::chrono::steady_clock::now();
    bool ok;
    if (password_.empty()) {
      ok = p.signUp(wantedName_, kWaitMs);
      if (ok) {
        name_ = p.name;
        password_ = p.password;
      }
    } else {
      p.name = name_;
      p.password = password_;
      ok = p.logIn(kWaitMs);
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    shared_.update([&](Tally& t) {
      t.loginMs.push_back(ms);
      t.longestReplyMs = std::max(t.longestReplyMs, ms);
    });
    return ok;
  }

  // Search, join, ready, 5 s of inputs, leave. False when a step failed.
  bool playMatch(Player& p) {
    if (!p.openDatagrams(port_) || !p.search(league_)) return false;
    const auto found = p.matchFound(kMatchFoundWaitMs);
    if (!found) return false;
    const std::string ticket = found->get("iid").asString("");
    Json request(Json::Object);
    request["iid"] = ticket;
    if (p.stream.ask(kCmdJoin, request, kWaitMs).find("\"ok\"") == std::string::npos) return false;
    if (!p.stream.waitFor(kCmdAllJoined, kWaitMs) || !p.ready()) return false;
    if (!p.stream.waitFor(kCmdStarted, kWaitMs)) return false;
    shared_.update([](Tally& t) { ++t.matches; });
    ++shared_.inMatch;
    int64_t hostTimeUs = 0;
    int64_t seenAtMs = 0;
    uint32_t sequence = 2;
    const int64_t end = steadyMs() + kInputSeconds * 1000;
    while (steadyMs() < end && !p.stream.closed()) {
      while (auto snapshot = p.snapshot(0)) {
        hostTimeUs = snapshot->hostTime;
        seenAtMs = steadyMs();
      }
      const int64_t now = hostTimeUs + (seenAtMs != 0 ? (steadyMs() - seenAtMs) * 1000 : 0);
      ++sequence;
      p.sendInput(sequence, sequence % 3 == 0 ? match::kKeyLeft : match::kKeyRight, now, sequence);
      std::this_thread::sleep_for(std::chrono::milliseconds(kInputEveryMs));
    }
    --shared_.inMatch;
    if (!p.stream.sendFrame(kCmdLeave, testclient::kTypeBinary, {})) return false;
    return p.stream.waitFor(kCmdResult, kWaitMs).has_value();
  }

  void session() {
    Player p;
    p.sourceIp = addressOf(index_);
    const char* failedAt = nullptr;
    if (!p.open(port_, "soak-install-" + std::to_string(index_), "WINDOWS", "", kWaitMs)) {
      failedAt = "connect";
    } else {
      ++shared_.connected;
      if (!logIn(p)) failedAt = "login";
      else if (!profile(p, kCmdOwnProfile, Json(Json::Object)) || !othersProfile(p)) failedAt = "profile";
      else if (!plain(p, kCmdFriends) || !plain(p, kCmdFriendRequests)) failedAt = "friends";
      else if (!playMatch(p)) failedAt = "match";
      else if (!othersProfile(p) || !othersProfile(p)) failedAt = "profile";
      --shared_.connected;
    }
    const bool closedByServer = p.stream.closed();
    p.stream.close();
    p.udp.close();
    if (closedByServer) shared_.update([](Tally& t) { ++t.closed; });
    if (failedAt && !shared_.over()) shared_.noteFailure(failedAt);
    if (!failedAt) shared_.update([](Tally& t) { ++t.completed; });
  }

  Shared& shared_;
  const uint16_t port_;
  const int index_;
  const int64_t league_;
  std::mt19937 rng_;
  std::string wantedName_;
  std::string name_;
  std::string password_;
  int64_t myId_ = 0;
};

// What /proc tells of the server.
struct ProcSample {
  bool alive = false;
  double rssMb = 0;
  int descriptors = 0;
  int64_t cpuTicks = 0;  // user + system, every thread
};

ProcSample sample(pid_t pid) {
  ProcSample s;
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream status(base + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      s.rssMb = std::atof(line.c_str() + 6) / 1024.0;
      s.alive = true;
    }
  }
  if (DIR* d = ::opendir((base + "/fd").c_str())) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++s.descriptors;
    ::closedir(d);
  }
  std::ifstream stat(base + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    int64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::atoll(field.c_str());
      if (i == 15) stime = std::atoll(field.c_str());
    }
    s.cpuTicks = utime + stime;
  }
  return s;
}

void usage() {
  std::fprintf(stderr,
               "usage: soak (--server <brimwhirl-server> [--data <folder>] | --attach <pid> --port <game port>)\n"
               "            [--players N (200)] [--minutes T (10)] [--interval S (10)]\n"
               "            [--robot-delay S (3, started server only)] [--league ID (22)]\n"
               "            [--property key=value ...] [--server-log <file> (started server only)]\n");
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (!hasValue) return false;
    const std::string v = argv[++i];
    if (a == "--server") o.serverBinary = v;
    else if (a == "--data") o.dataDir = v;
    else if (a == "--attach") o.attachPid = static_cast<pid_t>(std::atol(v.c_str()));
    else if (a == "--port") o.port = static_cast<uint16_t>(std::atoi(v.c_str()));
    else if (a == "--players") o.players = std::atoi(v.c_str());
    else if (a == "--minutes") o.minutes = std::atof(v.c_str());
    else if (a == "--interval") o.intervalSeconds = std::atoi(v.c_str());
    else if (a == "--robot-delay") o.robotDelaySeconds = std::atoi(v.c_str());
    else if (a == "--league") o.league = std::atoll(v.c_str());
    else if (a == "--property") o.properties.push_back(v);
    else if (a == "--server-log") o.serverLog = v;
    else return false;
  }
  const bool start = !o.serverBinary.empty();
  const bool attach = o.attachPid > 0 && o.port != 0;
  if (start == attach) return false;
  return o.players >= 1 && o.players <= kMaxPlayers && o.minutes > 0 && o.minutes <= kMaxMinutes &&
         o.intervalSeconds >= 1 && o.intervalSeconds <= 3600 && o.robotDelaySeconds >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    usage();
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<testclient::ServerProcess> server;
  pid_t pid = o.attachPid;
  uint16_t port = o.port;
  if (!o.serverBinary.empty()) {
    testclient::ServerOptions so;
    so.binary = o.serverBinary;
    server = std::make_unique<testclient::ServerProcess>(so);
    std::string properties = "bot-match-delay-seconds=" + std::to_string(o.robotDelaySeconds) + "\n";
    for (const std::string& line : o.properties) properties += line + "\n";
    std::error_code ec;
    if (!o.dataDir.empty()) {
      std::filesystem::copy(o.dataDir, server->dataDir(),
                            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                            ec);
    }
    if (ec || !server->writeFile("server.properties", properties) || !server->start()) {
      std::fprintf(stderr, "soak: the server did not start: %s %s\n", ec.message().c_str(), server->error().c_str());
      return 1;
    }
    pid = server->pid();
    port = server->gamePort();
    std::printf("# server pid %d, game port %u, base folder %s\n", static_cast<int>(pid), port,
                server->baseDir().c_str());
  }

  const int64_t startMs = steadyMs();
  const int64_t endMs = startMs + static_cast<int64_t>(o.minutes * 60000.0);
  Shared shared(endMs);
  const std::string runTag = std::to_string(static_cast<unsigned>(::time(nullptr)) % 100000u);
  std::vector<std::unique_ptr<ScriptedPlayer>> scripted;
  std::vector<std::thread> threads;
  for (int i = 0; i < o.players; ++i) {
    scripted.push_back(std::make_unique<ScriptedPlayer>(shared, port, i, o.league, runTag));
  }
  // Spread the first connections over a second so that the start is no
  // storm of sign-ups the per-address budgets were never meant for.
  for (int i = 0; i < o.players; ++i) {
    threads.emplace_back([&, i] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000LL * i / o.players));
      scripted[static_cast<size_t>(i)]->run();
    });
  }

  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  std::printf("# %d players, %.1f minutes, one line every %d s; cpu is the server's share of one processor\n",
              o.players, o.minutes, o.intervalSeconds);
  std::printf("%6s %8s %6s %6s %7s %8s %8s %8s %8s %6s %6s %6s %6s %6s\n", "t_s", "rss_mb", "fds", "cpu", "max_ms",
              "login50", "login90", "loginmx", "prof90", "done", "closed", "failed", "conn", "inmatch");
  std::fflush(stdout);
  Tally total;
  ProcSample previous = sample(pid);
  int64_t previousMs = steadyMs();
  bool serverDied = false;
  while (!shared.over()) {
    const int64_t due = std::min<int64_t>(previousMs + 1000LL * o.intervalSeconds, endMs);
    while (steadyMs() < due) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (server && !server->running()) break;
    }
    const ProcSample now = sample(pid);
    const int64_t nowMs = steadyMs();
    Tally t = shared.take();
    std::sort(t.loginMs.begin(), t.loginMs.end());
    std::sort(t.profileMs.begin(), t.profileMs.end());
    const double seconds = static_cast<double>(nowMs - previousMs) / 1000.0;
    const double cpu =
        seconds > 0 ? static_cast<double>(now.cpuTicks - previous.cpuTicks) / static_cast<double>(ticksPerSecond) / seconds
                    : 0;
    std::printf("%6.0f %8.1f %6d %6.2f %7.0f %8.1f %8.1f %8.1f %8.1f %6" PRId64 " %6" PRId64 " %6" PRId64 " %6d %6d\n",
                static_cast<double>(nowMs - startMs) / 1000.0, now.rssMb, now.descriptors, cpu, t.longestReplyMs,
                percentile(t.loginMs, 0.5), percentile(t.loginMs, 0.9), t.loginMs.empty() ? 0 : t.loginMs.back(),
                percentile(t.profileMs, 0.9), t.completed, t.closed, t.failed, shared.connected.load(),
                shared.inMatch.load());
    std::fflush(stdout);
    total.add(t);
    previous = now;
    previousMs = nowMs;
    if (!now.alive) {
      std::fprintf(stderr, "soak: the server (pid %d) is gone\n", static_cast<int>(pid));
      serverDied = true;
      shared.stop();
    }
  }
  shared.stop();
  for (std::thread& t : threads) t.join();
  const Tally last = shared.take();
  total.add(last);
  std::sort(total.loginMs.begin(), total.loginMs.end());
  std::sort(total.profileMs.begin(), total.profileMs.end());
  std::printf("# total: %" PRId64 " sessions completed, %" PRId64 " closed by the server, %" PRId64
              " failed, %" PRId64 " matches; login p50 %.1f p90 %.1f max %.1f ms, profile p90 %.1f ms, longest reply %.0f ms\n",
              total.completed, total.closed, total.failed, total.matches, percentile(total.loginMs, 0.5),
              percentile(total.loginMs, 0.9), total.loginMs.empty() ? 0 : total.loginMs.back(),
              percentile(total.profileMs, 0.9), total.longestReplyMs);
  for (const auto& [step, count] : shared.failures()) std::printf("# failed at %s: %" PRId64 "\n", step.c_str(), count);
  if (server) {
    const int code = server->stop(SIGTERM, 60000);
    std::printf("# server stopped with exit code %d\n", code);
    if (!o.serverLog.empty()) {
      std::ofstream out(o.serverLog, std::ios::binary | std::ios::trunc);
      out << server->log();
      if (!out) std::fprintf(stderr, "soak: %s could not be written\n", o.serverLog.c_str());
    }
    if (code != 0) serverDied = true;
  }
  std::fflush(stdout);
  return serverDied || total.completed == 0 ? 1 : 0;
}
