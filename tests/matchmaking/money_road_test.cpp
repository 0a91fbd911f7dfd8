// No gold is lost to a stop, a crash or an early leave, against the real
// program: league entries and friend stakes taken for a match that never
// reaches its result come back, whatever ends it (a stop before anyone
// joined, a turn-down before joining, a stop while both players are away,
// a stop with a friend series open, kill -9 and a restart). A random mix of
// such rounds holds the sum of every account's gold and diamonds plus what
// is held for open matches, as users.db shows it while the program runs,
// after each stop and after each crash and restart.
//
// Slow: each case starts the program at least once, the series case plays
// one match of 45 s, and the mix restarts the program every round.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "foundation/json.h"
#include "tests/client/player.h"
#include "tests/client/server_process.h"

namespace {

using testclient::Player;
using testclient::ServerProcess;

constexpr int kWaitMs = 5000;
constexpr int64_t kNewUserGold = 500000;
constexpr int64_t kPricedLeague = 12;  // 20,000 gold a seat
constexpr int64_t kEntry = 20000;
constexpr int64_t kStake = 3000;
// A save runs once a second: a read of users.db this much later sees what
// the program did before it.
constexpr int kSavedMs = 1600;

// Every account of users.db, summed: gold, diamonds and what is held.
struct Stored {
  int64_t gold = 0;
  int64_t diamond = 0;
  int64_t held = 0;                     // held gold and diamonds
  std::map<int64_t, int64_t> goldById;  // gold of each account
  std::map<int64_t, int64_t> heldById;  // held gold of each account
  int64_t total() const { return gold + diamond + held; }
};

Stored readStored(const std::string& path) {
  Stored out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT data FROM users", -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        Json user;
        if (!Json::parse(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), user)) continue;
        const int64_t id = user.get("id").asInt(0);
        out.gold += user.get("gold").asInt(0);
        out.diamond += user.get("diamond").asInt(0);
        out.held += user.get("heldGold").asInt(0) + user.get("heldDiamond").asInt(0);
        out.goldById[id] = user.get("gold").asInt(0);
        out.heldById[id] = user.get("heldGold").asInt(0);
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

class MoneyRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.writeFile("server.properties", "bot-match-delay-seconds=600\n"));
    ASSERT_TRUE(server.start()) << server.error();
  }

  // A new player on its own install, with its account id.
  std::unique_ptr<Player> signedUp(const std::string& name) {
    auto player = std::make_unique<Player>();
    EXPECT_TRUE(player->open(server.gamePort(), "install-" + name));
    EXPECT_TRUE(player->signUp(name));
    ids[name] = idOf(*player);
    return player;
  }
  // The same player logged in again on a new connection (after a restart).
  std::unique_ptr<Player> loggedIn(const Player& before) {
    auto player = std::make_unique<Player>();
    EXPECT_TRUE(player->open(server.gamePort(), "install-" + before.name));
    player->name = before.name;
    player->password = before.password;
    EXPECT_TRUE(player->logIn());
    return player;
  }
  static int64_t idOf(Player& player) {
    Json out;
    Json::parse(player.stream.ask(5601, Json(Json::Object)), out);
    return out.get("result").get("user").get("id").asInt(0);
  }
  static int64_t goldOf(Player& player) {
    Json out;
    Json::parse(player.stream.ask(5601, Json(Json::Object)), out);
    const Json& gold = out.get("result").get("user").get("gold");
    return gold.type == Json::String ? std::atoll(gold.str.c_str()) : gold.asInt(-1);
  }
  // Two players made friends.
  void befriend(Player& a, Player& b) {
    Json ask(Json::Object);
    ask["fid"] = ids[b.name];
    EXPECT_NE(a.stream.ask(7100, ask).find("\"ok\""), std::string::npos);
    ask["fid"] = ids[a.name];
    EXPECT_NE(b.stream.ask(7100, ask).find("\"ok\""), std::string::npos);
  }
  // Both search the priced league and hear of one match: their tickets.
  std::pair<std::string, std::string> leagueMatch(Player& a, Player& b) {
    EXPECT_TRUE(a.search(kPricedLeague));
    EXPECT_TRUE(b.search(kPricedLeague));
    const auto foundA = a.matchFound(kWaitMs);
    const auto foundB = b.matchFound(kWaitMs);
    EXPECT_TRUE(foundA && foundB) << a.name << " " << b.name;
    if (!foundA || !foundB) return {};
    return {foundA->get("iid").asString(""), foundB->get("iid").asString("")};
  }
  // A asks B for a friend match with a stake, B accepts: their tickets.
  std::pair<std::string, std::string> friendMatch(Player& a, Player& b, int64_t matches, int64_t seconds = 90) {
    Json ask(Json::Object);
    ask["fid"] = ids[b.name];
    ask["goldValue"] = kStake;
    ask["matches"] = matches;
    ask["time"] = seconds;
    EXPECT_EQ(a.stream.ask(5800, ask), R"({"status":"ok","result":{}})");
    EXPECT_TRUE(b.stream.waitFor(5805, kWaitMs));
    Json accept(Json::Object);
    accept["userid"] = ids[a.name];
    EXPECT_EQ(b.stream.ask(5808, accept), R"({"status":"ok","result":{}})");
    const auto madeA = a.stream.waitFor(5804, kWaitMs);
    const auto madeB = b.stream.waitFor(5804, kWaitMs);
    EXPECT_TRUE(madeA && madeB);
    if (!madeA || !madeB) return {};
    return {madeA->json.get("iid").asString(""), madeB->json.get("iid").asString("")};
  }
  // Both join and report ready; the match starts.
  static void start(Player& a, const std::string& ticketA, Player& b, const std::string& ticketB) {
    EXPECT_EQ(a.join(ticketA), R"({"status":"ok","result":{}})");
    EXPECT_EQ(b.join(ticketB), R"({"status":"ok","result":{}})");
    EXPECT_TRUE(a.ready());
    EXPECT_TRUE(b.ready());
    EXPECT_TRUE(a.stream.waitFor(5504, kWaitMs));
    EXPECT_TRUE(b.stream.waitFor(5504, kWaitMs));
  }
  // Plays until both hear the result.
  static bool playToResult(Player& a, Player& b, int timeoutMs) {
    const auto results = testclient::playToResults({&a, &b}, timeoutMs);
    return results[0] && results[1];
  }
  // Stops the program with the signal; a clean stop must exit 0.
  void stopWith(int signal) {
    ASSERT_EQ(::kill(server.pid(), signal), 0);
    const int code = server.waitExit(15000);
    if (signal == SIGTERM) {
      EXPECT_EQ(code, 0) << server.log();
    }
  }
  // Starts the program again and stops it cleanly: what it gave back at its
  // start is then in users.db.
  void restartAndStop() {
    ASSERT_TRUE(server.start()) << server.error();
    stopWith(SIGTERM);
  }
  Stored stored() { return readStored(server.dataDir() + "/users.db"); }
  // Every named account holds its gold of sign-up and nothing is held.
  void everyoneWhole(const std::vector<std::string>& names, const std::string& why) {
    const Stored now = stored();
    for (const std::string& name : names) {
      const int64_t id = ids[name];
      EXPECT_EQ(now.goldById.count(id) ? now.goldById.at(id) : -1, kNewUserGold) << name << ": " << why;
      EXPECT_EQ(now.heldById.count(id) ? now.heldById.at(id) : -1, 0) << name << ": " << why;
    }
  }

  ServerProcess server;
  std::map<std::string, int64_t> ids;  // account id by name
};

