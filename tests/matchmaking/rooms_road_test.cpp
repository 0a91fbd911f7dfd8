// Player rooms, watching, the room lists and the current event against the
// real program with the test clients: a room with a password, a guest
// refused a wrong one who then joins and sees no password, the room match
// started, joined and left by its players, who hear the result with the
// series; a third player who finds the match in the watch list, joins it
// with a watcher ticket and follows it to the end; the room lists and the
// counts while searches and matches run; the event of league 18.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "foundation/json.h"
#include "tests/client/player.h"
#include "tests/client/server_process.h"

namespace {

using testclient::Player;
using testclient::ServerProcess;

constexpr int kWaitMs = 5000;
constexpr int32_t kCmdMatchFound = 305;
constexpr int32_t kCmdEvent = 5001;
constexpr int32_t kCmdSeasonRooms = 6002;
constexpr int32_t kCmdLeagueCounts = 6003;
constexpr int32_t kCmdSpecialRooms = 6010;
constexpr int32_t kCmdRoomList = 9100;
constexpr int32_t kCmdRoomOpen = 9101;
constexpr int32_t kCmdRoomJoin = 9102;
constexpr int32_t kCmdRoomReady = 9105;
constexpr int32_t kCmdRoomStart = 9106;
constexpr int32_t kCmdRoomWatch = 9107;
constexpr int32_t kCmdRoomState = 9110;
constexpr int32_t kCmdRoomMatchMade = 9111;
constexpr int32_t kCmdStartMessage = 5508;
constexpr int32_t kCmdAllJoined = 5515;
constexpr int32_t kCmdWatchers = 5516;
constexpr int32_t kCmdResult = 5506;
constexpr int32_t kCmdLeaveMatch = 5622;

Json parsedText(const std::string& text) {
  Json value;
  EXPECT_TRUE(Json::parse(text, value)) << text;
  return value;
}

class RoomsRoad : public ::testing::Test {
 protected:
  void startWith(const std::string& properties) {
    ASSERT_TRUE(server.writeFile("server.properties", properties));
    ASSERT_TRUE(server.start()) << server.error();
  }
  void signedUp(Player& player, const std::string& name) {
    ASSERT_TRUE(player.open(server.gamePort(), "install-" + name));
    ASSERT_TRUE(player.signUp(name));
  }
  // A request and its reply, as JSON.
  static Json ask(Player& player, int32_t command, const std::string& request = "{}") {
    return parsedText(player.stream.ask(command, parsedText(request), kWaitMs));
  }
  static Json next(Player& player, int32_t command) {
    const auto frame = player.stream.waitFor(command, kWaitMs);
    if (!frame) {
      ADD_FAILURE() << player.name << " heard no " << command;
      return Json();
    }
    return frame->json;
  }
  static std::string leagueIds(const Json& reply) {
    std::string out;
    for (const Json& league : reply.get("result").get("leagues").items)
      out += (out.empty() ? "" : ",") + std::to_string(league.get("leagueId").asInt(-1));
    return out;
  }

