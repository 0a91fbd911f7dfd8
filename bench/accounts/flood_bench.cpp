// One address flooding the store catalog (command 150, 11 bytes asked, the
// whole store description answered), and what it costs everyone else.
//
// BM_StoreReply: one 150 request through its gates and handler into the
// session's output (no socket, no log line): the cost of one reply.
//
// BM_SignUpUnderFlood: the real Server on its own thread; with argument 1,
// 32 client threads from 127.0.0.1 each connect, send 120 requests of 150 in
// one write, read the replies until all came or the server closed the
// connection, close and reconnect, as fast as they can. Meanwhile an
// unrelated client signs up (command 101) from another address, one sign-up
// at a time: the time from its connect to the sign-up's reply is the
// iteration time. "p50Ms"/"p99Ms"/"maxMs" are over those sign-ups,
// "serverCore" the share of one core the server thread used, "floodConnS"
// the flood's connections per second. Argument 0 is the same without the
// flood.
//
// BM_SignUpUnderAttack: the same sign-ups, in a world of 100,000 accounts
// and 10,000 teams of ten, while a determined client spends what the
// server lets it (the argument picks the attack):
//   0  none (the baseline in this world);
//   1  one address that never logs in, 8 connections sending 7116 with an id
//      list of about 1 MiB over and over, reconnecting when closed;
//   2  the same with 5603 padded to about 1 MiB;
//   3  one account (a team member, its game connection open) opening
//      team-chat connections, 400 at a time from its address, and sending
//      1005 on every one, reopening those the server closed;
//   4  ten team members of the last teams, logged in from ten addresses,
//      sending team commands that find the player's team (8001, 8003, 8008,
//      8009, 5603 of a team mate) as fast as they are answered;
//   5  ten accounts logged in from one address sending 5603, 8004 and 7114
//      as fast as they are answered.
// The world settles for a few seconds after the start, the attack runs a
// second before the first sign-up, and the sign-ups come 50 ms apart.
// "attackS" is the attack's requests sent per second (a closed connection
// ends a send of attack 1 and 2 early).
//
// BM_ThrottledProfiles: in the same world, the argument's number of
// connections of one address, each logged in as an account of its own,
// send a profile request (5603) 29 times a second for 8 s and read the
// replies: within the message rate, beyond the connection's cost budget, so
// most of them wait. "loopCore" is the share of one core the server thread
// used meanwhile (a throttled client should cost the loop nothing),
// "answered" and "sent" the replies read and the requests sent.
//
// BM_OneAddressCrowd: 300 honest players of one address (a carrier's NAT)
// arrive over the argument's seconds, each on a connection of its own:
// hello (5) and login (100), its own profile (5601), four profiles of others
// (5603) one to three seconds apart, its friend list (7114) and friend
// requests (7115), two more profiles. (The robot match of a real session is
// left out: it adds datagrams, not limits.) "closed" counts the players
// whose connection the server closed, "unserved" those that also include
// the ones that waited more than 30 s for a reply; login
// figures run from the connect to the login's reply, profile figures from
// a request to its reply.
//
// BM_ShutdownWithBacklog: 300 logged-in clients each send 100 requests of
// 150 in one write and never read; 20 ms later, with the server at work on
// them, the loop is told to stop (and woken by a signal). The time from the
// stop to the end of Server::shutdown and the full save.
#include "bench/accounts/bench_world.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

using namespace benchworld;

constexpr int kFloodConnections = 32;
constexpr int kRequestsPerConnection = 120;
constexpr int kBacklogClients = 300;
constexpr int kBacklogRequests = 100;

std::vector<uint8_t> repeated(const std::vector<uint8_t>& frame, int times) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < times; ++i) bytes.insert(bytes.end(), frame.begin(), frame.end());
  return bytes;
}

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_StoreReply(benchmark::State& state) {
  World world(1);
  if (!world.ready) {
    state.SkipWithError("could not set up the server");
    return;
  }
  auto* session = new Session();
  session->id = world.server.nextSessionId++;
  session->socket = 1 << 20;  // never written: the output is cleared below
  world.server.addSession(session);
  Message message;
  message.command = 150;
  message.type = kTypeJson;
  message.payload = {'{', '}'};
  size_t bytes = 0;
  for (auto _ : state) {
    world.server.runCommand(*session, message);
    bytes += session->output.size();
    session->output.clear();
  }
  session->socket = kNoSocket;
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["replyBytes"] =
      static_cast<double>(bytes) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_StoreReply)->Unit(benchmark::kMicrosecond);