TEST_F(MoneyRoad, AStopBeforeAnyoneJoinedGivesBothEntriesBack) {
  auto ann = signedUp("ann");
  auto bob = signedUp("bob");
  const auto tickets = leagueMatch(*ann, *bob);
  ASSERT_FALSE(tickets.first.empty());
  EXPECT_EQ(goldOf(*ann), kNewUserGold - kEntry);
  std::this_thread::sleep_for(std::chrono::milliseconds(kSavedMs));
  EXPECT_EQ(stored().heldById[ids["ann"]], kEntry) << "held beside the counter";
  stopWith(SIGTERM);
  everyoneWhole({"ann", "bob"}, "stopped before joining");
}

TEST_F(MoneyRoad, ATurnDownBeforeJoiningGivesBothEntriesBack) {
  auto ann = signedUp("ann");
  auto bob = signedUp("bob");
  const auto tickets = leagueMatch(*ann, *bob);
  ASSERT_FALSE(tickets.first.empty());
  ASSERT_TRUE(ann->stream.sendFrame(5622, testclient::kTypeBinary, {}));
  EXPECT_TRUE(ann->stream.waitFor(5622, kWaitMs));
  EXPECT_EQ(goldOf(*ann), kNewUserGold);
  EXPECT_EQ(goldOf(*bob), kNewUserGold) << "the seat that stayed";
  EXPECT_NE(bob->join(tickets.second), R"({"status":"ok","result":{}})") << "the match is off";
  stopWith(SIGTERM);
  everyoneWhole({"ann", "bob"}, "turned down");
}

TEST_F(MoneyRoad, AStopWhileBothPlayersAreAwayGivesBothEntriesBack) {
  auto ann = signedUp("ann");
  auto bob = signedUp("bob");
  const auto tickets = leagueMatch(*ann, *bob);
  ASSERT_FALSE(tickets.first.empty());
  start(*ann, tickets.first, *bob, tickets.second);
  ann->stream.close();
  bob->stream.close();
  EXPECT_TRUE(server.waitForLog("p2 lost its connection", kWaitMs));
  stopWith(SIGTERM);
  everyoneWhole({"ann", "bob"}, "stopped while away");
}

TEST_F(MoneyRoad, AStopAfterAStakedFriendMatchWasMadeGivesBothStakesBack) {
  auto ann = signedUp("ann");
  auto bob = signedUp("bob");
  befriend(*ann, *bob);
  const auto tickets = friendMatch(*ann, *bob, 1);
  ASSERT_FALSE(tickets.first.empty());
  EXPECT_EQ(goldOf(*bob), kNewUserGold - kStake);
  stopWith(SIGTERM);
  everyoneWhole({"ann", "bob"}, "stopped before joining a friend match");
}

