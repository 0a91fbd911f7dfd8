// The road of a match against the real program, as new players find it:
// players sign up on their own installs, search a league room and hear of
// their match (305), join by ticket (203, 5515), ask who plays (5505), get
// ready (5503) and get the start (5508, 5504), play by UDP and inside the
// stream (5320 in, 5321 and 5322 back) and hear the result at time up
// (5506); their counters, the input log's result line and the replay (then
// fetched by 5640 byte for byte) follow. A lone player plays a robot; four
// players fill a keepers lobby and start (a four-seat match that is even at
// time up plays on to a golden goal, so it is not played out here); a stop
// in mid-match tells the players and a restart finds every entry given back.
//
// The settings are the built-in ones but for the length of the free room
// and of the keepers room (opened), so that a match is over in seconds. The
// clients keep talking while they wait: the server drops connections that
// stay quiet for 20 s.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "match/codec.h"
#include "settings/builtin_documents.h"
#include "tests/client/player.h"
#include "tests/client/server_process.h"
#include "tests/hosting/gzip_reading.h"
#include "tests/teams/team_seeds.h"

namespace {

using testclient::Player;
using testclient::ServerProcess;

constexpr int kWaitMs = 5000;
constexpr int64_t kOpenFreeLeague = 22;
constexpr int64_t kPricedLeague = 12;
constexpr int64_t kKeepersLeague = 18;
constexpr int32_t kAllJoined = 5515;
constexpr int32_t kMatchUsers = 5505;
constexpr int32_t kStartMessage = 5508;
constexpr int32_t kStarted = 5504;
constexpr int32_t kResult = 5506;
constexpr int32_t kLobbyState = 5520;
constexpr int32_t kMyProfile = 5601;
constexpr int32_t kReplayPiece = 5640;
constexpr int32_t kShutdown = 6006;
constexpr int kNewUserGold = 500000;

// The built-in config.json with the free room, the priced room and the
// keepers room (opened) lasting `seconds`.
std::string shortRoomsConfig(int seconds) {
  Json config;
  EXPECT_TRUE(Json::parse(std::string(builtinConfigJson, builtinConfigJsonLength), config));
  for (Json& room : config["server"]["seasonRooms"].items) {
    const int64_t id = room.get("leagueId").asInt(0);
    if (id == kOpenFreeLeague || id == kPricedLeague || id == kKeepersLeague) room["length"] = seconds;
    if (id == kKeepersLeague) room["enabled"] = true;
  }
  return config.dump();
}

class Road : public ::testing::Test {
 protected:
  void startWith(const std::string& properties, int roomSeconds = 0) {
    ASSERT_TRUE(server.writeFile("server.properties", properties));
    if (roomSeconds > 0) {
      ASSERT_TRUE(server.writeFile("data/config.json", shortRoomsConfig(roomSeconds)));
    }
    ASSERT_TRUE(server.start()) << server.error();
  }
  void signedUp(Player& player, const std::string& name, const std::string& install) {
    ASSERT_TRUE(player.open(server.gamePort(), install));
    ASSERT_TRUE(player.signUp(name));
  }
  // The 305 of a player: the ticket of a seat, and where to join: the
  // server the player already talks to, the port as text.
  std::string ticketOf(Player& player) {
    const auto found = player.matchFound(kWaitMs);
    if (!found) {
      ADD_FAILURE() << player.name << " heard of no match";
      return "";
    }
    const std::string ticket = found->get("iid").asString("");
    EXPECT_EQ(ticket.rfind("m", 0), 0u) << found->dump();
    EXPECT_NE(ticket.find('-'), std::string::npos) << found->dump();
    EXPECT_EQ(found->get("server").get("ip").type, Json::String);
    EXPECT_EQ(found->get("server").get("ip").asString("?"), "");
    EXPECT_EQ(found->get("server").get("port").asString(""), std::to_string(server.gamePort()));
    return ticket;
  }
  // Joins with the ticket: the join is answered ok.
  void joins(Player& player, const std::string& ticket) {
    EXPECT_EQ(player.join(ticket), R"({"status":"ok","result":{}})") << player.name;
  }
  // Plays until the result comes (every fifth input inside the stream);
  // the first player's result.
  static std::optional<Json> playToResult(const std::vector<Player*>& players, int timeoutMs = 30000) {
    return testclient::playToResults(players, timeoutMs, 5).front();
  }
  // The stored record of an account after the stop.
  Json stored(int64_t userId) {
    Json out;
    EXPECT_TRUE(Json::parse(teamtest::storedUser(server.dataDir() + "/users.db", userId), out));
    return out;
  }
  // The player's own profile (5601).
  Json profile(Player& player) {
    Json out;
    EXPECT_TRUE(Json::parse(player.stream.ask(kMyProfile, Json(Json::Object)), out));
    return out.get("result");
  }