// Unrelated sign-ups (command 101), one at a time from addresses of their
// own, one per iteration: the time from the connect to the sign-up's reply,
// with a pause of gapMs after each. Sets p50Ms, p99Ms, maxMs and serverCore
// (the share of one core the server thread used while they ran); returns
// the seconds they took.
double measureSignUps(benchmark::State& state, uint16_t port, const LoopThread& loop, int gapMs = 0) {
  const auto begin = std::chrono::steady_clock::now();
  const int64_t cpuBefore = loop.cpuNs();
  std::vector<double> latencies;
  int64_t failures = 0;
  int signUps = 0;
  for (auto _ : state) {
    // At most 20 sign-ups an hour per address: a new one every 10.
    const std::string source = "127.0.2." + std::to_string(1 + (signUps / 10) % 250);
    const std::vector<uint8_t> request = jsonFrame(101, "{\"username\":\"signer" + std::to_string(signUps) + "\"}");
    ++signUps;
    const auto start = std::chrono::steady_clock::now();
    const int fd = connectFrom(port, source);
    std::vector<uint8_t> payload;
    int32_t command = 0;
    bool ok = fd >= 0 && readFrame(fd, command, payload) && command == kGreetingCommand && sendAll(fd, request) &&
              readUntil(fd, 101, payload);
    ok = ok && startsOk(payload);
    const double seconds = since(start);
    if (fd >= 0) ::close(fd);
    if (!ok) ++failures;
    latencies.push_back(seconds * 1000);
    state.SetIterationTime(seconds);
    if (gapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
  }
  const double wall = since(begin);
  if (failures > 0) state.SkipWithError((std::to_string(failures) + " sign-ups failed").c_str());
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["p50Ms"] = latencies[latencies.size() / 2];
    state.counters["p99Ms"] = latencies[latencies.size() * 99 / 100];
    state.counters["maxMs"] = latencies.back();
  }
  state.counters["serverCore"] = static_cast<double>(loop.cpuNs() - cpuBefore) / 1e9 / wall;
  return wall;
}

