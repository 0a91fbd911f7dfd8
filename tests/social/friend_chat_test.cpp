// The friend chat over the whole program's wiring at times the tests
// choose: what is left of a line (control bytes, the cut on a character
// boundary, the chat filter), the interval between a player's lines, the 50
// lines kept on each side with the unread counts, the history that clears
// them, and the push to a friend online.
#include "social/friends.h"
#include "tests/client/server_fixture.h"
#include "tests/settings/test_util.h"

#include <limits>
#include <string>

namespace {

constexpr int64_t kNowMs = 1800000000000;  // a unix time in ms
constexpr const char* kNotSent = R"({"status":"error","error":"not sent"})";

class FriendChat : public ServerFixture {
 protected:
  void SetUp() override {
    start();
    for (User** user : {&ayla, &bora}) *user = &addUser(user == &ayla ? "ayla" : "bora");
    ayla->state["friends"] = parsed("[" + std::to_string(bora->id) + "]");
    bora->state["friends"] = parsed("[" + std::to_string(ayla->id) + "]");
  }
  social::Friends& friends() { return features->friends; }

  // 7121 from one to the other at the time given, as compact JSON text.
  std::string send(User& from, const User& to, const std::string& text, int64_t nowMs, bool turkish = false) {
    Json request(Json::Object);
    request["fid"] = to.id;
    request["text"] = text;
    return friends().chatSend(from, request, turkish, nowMs).dump();
  }
  static std::string sent(const std::string& text, int64_t nowMs) {
    Json result(Json::Object);
    result["text"] = text;
    result["time"] = nowMs / 1000;
    return replyOk(std::move(result)).dump();
  }
  // The texts one keeps of the chat with the other.
  static std::string kept(const User& user, const User& partner) {
    std::string out;
    for (const Json& line : user.state.get("chats").get(std::to_string(partner.id)).items)
      out += line.get("text").asString("") + "|";
    return out;
  }
  int64_t unread(const User& user, const User& partner) {
    return user.state.get("chatUnread").get(std::to_string(partner.id)).asInt(0);
  }

