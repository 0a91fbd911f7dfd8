// Clients that misbehave, against the running program: commands sent after
// the server decided to close the connection are not run, one address
// flooding the store catalog (command 150) over reconnecting connections is
// refused once its budget is spent, while everyone else is still served; a
// payload beyond its command's cap ends the connection, and expensive or
// large requests wait for the sender's cost budget (of its connection, and
// its address's share of the loop, logged in or not) instead of taking the
// loop; a waiting connection does not wake the loop, and a crowd behind one
// address is served without a close.
#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace testclient;

namespace {

const char* const kProperties = "admin-port=0\nwebrtc-port=0\nweb-port=0\nmaster-server=\n";

class MisbehavingClients : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.writeFile("server.properties", kProperties));
    ASSERT_TRUE(server.start()) << server.error();
  }
  void TearDown() override { EXPECT_EQ(server.stop(SIGTERM), 0) << server.log(); }

  // A connection from the source address that got its greeting (and sent
  // nothing yet, so that its own bucket is whole).
  std::unique_ptr<StreamClient> connect(const std::string& source) {
    auto client = std::make_unique<StreamClient>();
    EXPECT_TRUE(client->connect(server.gamePort(), "127.0.0.1", 3000, source));
    EXPECT_TRUE(client->waitGreeting(3000));
    return client;
  }
  // The replies to command 150 the client gets before `wanted` came or the
  // server closed the connection.
  static int catalogReplies(StreamClient& client, int wanted) {
    int replies = 0;
    while (replies < wanted) {
      const auto message = client.next(5000);
      if (!message) break;
      if (message->command == 150) ++replies;
    }
    return replies;
  }
  static Json signUp(const std::string& name) {
    Json request(Json::Object);
    request["username"] = name;
    return request;
  }

  // A connection from the source address logged in as a new account.
  std::unique_ptr<StreamClient> signedUp(const std::string& name, const std::string& source) {
    auto client = connect(source);
    EXPECT_TRUE(client->sendJson(101, signUp(name)));
    const auto created = client->waitFor(101, 10000);
    EXPECT_TRUE(created && created->json.get("status").asString("") == "ok") << name;
    return client;
  }
  // count frames of the command in one write.
  static Bytes repeated(int32_t command, const Json& request, int count) {
    Bytes bytes;
    const Bytes f = encodeJsonFrame(command, request);
    for (int i = 0; i < count; ++i) bytes.insert(bytes.end(), f.begin(), f.end());
    return bytes;
  }
  // Waits for count replies to the command: true when they all came.
  static bool allReplies(StreamClient& client, int32_t command, int count, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int got = 0;
    while (got < count && std::chrono::steady_clock::now() < deadline) {
      const auto message = client.next(500);
      if (message && message->command == command) ++got;
    }
    return got == count;
  }
  // A 7116 request with n ids.
  static Json onlineStatus(int n) {
    Json request(Json::Object);
    Json ids(Json::Array);
    for (int i = 0; i < n; ++i) ids.push(Json(int64_t{1000000 + i}));
    request["uids"] = ids;
    return request;
  }

  ServerProcess server;
};

// A guarded command before login closes the connection; the sign-up behind
// it in the same write is not run, and the refusal is logged once.
TEST_F(MisbehavingClients, CommandsAfterTheDecisionToCloseAreNotRun) {
  StreamClient client;
  ASSERT_TRUE(client.open(server.gamePort()));
  Bytes both = encodeJsonFrame(6016, Json(Json::Object));
  const Bytes second = encodeJsonFrame(101, signUp("afterclosing1"));
  both.insert(both.end(), second.begin(), second.end());
  for (int i = 0; i < 20; ++i) both.insert(both.end(), second.begin(), second.end());
  ASSERT_TRUE(client.sendRaw(both));
  const auto refused = client.waitFor(6016, 5000);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->json.dump(), R"({"status":"error","error":"not logged in"})");
  EXPECT_TRUE(client.waitClosed(5000));
  EXPECT_FALSE(client.waitFor(101, 0));

  // The name is still free: no account was made on the closing connection.
  StreamClient other;
  ASSERT_TRUE(other.open(server.gamePort()));
  ASSERT_TRUE(other.sendJson(101, signUp("afterclosing1")));
  const auto created = other.waitFor(101, 5000);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->json.get("status").asString(""), "ok") << created->text();
  const std::string log = server.log();
  size_t warnings = 0;
  for (size_t at = log.find("before login, closing"); at != std::string::npos;
       at = log.find("before login, closing", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 1u) << log;
  EXPECT_EQ(log.find("command 101", log.find("before login, closing")), log.rfind("command 101")) << log;
}