void BM_SignUpUnderFlood(benchmark::State& state) {
  World world(1);
  QuietLog quiet(world.folder.path + "/server.log");
  const uint16_t port = openOnFreePort(state, world);
  if (port == 0) return;
  LoopThread loop(world.server);

  const std::vector<uint8_t> flood = repeated(jsonFrame(150, "{}"), kRequestsPerConnection);
  std::atomic<bool> flooding{state.range(0) != 0};
  std::atomic<int64_t> floodConnections{0};
  std::vector<std::thread> flooders;
  if (flooding) {
    for (int i = 0; i < kFloodConnections; ++i) {
      flooders.emplace_back([&] {
        std::vector<uint8_t> payload;
        while (flooding.load(std::memory_order_relaxed)) {
          const int fd = connectFrom(port, "127.0.0.1");
          if (fd < 0) continue;
          // The replies are read (the flood wants the catalogs), until all
          // came or the server closed the connection.
          int32_t command = 0;
          if (readFrame(fd, command, payload) && sendAll(fd, flood)) {
            for (int replies = 0; replies < kRequestsPerConnection && readFrame(fd, command, payload);)
              replies += command == 150 ? 1 : 0;
          }
          ::close(fd);
          floodConnections.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // under way before the first sign-up
  }

  const int64_t floodBefore = floodConnections.load();
  const double wall = measureSignUps(state, port, loop);
  const int64_t connections = floodConnections.load() - floodBefore;
  flooding = false;
  for (std::thread& t : flooders) t.join();
  loop.join();
  world.server.shutdown();
  state.counters["floodConnS"] = static_cast<double>(connections) / wall;
}
BENCHMARK(BM_SignUpUnderFlood)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

enum Attack {
  kNoAttack = 0,
  kLargeIdList = 1,
  kPaddedProfile = 2,
  kTeamChatConnections = 3,
  kTeamLookups = 4,
  kOneAddressAccounts = 5,
};

constexpr int kAttackAccounts = 100000;
constexpr int kAttackTeams = kAttackAccounts / kTeamMembers;
constexpr size_t kLargePayloadBytes = 1000000;  // "about 1 MiB", within the frame limit
constexpr int kLargeSenders = 8;
constexpr int kChatThreads = 8;
constexpr int kChatConnectionsEach = 50;  // 400 in all
constexpr int kLoggedInAttackers = 10;
constexpr int kRequestsPerRound = 10;  // sent in one write, then all replies read
constexpr int kSettleSeconds = 3;
// Sign-ups spread over about five seconds, so the server's core share and
// the attack's rate are of the attack at its steady pace.
constexpr int kSignUpGapMs = 50;

// 7116 with an id list, or 5603 with padding, of about kLargePayloadBytes.
std::vector<uint8_t> largeRequest(Attack attack) {
  std::string body;
  if (attack == kLargeIdList) {
    body = "{\"uids\":[";
    for (int id = 1; body.size() < kLargePayloadBytes - 16; ++id) body += std::to_string(id) + ',';
    body += "1]}";
    return jsonFrame(7116, body);
  }
  body = "{\"id\":1,\"pad\":\"" + std::string(kLargePayloadBytes - 20, 'x') + "\"}";
  return jsonFrame(5603, body);
}

// One client of attack 1 or 2: sends the large request until the server
// closes the connection, then connects again.
void sendLargeRequests(uint16_t port, const std::vector<uint8_t>& request, const std::atomic<bool>& attacking,
                       std::atomic<int64_t>& sent) {
  std::vector<uint8_t> payload;
  while (attacking.load(std::memory_order_relaxed)) {
    const int fd = connectFrom(port, "127.0.0.1");
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    setSendTimeout(fd, 1000);
    int32_t command = 0;
    if (readFrame(fd, command, payload)) {
      while (attacking.load(std::memory_order_relaxed) && sendAll(fd, request) && drainWaiting(fd))
        sent.fetch_add(1, std::memory_order_relaxed);
    }
    ::close(fd);
  }
}

// A team-chat connection of player<account> (online from 127.0.0.1) with its
// team's chat open; -1 when the server refused.
int openTeamChat(uint16_t port, int account) {
  const int fd = connectFrom(port, "127.0.0.1");
  if (fd < 0) return -1;
  const int team = account / kTeamMembers + 1;
  std::vector<uint8_t> payload;
  const bool ok = sendAll(fd, jsonFrame(100, "{\"userid\":" + std::to_string(accountId(account)) + "}")) &&
                  readUntil(fd, 100, payload) && startsOk(payload) &&
                  sendAll(fd, jsonFrame(203, "{\"iid\":\"room_" + std::to_string(team) + "\"}")) &&
                  readUntil(fd, 203, payload) && startsOk(payload);
  if (ok) return fd;
  ::close(fd);
  return -1;
}

// One thread of attack 3: keeps kChatConnectionsEach team-chat connections
// of the account, sends 1005 on each in turn, and opens again those the
// server closed.
void sendOnTeamChats(uint16_t port, int account, const std::atomic<bool>& attacking, std::atomic<int64_t>& sent) {
  const std::vector<uint8_t> history = jsonFrame(1005, "{}");
  std::vector<int> fds(kChatConnectionsEach, -1);
  while (attacking.load(std::memory_order_relaxed)) {
    for (int& fd : fds) {
      if (!attacking.load(std::memory_order_relaxed)) break;
      if (fd < 0) fd = openTeamChat(port, account);
      if (fd < 0) continue;
      // A full send buffer (the server holds the connection to the
      // account's budget) skips the connection this round.
      const ssize_t n = ::send(fd, history.data(), history.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      const bool refused = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
      if (n == static_cast<ssize_t>(history.size())) sent.fetch_add(1, std::memory_order_relaxed);
      if (refused || !drainWaiting(fd)) {
        ::close(fd);
        fd = -1;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}

// One logged-in client of attacks 4 and 5: sends the requests in one write,
// reads until every one is answered (as fast as the server's budgets let
// them through), again and again; logs in again when the connection ends.
void sendLoggedIn(uint16_t port, const std::string& source, int account, const std::vector<int32_t>& commands,
                  const std::vector<uint8_t>& round, const std::atomic<bool>& attacking, std::atomic<int64_t>& sent) {
  std::vector<uint8_t> payload;
  while (attacking.load(std::memory_order_relaxed)) {
    const int fd = loggedIn(port, source, account);
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    bool open = true;
    while (open && attacking.load(std::memory_order_relaxed) && sendAll(fd, round)) {
      int32_t command = 0;
      for (int answered = 0; open && answered < kRequestsPerRound;) {
        open = readFrame(fd, command, payload);
        if (std::find(commands.begin(), commands.end(), command) != commands.end()) ++answered;
      }
      if (open) sent.fetch_add(kRequestsPerRound, std::memory_order_relaxed);
    }
    ::close(fd);
  }
}

// kRequestsPerRound frames cycling through the bodies, and their commands.
std::vector<uint8_t> roundOf(const std::vector<std::pair<int32_t, std::string>>& requests,
                             std::vector<int32_t>& commands) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < kRequestsPerRound; ++i) {
    const auto& [command, body] = requests[static_cast<size_t>(i) % requests.size()];
    const std::vector<uint8_t> frame = jsonFrame(command, body);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    commands.push_back(command);
  }
  return bytes;
}

void BM_SignUpUnderAttack(benchmark::State& state) {
  const Attack attack = static_cast<Attack>(state.range(0));
  World world(kAttackAccounts, kAttackTeams);
  QuietLog quiet(world.folder.path + "/server.log");
  const uint16_t port = openOnFreePort(state, world);
  if (port == 0) return;
  LoopThread loop(world.server);
  // The first passes after the start take over the imported store; the
  // figures are of the server at its everyday work.
  std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));

  std::atomic<bool> attacking{true};
  std::atomic<int64_t> sent{0};
  std::vector<std::thread> attackers;
  int gameConnection = -1;  // attack 3: the account's player, online while its chats bind
  if (attack == kLargeIdList || attack == kPaddedProfile) {
    const std::vector<uint8_t> request = largeRequest(attack);
    for (int i = 0; i < kLargeSenders; ++i)
      attackers.emplace_back([&, request] { sendLargeRequests(port, request, attacking, sent); });
  } else if (attack == kTeamChatConnections) {
    const int account = 0;  // the captain of team 1
    gameConnection = loggedIn(port, "127.0.0.1", account);
    if (gameConnection < 0) {
      state.SkipWithError("the attacking account could not log in");
      return;
    }
    for (int i = 0; i < kChatThreads; ++i)
      attackers.emplace_back([&] { sendOnTeamChats(port, account, attacking, sent); });
  } else if (attack == kTeamLookups) {
    for (int k = 0; k < kLoggedInAttackers; ++k) {
      // A member of one of the last teams, asking about a team mate.
      const int account = (kAttackTeams - 1 - k) * kTeamMembers + 5;
      const std::string mate = std::to_string(accountId(account + 1));
      const std::string team = std::to_string(account / kTeamMembers + 1);
      // 8001 finds both players' teams before it refuses a plain member.
      const std::string membership = "{\"action\":\"none\",\"clanid\":" + team + ",\"userid2\":" + mate + "}";
      std::vector<int32_t> commands;
      const std::vector<uint8_t> round = roundOf(
          {{8001, membership}, {8003, "{}"}, {8008, "{}"}, {8009, "{}"}, {5603, "{\"id\":" + mate + "}"}}, commands);
      const std::string source = "127.0.1." + std::to_string(1 + k);
      attackers.emplace_back([&, account, commands, round, source] {
        sendLoggedIn(port, source, account, commands, round, attacking, sent);
      });
    }
  } else if (attack == kOneAddressAccounts) {
    for (int k = 0; k < kLoggedInAttackers; ++k) {
      const int account = 1 + k;
      std::vector<int32_t> commands;
      const std::vector<uint8_t> round = roundOf(
          {{5603, "{\"id\":" + std::to_string(accountId(5000 + k)) + "}"}, {8004, "{\"term\":\"team1\"}"}, {7114, "{}"}},
          commands);
      attackers.emplace_back([&, account, commands, round] {
        sendLoggedIn(port, "127.0.0.1", account, commands, round, attacking, sent);
      });
    }
  }
  if (!attackers.empty()) std::this_thread::sleep_for(std::chrono::seconds(1));  // under way before the first sign-up

  const int64_t sentBefore = sent.load();
  const double wall = measureSignUps(state, port, loop, kSignUpGapMs);
  const int64_t attackRequests = sent.load() - sentBefore;
  attacking = false;
  for (std::thread& t : attackers) t.join();
  if (gameConnection >= 0) ::close(gameConnection);
  loop.join();
  world.server.shutdown();
  state.counters["attackS"] = static_cast<double>(attackRequests) / wall;
}
BENCHMARK(BM_SignUpUnderAttack)
    ->DenseRange(kNoAttack, kOneAddressAccounts)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);

constexpr int kThrottleSeconds = 8;
constexpr int kThrottleRate = 29;  // requests a second, within the message rate of 30

void BM_ThrottledProfiles(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  World world(kAttackAccounts);
  QuietLog quiet(world.folder.path + "/server.log");
  const uint16_t port = openOnFreePort(state, world);
  if (port == 0) return;
  LoopThread loop(world.server);
  std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
  std::vector<int> fds;
  for (int k = 0; k < connections; ++k) {
    const int fd = loggedIn(port, "127.0.0.1", 1 + k);
    if (fd < 0) {
      state.SkipWithError("a client could not log in");
      for (int open : fds) ::close(open);
      return;
    }
    fds.push_back(fd);
  }
  std::atomic<int64_t> sent{0}, answered{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int64_t cpuBefore = loop.cpuNs();
    std::vector<std::thread> threads;
    for (int k = 0; k < connections; ++k) {
      const int fd = fds[static_cast<size_t>(k)];
      threads.emplace_back([&, fd, k] {
        const std::vector<uint8_t> request = jsonFrame(5603, "{\"id\":" + std::to_string(accountId(5000 + k)) + "}");
        for (int i = 0; i < kThrottleSeconds * kThrottleRate; ++i) {
          if (!sendAll(fd, request)) break;
          sent.fetch_add(1, std::memory_order_relaxed);
          std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t{1000000} * (i + 1) / kThrottleRate));
        }
      });
      threads.emplace_back([&, fd] {
        std::vector<uint8_t> payload;
        int32_t command = 0;
        while (readFrame(fd, command, payload))
          if (command == 5603) answered.fetch_add(1, std::memory_order_relaxed);
      });
    }
    for (size_t t = 0; t < threads.size(); t += 2) threads[t].join();
    const double wall = since(start);
    state.counters["loopCore"] = static_cast<double>(loop.cpuNs() - cpuBefore) / 1e9 / wall;
    state.SetIterationTime(wall);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the replies under way
    for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
    for (size_t t = 1; t < threads.size(); t += 2) threads[t].join();
  }
  for (int fd : fds) ::close(fd);
  loop.join();
  world.server.shutdown();
  state.counters["sent"] = static_cast<double>(sent.load());
  state.counters["answered"] = static_cast<double>(answered.load());
}
BENCHMARK(BM_ThrottledProfiles)->Arg(1)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

constexpr int kCrowdPlayers = 300;
constexpr int kCrowdReplyTimeoutS = 30;

// What one player of the crowd saw.
struct CrowdPlayer {
  bool served = false;  // every reply came, on a connection that stayed open
  bool closed = false;  // the server closed the connection
  double loginMs = 0;
  std::vector<double> requestMs;
};

// One honest session of player<i> from the crowd's address (see the head
// comment); i varies the pauses between its profile requests.
void playCrowdSession(uint16_t port, int i, CrowdPlayer& out) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = connectFrom(port, "127.0.0.1");
  if (fd < 0) return;
  // A reply may wait long behind the limits: that is measured, not cut off.
  timeval timeout{kCrowdReplyTimeoutS, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  std::vector<uint8_t> payload;
  int32_t command = 0;
  errno = 0;
  const std::string hello =
      "{\"device\":\"ANDROID\",\"installId\":\"crowd" + std::to_string(i) + "\",\"os\":\"android\"}";
  const std::string login = "{\"username\":\"" + accountName(i) + "\",\"password\":\"" + kPassword + "\"}";
  bool ok = readFrame(fd, command, payload) && command == kGreetingCommand && sendAll(fd, jsonFrame(5, hello)) &&
            sendAll(fd, jsonFrame(100, login)) && readUntil(fd, 100, payload) && startsOk(payload);
  out.loginMs = since(start) * 1000;
  const auto ask = [&](int32_t wanted, const std::string& body) {
    if (!ok) return;
    const auto sent = std::chrono::steady_clock::now();
    ok = sendAll(fd, jsonFrame(wanted, body)) && readUntil(fd, wanted, payload);
    out.requestMs.push_back(since(sent) * 1000);
  };
  const auto other = [&](int k) {
    return "{\"id\":" + std::to_string(accountId(1000 + (i * 7 + k * 13) % 90000)) + "}";
  };
  const auto pause = [&](int k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 + (i * 389 + k * 577) % 2000));
  };
  ask(5601, "{}");
  for (int k = 0; k < 4; ++k) {
    pause(k);
    ask(5603, other(k));
  }
  ask(7114, "{}");
  ask(7115, "{}");
  for (int k = 4; k < 6; ++k) {
    pause(k);
    ask(5603, other(k));
  }
  out.served = ok;
  // A receive that timed out says EAGAIN; a closed connection ends the
  // read with 0 bytes or a reset.
  out.closed = !ok && errno != EAGAIN && errno != EWOULDBLOCK;
  ::close(fd);
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

