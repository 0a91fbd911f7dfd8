// The real program for the end-to-end tests of league matches that a leave
// decides: started on loopback over the accounts (and teams) of a
// users.json placed in its data folder, players logged in by name (password:
// the name and "-pass"), two searchers who hear of one match, join it and
// see it start, the seat a player holds, the leave (5622) that ends a
// running two-seat match with the other side winning, and the accounts and
// meta values users.db holds after the stop.
//
// A leave is how these tests get a winner at will: time-up results of
// scripted inputs are draws or the robot's wins. The tests set
// "leave.early-seconds=0", so that the leave counts as a late one and the
// winner is paid as for a win played out.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "foundation/json.h"
#include "settings/builtin_documents.h"
#include "tests/client/player.h"
#include "tests/client/server_process.h"
#include "tests/teams/team_seeds.h"

namespace leagueroad {

// Generous: the pairing pass runs once a second, on a machine that may be
// busy.
constexpr int kWaitMs = 10000;
constexpr const char* kOk = R"({"status":"ok","result":{}})";

// The built-in config.json, for a test to change before it writes it.
inline Json builtinConfig() {
  Json config;
  EXPECT_TRUE(Json::parse(std::string(builtinConfigJson, builtinConfigJsonLength), config));
  return config;
}

class LeagueRoad : public ::testing::Test {
 protected:
  // Starts the program with these server.properties lines (robots kept
  // away unless they set "bot-match-delay-seconds") over the accounts of
  // usersJson, and config.json when given.
  void start(const std::string& properties, const std::string& usersJson, const std::string& configJson = "") {
    const bool robots = properties.find("bot-match-delay-seconds=") != std::string::npos;
    ASSERT_TRUE(server.writeFile("server.properties", (robots ? "" : "bot-match-delay-seconds=600\n") + properties));
    ASSERT_TRUE(server.writeFile("data/users.json", usersJson));
    if (!configJson.empty()) {
      ASSERT_TRUE(server.writeFile("data/config.json", configJson));
    }
    ASSERT_TRUE(server.start()) << server.error();
  }
  void TearDown() override {
    if (server.running()) {
      EXPECT_EQ(server.stop(SIGTERM), 0) << server.log();
    }
  }

  // A game connection logged in as the seeded account of that name.
  testclient::Player& logIn(const std::string& name) {
    auto& player = players[name];
    player = std::make_unique<testclient::Player>();
    EXPECT_TRUE(player->open(server.gamePort(), "install-" + name));
    player->name = name;
    player->password = name + "-pass";
    EXPECT_TRUE(player->logIn()) << name << server.log();
    return *player;
  }

  // The player's own profile (5601): "user" and "stats".
  static Json profile(testclient::Player& player) {
    Json out;
    EXPECT_TRUE(Json::parse(player.stream.ask(5601, Json(Json::Object)), out));
    return out.get("result");
  }
  // A counter of the profile's "user" ("gold", "diamond"), sent as text.
  static int64_t counter(testclient::Player& player, const char* key) {
    const Json own = profile(player);
    const Json& value = own.get("user").get(key);
    return value.type == Json::String ? std::atoll(value.str.c_str()) : value.asInt(-1);
  }

  // Both search the league and hear of one match: their tickets.
  static std::pair<std::string, std::string> bothFind(testclient::Player& a, testclient::Player& b, int64_t league) {
    EXPECT_TRUE(a.search(league));
    EXPECT_TRUE(b.search(league));
    return {ticketOf(a), ticketOf(b)};
  }
  // The ticket of the next 305, "" when none came.
  static std::string ticketOf(testclient::Player& player) {
    const auto found = player.matchFound(kWaitMs);
    EXPECT_TRUE(found) << player.name << " heard of no match";
    return found ? found->get("iid").asString("") : "";
  }
  // Both join by their tickets and report ready; the match starts.
  static void startMatch(testclient::Player& a, const std::string& ticketA, testclient::Player& b,
                         const std::string& ticketB) {
    EXPECT_EQ(a.join(ticketA), kOk) << a.name;
    EXPECT_EQ(b.join(ticketB), kOk) << b.name;
    EXPECT_TRUE(a.ready());
    EXPECT_TRUE(b.ready());
    EXPECT_TRUE(a.stream.waitFor(5504, kWaitMs)) << a.name;
    EXPECT_TRUE(b.stream.waitFor(5504, kWaitMs)) << b.name;
  }
  // The seat the player holds in its match (0 or 1), from the match's users
  // (5505); -1 when the list does not show it.
  static int seatOf(testclient::Player& player) {
    Json users;
    EXPECT_TRUE(Json::parse(player.stream.ask(5505, Json(Json::Object)), users));
    const Json& list = users.get("users");
    for (size_t i = 0; i < list.items.size(); ++i)
      if (list.items[i].get("me").asBool(false)) return static_cast<int>(i);
    ADD_FAILURE() << player.name << ": " << users.dump();
    return -1;
  }
  // The leaver leaves the running match (5622); the stayer hears the
  // result: its "won", 0 when none came.
  static int64_t leaveAndResult(testclient::Player& leaver, testclient::Player& stayer) {
    EXPECT_TRUE(leaver.stream.sendFrame(5622, testclient::kTypeBinary, {}));
    const auto result = stayer.stream.waitFor(5506, kWaitMs);
    EXPECT_TRUE(result && result->isJson) << stayer.name << " heard no result";
    if (!result || !result->isJson) return 0;
    EXPECT_EQ(result->json.get("type").asString(""), "PlayerDisconnected") << result->json.dump();
    return result->json.get("won").asInt(0);
  }

  // Stops the program cleanly: users.db then holds everything.
  void stop() { ASSERT_EQ(server.stop(SIGTERM), 0) << server.log(); }
  // An account as users.db holds it.
  Json stored(int64_t userId) {
    Json out;
    EXPECT_TRUE(Json::parse(teamtest::storedUser(server.dataDir() + "/users.db", userId), out)) << userId;
    return out;
  }
  // A meta value as users.db holds it.
  Json storedMeta(const std::string& key) {
    Json out;
    EXPECT_TRUE(Json::parse(teamtest::storedMeta(server.dataDir() + "/users.db", key), out)) << key;
    return out;
  }
  // The teams as users.db holds them, one row each.
  Json storedTeams() { return teamtest::storedTeams(server.dataDir() + "/users.db"); }

  testclient::ServerProcess server;
  std::map<std::string, std::unique_ptr<testclient::Player>> players;  // by name
};

}  // namespace leagueroad