  ServerProcess server;
};

TEST_F(Road, TwoSearchersHearOfOneMatch) {
  startWith("bot-match-delay-seconds=600\n");
  Player ann, bob;
  signedUp(ann, "ann", "install-ann");
  signedUp(bob, "bob", "install-bob");
  ASSERT_TRUE(ann.search(kOpenFreeLeague));
  ASSERT_TRUE(bob.search(kOpenFreeLeague));
  const std::string annTicket = ticketOf(ann);
  const std::string bobTicket = ticketOf(bob);
  ASSERT_EQ(annTicket.substr(0, annTicket.find('-')), bobTicket.substr(0, bobTicket.find('-')));
  EXPECT_NE(annTicket, bobTicket);
  EXPECT_TRUE(server.waitForLog("users", kWaitMs));
  EXPECT_NE(server.log().find("in league 22"), std::string::npos);
}

TEST_F(Road, OneInstallNeverMeetsItself) {
  startWith("bot-match-delay-seconds=600\n");
  Player ann, twin;
  signedUp(ann, "ann", "one-install");
  signedUp(twin, "twin", "one-install");
  ASSERT_TRUE(ann.search(kOpenFreeLeague));
  ASSERT_TRUE(twin.search(kOpenFreeLeague));
  EXPECT_FALSE(ann.matchFound(2500));
}

TEST_F(Road, TwoPlayersFromTheSearchToTheResult) {
  startWith("bot-match-delay-seconds=600\n", 3);
  Player ann, bob;
  signedUp(ann, "ann", "install-ann");
  signedUp(bob, "bob", "install-bob");
  ASSERT_TRUE(ann.openDatagrams(server.gamePort()));
  const Json annBefore = profile(ann);
  const int64_t annId = annBefore.get("user").get("id").asInt(0);
  ASSERT_TRUE(ann.search(kOpenFreeLeague));
  ASSERT_TRUE(bob.search(kOpenFreeLeague));
  const std::string annTicket = ticketOf(ann);
  const std::string bobTicket = ticketOf(bob);
  EXPECT_EQ(annTicket.rfind("m1-", 0), 0u) << annTicket;

  joins(ann, annTicket);
  joins(bob, bobTicket);
  EXPECT_TRUE(ann.stream.waitFor(kAllJoined, kWaitMs));
  EXPECT_TRUE(bob.stream.waitFor(kAllJoined, kWaitMs));
  Json users;
  ASSERT_TRUE(Json::parse(ann.stream.ask(kMatchUsers, Json(Json::Object)), users));
  ASSERT_EQ(users.get("users").items.size(), 2u) << users.dump();
  EXPECT_TRUE(users.get("users").items[0].get("me").asBool(false));
  ASSERT_TRUE(ann.ready());
  ASSERT_TRUE(bob.ready());
  for (Player* p : {&ann, &bob}) {
    const auto start = p->stream.waitFor(kStartMessage, kWaitMs);
    ASSERT_TRUE(start && start->isJson) << p->name;
    ASSERT_TRUE(p->stream.waitFor(kStarted, kWaitMs)) << p->name;
  }
  // Ann plays over UDP, Bob inside his stream (command 11): each input
  // reaches the other.
  // Bob's first datagram in the stream (a keep-alive, numbered 1) makes
  // the stream his datagram path.
  ASSERT_TRUE(bob.stream.sendDatagram(
      testclient::Datagram{bob.sessionNumber(), 1, testclient::kDgKeepAlive, 0, std::nullopt, {}}));
  ASSERT_TRUE(ann.snapshot(kWaitMs));
  ASSERT_TRUE(bob.snapshot(kWaitMs));
  ASSERT_TRUE(ann.sendInput(1, match::kKeyLeft, 0, 0xA11));
  const auto toBob = bob.relayedInputs(kWaitMs);
  ASSERT_TRUE(toBob);
  ASSERT_TRUE(bob.sendInput(2, match::kKeyRight, 0, 0xB0B, true));
  const auto toAnn = ann.relayedInputs(kWaitMs);
  ASSERT_TRUE(toAnn);

  const auto result = playToResult({&ann, &bob});
  ASSERT_TRUE(result);
  std::vector<std::string> keys;
  for (const Json::Member& m : result->members) keys.push_back(m.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "won", "p1Score", "p2Score", "boosts"}));
  EXPECT_EQ(result->get("type").asString(""), "TimeUp");

  // The counters: one match played each.
  const Json annAfter = profile(ann);
  const Json& stats = annAfter.get("stats");
  EXPECT_EQ(stats.get("win").asInt(0) + stats.get("lose").asInt(0) + stats.get("draw").asInt(0), 1) << stats.dump();

  // The replay, fetched piece by piece, equals the stored file.
  std::vector<std::string> replays;
  for (const auto& entry : std::filesystem::directory_iterator(server.baseDir() + "/replays"))
    replays.push_back(entry.path().string());
  ASSERT_EQ(replays.size(), 1u);
  const std::string id = std::filesystem::path(replays[0]).stem().string();
  std::string fetched;
  for (int64_t offset = 0;;) {
    Json request(Json::Object);
    request["id"] = id;
    request["offset"] = offset;
    ASSERT_TRUE(ann.stream.sendJson(kReplayPiece, request));
    const auto piece = ann.stream.waitFor(kReplayPiece, kWaitMs);
    ASSERT_TRUE(piece && piece->payload.size() >= 4);
    if (piece->payload.size() == 4) break;
    fetched.append(piece->payload.begin() + 4, piece->payload.end());
    offset += static_cast<int64_t>(piece->payload.size() - 4);
  }
  ASSERT_TRUE(server.writeFile("fetched.bwr", fetched));
  EXPECT_EQ(std::system(("cmp -s '" + server.baseDir() + "/fetched.bwr' '" + replays[0] + "'").c_str()), 0);

  // After the stop: the input log ends with the result, the records hold it.
  ASSERT_EQ(server.stop(SIGTERM), 0) << server.log();
  std::vector<std::string> logs;
  for (const auto& entry : std::filesystem::directory_iterator(server.baseDir() + "/matchlogs")) {
    const std::string path = entry.path().string();
    if (path.size() > 10 && path.compare(path.size() - 10, 10, ".inputs.gz") == 0) logs.push_back(path);
  }
  ASSERT_EQ(logs.size(), 1u);
  const std::string log = zcat(logs[0]);
  EXPECT_NE(log.find("\nr\tTimeUp"), std::string::npos) << log.substr(log.size() > 300 ? log.size() - 300 : 0);
  const Json record = stored(annId);
  EXPECT_EQ(record.get("win").asInt(0) + record.get("lose").asInt(0) + record.get("draw").asInt(0), 1);
  EXPECT_EQ(record.get("state").get("lastMatches").asString("").size(), 1u);
}

