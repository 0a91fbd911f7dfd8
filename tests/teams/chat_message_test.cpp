// The builders of team chat messages: what a client's request becomes once
// it is cut and clamped, the player card, the style and the system line.
#include "tests/client/server_fixture.h"
#include "tests/settings/test_util.h"

#include "teams/chat_message.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

// A fixed clock in milliseconds, so every built message carries the same sendTimestamp, and a
// request without a usable messageId falls back to this value. As a double it dumps as
// "1700000000123.0". The value is below 2^53, so the conversion loses no digit and the equality
// checks on messageId hold exactly.
constexpr int64_t kNowMs = 1700000000123;

// Each test gets a started server and one poster with 77 supporters. That count reappears as
// supporterCount in the poster's player card.
class ChatMessages : public ServerFixture {
 protected:
  void SetUp() override {
    start();
    poster = &addUser("poster");
    poster->supporters = 77;
  }
  // The role defaults to "member", so a built message's card carries captainType 1 unless a test
  // passes another role. kinds lists the messageType values the calling command accepts, and a
  // refused request comes back as a Json null.
  Json build(const std::string& request, std::initializer_list<int32_t> kinds, const std::string& role = "member") {
    return teams::chatMessageJson(*server, *poster, role, parsed(request), kinds, kNowMs);
  }
  User* poster = nullptr;
};

