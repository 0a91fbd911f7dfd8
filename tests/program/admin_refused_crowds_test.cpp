// The admin panel of the running program against crowds whose requests it
// refuses: bodies sent without the password, heads of thousands of lines,
// wrong passwords from more addresses than it counts one by one. A player
// pings (5613) every 50 ms meanwhile, and new game connections are timed to
// their greeting: whatever the crowd sends, the game is not held up, and
// the operator with the right password gets in. The crowds come from
// loopback addresses of their own (127.0.x.y).
#include "tests/program/admin_panel_process.h"

#include "admin/http_server.h"
#include "server/websocket_codec.h"
#include "tests/client/pinger.h"
#include "tests/client/request_crowd.h"
#include "tests/client/trickle_crowd.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace testclient;

namespace {

const char* const kPassword = "Pw0rd:x";
const std::string kPanelOnEveryAddress = std::string("admin-password=") + kPassword + "\nadmin-address=0.0.0.0\n";
// What a crowd the panel refuses may cost a player's ping, 99 times in 100.
constexpr double kPingP99Ms = 60;

std::string authorization(const std::string& password) {
  const std::string credentials = "operator:" + password;
  return "Authorization: Basic " + base64Encode(credentials.data(), credentials.size()) + "\r\n";
}

// New game connections, one every 250 ms on a thread of their own: the
// longest wait from the connect to the greeting, in ms (-1 when one never
// came within 5 s).
class GreetingProbe {
 public:
  explicit GreetingProbe(uint16_t gamePort) {
    thread_ = std::thread([this, gamePort] {
      while (!quit_) {
        const int64_t start = steadyMs();
        StreamClient client;
        const bool greeted = client.connect(gamePort, "127.0.0.1", 5000, "127.0.0.3") && client.waitGreeting(5000);
        const int64_t took = greeted ? steadyMs() - start : -1;
        longestMs_ = took < 0 || longestMs_ < 0 ? -1 : std::max<int64_t>(longestMs_, took);
        ++probes_;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    });
  }
  ~GreetingProbe() { stop(); }
  void stop() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int64_t longestMs() const { return longestMs_; }
  int probes() const { return probes_; }

 private:
  std::atomic<bool> quit_{false};
  std::atomic<int64_t> longestMs_{0};
  std::atomic<int> probes_{0};
  std::thread thread_;
};

std::string statusCounts(const RequestCrowd& crowd) {
  std::string text;
  for (const auto& [status, count] : crowd.statuses())
    text += std::to_string(status) + ": " + std::to_string(count) + ", ";
  return text + "resets: " + std::to_string(crowd.resets());
}

// Ten connections, each from an address of its own, post 1 MiB bodies
// without the password, one after the other, for 20 s. Each is answered 401
// at its head, without its body read: a player's pings and new game
// connections wait no longer than when the panel is quiet.
TEST_F(AdminPanelProcess, BodiesWithoutThePasswordHoldNeitherPingsNorGreetings) {
  startWith(kPanelOnEveryAddress);
  Pinger pinger(player("pinger1"));
  GreetingProbe greetings(server->gamePort());
  RequestCrowd::Options flood;
  flood.sources = loopbackAddresses(10);
  flood.threads = 10;
  flood.rounds = 0;
  flood.maxRunMs = 20000;
  flood.request = httpRequest("POST", "/api/news", "Content-Type: application/json\r\n",
                              R"({"remove":")" + std::string(http::kMaxBodyBytes - 13, 'x') + R"("})");
  RequestCrowd crowd(server->adminPort(), flood);
  crowd.wait();
  pinger.stop();
  greetings.stop();

  std::printf("pings %zu: p99 %.1f ms, longest %.1f ms; greetings %d, longest %lld ms; %s\n", pinger.answered(),
              pinger.percentileMs(0.99), pinger.longestMs(), greetings.probes(),
              static_cast<long long>(greetings.longestMs()), statusCounts(crowd).c_str());
  EXPECT_GE(crowd.statuses()[401], 100) << statusCounts(crowd);
  EXPECT_FALSE(pinger.unanswered());
  EXPECT_GE(pinger.answered(), 100u);
  EXPECT_LE(pinger.percentileMs(0.99), kPingP99Ms) << "longest " << pinger.longestMs() << " ms";
  EXPECT_GE(greetings.probes(), 20);
  EXPECT_GE(greetings.longestMs(), 0) << "a game connection was never greeted";
  EXPECT_LE(greetings.longestMs(), 1000);
}

// Whole requests of 16 KiB in about 2,900 header lines, without the
// password, from 400 addresses that send them over and over: each head is
// refused at its 101st line, and a player's pings are not held up.
TEST_F(AdminPanelProcess, HeadsOfThousandsOfLinesFromManyAddressesHoldNoPings) {
  startWith(kPanelOnEveryAddress);
  Pinger pinger(player("pinger2"));
  std::string lines;
  int count = 0;
  for (; lines.size() < http::kMaxHeaderBytes - 64; ++count) lines += "x" + std::to_string(count % 100) + ":\r\n";
  ASSERT_GE(count, 2700);
  RequestCrowd::Options crowdOptions;
  crowdOptions.sources = loopbackAddresses(400);
  crowdOptions.rounds = 0;
  crowdOptions.maxRunMs = 10000;
  crowdOptions.request = httpRequest("GET", "/api/status", lines);
  ASSERT_LE(crowdOptions.request.size(), http::kMaxHeaderBytes + 4);
  RequestCrowd crowd(server->adminPort(), crowdOptions);
  crowd.wait();
  pinger.stop();

  std::printf("pings %zu: p99 %.1f ms, longest %.1f ms; %s\n", pinger.answered(), pinger.percentileMs(0.99),
              pinger.longestMs(), statusCounts(crowd).c_str());
  EXPECT_GE(crowd.statuses()[431], 400) << statusCounts(crowd);
  EXPECT_FALSE(pinger.unanswered());
  EXPECT_GE(pinger.answered(), 100u);
  EXPECT_LE(pinger.percentileMs(0.99), kPingP99Ms) << "longest " << pinger.longestMs() << " ms";
}

// Addresses send a wrong password each in turn, round after round: each
// address the panel counts one by one gets its ten checks (401), then 429.
// 5,000 addresses are more than it counts one by one: each beyond them gets
// one check, then 429 like the others. Either way the operator, from an
// address that sent none, is answered.
TEST_F(AdminPanelProcess, WrongPasswordsFromThousandsOfAddressesInTurn) {
  const int64_t counted = static_cast<int64_t>(http::kMaxWrongPasswordAddresses);
  const int64_t checks = http::kMaxWrongPasswords;
  const struct {
    int addresses;
    int rounds;
    int64_t checked;  // answered 401; the others 429
  } cases[] = {
      {1000, 11, 1000 * checks},
      {5000, 12, counted * checks + (5000 - counted)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.addresses) + " addresses");
    if (server) {
      ASSERT_EQ(server->stop(SIGTERM), 0);
    }
    startWith(kPanelOnEveryAddress);
    RequestCrowd::Options crowdOptions;
    crowdOptions.sources = loopbackAddresses(c.addresses);
    crowdOptions.rounds = c.rounds;
    crowdOptions.maxRunMs = 240000;
    crowdOptions.request = httpRequest("GET", "/api/status", authorization("wrong"));
    RequestCrowd crowd(server->adminPort(), crowdOptions);
    crowd.wait();

    auto statuses = crowd.statuses();
    std::printf("%d addresses x %d: %s\n", c.addresses, c.rounds, statusCounts(crowd).c_str());
    ASSERT_EQ(crowd.sent(), static_cast<int64_t>(c.addresses) * c.rounds) << statusCounts(crowd);
    EXPECT_EQ(statuses[401], c.checked) << statusCounts(crowd);
    EXPECT_EQ(statuses[429], crowd.sent() - c.checked) << statusCounts(crowd);
    EXPECT_EQ(askAfter(server->adminPort(), "127.0.0.11",
                       httpRequest("GET", "/api/status", authorization(kPassword)), 0, 5000),
              200);
  }
}

}  // namespace