// Sixteen connections from one address ask for 120 catalogs each at once:
// each connection's own bucket allows that, but the address's budget before
// login does not, so the flood is cut off and its connections closed. A
// player of that address who logged in before, and a sign-up from another
// address, are answered meanwhile.
TEST_F(MisbehavingClients, CatalogFloodFromOneAddressIsRefusedOthersAreServed) {
  const std::string flooder = "127.0.0.5";
  StreamClient player;
  ASSERT_TRUE(player.open(server.gamePort(), 0, 3000, flooder));
  ASSERT_TRUE(player.sendJson(101, signUp("floodneighbour")));
  const auto joined = player.waitFor(101, 5000);
  ASSERT_TRUE(joined);
  ASSERT_EQ(joined->json.get("status").asString(""), "ok") << joined->text();

  constexpr int kConnections = 16;  // 1,920 messages against a budget of 1,200
  constexpr int kRequests = 120;
  Bytes requests;
  for (int i = 0; i < kRequests; ++i) {
    const Bytes f = encodeJsonFrame(150, Json(Json::Object));
    requests.insert(requests.end(), f.begin(), f.end());
  }
  std::vector<std::unique_ptr<StreamClient>> flood;
  for (int i = 0; i < kConnections; ++i) flood.push_back(connect(flooder));
  for (auto& client : flood) ASSERT_TRUE(client->sendRaw(requests));

  StreamClient stranger;
  ASSERT_TRUE(stranger.open(server.gamePort(), 0, 3000, "127.0.0.6"));
  ASSERT_TRUE(stranger.sendJson(101, signUp("floodstranger")));
  const auto created = stranger.waitFor(101, 10000);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->json.get("status").asString(""), "ok") << created->text();

  // The player speaks now and then meanwhile (a cheap request answered
  // before login): on a busy machine reading the flood's answers can take
  // longer than the idle time-out, which would close it for silence.
  const auto keepAlive = [&] { ASSERT_TRUE(player.sendJson(5610, Json(Json::Object))); };
  int served = 0;
  int closed = 0;
  for (auto& client : flood) {
    keepAlive();
    served += catalogReplies(*client, kRequests);
    if (client->waitClosed(5000)) ++closed;
  }
  EXPECT_LT(served, kConnections * kRequests);
  EXPECT_GT(closed, 0);
  EXPECT_TRUE(server.waitForLog("messages a second from its address before login", 3000)) << server.log();

  // The logged-in player of that address keeps its own bucket.
  Bytes fewer(requests.begin(), requests.begin() + static_cast<long>(requests.size() / 2));
  ASSERT_TRUE(player.sendRaw(fewer));
  EXPECT_EQ(catalogReplies(player, kRequests / 2), kRequests / 2);
  EXPECT_FALSE(player.closed());
}