TEST_F(ChatMessages, RequestsAreCutAndClamped) {
  // 400 one-byte letters: the 300-byte cut for type 1 lines keeps exactly the first 300.
  const std::string text400(400, 'a');
  // 299 ASCII bytes and then a two-byte character: the cut at 300 would
  // split it.
  const std::string text299 = std::string(299, 'b') + "\xC3\xA7" + "tail";
  struct Case {
    std::string request;
    std::initializer_list<int32_t> kinds;
    int64_t alignment;
    double messageId;
    std::string body;  // the member after "messageDetail"; empty: refused
  };
  // A chat command accepts kinds 1 and 5, and a result command only kind 4. The cases below pass
  // one set or the other to show the same request being built or refused by that list alone.
  const std::initializer_list<int32_t> chat = {1, 5};
  const std::initializer_list<int32_t> result = {4};
  // The expected messageId when the client sends none or sends a text: the build time in
  // milliseconds as a double.
  const double now = static_cast<double>(kNowMs);
  // Worked cuts for type 2 codes at 3 bytes. In "gçx", g is one byte and ç two, so the cut after
  // byte 3 ends on a boundary and keeps "gç". In "ggç", ç would span bytes 3 and 4, so it is
  // dropped whole and "gg" is left. Alignments -7, 0 or missing read as 1, and 99 as 3. The
  // captain type of a match result's opponent is clamped the same way: -7 gives 1, 99 gives 3.
  const Case cases[] = {
      // Alignment 1, 2 or 3.
      {R"({"messageDetail":{"messageType":1,"alignment":-7},"chatDetail":{"type":1,"value":"hi"}})", chat, 1, now,
       R"("chatDetail":{"value":"hi","type":1})"},
      {R"({"messageDetail":{"messageType":1,"alignment":0},"chatDetail":{"type":1,"value":"hi"}})", chat, 1, now,
       R"("chatDetail":{"value":"hi","type":1})"},
      {R"({"messageDetail":{"messageType":1},"chatDetail":{"type":1,"value":"hi"}})", chat, 1, now,
       R"("chatDetail":{"value":"hi","type":1})"},
      {R"({"messageDetail":{"messageType":1,"alignment":2},"chatDetail":{"type":1,"value":"hi"}})", chat, 2, now,
       R"("chatDetail":{"value":"hi","type":1})"},
      {R"({"messageDetail":{"messageType":1,"alignment":3},"chatDetail":{"type":1,"value":"hi"}})", chat, 3, now,
       R"("chatDetail":{"value":"hi","type":1})"},
      {R"({"messageDetail":{"messageType":1,"alignment":99},"chatDetail":{"type":1,"value":"hi"}})", chat, 3, now,
       R"("chatDetail":{"value":"hi","type":1})"},
      // The kind is read as an integer, also from its text.
      {R"({"messageDetail":{"messageType":"1"},"chatDetail":{"type":1,"value":"hi"}})", chat, 1, now,
       R"("chatDetail":{"value":"hi","type":1})"},
      // The client's number is the message id; a text is not a number.
      {R"({"messageDetail":{"messageType":1,"messageId":42},"chatDetail":{"type":1,"value":"hi"}})", chat, 1, 42,
       R"("chatDetail":{"value":"hi","type":1})"},
      {R"({"messageDetail":{"messageType":1,"messageId":4.5},"chatDetail":{"type":1,"value":"hi"}})", chat, 1, 4.5,
       R"("chatDetail":{"value":"hi","type":1})"},
      {R"({"messageDetail":{"messageType":1,"messageId":"42"},"chatDetail":{"type":1,"value":"hi"}})", chat, 1, now,
       R"("chatDetail":{"value":"hi","type":1})"},
      // Texts: a line is cut at 300 bytes on a character boundary, a short
      // code at 3.
      {R"({"messageDetail":{"messageType":1},"chatDetail":{"type":1,"value":")" + text400 + R"("}})", chat, 1, now,
       R"("chatDetail":{"value":")" + std::string(300, 'a') + R"(","type":1})"},
      {R"({"messageDetail":{"messageType":1},"chatDetail":{"type":1,"value":")" + text299 + R"("}})", chat, 1, now,
       R"("chatDetail":{"value":")" + std::string(299, 'b') + R"(","type":1})"},
      {R"({"messageDetail":{"messageType":1},"chatDetail":{"type":2,"value":"GGWP"}})", chat, 1, now,
       R"("chatDetail":{"value":"GGW","type":2})"},
      {R"({"messageDetail":{"messageType":1},"chatDetail":{"type":2,"value":"g\u00e7x"}})", chat, 1, now,
       "\"chatDetail\":{\"value\":\"g\xC3\xA7\",\"type\":2}"},
      {R"({"messageDetail":{"messageType":1},"chatDetail":{"type":2,"value":"gg\u00e7"}})", chat, 1, now,
       R"("chatDetail":{"value":"gg","type":2})"},
      {R"({"messageDetail":{"messageType":1},"chatDetail":{"type":1,"value":12}})", chat, 1, now,
       R"("chatDetail":{"value":"12","type":1})"},
      // Match requests: the gold is never negative.
      {R"({"messageDetail":{"messageType":5},"matchRequest":{"goldValue":250}})", chat, 1, now,
       R"("matchRequest":{"goldValue":250})"},
      {R"({"messageDetail":{"messageType":5},"matchRequest":{"goldValue":-10}})", chat, 1, now,
       R"("matchRequest":{"goldValue":0})"},
      {R"({"messageDetail":{"messageType":5}})", chat, 1, now, R"("matchRequest":{"goldValue":0})"},
      // Match results: scores 0 to 99, the opponent's texts cut, its captain
      // type mapped like the alignment.
      {R"({"messageDetail":{"messageType":4},"matchResult":{"myScore":-3,"opponentScore":250,"isClanMatch":true,
          "opponentInfo":{"userName":"rival","userId":991,"captainType":-7,"supporterCount":-4,
          "style":{"headid":3,"kombinid":"9"}}}})",
       result, 1, now,
       R"("matchResult":{"opponentInfo":{"userName":"rival","style":{"headid":3,"yakaid":0,"kramponid":0,)"
       R"("sapkaid":0,"gozlukid":0,"kuyrukid":0,"kombinid":9},"userId":"991","captainType":1,"supporterCount":0},)"
       R"("myScore":0,"opponentScore":99,"isClanMatch":true})"},
      {R"({"messageDetail":{"messageType":4},"matchResult":{"myScore":7,"opponentScore":2,
          "opponentInfo":{"userName":")" +
           std::string(31, 'n') +
           R"(\u00e7","userId":"123456789012345678901234","captainType":2,"supporterCount":5}}})",
       result, 1, now,
       R"("matchResult":{"opponentInfo":{"userName":")" + std::string(31, 'n') +
           R"(","style":{"headid":0,"yakaid":0,"kramponid":0,"sapkaid":0,"gozlukid":0,"kuyrukid":0},)"
           R"("userId":"12345678901234567890","captainType":2,"supporterCount":5},"myScore":7,"opponentScore":2,)"
           R"("isClanMatch":false})"},
      {R"({"messageDetail":{"messageType":4},"matchResult":{"opponentInfo":{"captainType":99}}})", result, 1, now,
       R"("matchResult":{"opponentInfo":{"userName":"","style":{"headid":0,"yakaid":0,"kramponid":0,"sapkaid":0,)"
       R"("gozlukid":0,"kuyrukid":0},"userId":"","captainType":3,"supporterCount":0},"myScore":0,"opponentScore":0,)"
       R"("isClanMatch":false})"},
      {R"({"messageDetail":{"messageType":4}})", result, 1, now,
       R"("matchResult":{"opponentInfo":{"userName":"","style":{"headid":0,"yakaid":0,"kramponid":0,"sapkaid":0,)"
       R"("gozlukid":0,"kuyrukid":0},"userId":"","captainType":1,"supporterCount":0},"myScore":0,"opponentScore":0,)"
       R"("isClanMatch":false})"},
      // Refused: a kind the command does not allow, no detail, no usable
      // line.
      {R"({"messageDetail":{"messageType":4},"matchResult":{}})", chat, 0, 0, ""},
      {R"({"messageDetail":{"messageType":1},"chatDetail":{"type":1,"value":"hi"}})", result, 0, 0, ""},
      {R"({"messageDetail":{"messageType":2},"infoDetail":{}})", {1, 2, 3, 4, 5}, 0, 0, ""},
      {R"({"messageDetail":{"messageType":"x"},"chatDetail":{"type":1,"value":"hi"}})", chat, 0, 0, ""},
      {R"({"messageDetail":[],"chatDetail":{"type":1,"value":"hi"}})", chat, 0, 0, ""},
      {R"({"chatDetail":{"type":1,"value":"hi"}})", chat, 0, 0, ""},
      {R"({"messageDetail":{"messageType":1},"chatDetail":{"type":3,"value":"hi"}})", chat, 0, 0, ""},
      {R"({"messageDetail":{"messageType":1},"chatDetail":{"type":1,"value":""}})", chat, 0, 0, ""},
      {R"({"messageDetail":{"messageType":1},"chatDetail":{"type":1}})", chat, 0, 0, ""},
      {R"({"messageDetail":{"messageType":1}})", chat, 0, 0, ""},
  };
  // Every case runs on the one fixture's poster. A building case is checked field by field, and a
  // refused case only for being null.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 160));
    const Json message = build(c.request, c.kinds);
    if (c.body.empty()) {
      EXPECT_EQ(message.type, Json::Null) << message.dump();
      continue;
    }
    // A built message has exactly two members, messageDetail first and then the one body for its
    // kind. The order matters because the checks below read front() and back().
    ASSERT_EQ(message.members.size(), 2u) << message.dump();
    const Json& md = message.members.front().second;
    EXPECT_EQ(message.members.front().first, "messageDetail");
    EXPECT_EQ(md.get("alignment").asInt(0), c.alignment);
    // The id is always stored as a double, even when the client sent the integer 42.
    EXPECT_EQ(md.get("messageId").type, Json::Double);
    EXPECT_EQ(md.get("messageId").asDouble(0), c.messageId);
    EXPECT_EQ(md.get("sendTimestamp").dump(), "1700000000123.0");
    EXPECT_EQ(md.get("ip").dump(), R"("")");
    EXPECT_TRUE(md.has("playerInfo"));
    // Copying only the last member into a fresh object lets its dump be compared as a whole with
    // the expected body text.
    Json rest(Json::Object);
    rest[message.members.back().first] = message.members.back().second;
    EXPECT_EQ(rest.dump(), "{" + c.body + "}");
  }
}