  ServerProcess server;
};

TEST_F(RoomsRoad, ARoomMatchIsPlayedWatchedAndCounted) {
  startWith("server-type=rooms\nbot-match-delay-seconds=600\n");
  Player ann, bob, cem, dan, eda;
  signedUp(ann, "ann");
  signedUp(bob, "bob");
  signedUp(cem, "cem");
  signedUp(dan, "dan");
  signedUp(eda, "eda");

  // Ann's room, locked; only her copy carries the password.
  const Json opened = ask(ann, kCmdRoomOpen, R"({"name":"Cup","password":"Pw1"})");
  ASSERT_EQ(opened.get("status").asString(""), "ok") << opened.dump();
  EXPECT_EQ(opened.get("result").get("room").get("password").asString(""), "Pw1");
  const std::string roomId = std::to_string(opened.get("result").get("room").get("id").asInt(0));
  EXPECT_EQ(ask(bob, kCmdRoomJoin, R"({"id":)" + roomId + R"(,"password":"pw1"})").get("error").asString(""),
            "Wrong password.");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // one try a second
  const Json joined = ask(bob, kCmdRoomJoin, R"({"id":)" + roomId + R"(,"password":"Pw1"})");
  ASSERT_EQ(joined.get("status").asString(""), "ok") << joined.dump();
  EXPECT_TRUE(joined.get("result").get("room").get("locked").asBool(false));
  EXPECT_EQ(joined.get("result").get("room").get("password").asString("?"), "");
  EXPECT_EQ(next(ann, kCmdRoomState).get("room").get("guest").get("username").asString(""), "bob");

  // Bob is ready, Ann starts: both hear of the match and play it.
  ASSERT_TRUE(bob.stream.sendJson(kCmdRoomReady, parsedText(R"({"ready":true})")));
  EXPECT_TRUE(next(ann, kCmdRoomState).get("room").get("ready").asBool(false));
  EXPECT_EQ(ask(ann, kCmdRoomStart).dump(), R"({"status":"ok","result":{}})");
  const std::string annTicket = next(ann, kCmdRoomMatchMade).get("iid").asString("");
  const std::string bobTicket = next(bob, kCmdRoomMatchMade).get("iid").asString("");
  ASSERT_FALSE(annTicket.empty());
  ASSERT_FALSE(bobTicket.empty());
  ASSERT_TRUE(ann.openDatagrams(server.gamePort()));
  ASSERT_TRUE(bob.openDatagrams(server.gamePort()));
  EXPECT_EQ(ann.join(annTicket), R"({"status":"ok","result":{}})");
  EXPECT_EQ(bob.join(bobTicket), R"({"status":"ok","result":{}})");
  EXPECT_TRUE(ann.stream.waitFor(kCmdAllJoined, kWaitMs));
  ASSERT_TRUE(ann.ready());
  ASSERT_TRUE(bob.ready());
  EXPECT_TRUE(ann.stream.waitFor(kCmdStartMessage, kWaitMs));
  EXPECT_TRUE(bob.stream.waitFor(kCmdStartMessage, kWaitMs));

  // Cem finds the match in the watch list, takes a watcher ticket and joins.
  const Json list = ask(cem, kCmdRoomList);
  const Json& matches = list.get("result").get("matches");
  ASSERT_EQ(matches.items.size(), 1u) << list.dump();
  const Json& entry = matches.items[0];
  EXPECT_TRUE(entry.get("watch").asBool(false));
  EXPECT_EQ(entry.get("room").asString(""), "Cup");
  EXPECT_EQ(entry.get("p1").get("username").asString(""), "ann");
  EXPECT_EQ(entry.get("p2").get("username").asString(""), "bob");
  EXPECT_EQ(list.get("result").get("rooms").dump(), "[]") << "a playing room is not listed";
  const std::string matchId = std::to_string(entry.get("id").asInt(0));
  const Json watch = ask(cem, kCmdRoomWatch, R"({"match":)" + matchId + "}");
  const std::string watchTicket = watch.get("result").get("iid").asString("");
  EXPECT_EQ(watchTicket.rfind("w" + matchId + "-", 0), 0u) << watch.dump();
  EXPECT_EQ(watch.get("result").get("server").get("port").asString(""), std::to_string(server.gamePort()));
  ASSERT_TRUE(cem.openDatagrams(server.gamePort()));
  EXPECT_EQ(cem.join(watchTicket), R"({"status":"ok","result":{}})");
  EXPECT_TRUE(cem.stream.waitFor(kCmdAllJoined, kWaitMs));
  EXPECT_EQ(next(cem, kCmdWatchers).get("watching").asInt(0), 1);
  ASSERT_TRUE(cem.ready());
  EXPECT_TRUE(cem.stream.waitFor(kCmdStartMessage, kWaitMs));
  EXPECT_TRUE(cem.snapshot(kWaitMs)) << "the watched seat's snapshots";

  // The lists while a room match runs, two players are paired and one
  // searches: the room match is no league's.
  ASSERT_TRUE(dan.search(22));
  ASSERT_TRUE(eda.search(22));
  EXPECT_TRUE(dan.stream.waitFor(kCmdMatchFound, kWaitMs));
  EXPECT_TRUE(eda.stream.waitFor(kCmdMatchFound, kWaitMs));
  Player fay;
  signedUp(fay, "fay");
  ASSERT_TRUE(fay.search(12));
  EXPECT_EQ(leagueIds(ask(fay, kCmdSeasonRooms)), "21,22,12");
  EXPECT_EQ(leagueIds(ask(fay, kCmdSpecialRooms)), "7");
  // The pass may not have seen fay's search yet; the counts follow the queue.
  const Json counts = ask(fay, kCmdLeagueCounts).get("result");
  EXPECT_EQ(counts.get("league-22").dump(), R"({"searching":0,"playing":2})") << counts.dump();
  EXPECT_EQ(counts.get("league-12").dump(), R"({"searching":1,"playing":0})") << counts.dump();
  EXPECT_EQ(counts.get("league-18").dump(), R"({"searching":0,"playing":0})") << counts.dump();
  EXPECT_FALSE(counts.has("league-19")) << "the team league is not counted";

  // Bob leaves: Ann wins, the players and the watcher hear the result, and
  // the room counts it.
  ASSERT_TRUE(bob.stream.sendFrame(kCmdLeaveMatch, testclient::kTypeBinary, {}));
  EXPECT_EQ(next(ann, kCmdResult).get("won").asInt(0), 1);
  EXPECT_TRUE(bob.stream.waitFor(kCmdResult, kWaitMs));
  EXPECT_TRUE(cem.stream.waitFor(kCmdResult, kWaitMs));
  for (Player* member : {&ann, &bob}) {
    Json state;
    for (int i = 0; i < 4 && !state.has("result"); ++i) state = next(*member, kCmdRoomState);
    EXPECT_EQ(state.get("result").get("won").asInt(0), 1) << member->name << " " << state.dump();
    EXPECT_EQ(state.get("room").get("series").dump(), "[1,0]") << member->name;
    EXPECT_FALSE(state.get("room").get("playing").asBool(true)) << member->name;
  }
}

TEST_F(RoomsRoad, TheEventShowsWhileLeagueEighteenIsOpen) {
  for (const bool enabled : {false, true}) {
    ServerProcess process;
    ASSERT_TRUE(process.writeFile("server.properties", enabled ? "room.18.enabled=true\n" : ""));
    ASSERT_TRUE(process.start()) << process.error();
    Player visitor;
    ASSERT_TRUE(visitor.open(process.gamePort(), "install-visitor"));
    const Json event = ask(visitor, kCmdEvent).get("result");
    if (!enabled) {
      EXPECT_EQ(event.dump(), "{}");
      continue;
    }
    EXPECT_EQ(event.get("leagueID").asInt(0), 18) << event.dump();
    EXPECT_EQ(event.get("eventType").asString(""), "eventRoom");
    EXPECT_EQ(event.get("eventRoomColor1R").asInt(0), 255);
    const int64_t left = event.get("remainingSeconds").asInt(0);
    EXPECT_GE(left, 1);
    EXPECT_LE(left, 30 * 86400);
  }
}

}  // namespace