// A payload beyond its command's cap ends the connection on its header,
// before the server waits for the rest; one within the cap is answered.
TEST_F(MisbehavingClients, APayloadBeyondItsCommandsCapEndsTheConnection) {
  const struct {
    int32_t command;
    size_t bytes;
    bool ends;
  } cases[] = {
      {7116, 200u << 10, true},  // an id list far beyond any friend list
      {5603, 20u << 10, true},   // a profile request padded
      {9999, 20u << 10, true},   // nothing registered under it
      {5603, 2u << 10, false},   // padded, but within the cap
  };
  for (const auto& c : cases) {
    auto client = connect("127.0.0.9");
    Json request(Json::Object);
    request["id"] = int64_t{1};
    request["pad"] = std::string(c.bytes, 'x');
    Bytes frame = encodeJsonFrame(c.command, request);
    if (c.ends) frame.resize(frame.size() / 2);  // the header alone is enough
    ASSERT_TRUE(client->sendRaw(frame));
    if (c.ends) {
      EXPECT_TRUE(client->waitClosed(5000)) << c.command;
    } else {
      EXPECT_TRUE(client->waitFor(c.command, 5000)) << c.command;
      EXPECT_FALSE(client->closed());
    }
  }
  EXPECT_TRUE(server.waitForLog("message too large for its command", 3000)) << server.log();
  // An id list of a large friend list fits: it is read and answered (the
  // first 256 distinct ids, as 7116 answers any list), and the connection
  // stays open.
  auto client = connect("127.0.0.9");
  ASSERT_TRUE(client->sendJson(7116, onlineStatus(1000)));
  const auto answered = client->waitFor(7116, 5000);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->json.get("1000000").get("status").asInt(-1), 0);
  EXPECT_EQ(answered->json.get("1000255").get("status").asInt(-1), 0);
  EXPECT_EQ(answered->json.size(), 256U);
  EXPECT_FALSE(client->closed());
}

// Expensive commands, and cheap ones with large payloads, wait for the
// connection's cost budget: a burst beyond it is answered whole, in order,
// but spread over seconds, and the connection stays open.
TEST_F(MisbehavingClients, ExpensiveOrLargeRequestsWaitForTheBudget) {
  Json profile(Json::Object);
  profile["id"] = int64_t{1};
  const struct {
    int32_t command;
    Json request;
    int count;
  } cases[] = {
      {5603, profile, 110},          // 440 units against a burst of 240
      {7116, onlineStatus(900), 40}  // 40 x (4 + about 7 KiB) units
  };
  int n = 0;
  for (const auto& c : cases) {
    auto client = signedUp("budget" + std::to_string(n), "127.0.0." + std::to_string(20 + n));
    ++n;
    // Timed from the send to the last reply read: a busy machine only makes
    // that longer, while the first reply may be read long after it came.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(client->sendRaw(repeated(c.command, c.request, c.count)));
    ASSERT_TRUE(allReplies(*client, c.command, c.count, 30000)) << c.command;
    const int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_GE(ms, 2000) << c.command;
    EXPECT_FALSE(client->closed()) << c.command;
  }
}

// Five accounts logged in from one address each send a burst of profile
// requests within their own connection's budget: what they cost together is
// far below the address's share of the loop, so all of them are answered
// and nobody is closed; a sign-up from another address is answered
// meanwhile.
TEST_F(MisbehavingClients, AccountsOfOneAddressAreServedWithinItsShare) {
  const std::string shared = "127.0.0.30";
  std::vector<std::unique_ptr<StreamClient>> accounts;
  for (int i = 0; i < 5; ++i) accounts.push_back(signedUp("shared" + std::to_string(i), shared));
  Json profile(Json::Object);
  profile["id"] = int64_t{1};
  constexpr int kEach = 50;  // 200 units: within one connection's burst
  for (auto& client : accounts) ASSERT_TRUE(client->sendRaw(repeated(5603, profile, kEach)));
  auto stranger = signedUp("sharedstranger", "127.0.0.31");
  for (auto& client : accounts) {
    ASSERT_TRUE(allReplies(*client, 5603, kEach, 30000));
    EXPECT_FALSE(client->closed());
  }
}

// The passes of the loop the server logged at its stop.
long long loggedPasses(const std::string& log) {
  const size_t at = log.rfind("loop: ");
  if (at == std::string::npos) return -1;
  return std::atoll(log.c_str() + at + 6);
}