// The whole dump fixes the member order: messageType, alignment, sendTimestamp, messageId, ip,
// playerInfo, then chatDetail. The role "captain" becomes captainType 2. The poster's card style
// lists kombinid as 0 alongside the other style ids.
TEST_F(ChatMessages, TheWholeFormOfALine) {
  const Json message =
      build(R"({"messageDetail":{"messageType":1,"alignment":2,"messageId":42},"chatDetail":{"type":1,"value":"hi"}})",
            {1, 5}, "captain");
  EXPECT_EQ(message.dump(), R"({"messageDetail":{"messageType":1,"alignment":2,"sendTimestamp":1700000000123.0,)"
                            R"("messageId":42.0,"ip":"","playerInfo":{"userName":"poster","style":{"headid":0,)"
                            R"("yakaid":0,"kramponid":0,"sapkaid":0,"gozlukid":0,"kuyrukid":0,"kombinid":0},)"
                            R"("userId":")" +
                                std::to_string(poster->id) +
                                R"(","captainType":2,"supporterCount":77}},)"
                                R"("chatDetail":{"value":"hi","type":1}})");
}

// With the filter on, the word in a type 1 line is masked to "***". The same word sent as a type 2
// short code passes unchanged.
TEST_F(ChatMessages, LinesPassTheChatFilterButShortCodesDoNot) {
  settings.config["server"]["chatFilter"] = parsed(R"({"enabled":true,"words":["bad"]})");
  const Json line = build(R"({"messageDetail":{"messageType":1},"chatDetail":{"type":1,"value":"so bad"}})", {1});
  EXPECT_EQ(line.get("chatDetail").get("value").asString(""), "so ***");
  const Json code = build(R"({"messageDetail":{"messageType":1},"chatDetail":{"type":2,"value":"bad"}})", {1});
  EXPECT_EQ(code.get("chatDetail").get("value").asString(""), "bad");
}