TEST_F(Road, ALonePlayerPlaysARobot) {
  startWith("bot-match-delay-seconds=1\n", 3);
  Player ann;
  signedUp(ann, "ann", "install-ann");
  ASSERT_TRUE(ann.openDatagrams(server.gamePort()));
  const int64_t annId = profile(ann).get("user").get("id").asInt(0);
  ASSERT_TRUE(ann.search(kOpenFreeLeague));
  const std::string ticket = ticketOf(ann);
  EXPECT_TRUE(server.waitForLog("against robot", kWaitMs));
  joins(ann, ticket);
  ASSERT_TRUE(ann.stream.waitFor(kAllJoined, kWaitMs));
  ASSERT_TRUE(ann.ready());
  ASSERT_TRUE(ann.stream.waitFor(kStartMessage, kWaitMs));
  ASSERT_TRUE(ann.stream.waitFor(kStarted, kWaitMs));
  const auto result = playToResult({&ann});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->get("type").asString(""), "TimeUp");
  // No replay of a robot match; the robot record moved.
  EXPECT_FALSE(std::filesystem::exists(server.baseDir() + "/replays") &&
               !std::filesystem::is_empty(server.baseDir() + "/replays"));
  ASSERT_EQ(server.stop(SIGTERM), 0) << server.log();
  const Json record = stored(annId);
  EXPECT_EQ(record.get("state").get("robot").type, Json::Object) << record.get("state").dump();
}

