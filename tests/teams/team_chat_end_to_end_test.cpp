// The team chat against the running program, spoken by the test client over
// loopback: the second connection binds to a logged-in player from the same
// address, opens its team's chat with 203, and carries the chat commands and
// pushes; the lines reach users.db.
#include "tests/settings/test_util.h"
#include "tests/teams/team_program.h"
#include "tests/teams/team_seeds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace testclient;

namespace {

// Long enough for a reply that must not come to have come.
constexpr int kQuietMs = 300;

// Accounts with clear passwords, as an older account file holds them. Team
// 5 has a captain (1), an assistant (2) and a member (3); 4 is in no team.
const char* const kUsersJson = R"({
  "nextId": 10,
  "meta": {
    "nextTeamId": 6,
    "teams": {"5": {"id": 5, "name": "Lions", "description": "", "icon": 7, "type": "public",
                    "minSupporter": 0, "createdAt": 1700000000,
                    "members": [{"id": 1, "role": "captain", "since": 1700000000},
                                {"id": 2, "role": "assistant", "since": 1700000000},
                                {"id": 3, "role": "member", "since": 1700000000}],
                    "awaiting": [], "invites": [], "bans": {}, "chat": []}}
  },
  "users": [
    {"id": 1, "username": "captain", "password": "captain-pass", "draw": 1},
    {"id": 2, "username": "assistant", "password": "assistant-pass", "draw": 1},
    {"id": 3, "username": "member", "password": "member-pass", "draw": 1},
    {"id": 4, "username": "loner", "password": "loner-pass", "draw": 1}
  ]
})";

// A text line of the chat.
Json line(const std::string& text, int64_t messageId = 0) {
  Json request = parsed(R"({"messageDetail":{"messageType":1,"alignment":1},"chatDetail":{"type":1}})");
  request["chatDetail"]["value"] = text;
  if (messageId != 0) request["messageDetail"]["messageId"] = messageId;
  return request;
}

class TeamChatProgram : public teamtest::TeamProgram {
 protected:
  void start(const std::string& properties = "") { TeamProgram::start(kUsersJson, properties); }
  // A team-chat connection with the chat of team 5 open.
  StreamClient chat(int64_t userId, const std::string& source = "127.0.0.1") {
    return TeamProgram::chat(userId, 5, source);
  }
};

