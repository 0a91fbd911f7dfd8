// Command 8007 against a clock the test chooses: a call to the team posts
// one chat line per cooldown (the text cut on a character boundary), the
// week's pack of extra matches is bought once, refusals in both languages
// take nothing.
#include "tests/teams/league_world.h"

#include "teams/chat_message.h"

#include <gtest/gtest.h>

#include <string>

using teamtest::kNextWeekSec;
using teamtest::kNowMs;
using teamtest::kNowSec;
using teamtest::LeagueWorld;

namespace {

constexpr const char* kCall = R"({"action":"calltoteam","text":"come play"})";
constexpr const char* kMore = R"({"action":"morematch"})";

std::string leftTime(int64_t seconds) {
  return R"({"status":"ok","result":{"lefttime":)" + std::to_string(seconds) + "}}";
}
std::string matchesLeft(int64_t count) {
  return R"({"status":"ok","result":{"matchLeftCount":)" + std::to_string(count) + "}}";
}

TEST(TeamCall, OneLinePerCooldown) {
  LeagueWorld w;
  w.build();
  const Json& chat = w.team(w.lions).get("chat");
  w.database.clearMetaFlags();
  EXPECT_EQ(w.teamCall("ast", kCall), leftTime(3600));
  EXPECT_TRUE(w.database.metaPending());
  ASSERT_EQ(chat.size(), 1u);
  const Json& entry = chat.items[0];
  EXPECT_EQ(entry.get("from").asInt(0), w.id("ast"));
  EXPECT_EQ(entry.get("time").asInt(0), kNowMs);
  const Json& message = entry.get("message");
  EXPECT_EQ(message.get("chatDetail").dump(), R"({"value":"come play","type":1})");
  const Json& detail = message.get("messageDetail");
  EXPECT_EQ(detail.get("messageType").asInt(0), teams::kTextMessage);
  EXPECT_EQ(detail.get("alignment").asInt(0), 1);
  EXPECT_EQ(detail.get("playerInfo").get("userName").asString(""), "ast");
  EXPECT_EQ(detail.get("playerInfo").get("captainType").asInt(0), 3);  // an assistant
  EXPECT_EQ(w.user("ast").state.get("teamMatch").get("lastCall").asInt(0), kNowSec);

  // Within the cooldown: the seconds left, nothing posted.
  EXPECT_EQ(w.teamCall("ast", kCall, kNowSec + 600), leftTime(3000));
  EXPECT_EQ(w.teamCall("ast", kCall, kNowSec + 3599), leftTime(1));
  EXPECT_EQ(chat.size(), 1u);
  // Another member has his own cooldown.
  EXPECT_EQ(w.teamCall("mem", kCall, kNowSec + 1), leftTime(3600));
  EXPECT_EQ(chat.size(), 2u);
  EXPECT_EQ(w.teamCall("ast", kCall, kNowSec + 3600), leftTime(3600));
  EXPECT_EQ(chat.size(), 3u);

  // The cooldown runs across the week's end.
  w.setWeek("cap", R"({"week":)" + w.w() + R"(,"lastCall":)" + std::to_string(kNextWeekSec - 100) + "}");
  EXPECT_EQ(w.teamCall("cap", kCall, kNextWeekSec), leftTime(3500));
  // A cooldown below 0 counts as none.
  w.settings.config["server"]["teamMatch"]["callCooldownSeconds"] = -5;
  EXPECT_EQ(w.teamCall("cap", kCall, kNextWeekSec), leftTime(0));
  EXPECT_EQ(w.teamCall("cap", kCall, kNextWeekSec), leftTime(0));
  EXPECT_EQ(chat.size(), 5u);
}

TEST(TeamCall, TheTextIsCutOnACharacterBoundary) {
  LeagueWorld w;
  w.build();
  std::string text = "a";
  for (int i = 0; i < 133; ++i) text += "\xE2\x82\xAC";  // the euro sign, 3 bytes
  ASSERT_EQ(text.size(), 400u);
  Json request(Json::Object);
  request["action"] = "calltoteam";
  request["text"] = text;
  EXPECT_EQ(w.teamCall("cap", request.dump()), leftTime(3600));
  const std::string posted =
      w.team(w.lions).get("chat").items[0].get("message").get("chatDetail").get("value").asString("");
  EXPECT_EQ(posted.size(), 298u);  // 300 would split the hundredth sign
  EXPECT_EQ(posted, text.substr(0, 298));
}

TEST(TeamCall, ThePackIsBoughtOnceAWeek) {
  LeagueWorld w;
  w.build();
  User& mem = w.user("mem");
  mem.diamond = 15;
  w.setWeek("mem", R"({"week":)" + w.w() + R"(,"played":3})");
  EXPECT_EQ(w.teamCall("mem", kMore), matchesLeft(22));
  EXPECT_EQ(mem.diamond, 5);
  EXPECT_EQ(w.teamCall("mem", kMore), R"({"status":"error","error":"You bought them this week."})");
  EXPECT_EQ(w.teamCall("mem", kMore, kNowSec, "TR"), R"({"status":"error","error":"Bu hafta aldın."})");
  EXPECT_EQ(mem.diamond, 5);
  // Next week again, once the diamonds are there.
  EXPECT_EQ(w.teamCall("mem", kMore, kNextWeekSec), R"({"status":"error","error":"Not enough diamonds."})");
  EXPECT_EQ(w.teamCall("mem", kMore, kNextWeekSec, "TR"), R"({"status":"error","error":"Yeterli elmasın yok."})");
  EXPECT_EQ(mem.state.get("teamMatch").get("bought").asInt(0), 0);
  mem.diamond = 10;
  EXPECT_EQ(w.teamCall("mem", kMore, kNextWeekSec), matchesLeft(25));
  EXPECT_EQ(mem.diamond, 0);
  // A price below 0 is free.
  w.settings.config["game"]["diamondToIncreaseMatchCount"] = -3;
  EXPECT_EQ(w.teamCall("cap", kMore), matchesLeft(25));
  EXPECT_EQ(w.user("cap").diamond, 0);
}

TEST(TeamCall, OtherActionsAndPlayersInNoTeam) {
  LeagueWorld w;
  w.build();
  EXPECT_EQ(w.teamCall("cap", R"({"action":"dance"})"), R"({"status":"ok","result":{}})");
  EXPECT_EQ(w.teamCall("cap", "[]"), R"({"status":"ok","result":{}})");
  EXPECT_EQ(w.teamCall("solo", kCall), R"({"status":"error","error":"no team"})");
  EXPECT_EQ(w.teamCall("solo", kMore, kNowSec, "TR"), R"({"status":"error","error":"no team"})");
  EXPECT_EQ(w.team(w.lions).get("chat").size(), 0u);
  // Through the command.
  Session& session = w.session("owl");
  w.call(session, 8007, R"({"action":"calltoteam","text":"hi"})");
  EXPECT_EQ(w.onlyReply(session, 8007), leftTime(3600));
}

}  // namespace