// A logged-in connection sends more profile requests than its budget holds
// and goes on sending while they wait: the waiting ones run as the budget
// refills (one every 4 units / 60 a second = 67 ms), not before, and while
// the connection waits its unread bytes do not wake the loop: the passes
// the server makes are a few per refill, not one after another.
TEST_F(MisbehavingClients, AThrottledConnectionRunsAtItsRefillsAndCostsTheLoopNothing) {
  auto client = signedUp("throttled", "127.0.0.40");
  Json profile(Json::Object);
  profile["id"] = int64_t{1};
  constexpr int kBurst = 60;    // 240 units of weight 4
  constexpr int kBeyond = 10;   // waiting for refills at once
  constexpr int kTrickle = 60;  // one every 50 ms for 3 s, beyond the refill rate
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(client->sendRaw(repeated(5603, profile, kBurst + kBeyond)));
  const auto msSince = [](std::chrono::steady_clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count();
  };
  int replies = 0;
  int64_t lastOfBeyondMs = -1;
  int trickled = 0;
  auto nextSend = sent + std::chrono::milliseconds(50);
  while (replies < kBurst + kBeyond + kTrickle && msSince(sent) < 30000) {
    if (trickled < kTrickle && std::chrono::steady_clock::now() >= nextSend) {
      ASSERT_TRUE(client->sendJson(5603, profile));
      ++trickled;
      nextSend += std::chrono::milliseconds(50);
    }
    const auto message = client->next(10);
    if (!message || message->command != 5603) continue;
    if (++replies == kBurst + kBeyond) lastOfBeyondMs = msSince(sent);
  }
  EXPECT_EQ(replies, kBurst + kBeyond + kTrickle);
  // Ten refills of 4 units at 60 a second: not before 667 ms.
  EXPECT_GE(lastOfBeyondMs, 10 * 4 * 1000 / 60);
  EXPECT_FALSE(client->closed());

  ASSERT_EQ(server.stop(SIGTERM), 0);
  const long long passes = loggedPasses(server.log());
  // About 130 messages answered at about 15 refills a second take a few
  // hundred passes with the ticks and the sign-up; a loop that woke for the
  // waiting connection's unread bytes makes tens of thousands.
  EXPECT_GT(passes, 0) << server.log();
  EXPECT_LT(passes, 3000);
}

// Forty players behind one address (a carrier's NAT) connect at once, then
// log in and ask for profiles: more not-logged-in connections than one
// address may keep silent, but none of them is silent, so none is closed,
// and their requests together stay within the address's share.
TEST_F(MisbehavingClients, ACrowdFromOneAddressIsServedWithoutAClose) {
  constexpr int kPlayers = 40;
  struct Account {
    std::string name, password;
  };
  std::vector<Account> accounts;
  for (int i = 0; i < kPlayers; ++i) {
    // At most 20 sign-ups an hour per address: made from addresses of their own.
    auto maker = connect("127.0.1." + std::to_string(1 + i));
    ASSERT_TRUE(maker->sendJson(101, signUp("crowd" + std::to_string(i))));
    const auto made = maker->waitFor(101, 10000);
    ASSERT_TRUE(made && made->json.get("status").asString("") == "ok");
    accounts.push_back({made->json.get("username").asString(""), made->json.get("password").asString("")});
  }
  const std::string carrier = "127.0.0.60";
  std::vector<std::unique_ptr<StreamClient>> players;
  for (int i = 0; i < kPlayers; ++i) players.push_back(connect(carrier));
  Json profile(Json::Object);
  profile["id"] = int64_t{1};
  for (int i = 0; i < kPlayers; ++i) {
    Json hello(Json::Object);
    hello["device"] = "ANDROID";
    hello["installId"] = "crowd-install-" + std::to_string(i);
    Json login(Json::Object);
    login["username"] = accounts[static_cast<size_t>(i)].name;
    login["password"] = accounts[static_cast<size_t>(i)].password;
    ASSERT_TRUE(players[static_cast<size_t>(i)]->sendJson(5, hello));
    ASSERT_TRUE(players[static_cast<size_t>(i)]->sendJson(100, login));
  }
  for (auto& player : players) {
    const auto reply = player->waitFor(100, 15000);
    ASSERT_TRUE(reply) << server.log();
    EXPECT_EQ(reply->json.get("status").asString(""), "ok") << reply->text();
    ASSERT_TRUE(player->sendRaw(repeated(5603, profile, 6)));
    ASSERT_TRUE(player->sendJson(5601, Json(Json::Object)));
  }
  for (auto& player : players) {
    EXPECT_TRUE(allReplies(*player, 5603, 6, 15000));
    EXPECT_TRUE(player->waitFor(5601, 15000));
    EXPECT_FALSE(player->closed());
  }
  EXPECT_EQ(server.log().find("too many connections from its address"), std::string::npos);
}

}  // namespace