TEST_F(MoneyRoad, AStopWithAFriendSeriesOpenGivesBothStakesBack) {
  auto ann = signedUp("ann");
  auto bob = signedUp("bob");
  befriend(*ann, *bob);
  ASSERT_TRUE(ann->openDatagrams(server.gamePort()));
  ASSERT_TRUE(bob->openDatagrams(server.gamePort()));
  const auto tickets = friendMatch(*ann, *bob, 3, 45);
  ASSERT_FALSE(tickets.first.empty());
  start(*ann, tickets.first, *bob, tickets.second);
  ASSERT_TRUE(playToResult(*ann, *bob, 90000)) << "the first match of three";
  std::this_thread::sleep_for(std::chrono::milliseconds(kSavedMs));
  Stored open = stored();
  EXPECT_EQ(open.heldById[ids["ann"]], kStake) << "the series' pot is held";
  EXPECT_EQ(open.heldById[ids["bob"]], kStake);
  stopWith(SIGTERM);
  everyoneWhole({"ann", "bob"}, "stopped with the series open");
}

TEST_F(MoneyRoad, AKillAfterTheMatchWasMadeOrWhileItRunsCostsNothingAfterARestart) {
  for (const bool running : {false, true}) {
    const std::string a = running ? "cem" : "ann";
    const std::string b = running ? "dan" : "bob";
    auto first = signedUp(a);
    auto second = signedUp(b);
    const auto tickets = leagueMatch(*first, *second);
    ASSERT_FALSE(tickets.first.empty());
    if (running) start(*first, tickets.first, *second, tickets.second);
    std::this_thread::sleep_for(std::chrono::milliseconds(kSavedMs));
    EXPECT_EQ(stored().goldById[ids[a]], kNewUserGold - kEntry) << "saved as paid";
    stopWith(SIGKILL);
    restartAndStop();
    everyoneWhole({a, b}, running ? "killed while running" : "killed after the match was made");
    ASSERT_TRUE(server.start()) << server.error();
  }
}

// Rounds of searches, friend matches and series, turn-downs, joins, starts
// and closed connections, each ended by a stop or a kill -9: nothing here
// reaches a result, so the total of users.db never moves, and after each
// stop (or crash and restart) every account is whole again.
TEST_F(MoneyRoad, ARandomMixOfRoundsKeepsEveryAccountWhole) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  constexpr int kPlayers = 6;
  constexpr int kRounds = 8;
  std::vector<std::unique_ptr<Player>> players;
  std::vector<std::string> names;
  for (int i = 0; i < kPlayers; ++i) {
    names.push_back("mix" + std::to_string(i));
    players.push_back(signedUp(names.back()));
  }
  for (int i = 0; i < kPlayers; ++i)
    for (int j = i + 1; j < kPlayers; ++j) befriend(*players[i], *players[j]);
  std::this_thread::sleep_for(std::chrono::milliseconds(kSavedMs));
  const int64_t total = stored().total();
  EXPECT_EQ(stored().gold, kPlayers * kNewUserGold);

  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const int64_t deadline = steadyMicros() / 1000 + 150000;  // a bound on the whole mix
  for (int round = 0; round < kRounds && steadyMicros() / 1000 < deadline; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Pairs of players, each pair with its own kind of match and steps.
    std::vector<int> order(kPlayers);
    for (int i = 0; i < kPlayers; ++i) order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), random);
    for (int k = 0; k + 1 < kPlayers; k += 2) {
      Player& a = *players[static_cast<size_t>(order[static_cast<size_t>(k)])];
      Player& b = *players[static_cast<size_t>(order[static_cast<size_t>(k + 1)])];
      const int kind = pick(3);  // league, friend match, friend series
      const auto tickets = kind == 0 ? leagueMatch(a, b) : friendMatch(a, b, kind == 1 ? 1 : 3);
      if (tickets.first.empty()) continue;
      switch (pick(5)) {
        case 0:  // made, nothing more
          break;
        case 1:  // turned down before joining
          a.stream.sendFrame(5622, testclient::kTypeBinary, {});
          a.stream.waitFor(5622, kWaitMs);
          break;
        case 2:  // one joins
          a.join(tickets.first);
          break;
        case 3:  // started
          start(a, tickets.first, b, tickets.second);
          break;
        default:  // started, then both connections close
          start(a, tickets.first, b, tickets.second);
          a.stream.close();
          b.stream.close();
          break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kSavedMs));
    EXPECT_EQ(stored().total(), total) << "while the matches are open";
    const bool crash = pick(2) == 0;
    stopWith(crash ? SIGKILL : SIGTERM);
    if (crash) {
      EXPECT_EQ(stored().total(), total) << "as the crash left it";
      restartAndStop();
    }
    everyoneWhole(names, crash ? "after a crash and a restart" : "after a stop");
    EXPECT_EQ(stored().total(), total);
    ASSERT_TRUE(server.start()) << server.error();
    for (auto& player : players) player = loggedIn(*player);
  }
}

}  // namespace
