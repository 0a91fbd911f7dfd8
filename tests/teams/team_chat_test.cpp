// The team chat over the program's wiring, without a poll loop: the append
// with its time rule, its cap and its pushes (time driven by the test), the
// flood rule, the open chats and the chat commands' replies.
#include "tests/client/server_fixture.h"
#include "tests/settings/test_util.h"
#include "tests/teams/team_seeds.h"

#include "teams/chat_message.h"
#include "teams/teams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using teamtest::seedTeam;

namespace {

// Base time in milliseconds handed to postChat and chatFlood as "now". Each test adds offsets to
// it, so the time rules are checked against known numbers rather than the wall clock.
constexpr int64_t kT = 1700000000000;

// Builds a plain chat line (messageType 1, chatDetail type 1) carrying the text. The same value
// serves as a 1002 payload and as the expected push, so its dump must match what the server sends
// back.
Json line(const std::string& text, int64_t messageId = 0) {
  Json message = parsed(R"({"messageDetail":{"messageType":1},"chatDetail":{"type":1}})");
  message["chatDetail"]["value"] = text;
  // A zero id leaves messageId out. A set id is stored as a double, the Json number form, which is
  // why deletions later echo 42 as 42.0.
  if (messageId != 0) message["messageDetail"]["messageId"] = static_cast<double>(messageId);
  return message;
}

// Each test gets a started server with two teams. Lions has a captain, an assistant and a member,
// and Owls has other as captain, so officer rights, plain members and a second team are all at
// hand.
class TeamChatTest : public ServerFixture {
 protected:
  void SetUp() override {
    start();
    captain = &addUser("captain");
    assistant = &addUser("assistant");
    member = &addUser("member");
    other = &addUser("other");
    lions =
        seedTeam(database, "Lions", {{captain->id, "captain"}, {assistant->id, "assistant"}, {member->id, "member"}});
    owls = seedTeam(database, "Owls", {{other->id, "captain"}});
  }
  teams::TeamChat& chat() { return features->teams.chat; }
  // Looks the team up anew on each call, so entries() always shows the stored chat after the last
  // post or deletion.
  teams::Team& team(int64_t id) { return *teams::find(database, id); }
  const Json& entries(int64_t id) { return team(id).get("chat"); }

  // A team-chat connection of the user with its team's chat opened by 203.
  Session& chatSession(const User& user, int64_t teamId) {
    Session& session = addSession(user.id);
    // The flag is set before 203, which makes this a chat connection. A player session without the
    // flag receives no pushes in PushesReachOpenChatsOfMembersOnly.
    session.teamChat = true;
    call(session, 203, R"({"iid":"room_)" + std::to_string(teamId) + R"("})");
    EXPECT_EQ(onlyReply(session, 203), R"({"status":"ok","result":{}})");
    return session;
  }
  // Sends one command and returns the single reply to that command as text.
  std::string ask(Session& session, int32_t command, const std::string& payload = "{}") {
    call(session, command, payload);
    return onlyReply(session, command);
  }
  // The reply to a post on a connection that has the chat open, after the
  // push of the post itself.
  std::string post(Session& session, const std::string& payload) {
    call(session, 1002, payload);
    // Two replies mean the poster's own chat got the 1003 push first. The push is dropped so only
    // the reply is returned, and an empty string keeps the caller's comparison failing instead of
    // calling back() on an empty vector.
    std::vector<Reply> got = replies(session);
    if (got.size() == 2) {
      EXPECT_EQ(got[0].command, 1003);
      got.erase(got.begin());
    }
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? "" : got.back().json().dump();
  }