// Role matching is exact. "captain" gives 2 and "assistant" gives 3, while "member", an empty role
// and "Captain" with a capital all give 1.
TEST_F(ChatMessages, CardsStylesAndSystemLines) {
  for (const auto& [role, type] : std::initializer_list<std::pair<const char*, int64_t>>{
           {"captain", 2}, {"assistant", 3}, {"member", 1}, {"", 1}, {"Captain", 1}}) {
    EXPECT_EQ(teams::playerCard(*poster, role).get("captainType").asInt(0), type) << role;
  }
  // styleJson keeps only the known ids. "x" is not a number and reads 0, "other" is dropped, and a
  // non-object input gives all zeros.
  EXPECT_EQ(teams::styleJson(parsed(R"({"kuyrukid":4,"headid":"x","other":1})")).dump(),
            R"({"headid":0,"yakaid":0,"kramponid":0,"sapkaid":0,"gozlukid":0,"kuyrukid":4})");
  EXPECT_EQ(teams::styleJson(parsed("[]")).dump(),
            R"({"headid":0,"yakaid":0,"kramponid":0,"sapkaid":0,"gozlukid":0,"kuyrukid":0})");
  // A system detail takes the build time as its messageId too, so sendTimestamp and messageId are
  // equal.
  EXPECT_EQ(teams::messageDetail(3, 1, kNowMs).dump(),
            R"({"messageType":3,"alignment":1,"sendTimestamp":1700000000123.0,"messageId":1700000000123.0,"ip":""})");
  // A left-the-team line is messageType 2 with alignment 3. Its infoDetail names the poster and
  // carries info type 2.
  EXPECT_EQ(teams::infoMessage(*poster, teams::kLeftInfo, kNowMs).dump(),
            R"({"messageDetail":{"messageType":2,"alignment":3,"sendTimestamp":1700000000123.0,)"
            R"("messageId":1700000000123.0,"ip":""},"infoDetail":{"userName":"poster","type":2,"userId":")" +
                std::to_string(poster->id) + R"("}})");
}

}  // namespace