void BM_OneAddressCrowd(benchmark::State& state) {
  const int spreadMs = static_cast<int>(state.range(0)) * 1000;
  World world(kAttackAccounts);
  QuietLog quiet(world.folder.path + "/server.log");
  const uint16_t port = openOnFreePort(state, world);
  if (port == 0) return;
  LoopThread loop(world.server);
  std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
  std::vector<CrowdPlayer> players(kCrowdPlayers);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int64_t cpuBefore = loop.cpuNs();
    std::vector<std::thread> threads;
    for (int i = 0; i < kCrowdPlayers; ++i) {
      threads.emplace_back([&, i] {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(int64_t{spreadMs} * i / kCrowdPlayers));
        playCrowdSession(port, i, players[static_cast<size_t>(i)]);
      });
    }
    for (std::thread& t : threads) t.join();
    const double wall = since(start);
    state.SetIterationTime(wall);
    state.counters["serverCore"] = static_cast<double>(loop.cpuNs() - cpuBefore) / 1e9 / wall;
  }
  loop.join();
  world.server.shutdown();
  std::vector<double> logins, requests;
  int closed = 0, unserved = 0;
  for (const CrowdPlayer& p : players) {
    if (p.closed) ++closed;
    if (!p.served) ++unserved;
    logins.push_back(p.loginMs);
    requests.insert(requests.end(), p.requestMs.begin(), p.requestMs.end());
  }
  state.counters["closed"] = closed;
  state.counters["unserved"] = unserved;
  state.counters["loginP50Ms"] = percentile(logins, 0.5);
  state.counters["loginP90Ms"] = percentile(logins, 0.9);
  state.counters["loginMaxMs"] = percentile(logins, 1.0);
  state.counters["requestP90Ms"] = percentile(requests, 0.9);
  state.counters["requestMaxMs"] = percentile(requests, 1.0);
}
BENCHMARK(BM_OneAddressCrowd)->Arg(60)->Arg(5)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ShutdownWithBacklog(benchmark::State& state) {
  World world(kBacklogClients);
  QuietLog quiet(world.folder.path + "/server.log");
  for (auto _ : state) {
    const uint16_t port = openOnFreePort(state, world);
    if (port == 0) return;
    LoopThread loop(world.server);
    std::vector<int> clients;
    std::vector<uint8_t> payload;
    for (int i = 0; i < kBacklogClients; ++i) {
      const int fd = connectFrom(port, "127.0.3." + std::to_string(1 + i % 250));
      if (fd < 0) break;
      clients.push_back(fd);
      const std::string body =
          "{\"username\":\"" + accountName(i) + "\",\"password\":\"" + std::string(kPassword) + "\"}";
      if (!sendAll(fd, jsonFrame(100, body)) || !readUntil(fd, 100, payload)) break;
    }
    if (clients.size() != static_cast<size_t>(kBacklogClients)) {
      state.SkipWithError("could not log every client in");
      for (int fd : clients) ::close(fd);
      return;
    }
    const std::vector<uint8_t> requests = repeated(jsonFrame(150, "{}"), kBacklogRequests);
    for (int fd : clients) sendAll(fd, requests);
    // The server is at work on them when the stop comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const auto start = std::chrono::steady_clock::now();
    loop.join();
    world.server.shutdown();
    world.features->accounts.saveAll();
    state.SetIterationTime(since(start));
    for (int fd : clients) ::close(fd);
  }
  state.counters["queuedRequests"] = kBacklogClients * kBacklogRequests;
}
BENCHMARK(BM_ShutdownWithBacklog)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