TEST_F(TeamChatProgram, ASecondConnectionCarriesTheTeamChat) {
  start();
  StreamClient captainGame = player("captain");
  StreamClient memberGame = player("member");
  StreamClient captainChat = chat(1);
  StreamClient memberChat = chat(3);

  // A line of the member: on the captain's chat at once, and on the
  // member's own chat before the reply to its 1002.
  ASSERT_TRUE(memberChat.sendJson(1002, line("hello team", 77)));
  const auto first = memberChat.next(kWaitMs);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->command, 1003);
  EXPECT_EQ(first->json.get("chatDetail").get("value").asString(""), "hello team");
  EXPECT_EQ(rawReply(memberChat, 1002), R"({"status":"ok","result":{}})");
  const std::string pushed = rawReply(captainChat, 1003);
  EXPECT_EQ(pushed, first->text());
  EXPECT_NE(pushed.find(R"("messageId":77.0,"ip":"")"), std::string::npos) << pushed;
  EXPECT_NE(pushed.find(R"("userName":"member")"), std::string::npos) << pushed;

  // History newest first with the times as texts, the unread count, the
  // newest time; doubles with ".0".
  const std::string history = send(captainChat, 1001, Json(Json::Object));
  const Json h = parsed(history);
  ASSERT_EQ(h.get("result").size(), 1u) << history;
  const std::string time = h.get("result").items[0].get("time").asString("");
  EXPECT_EQ(h.get("result").items[0].get("message").dump(), first->json.dump());
  EXPECT_EQ(h.get("currentTime").type, Json::Double);
  EXPECT_EQ(history.substr(history.size() - 3), ".0}") << history;
  EXPECT_EQ(send(captainChat, 1005, parsed(R"({"time":0})")), R"({"status":"ok","result":{},"count":1})");
  EXPECT_EQ(send(memberChat, 1005, parsed(R"({"time":0})")), R"({"status":"ok","result":{},"count":0})");
  EXPECT_EQ(send(captainChat, 1005, parsed(R"({"time":)" + time + "}")), R"({"status":"ok","result":{},"count":0})");
  EXPECT_EQ(send(memberChat, 1006, Json(Json::Object)),
            R"({"status":"ok","result":{},"lastMessageTime":)" + time + ".0}");

  // Deletion: the captain's line is not the member's to remove; the
  // member's own is, and so is any line for the captain.
  ASSERT_EQ(send(captainChat, 1002, line("captain speaks", 88)), R"({"status":"ok","result":{}})");
  memberChat.drain(kQuietMs);
  captainChat.drain(kQuietMs);
  EXPECT_EQ(send(memberChat, 1002, parsed(R"({"r":88})")), R"({"status":"ok","result":{}})");
  EXPECT_EQ(parsed(send(memberChat, 1001, Json(Json::Object))).get("result").size(), 2u);
  // Each deletion is pushed to every open chat, the deleter's own too.
  ASSERT_TRUE(memberChat.sendJson(1002, parsed(R"({"r":77})")));
  EXPECT_EQ(rawReply(memberChat, 1003), R"({"r":77.0})");
  EXPECT_EQ(rawReply(memberChat, 1002), R"({"status":"ok","result":{}})");
  EXPECT_EQ(rawReply(captainChat, 1003), R"({"r":77.0})");
  EXPECT_EQ(send(captainChat, 1002, parsed(R"({"r":88})")), R"({"status":"ok","result":{}})");
  EXPECT_EQ(rawReply(captainChat, 1003), R"({"r":88.0})");
  EXPECT_EQ(rawReply(memberChat, 1003), R"({"r":88.0})");
  EXPECT_NE(send(memberChat, 1001, Json(Json::Object)).find(R"("result":[],)"), std::string::npos);

  // A match result posted from a game connection (of a player who has not
  // posted within the last 500 ms), clamped.
  StreamClient assistantGame = player("assistant");
  Json result = parsed(R"({"messageDetail":{"messageType":4},"matchResult":{"myScore":250,"opponentScore":-3,)"
                       R"("opponentInfo":{"userName":"rival","userId":12,"captainType":7}}})");
  Json request(Json::Object);
  request["message"] = result.dump();
  EXPECT_EQ(send(assistantGame, 8005, request), R"({"status":"ok","result":{}})");
  const Json posted = parsed(rawReply(captainChat, 1003));
  EXPECT_EQ(posted.get("matchResult").get("myScore").asInt(-1), 99);
  EXPECT_EQ(posted.get("matchResult").get("opponentScore").asInt(-1), 0);
  EXPECT_EQ(posted.get("matchResult").get("opponentInfo").get("userId").asString(""), "12");
  EXPECT_EQ(posted.get("matchResult").get("opponentInfo").get("captainType").asInt(0), 3);

  // Anything else on a chat connection: no answer, a warning, still open.
  const size_t logAt = server.log().size();
  ASSERT_TRUE(memberChat.sendJson(300, parsed(R"({"leagueId":1})")));
  EXPECT_TRUE(server.waitForLog("command 300 on the team chat socket, ignored", kWaitMs, logAt)) << server.log();
  EXPECT_FALSE(memberChat.waitFor(300, kQuietMs));
  EXPECT_FALSE(memberChat.closed());

  // A new login of the member ends the old game connection, not the chat.
  StreamClient memberAgain = player("member");
  EXPECT_TRUE(memberGame.waitClosed(kWaitMs));
  EXPECT_EQ(send(memberChat, 1006, Json(Json::Object)).find(R"({"status":"ok")"), 0u);
  EXPECT_FALSE(memberChat.closed());

  // The chat reached users.db by the stop.
  ASSERT_EQ(server.stop(SIGTERM), 0) << server.log();
  const Json teams = teamtest::storedTeams(server.dataDir() + "/users.db");
  const Json& stored = teams.get("5").get("chat");
  ASSERT_EQ(stored.size(), 1u) << teams.dump();
  EXPECT_EQ(stored.items[0].get("from").asInt(0), 2);
  EXPECT_EQ(stored.items[0].get("message").get("messageDetail").get("messageType").asInt(0), 4);
}