  User* captain = nullptr;
  User* assistant = nullptr;
  User* member = nullptr;
  User* other = nullptr;
  int64_t lions = 0;
  int64_t owls = 0;
};

// Traced: "a" at kT keeps kT. "b" at kT-5000 is not after kT, so it gets kT+1, and "c" likewise
// gets kT+2. "d" at kT+10 is already later and keeps its own time. The stored entry holds time,
// from and message, in that key order.
TEST_F(TeamChatTest, TimesStayStrictlyIncreasing) {
  chat().postChat(team(lions), line("a"), captain->id, kT);
  chat().postChat(team(lions), line("b"), captain->id, kT - 5000);  // the clock went back
  chat().postChat(team(lions), line("c"), captain->id, kT - 5000);  // the same millisecond
  chat().postChat(team(lions), line("d"), captain->id, kT + 10);
  std::vector<int64_t> times;
  for (const Json& entry : entries(lions).items) times.push_back(entry.get("time").asInt(0));
  EXPECT_EQ(times, (std::vector<int64_t>{kT, kT + 1, kT + 2, kT + 10}));
  const Json& first = entries(lions).items.front();
  EXPECT_EQ(first.dump(), R"({"time":)" + std::to_string(kT) + R"(,"from":)" + std::to_string(captain->id) +
                              R"(,"message":)" + line("a").dump() + "}");
}

TEST_F(TeamChatTest, TheNewest200AreKept) {
  // Posts 1..201 at kT+1..kT+201. The cap of 200 drops the single oldest, so the first entry kept
  // is "2" at kT+2 and the last is "201".
  for (int i = 1; i <= 201; ++i) chat().postChat(team(lions), line(std::to_string(i)), captain->id, kT + i);
  ASSERT_EQ(entries(lions).size(), 200u);
  EXPECT_EQ(entries(lions).items.front().get("time").asInt(0), kT + 2);
  EXPECT_EQ(entries(lions).items.front().get("message").get("chatDetail").get("value").asString(""), "2");
  EXPECT_EQ(entries(lions).items.back().get("time").asInt(0), kT + 201);
}

TEST_F(TeamChatTest, AChatThatIsNoArrayStartsAfresh) {
  for (const char* stored : {"missing", R"({"1":2})", "7"}) {
    SCOPED_TRACE(stored);
    if (std::string(stored) == "missing")
      team(lions).erase("chat");
    else
      team(lions)["chat"] = parsed(stored);
    // Clearing the flags first lets metaPending show that this very post marked the database for
    // saving, even when it replaced a broken chat.
    database.clearMetaFlags();
    chat().postChat(team(lions), line("x"), 0, kT);
    ASSERT_EQ(entries(lions).type, Json::Array);
    EXPECT_EQ(entries(lions).size(), 1u);
    EXPECT_TRUE(database.metaPending());
  }
  // A damaged last time does not overflow.
  team(lions)["chat"] = parsed(R"([{"time":9223372036854775807,"from":0,"message":{}}])");
  chat().postChat(team(lions), line("y"), 0, kT);
  EXPECT_EQ(entries(lions).items.back().get("time").asInt(0), INT64_MAX);
}

TEST_F(TeamChatTest, FloodCountsFromTheLastAcceptedPost) {
  struct Step {
    int64_t at;  // ms after the first post
    bool refused;
  };
  // Traced: 0 is accepted and becomes the last. 499 is under 500 after it. 500 is accepted and
  // becomes the last. 900 is only 400 after 500. 1000 is exactly 500 after it and is accepted. 400
  // lies before the last accepted time and is refused too. Refused calls never move the time.
  const Step steps[] = {{0, false}, {499, true}, {500, false}, {900, true}, {1000, false}, {400, true}};
  for (const Step& s : steps) EXPECT_EQ(chat().chatFlood(captain->id, kT + s.at), s.refused) << s.at;
  // Each user has a time of his own.
  EXPECT_FALSE(chat().chatFlood(member->id, kT + 1000));
}

TEST_F(TeamChatTest, OpeningTheChatNamesTheTeamAfterTheLastUnderscore) {
  struct Case {
    std::string iid;
    int64_t team;  // 0: "no team"
  };
  const std::string id = std::to_string(lions);
  // The team is read from the text after the last underscore. Trailing letters are ignored, and a
  // leading space or plus is accepted. An empty tail or a non-digit gives no team, and so does a
  // team the user is not in.
  const Case cases[] = {
      {"room_" + id, lions},
      {id, lions},
      {"x_" + id + "abc", lions},
      {"a_b_ " + id, lions},
      {"room_+" + id, lions},
      {"room_", 0},
      {"", 0},
      {id + "_x", 0},
      {"room_" + std::to_string(owls), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iid);
    Session& session = addSession(member->id);
    session.teamChat = true;
    Json payload(Json::Object);
    payload["iid"] = c.iid;
    call(session, 203, payload.dump());
    EXPECT_EQ(onlyReply(session, 203),
              c.team == 0 ? R"({"status":"error","error":"no team"})" : R"({"status":"ok","result":{}})");
    EXPECT_EQ(chat().chatTeamOf(session), c.team);
    // A refused 203 answers with an error but leaves the connection open.
    EXPECT_FALSE(session.closing);
  }
  // An integer iid reads as its text.
  Session& session = addSession(member->id);
  session.teamChat = true;
  call(session, 203, R"({"iid":)" + id + "}");
  EXPECT_EQ(onlyReply(session, 203), R"({"status":"ok","result":{}})");
}

TEST_F(TeamChatTest, PushesReachOpenChatsOfMembersOnly) {
  Session& a = chatSession(*captain, lions);
  Session& b = chatSession(*member, lions);
  Session& o = chatSession(*other, owls);
  Session& game = addSession(assistant->id);  // a player session without the chat open
  // Only chat connections of the team are listed. The assistant's player session is not, although
  // he is a Lions member.
  EXPECT_EQ(chat().chatSessions(lions), (std::vector<Session*>{&a, &b}));

  chat().postChat(team(lions), line("hello"), captain->id, kT);
  for (Session* s : {&a, &b}) EXPECT_EQ(onlyReply(*s, 1003), line("hello").dump());
  EXPECT_TRUE(replies(o).empty());
  EXPECT_TRUE(replies(game).empty());

  // The member leaves: the entry stays, but pushes and commands see no chat.
  teams::removeId(team(lions)["members"], member->id);
  EXPECT_EQ(chat().chatSessions(lions), (std::vector<Session*>{&a}));
  EXPECT_EQ(chat().chatTeamOf(b), 0);
  EXPECT_EQ(ask(b, 1001), R"({"status":"error","error":"no team"})");
  // A new 203 for the new team replaces the entry.
  team(owls)["members"].push(parsed(R"({"id":)" + std::to_string(member->id) + R"(,"role":"member"})"));
  teams::noteJoined(database, member->id, owls);
  call(b, 203, R"({"iid":"room_)" + std::to_string(owls) + R"("})");
  EXPECT_EQ(onlyReply(b, 203), R"({"status":"ok","result":{}})");
  // b is listed before o although o opened Owls first, so the list's order is not the order of the
  // 203 calls.
  EXPECT_EQ(chat().chatSessions(owls), (std::vector<Session*>{&b, &o}));

  // A closed session is forgotten.
  server->disconnect(a, "test");
  EXPECT_TRUE(chat().chatSessions(lions).empty());
}

TEST_F(TeamChatTest, HistoryCountAndNewestTime) {
  Session& s = chatSession(*member, lions);
  // With no entries, 1006 leaves out lastMessageTime and 1005 counts 0.
  EXPECT_EQ(ask(s, 1006), R"({"status":"ok","result":{}})");
  EXPECT_EQ(ask(s, 1005, R"({"time":0})"), R"({"status":"ok","result":{},"count":0})");
  Json history = parsed(ask(s, 1001));
  EXPECT_EQ(history.get("result").dump(), "[]");
  EXPECT_EQ(history.get("currentTime").type, Json::Double);

  chat().postChat(team(lions), line("one"), captain->id, kT);
  // Adds a system line about the assistant joining, at kT+1. The counts below include it as a line
  // not posted by the asker.
  chat().postInfo(team(lions), *assistant, teams::kJoinedInfo, kT + 1);
  chat().postChat(team(lions), line("mine"), member->id, kT + 2);
  chat().postChat(team(lions), line("two"), assistant->id, kT + 3);
  // Drains the four pushes so the next ask sees only its own reply.
  replies(s);

  history = parsed(ask(s, 1001));
  ASSERT_EQ(history.get("result").size(), 4u);
  const Json& newest = history.get("result").items.front();
  // History runs newest first and gives each time as a text, while 1006 gives the newest time as a
  // number.
  EXPECT_EQ(newest.get("time").dump(), "\"" + std::to_string(kT + 3) + "\"");
  EXPECT_EQ(newest.get("message").dump(), line("two").dump());
  EXPECT_EQ(history.get("result").items.back().get("time").asString(""), std::to_string(kT));
  EXPECT_EQ(history.members.size(), 3u);  // status, result, currentTime

  EXPECT_EQ(ask(s, 1006), R"({"status":"ok","result":{},"lastMessageTime":)" + std::to_string(kT + 3) + ".0}");
  struct Case {
    std::string payload;
    int64_t count;
  };
  // Traced for the member asking: the entries at kT, kT+1 (system) and kT+3 are not his, and kT+2
  // is. With time kT only kT+1 and kT+3 are later, giving 2. kT+3 leaves none. A text time, an
  // array payload or unparsable text counts as no time, so all three lines count.
  const Case cases[] = {
      {"{}", 3},  // everything not posted by the asker, the system line too
      {R"({"time":0})", 3},
      {R"({"time":)" + std::to_string(kT) + "}", 2},
      {R"({"time":)" + std::to_string(kT) + ".9}", 2},  // truncated
      {R"({"time":)" + std::to_string(kT + 3) + "}", 0},
      {R"({"time":")" + std::to_string(kT + 3) + R"("})", 3},  // a text is no time
      {R"({"time":1e300})", 0},
      {"[1]", 3},
      {"not json", 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ask(s, 1005, c.payload), R"({"status":"ok","result":{},"count":)" + std::to_string(c.count) + "}")
        << c.payload;

  // Without an open chat: "no team", a count of 0, no newest time.
  Session& closed = addSession(member->id);
  closed.teamChat = true;
  EXPECT_EQ(ask(closed, 1001), R"({"status":"error","error":"no team"})");
  EXPECT_EQ(ask(closed, 1005), R"({"status":"ok","result":{},"count":0})");
  EXPECT_EQ(ask(closed, 1006), R"({"status":"ok","result":{}})");
}

TEST_F(TeamChatTest, APostArrivesOnThePostersOwnChatBeforeItsReply) {
  Session& poster = chatSession(*member, lions);
  Session& mate = chatSession(*captain, lions);
  // The id 42 and the text travel unchanged: the push, the mate's copy and the stored message all
  // dump the same.
  call(poster, 1002, R"({"messageDetail":{"messageType":1,"messageId":42},"chatDetail":{"type":1,"value":"hi team"}})");
  const std::vector<Reply> got = replies(poster);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].command, 1003);
  EXPECT_EQ(got[0].json().get("chatDetail").get("value").asString(""), "hi team");
  EXPECT_EQ(got[1].command, 1002);
  EXPECT_EQ(got[1].json().dump(), R"({"status":"ok","result":{}})");
  EXPECT_EQ(onlyReply(mate, 1003), got[0].json().dump());
  ASSERT_EQ(entries(lions).size(), 1u);
  EXPECT_EQ(entries(lions).items[0].get("from").asInt(0), member->id);
  EXPECT_EQ(entries(lions).items[0].get("message").dump(), got[0].json().dump());
}