  User* ayla = nullptr;
  User* bora = nullptr;
};

TEST(ChatCut, NeverSplitsACharacter) {
  const std::string two = "\xC3\xA7";           // ç
  const std::string three = "\xE2\x82\xAC";     // €
  const std::string four = "\xF0\x9F\x98\x80";  // 😀
  const struct {
    std::string text;
    size_t kept;
  } cases[] = {
      {std::string(120, 'a'), 120},
      {std::string(130, 'a'), 120},
      {std::string(119, 'a') + two + "b", 119},
      {std::string(118, 'a') + two + "b", 120},
      {std::string(118, 'a') + three, 118},
      {std::string(117, 'a') + four + "b", 117},
      {std::string(116, 'a') + four + "b", 120},
      {std::string(130, '\x80'), 0},
      {"a" + std::string(130, '\xBF'), 0},
      {std::string(121, '\xFF'), 120},  // no UTF-8 at all: cut where it stands
  };
  for (const auto& c : cases) EXPECT_EQ(social::cutChatText(c.text, 120), c.text.substr(0, c.kept)) << c.text.size();
}

TEST_F(FriendChat, WhatIsLeftOfALine) {
  const struct {
    const char* name;
    std::string text;
    std::string stored;  // empty: refused
  } cases[] = {
      {"control bytes dropped", "a\tb\r\nc\x01\x1F\x7F", "abc\x7F"},
      {"line breaks and tabs only", "\n\t\r\n", ""},
      {"nothing", "", ""},
      {"130 letters", std::string(130, 'x'), std::string(120, 'x')},
      {"a character at bytes 120 and 121", std::string(119, 'y') + "\xC3\xA7zz", std::string(119, 'y')},
      {"control bytes before the cut", std::string(20, '\n') + std::string(125, 'w'), std::string(120, 'w')},
      {"continuation bytes only", std::string(121, '\x80'), ""},
      {"masked", "hey SIKTIR lan", "hey ****** lan"},
  };
  int64_t at = kNowMs;
  for (const auto& c : cases) {
    at += 1000;
    const std::string reply = send(*ayla, *bora, c.text, at);
    if (c.stored.empty()) {
      EXPECT_EQ(reply, kNotSent) << c.name;
      continue;
    }
    EXPECT_EQ(reply, sent(c.stored, at)) << c.name;
    const Json& last = bora->state.get("chats").get(std::to_string(ayla->id)).items.back();
    EXPECT_EQ(last.dump(), R"({"from":)" + std::to_string(ayla->id) + R"(,"text":)" + Json(c.stored).dump() +
                               R"(,"time":)" + std::to_string(at / 1000) + "}")
        << c.name;
  }
  EXPECT_EQ(kept(*ayla, *bora), kept(*bora, *ayla));
  EXPECT_EQ(unread(*bora, *ayla), 5);
}

TEST_F(FriendChat, LinesAtLeast500MsApart) {
  EXPECT_EQ(send(*ayla, *bora, "one", kNowMs), sent("one", kNowMs));
  EXPECT_EQ(send(*ayla, *bora, "two", kNowMs + 499), kNotSent);
  EXPECT_EQ(send(*ayla, *bora, "three", kNowMs + 500), sent("three", kNowMs + 500));
  // Each player has a clock of their own.
  EXPECT_EQ(send(*bora, *ayla, "back", kNowMs + 501), sent("back", kNowMs + 501));
  // A refused line does not move the time: empty, throttled, to a stranger.
  User& stranger = addUser("stranger");
  EXPECT_EQ(send(*ayla, *bora, "\n", kNowMs + 1000), kNotSent);
  EXPECT_EQ(send(*ayla, *bora, "early", kNowMs + 999), kNotSent);
  EXPECT_EQ(send(*ayla, stranger, "hi", kNowMs + 1001), R"({"status":"error","error":"You are not friends."})");
  EXPECT_EQ(send(*ayla, *bora, "four", kNowMs + 1001), sent("four", kNowMs + 1001));
  // A clock set back is no burst.
  EXPECT_EQ(send(*ayla, *bora, "five", kNowMs - 60000), sent("five", kNowMs - 60000));
  EXPECT_EQ(kept(*bora, *ayla), "one|three|back|four|five|");
}

TEST_F(FriendChat, OnlyFriendsChat) {
  User& stranger = addUser("stranger");
  // Asked but not yet accepted is no friendship either.
  stranger.state["friendRequests"] = parsed("[" + std::to_string(ayla->id) + "]");
  const struct {
    const char* name;
    int64_t fid;
    bool turkish;
    const char* reply;
  } cases[] = {
      {"a stranger", stranger.id, false, R"({"status":"error","error":"You are not friends."})"},
      {"in Turkish", stranger.id, true, R"({"status":"error","error":"Arkadaş değilsiniz."})"},
      {"oneself", ayla->id, false, R"({"status":"error","error":"You are not friends."})"},
      {"no account", 999, false, R"({"status":"error","error":"You are not friends."})"},
  };
  for (const auto& c : cases) {
    Json request(Json::Object);
    request["fid"] = c.fid;
    request["text"] = "hello";
    EXPECT_EQ(friends().chatSend(*ayla, request, c.turkish, kNowMs).dump(), c.reply) << c.name;
  }
  EXPECT_FALSE(ayla->state.has("chats"));
  EXPECT_FALSE(stranger.state.has("chats"));
  EXPECT_FALSE(stranger.state.has("chatUnread"));
}

TEST_F(FriendChat, FiftyLinesKeptOnEachSideAndUnreadUntilRead) {
  for (int i = 1; i <= 51; ++i) send(*ayla, *bora, "line" + std::to_string(i), kNowMs + i * 1000);
  const Json& mine = ayla->state.get("chats").get(std::to_string(bora->id));
  ASSERT_EQ(mine.size(), 50u);
  EXPECT_EQ(mine.items.front().get("text").asString(""), "line2");
  EXPECT_EQ(kept(*ayla, *bora), kept(*bora, *ayla));
  EXPECT_EQ(unread(*bora, *ayla), 51);
  EXPECT_EQ(friends().unreadChatTotal(*bora), 51);
  EXPECT_EQ(friends().unreadChatTotal(*ayla), 0);

  // The sender's history has "mine" true, the receiver's false.
  Json request(Json::Object);
  request["fid"] = ayla->id;
  const Json history = friends().chatHistory(*bora, request).get("result").get("lines");
  ASSERT_EQ(history.size(), 50u);
  EXPECT_EQ(history.items.back().dump(),
            R"({"mine":false,"text":"line51","time":)" + std::to_string((kNowMs + 51000) / 1000) + "}");
  EXPECT_FALSE(bora->state.get("chatUnread").has(std::to_string(ayla->id)));
  EXPECT_EQ(friends().unreadChatTotal(*bora), 0);
  request["fid"] = bora->id;
  EXPECT_EQ(friends().chatHistory(*ayla, request).get("result").get("lines").items.front().get("mine").dump(), "true");
}

TEST_F(FriendChat, AHistoryWithNothingChangesNothing) {
  User& stranger = addUser("stranger");
  const std::string before = ayla->state.dump();
  for (const char* request : {"{}", R"({"fid":"x"})", R"({"fid":999})"}) {
    EXPECT_EQ(friends().chatHistory(*ayla, parsed(request)).dump(), R"({"status":"ok","result":{"lines":[]}})");
  }
  Json request(Json::Object);
  request["fid"] = stranger.id;
  ayla->state["chatUnread"] = parsed(R"({")" + std::to_string(stranger.id) + R"(":0})");
  EXPECT_EQ(friends().chatHistory(*ayla, request).dump(), R"({"status":"ok","result":{"lines":[]}})");
  EXPECT_TRUE(ayla->state.get("chatUnread").has(std::to_string(stranger.id)));
  ayla->state.erase("chatUnread");
  EXPECT_EQ(ayla->state.dump(), before);
}

TEST_F(FriendChat, OddStoredValuesAreRepairedOrSkipped) {
  // Damaged keys are made over when a line comes; odd lines read as defaults.
  bora->state["chats"] = "x";
  bora->state["chatUnread"] = parsed("[1]");
  ayla->state["chats"] = parsed(R"({")" + std::to_string(bora->id) + R"(":[7,{"from":"999","text":5}]})");
  EXPECT_EQ(send(*ayla, *bora, "hi", kNowMs), sent("hi", kNowMs));
  EXPECT_EQ(kept(*bora, *ayla), "hi|");
  EXPECT_EQ(unread(*bora, *ayla), 1);
  Json request(Json::Object);
  request["fid"] = bora->id;
  EXPECT_EQ(
      friends().chatHistory(*ayla, request).get("result").get("lines").dump(),
      R"([{"mine":false,"text":"","time":0},{"mine":false,"text":"5","time":0},{"mine":true,"text":"hi","time":)" +
          std::to_string(kNowMs / 1000) + "}]");
}

TEST_F(FriendChat, UnreadCountsSaturate) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  ayla->state["chatUnread"] = parsed(R"({"5":9223372036854775807,"6":"3","7":"x"})");
  EXPECT_EQ(friends().unreadChatTotal(*ayla), max);
  ayla->state["chatUnread"] = parsed(R"({"5":-9223372036854775807,"6":-5})");
  EXPECT_EQ(friends().unreadChatTotal(*ayla), std::numeric_limits<int64_t>::min());
  ayla->state["chatUnread"] = parsed(R"({"5":2,"6":"3","7":"x"})");
  EXPECT_EQ(friends().unreadChatTotal(*ayla), 5);
  // A stored count at the top stays there.
  bora->state["chatUnread"] = parsed(R"({")" + std::to_string(ayla->id) + R"(":9223372036854775807})");
  send(*ayla, *bora, "more", kNowMs);
  EXPECT_EQ(unread(*bora, *ayla), max);
}