TEST_F(Road, FourPlayersFillAKeepersLobbyAndStart) {
  startWith("bot-match-delay-seconds=600\n", 3);
  Player p[4];
  for (int i = 0; i < 4; ++i) {
    signedUp(p[i], "keeper" + std::to_string(i), "install-" + std::to_string(i));
    ASSERT_TRUE(p[i].openDatagrams(server.gamePort()));
    ASSERT_TRUE(p[i].search(kKeepersLeague));
    // Each seated player sees the lobby with its own slot.
    const auto state = p[i].stream.waitFor(kLobbyState, kWaitMs);
    ASSERT_TRUE(state && state->isJson) << i;
    EXPECT_EQ(state->json.get("me").asInt(-1), i) << state->json.dump();
  }
  std::string tickets[4];
  for (int i = 0; i < 4; ++i) tickets[i] = ticketOf(p[i]);
  for (int i = 0; i < 4; ++i) joins(p[i], tickets[i]);
  for (Player& each : p) ASSERT_TRUE(each.stream.waitFor(kAllJoined, kWaitMs)) << each.name;
  for (Player& each : p) ASSERT_TRUE(each.ready());
  // The start is 2 s away once all four are ready: the lobby says so.
  bool lockedIn = false;
  for (int tries = 0; tries < 8 && !lockedIn; ++tries) {
    const auto state = p[0].stream.waitFor(kLobbyState, kWaitMs);
    ASSERT_TRUE(state);
    const int64_t lockIn = state->json.get("lockIn").asInt(0);
    lockedIn = lockIn > 0;
    if (lockedIn) {
      EXPECT_LE(lockIn, 2000);
    }
  }
  EXPECT_TRUE(lockedIn);
  for (Player& each : p) {
    ASSERT_TRUE(each.stream.waitFor(kStartMessage, kWaitMs)) << each.name;
    ASSERT_TRUE(each.stream.waitFor(kStarted, kWaitMs)) << each.name;
  }
}

TEST_F(Road, AStopInMidMatchTellsThePlayersAndARestartFindsTheEntriesBack) {
  startWith("bot-match-delay-seconds=600\n", 60);
  Player ann, bob;
  signedUp(ann, "ann", "install-ann");
  signedUp(bob, "bob", "install-bob");
  const int64_t annId = profile(ann).get("user").get("id").asInt(0);
  const int64_t bobId = profile(bob).get("user").get("id").asInt(0);
  ASSERT_TRUE(ann.search(kPricedLeague));
  ASSERT_TRUE(bob.search(kPricedLeague));
  const std::string annTicket = ticketOf(ann);
  const std::string bobTicket = ticketOf(bob);
  joins(ann, annTicket);
  joins(bob, bobTicket);
  ASSERT_TRUE(ann.ready());
  ASSERT_TRUE(bob.ready());
  ASSERT_TRUE(ann.stream.waitFor(kStarted, kWaitMs));
  ASSERT_TRUE(bob.stream.waitFor(kStarted, kWaitMs));
  EXPECT_EQ(profile(ann).get("user").get("gold").asString(""), std::to_string(kNewUserGold - 20000));

  ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
  for (Player* p : {&ann, &bob}) {
    const auto told = p->stream.waitFor(kShutdown, kWaitMs);
    ASSERT_TRUE(told && told->isJson) << p->name;
    EXPECT_NE(told->json.get("message").asString("").find("cancelled"), std::string::npos) << told->json.dump();
  }
  EXPECT_EQ(server.waitExit(15000), 0) << server.log();
  for (const int64_t id : {annId, bobId}) EXPECT_EQ(stored(id).get("gold").asInt(0), kNewUserGold) << id;
  // The restarted program finds them so.
  ASSERT_TRUE(server.start()) << server.error();
  Player again;
  ASSERT_TRUE(again.open(server.gamePort(), "install-ann"));
  again.name = ann.name;
  again.password = ann.password;
  ASSERT_TRUE(again.logIn());
  EXPECT_EQ(profile(again).get("user").get("gold").asString(""), std::to_string(kNewUserGold));
}

}  // namespace