TEST_F(TeamChatTest, RefusedPostsChangeNothing) {
  Session& s = chatSession(*member, lions);
  struct Case {
    std::string payload;
    const char* error;
  };
  // Non-chat types, empty text and a missing messageDetail are "bad message", and a payload that
  // is no object is answered "no team". In every case nothing is stored and the database is not
  // marked.
  const Case cases[] = {
      {R"({"messageDetail":{"messageType":4},"matchResult":{}})", "bad message"},
      {R"({"messageDetail":{"messageType":1},"chatDetail":{"type":1,"value":""}})", "bad message"},
      {R"({"chatDetail":{"type":1,"value":"x"}})", "bad message"},
      {"[]", "no team"},
      {"not json", "no team"},
  };
  for (const Case& c : cases) {
    database.clearMetaFlags();
    EXPECT_EQ(ask(s, 1002, c.payload), std::string(R"({"status":"error","error":")") + c.error + "\"}") << c.payload;
    EXPECT_EQ(entries(lions).size(), 0u);
    EXPECT_FALSE(database.metaPending());
  }
  // A refused post did not start the flood time: the next one goes through.
  EXPECT_EQ(post(s, line("ok").dump()), R"({"status":"ok","result":{}})");
  // The second within 500 ms is refused, before anything is stored.
  EXPECT_EQ(ask(s, 1002, line("again").dump()), R"({"status":"error","error":"bad message"})");
  EXPECT_EQ(entries(lions).size(), 1u);

  // Without an open chat, or without an account: "no team".
  Session& closed = addSession(captain->id);
  // The captain's second connection is a chat connection but never sent 203, so it has no team.
  closed.teamChat = true;
  EXPECT_EQ(ask(closed, 1002, line("x").dump()), R"({"status":"error","error":"no team"})");
}