TEST_F(FriendChat, TheLineIsPushedToAFriendOnline) {
  // Through the command, to a friend who is away: the reply only.
  Session& sender = addSession(ayla->id);
  call(sender, 7121, R"({"fid":)" + std::to_string(bora->id) + R"(,"text":"alone? siktir"})");
  const Json reply = parsed(onlyReply(sender, 7121));
  EXPECT_EQ(reply.get("result").get("text").asString(""), "alone? ******") << reply.dump();
  EXPECT_EQ(kept(*bora, *ayla), "alone? ******|");

  // Online, the friend gets the stored line with the sender's id as text;
  // nobody else does.
  Session& online = addSession(bora->id);
  Session& guest = addSession();
  EXPECT_EQ(send(*bora, *ayla, "hi", kNowMs), sent("hi", kNowMs));
  EXPECT_TRUE(replies(online).empty());
  const std::vector<Reply> pushed = replies(sender);
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].command, 7122);
  EXPECT_EQ(pushed[0].json().dump(), R"({"fid":")" + std::to_string(bora->id) +
                                         R"(","username":"bora","text":"hi","time":)" + std::to_string(kNowMs / 1000) +
                                         "}");
  EXPECT_TRUE(replies(guest).empty());

  // The history through the command clears the count.
  EXPECT_EQ(unread(*bora, *ayla), 1);
  call(online, 7120, R"({"fid":)" + std::to_string(ayla->id) + "}");
  EXPECT_EQ(parsed(onlyReply(online, 7120)).get("result").get("lines").size(), 2u);
  EXPECT_EQ(unread(*bora, *ayla), 0);
}

}  // namespace