TEST_F(TeamChatProgram, OnlyAPlayerOnlineFromTheSameAddressBinds) {
  start();
  StreamClient memberGame = player("member");
  struct Case {
    const char* source;
    const char* payload;
  };
  const Case cases[] = {
      {"127.0.0.2", R"({"userid":3})"},  // another address
      {"127.0.0.1", R"({"userid":1})"},  // a player who is not online
      {"127.0.0.1", R"({"userid":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.payload);
    StreamClient chatClient = connect(c.source);
    EXPECT_EQ(chatClient.ask(100, parsed(c.payload)), R"({"status":"error","error":"not logged in"})");
    EXPECT_TRUE(chatClient.waitClosed(kWaitMs));
  }
  // Not a chat connection: the chat commands find no open chat, and 203
  // is no chat opening.
  EXPECT_EQ(send(memberGame, 1001, Json(Json::Object)), R"({"status":"error","error":"no team"})");
  // The game connection was not touched.
  EXPECT_EQ(send(memberGame, 1006, Json(Json::Object)), R"({"status":"ok","result":{}})");
  // A chat connection of a player without a team binds, but opens no chat.
  StreamClient lonerGame = player("loner");
  StreamClient lonerChat = connect();
  EXPECT_EQ(lonerChat.ask(100, parsed(R"({"userid":4})")), R"({"status":"ok","result":{}})");
  EXPECT_EQ(lonerChat.ask(203, parsed(R"({"iid":"room_5"})")), R"({"status":"error","error":"no team"})");
  EXPECT_FALSE(lonerChat.closed());
}

TEST_F(TeamChatProgram, TheFeatureSwitchTurnsTheChatOff) {
  start("feature.team=false\n");
  StreamClient memberGame = player("member");
  StreamClient memberChat = chat(3);  // binding and opening are not behind the switch
  EXPECT_EQ(send(memberChat, 1001, Json(Json::Object)), R"({"status":"error","error":"off"})");
  Json request(Json::Object);
  request["message"] = R"({"messageDetail":{"messageType":4}})";
  EXPECT_EQ(send(memberGame, 8005, request), R"({"status":"error","error":"off"})");
}

// An account keeps at most two team-chat connections: a third closes the
// oldest, and the two left go on working.
TEST_F(TeamChatProgram, AnAccountKeepsAtMostTwoTeamChatConnections) {
  start();
  StreamClient captainGame = player("captain");
  StreamClient first = chat(1);
  StreamClient second = chat(1);
  EXPECT_FALSE(first.waitClosed(kQuietMs));
  StreamClient third = chat(1);
  EXPECT_TRUE(first.waitClosed(kWaitMs));
  for (StreamClient* kept : {&second, &third}) {
    EXPECT_NE(send(*kept, 1001, Json(Json::Object)), "<no reply>");
    EXPECT_FALSE(kept->closed());
  }
  EXPECT_TRUE(server.waitForLog("another team chat connection of the account", kWaitMs)) << server.log();
}

// The team-chat connections of one account share its budget: two of them
// sending history requests, each within one connection's burst, wait for it
// together; every request is answered and both stay open.
TEST_F(TeamChatProgram, TeamChatConnectionsShareTheAccountsBudget) {
  start();
  StreamClient captainGame = player("captain");
  StreamClient chats[] = {chat(1), chat(1)};
  constexpr int kEach = 55;  // 220 units each, one burst is 240
  testclient::Bytes burst;
  for (int i = 0; i < kEach; ++i) {
    const testclient::Bytes f = testclient::encodeJsonFrame(1005, Json(Json::Object));
    burst.insert(burst.end(), f.begin(), f.end());
  }
  const auto start = std::chrono::steady_clock::now();
  for (StreamClient& c : chats) ASSERT_TRUE(c.sendRaw(burst));
  for (StreamClient& c : chats) {
    int got = 0;
    while (got < kEach) {
      const auto message = c.next(10000);
      if (!message) break;
      if (message->command == 1005) ++got;
    }
    EXPECT_EQ(got, kEach);
    EXPECT_FALSE(c.closed());
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(ms.count(), 2000);
}

}  // namespace