TEST_F(TeamChatTest, DeletionsByThePosterOrAnOfficer) {
  Session& byMember = chatSession(*member, lions);
  Session& byAssistant = chatSession(*assistant, lions);
  Session& byCaptain = chatSession(*captain, lions);
  // Three lines share id 42 (one from the captain, two from the member) and one has 43, so
  // deletions can be told apart by poster and age.
  chat().postChat(team(lions), line("captain's", 42), captain->id, kT);
  chat().postChat(team(lions), line("member's", 42), member->id, kT + 1);
  chat().postChat(team(lions), line("member's too", 42), member->id, kT + 2);
  chat().postChat(team(lions), line("other", 43), captain->id, kT + 3);
  for (Session* s : {&byMember, &byAssistant, &byCaptain}) replies(*s);
  auto values = [&] {
    std::vector<std::string> out;
    for (const Json& e : entries(lions).items)
      out.push_back(e.get("message").get("chatDetail").get("value").asString(""));
    return out;
  };

  // A member removes his own line only: the oldest of his with that id.
  call(byMember, 1002, R"({"r":42})");
  // The deletion is pushed to every open Lions chat as {"r":42.0}, the poster's own chat first,
  // before the reply.
  std::vector<Reply> got = replies(byMember);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].command, 1003);
  EXPECT_EQ(got[0].json().dump(), R"({"r":42.0})");
  EXPECT_EQ(got[1].json().dump(), R"({"status":"ok","result":{}})");
  EXPECT_EQ(onlyReply(byCaptain, 1003), R"({"r":42.0})");
  EXPECT_EQ(values(), (std::vector<std::string>{"captain's", "member's too", "other"}));

  // A member's request naming only another's line removes nothing and pushes
  // nothing, but answers ok.
  EXPECT_EQ(ask(byMember, 1002, R"({"r":43})"), R"({"status":"ok","result":{}})");
  EXPECT_TRUE(replies(byCaptain).empty());
  EXPECT_EQ(values(), (std::vector<std::string>{"captain's", "member's too", "other"}));

  // An officer removes anyone's; deletions are not posts (no flood).
  call(byAssistant, 1002, R"({"r":42})");
  call(byAssistant, 1002, R"({"r":42.0})");
  EXPECT_EQ(values(), (std::vector<std::string>{"other"}));
  call(byCaptain, 1002, R"({"r":"43"})");  // a text reads as 0
  EXPECT_EQ(values(), (std::vector<std::string>{"other"}));
  replies(byCaptain);
  // Three deletions in a row left no flood time behind, so the captain's post is accepted at once.
  EXPECT_EQ(post(byCaptain, line("still posts").dump()), R"({"status":"ok","result":{}})");
}

