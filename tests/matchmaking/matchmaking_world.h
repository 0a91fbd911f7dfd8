// The whole program's wiring over built-in settings, with players and their
// connections, for the tests of the league search, the pass, lobbies and
// parties. Times are chosen by the tests: commands and the pass are called
// with them directly.
#pragma once

#include <string>
#include <vector>

#include "hosting/matches.h"
#include "matchmaking/search_queue.h"
#include "tests/client/server_fixture.h"

// Leagues of the built-in settings used here: 22 (free, open), 12 (20000
// gold, open), 21 (arena, 10000 gold, open), 19 (the team league).
constexpr int64_t kFreeLeague = 22;
constexpr int64_t kPricedLeague = 12;
constexpr int64_t kArenaLeague = 21;
constexpr int64_t kTeamLeague = 19;

class MatchmakingWorld : public ServerFixture {
 protected:
  void SetUp() override {
    start();
    // Nothing here may hang on a robot unless a test asks for one.
    serverSetting("botMatchDelaySeconds", Json(3));
  }

  void serverSetting(const char* key, Json value) { settings.config["server"][key] = std::move(value); }
  void gameSetting(const char* key, Json value) { settings.config["game"][key] = std::move(value); }

  // A new account with gold and a live connection logged in as it.
  struct Player {
    User* user = nullptr;
    Session* session = nullptr;
    int64_t id() const { return user->id; }
  };
  Player player(const std::string& name, int64_t gold = 100000, const std::string& device = "WINDOWS") {
    Player p;
    p.user = &addUser(name);
    p.user->gold = gold;
    p.session = &addSession(p.user->id);
    p.session->device = device;
    return p;
  }

  // Command 300 at nowMs.
  void search(const Player& p, int64_t league, int64_t nowMs, const std::string& extra = "") {
    Message message;
    message.command = 300;
    message.type = kTypeJson;
    const std::string payload =
        R"({"active":true,"leagueID":)" + std::to_string(league) + (extra.empty() ? "" : "," + extra) + "}";
    message.payload.assign(payload.begin(), payload.end());
    features->search.handleLeagueSearch(*p.session, message, nowMs);
  }
  void stopSearch(const Player& p, int64_t nowMs) {
    Message message;
    message.command = 300;
    message.type = kTypeJson;
    const std::string payload = R"({"active":false})";
    message.payload.assign(payload.begin(), payload.end());
    features->search.handleLeagueSearch(*p.session, message, nowMs);
  }

  // A message of that command with a JSON payload.
  static Message jsonMessage(int32_t command, const std::string& payload) {
    Message message;
    message.command = command;
    message.type = kTypeJson;
    message.payload.assign(payload.begin(), payload.end());
    return message;
  }
  // b stands in a's friend list (call it both ways for a friendship).
  static void befriend(User& a, const User& b) {
    if (a.state.get("friends").type != Json::Array) a.state["friends"] = Json(Json::Array);
    a.state["friends"].push(Json(b.id));
  }

  // Friends both ways.
  static void friends(const Player& a, const Player& b) {
    befriend(*a.user, *b.user);
    befriend(*b.user, *a.user);
  }
  // The last message of that command written to the player since the last
  // look (every other frame is read too); null when none.
  Json reply(const Player& p, int32_t command) {
    const std::vector<Json> all = messages(p, command);
    return all.empty() ? Json() : all.back();
  }

  const matchmaking::LeagueSearch* searchOf(const Player& p) { return features->searchQueue.find(p.session->id); }
  PvpMatch* matchOf(const Player& p) {
    int seat = 0;
    return features->matches.findLiveMatchOfUser(p.id(), seat);
  }
  // Frames of that command written to the player since the last look.
  std::vector<Json> messages(const Player& p, int32_t command) {
    std::vector<Json> out;
    for (const Reply& reply : replies(*p.session)) {
      if (reply.command == command) out.push_back(reply.json());
    }
    return out;
  }
};