TEST_F(TeamChatTest, MatchResultsFromAnyLoggedInConnection) {
  Session& viewer = chatSession(*captain, lions);
  // A player connection without the chat open. 8005 takes the result as the text of a JSON
  // message, not as an object.
  Session& game = addSession(member->id);
  const std::string result =
      R"({"messageDetail":{"messageType":4},"matchResult":{"myScore":120,"opponentScore":-1,"isClanMatch":1,)"
      R"("opponentInfo":{"userName":"rival","userId":"77","captainType":3,"supporterCount":9}}})";
  Json payload(Json::Object);
  payload["message"] = result;
  EXPECT_EQ(ask(game, 8005, payload.dump()), R"({"status":"ok","result":{}})");
  const Json pushed = parsed(onlyReply(viewer, 1003));
  // The pushed copy is not the text sent: 120 comes out as 99, -1 as 0 and the 1 as true, and a
  // playerInfo with captainType 1 is added.
  EXPECT_EQ(pushed.get("matchResult").get("myScore").asInt(-1), 99);
  EXPECT_EQ(pushed.get("matchResult").get("opponentScore").asInt(-1), 0);
  EXPECT_TRUE(pushed.get("matchResult").get("isClanMatch").asBool(false));
  EXPECT_EQ(pushed.get("messageDetail").get("playerInfo").get("captainType").asInt(0), 1);
  EXPECT_EQ(entries(lions).size(), 1u);

  struct Case {
    std::string message;  // the "message" text, or a raw payload when it starts with '!'
    const char* reply;
  };
  // Only a text holding a type-4 object is accepted. A chat type is "bad message". An array,
  // unparsable text, an object in place of the text or no message at all is "no team".
  const Case cases[] = {
      {R"({"messageDetail":{"messageType":1},"chatDetail":{"type":1,"value":"x"}})", "bad message"},
      {"[1,2]", "no team"},
      {"not json", "no team"},
      {"!{\"message\":{\"messageDetail\":{\"messageType\":4}}}", "no team"},  // an object, not a text
      {"!{}", "no team"},
  };
  Session& late = addSession(assistant->id);
  for (const Case& c : cases) {
    std::string raw;
    if (c.message[0] == '!') {
      raw = c.message.substr(1);
    } else {
      Json p(Json::Object);
      p["message"] = c.message;
      raw = p.dump();
    }
    EXPECT_EQ(ask(late, 8005, raw), std::string(R"({"status":"error","error":")") + c.reply + "\"}") << raw;
  }
  EXPECT_EQ(entries(lions).size(), 1u);
  // Within 500 ms of an accepted post: refused, also across commands.
  Session& chatOfMember = chatSession(*member, lions);
  // The member's 8005 result was accepted moments ago, so his 1002 falls within 500 ms of it and
  // is refused. The flood time is shared between the two commands.
  EXPECT_EQ(ask(chatOfMember, 1002, line("too soon").dump()), R"({"status":"error","error":"bad message"})");

  // Without a team, and before a login.
  Session& teamless = addSession(addUser("loner").id);
  // A logged-in user outside any team gets "no team". A session with no user gets "not logged in"
  // and is marked for closing.
  EXPECT_EQ(ask(teamless, 8005, payload.dump()), R"({"status":"error","error":"no team"})");
  Session& anonymous = addSession();
  EXPECT_EQ(ask(anonymous, 8005, payload.dump()), R"({"status":"error","error":"not logged in"})");
  EXPECT_TRUE(anonymous.closing);
}

TEST_F(TeamChatTest, TheFeatureSwitchTurnsTheCommandsOff) {
  Session& s = chatSession(*member, lions);
  // The switch is read while the server runs: the chat was opened before it went off. Every chat
  // command, 8005 included, then answers "off" without storing anything.
  settings.config["game"]["features"]["team"] = false;
  for (const int32_t command : {1001, 1002, 1005, 1006, 8005})
    EXPECT_EQ(ask(s, command, line("x").dump()), R"({"status":"error","error":"off"})") << command;
  EXPECT_EQ(entries(lions).size(), 0u);
}

}  // namespace
