// Skill upgrades with the time given, over the built-in settings with the
// feature switched on: every skill's base level 5, raising 5 to 6 costs 7500
// gold and takes 3600 s, skips cost 4 diamonds an hour.
#include "progression/skills.h"
#include "tests/client/server_fixture.h"
#include "tests/settings/test_util.h"

#include <limits>

namespace {

// A fixed clock handed to every skill call so end times compare exactly; an upgrade of 3600 s
// started here ends at kNow + 3600.
constexpr int64_t kNow = 1800000000;
// Replies are compared as dumped text, so key order and spacing must match the server's output
// exactly.
constexpr const char* kOk = R"({"status":"ok","result":{}})";
// The reply a gated skill command gives while the "skills" feature switch is off.
constexpr const char* kOff = R"({"status":"error","error":"off"})";

Json request(const std::string& text) { return parsed(text); }

// Each test starts from a running server with the skills feature on, one account holding 100000
// gold and 100 diamonds, and a session logged in as that account.
class SkillUpgrades : public ServerFixture {
 protected:
  void SetUp() override {
    start();
    switches()["skills"] = true;
    user = &addUser("climber");
    user->gold = 100000;
    user->diamond = 100;
    session = &addSession(user->id);
  }
  // A reference into the live settings, so a test can flip a feature mid-test and the next call
  // sees it.
  Json& switches() { return settings.config["game"]["features"]; }
  progression::Skills& skills() { return this->features->skills; }
  // The levels owned of move, jump, kick and scale.
  void own(int64_t move, int64_t jump, int64_t kick, int64_t scale) {
    // Replaces the whole skills object, so a skill left out of the arguments would vanish rather
    // than keep its old level.
    user->skills = parsed(R"({"move":)" + std::to_string(move) + R"(,"jump":)" + std::to_string(jump) + R"(,"kick":)" +
                          std::to_string(kick) + R"(,"scale":)" + std::to_string(scale) + "}");
  }
  // Writes state.skillUpgrade in the same shape that startUpgrade stores (see the check of the
  // stored value in FiveToSixCostsItsPriceAndTakesItsTime).
  void running(const std::string& skill, int64_t endsAt) {
    user->state["skillUpgrade"] = parsed(R"({"skill":")" + skill + R"(","endsAt":)" + std::to_string(endsAt) + "}");
  }
  // Starts an upgrade at kNow and returns the dumped reply for a plain string comparison.
  std::string begin(const std::string& skill) {
    return skills().startUpgrade(*session, *user, request(R"({"skill":")" + skill + R"("})"), kNow).dump();
  }
  User* user = nullptr;
  Session* session = nullptr;
};

// Each row passes every earlier check and fails the next one. "Kick" and "" are not skill names.
// Level 10 is refused before the running-upgrade check. Move at 7 over others at 5 is allowed, but
// 8 over 5 is refused even with no gold. Level 7 costs 15000, so 14999 fails and 15000 leaves 0.
TEST_F(SkillUpgrades, StartChecksComeInTheirOrder) {
  const struct {
    const char* skill;
    int64_t move, jump, kick, scale;
    bool isRunning;
    int64_t gold;
    const char* error;  // none: started
  } cases[] = {
      {"Kick", 5, 5, 5, 5, true, 0, "cannot be upgraded"},
      {"", 5, 5, 5, 5, false, 100000, "cannot be upgraded"},
      {"kick", 10, 10, 10, 10, true, 0, "cannot be upgraded"},
      {"kick", 5, 5, 5, 5, true, 0, "another upgrade is running"},
      {"move", 8, 5, 5, 5, false, 0, "upgrade the other skills first"},
      {"scale", 5, 5, 5, 8, false, 100000, "upgrade the other skills first"},
      {"move", 7, 5, 5, 5, false, 14999, "Not Enough Gold"},
      {"move", 7, 5, 5, 5, false, 15000, nullptr},
      {"jump", 5, 5, 5, 5, false, 7500, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skill + std::string(" ") + std::to_string(c.move));
    own(c.move, c.jump, c.kick, c.scale);
    // The state is cleared on every row, so only rows marked isRunning carry an upgrade.
    user->state = Json(Json::Object);
    // The running upgrade is always of move. The "kick" row shows that an upgrade of any other
    // skill also blocks a start.
    if (c.isRunning) running("move", kNow + 10);
    user->gold = c.gold;
    // A refusal must leave the account identical in its JSON form, not just its gold.
    const User before = *user;
    const std::string reply = begin(c.skill);
    if (c.error) {
      EXPECT_EQ(reply, replyError(c.error).dump());
      EXPECT_EQ(userToJson(*user), userToJson(before));
    } else {
      EXPECT_EQ(reply, kOk);
      // Success rows hold exactly the price, so gold must end at 0.
      EXPECT_EQ(user->gold, 0);
      EXPECT_EQ(user->state.get("skillUpgrade").get("skill").asString(""), c.skill);
    }
  }
}

// From level 5 the price is 7500 and the duration 3600 s. Gold goes from 100000 to 92500, and
// endsAt is kNow + 3600.
TEST_F(SkillUpgrades, FiveToSixCostsItsPriceAndTakesItsTime) {
  const std::string log = capturedLog([&] { EXPECT_EQ(begin("kick"), kOk); });
  EXPECT_NE(log.find(" user " + std::to_string(user->id) + ": upgrading kick from level 5"), std::string::npos) << log;
  EXPECT_EQ(user->gold, 100000 - 7500);
  EXPECT_EQ(user->state.get("skillUpgrade").dump(), R"({"skill":"kick","endsAt":)" + std::to_string(kNow + 3600) + "}");
  // A second upgrade, of any skill, waits for this one and charges nothing.
  EXPECT_EQ(begin("move"), replyError("another upgrade is running").dump());
  EXPECT_EQ(user->gold, 100000 - 7500);
}

// Prices and durations are read by the current level. Move at 2 finds a price of -50, which is
// charged as 0, and a duration of 0. Scale at 3 is past the end of both lists, so it is also free
// and ends at kNow. A skillPrices value that is not an array gives 0.
TEST_F(SkillUpgrades, MissingAndNegativeSettingsCountAsZero) {
  settings.config["server"]["skillPrices"] = parsed("[500,1000,-50]");
  settings.config["server"]["skillUpgradeSeconds"] = parsed("[0,60]");
  settings.config["game"]["skillLevels"] = parsed(R"({"move":2,"jump":2,"kick":2,"scale":3})");
  user->gold = 0;
  EXPECT_EQ(begin("move"), kOk);  // price -50: free
  EXPECT_EQ(user->state.get("skillUpgrade").get("endsAt").asInt(0), kNow);
  // An upgrade whose endsAt equals now is already collectable.
  EXPECT_EQ(skills().collectUpgrade(*user, request(R"({"skill":"move"})"), kNow).dump(), kOk);
  EXPECT_EQ(begin("scale"), kOk);  // no price, no duration listed for 3
  EXPECT_EQ(user->state.get("skillUpgrade").get("endsAt").asInt(0), kNow);
  EXPECT_EQ(progression::skillPrice(settings, -1), 0);
  EXPECT_EQ(progression::skillPrice(settings, 1), 1000);
  settings.config["server"]["skillPrices"] = Json("500");
  EXPECT_EQ(progression::skillPrice(settings, 0), 0);
}

// Durations and costs clamp at the int64 limits instead of wrapping. kNow + INT64_MAX stays at
// INT64_MAX. An end far in the past gives 0 seconds left, never a negative value.
TEST_F(SkillUpgrades, EndTimesAndSkipCostsSaturate) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  settings.config["server"]["skillUpgradeSeconds"] = parsed("[0,0,0,0,0,9223372036854775807]");
  EXPECT_EQ(begin("move"), kOk);
  EXPECT_EQ(user->state.get("skillUpgrade").get("endsAt").asInt(0), kMax);
  settings.config["server"]["skillSkipDiamondPerHour"] = kMax;
  // The seconds-times-rate product saturates and is then rounded up to whole hours: INT64_MAX /
  // 3600 rounds up to INT64_MAX / 3600 + 1.
  EXPECT_EQ(progression::skipCost(settings, kMax), kMax / 3600 + 1);
  EXPECT_EQ(progression::upgradeSecondsLeft(*user, "move", -kNow), kMax);
  running("move", std::numeric_limits<int64_t>::min());
  EXPECT_EQ(progression::upgradeSecondsLeft(*user, "move", kNow), 0);
}

// Collecting needs the named skill to be the running one and now to have reached endsAt. After a
// collection nothing runs, so the same call answers "not ready" again.
TEST_F(SkillUpgrades, CollectOnlyTheNamedSkillOnceDone) {
  own(5, 5, 5, 5);
  running("kick", kNow + 3600);
  const auto collect = [&](const char* skill, int64_t at) {
    return skills().collectUpgrade(*user, request(std::string(R"({"skill":")") + skill + R"("})"), at).dump();
  };
  const std::string notReady = replyError("not ready").dump();
  EXPECT_EQ(collect("kick", kNow + 3599), notReady);
  EXPECT_EQ(collect("move", kNow + 3600), notReady);
  EXPECT_EQ(collect("kick", kNow + 3600), kOk);
  EXPECT_EQ(user->skills.get("kick").asInt(0), 6);
  EXPECT_EQ(collect("kick", kNow + 9999), notReady);  // nothing runs any more
}

// Cost is the seconds left times the hourly rate over 3600, rounded up. For example, 900 s at 4
// costs 1, 901 s costs 2, and 43200 s costs 48. Any time left costs at least 1 even at rate 0, and
// 0 s left costs nothing.
TEST_F(SkillUpgrades, SkipCostsByTheSecondsLeft) {
  const struct {
    int64_t secondsLeft;
    int64_t perHour;
    int64_t cost;
  } cases[] = {
      {1, 4, 1}, {900, 4, 1}, {901, 4, 2}, {3601, 4, 5}, {43200, 4, 48}, {1, 0, 1}, {43200, 0, 1}, {0, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.secondsLeft) + " s at " + std::to_string(c.perHour));
    settings.config["server"]["skillSkipDiamondPerHour"] = c.perHour;
    own(5, 5, 5, 5);
    running("jump", kNow + c.secondsLeft);
    user->diamond = 100;
    EXPECT_EQ(skills().skipUpgrade(*user, request(R"({"skill":"jump"})"), kNow).dump(), kOk);
    EXPECT_EQ(user->diamond, 100 - c.cost);
    // A skip finishes the upgrade at once, raising jump to 6 even with time still left.
    EXPECT_EQ(user->skills.get("jump").asInt(0), 6);
  }
  // After the loop no upgrade is running, so a skip is refused without any cost.
  EXPECT_EQ(skills().skipUpgrade(*user, request(R"({"skill":"jump"})"), kNow).dump(),
            replyError("not upgrading").dump());
  running("jump", kNow + 43200);
  settings.config["server"]["skillSkipDiamondPerHour"] = 4;
  // The named skill must match the running one: jump runs, so skipping move counts as not
  // upgrading.
  EXPECT_EQ(skills().skipUpgrade(*user, request(R"({"skill":"move"})"), kNow).dump(),
            replyError("not upgrading").dump());
  // 12 hours at 4 an hour costs 48. With 47 diamonds the skip is refused, and both the diamonds
  // and the running upgrade stay.
  user->diamond = 47;
  EXPECT_EQ(skills().skipUpgrade(*user, request(R"({"skill":"jump"})"), kNow).dump(),
            replyError("Not Enough Diamond!").dump());
  EXPECT_EQ(user->diamond, 47);
  EXPECT_TRUE(user->state.has("skillUpgrade"));
}

// A finish raises the skill by one, drops that skill's skillPlay choice, clears skillUpgrade, and
// replaces a non-object robot entry with one whose easy count is 10.
TEST_F(SkillUpgrades, AFinishRaisesTheLevelAndStartsEasyRobots) {
  own(5, 5, 10, 5);
  user->state["skillPlay"] = parsed(R"({"move":2,"jump":3})");
  user->state["robot"] = 7;  // not an object yet
  running("move", kNow);
  skills().finishSkillUpgrade(*user, "move");
  EXPECT_EQ(user->skills.get("move").asInt(0), 6);
  EXPECT_EQ(user->state.get("skillPlay").dump(), R"({"jump":3})");
  EXPECT_FALSE(user->state.has("skillUpgrade"));
  EXPECT_EQ(user->state.get("robot").get("easy").asInt(0), 10);
  // Kick is already at 10, so finishing it leaves it at 10.
  skills().finishSkillUpgrade(*user, "kick");  // never above 10
  EXPECT_EQ(user->skills.get("kick").asInt(0), 10);
  // A skills value that is an array is replaced by an object, and a missing skillPlay comes back
  // as an empty object.
  user->skills = Json(Json::Array);
  user->state.erase("skillPlay");
  skills().finishSkillUpgrade(*user, "scale");
  EXPECT_EQ(user->skills.dump(), R"({"scale":6})");
  EXPECT_EQ(user->state.get("skillPlay").dump(), "{}");
}

// The requested play level is clamped to 1 through the owned level. Choosing the owned level, or
// giving no level, removes the skill's entry and leaves "{}". A level given as decimal text is
// read as a number.
TEST_F(SkillUpgrades, PlayLevel) {
  own(6, 5, 5, 5);
  const struct {
    const char* request;
    const char* reply;
    const char* stored;  // "skillPlay" after
  } cases[] = {
      {R"({"skill":"move","level":3})", R"({"level":3,"maxLevel":6})", R"({"move":3})"},
      {R"({"skill":"move","level":9})", R"({"level":6,"maxLevel":6})", "{}"},
      {R"({"skill":"move","level":0})", R"({"level":1,"maxLevel":6})", R"({"move":1})"},
      {R"({"skill":"move","level":-2})", R"({"level":1,"maxLevel":6})", R"({"move":1})"},
      {R"({"skill":"move"})", R"({"level":6,"maxLevel":6})", "{}"},
      {R"({"skill":"jump","level":"4"})", R"({"level":4,"maxLevel":5})", R"({"jump":4})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(skills().choosePlayLevel(*user, request(c.request)).dump(), replyOk(parsed(c.reply)).dump()) << c.request;
    EXPECT_EQ(user->state.get("skillPlay").dump(), c.stored) << c.request;
    user->state.erase("skillPlay");
  }
  // Skill names are case-sensitive. A refused choice does not create a skillPlay entry.
  EXPECT_EQ(skills().choosePlayLevel(*user, request(R"({"skill":"Move","level":3})")).dump(),
            replyError("no such skill").dump());
  EXPECT_FALSE(user->state.has("skillPlay"));
}

// Prices are listed for each skill under the keys "0" to "9". A new account shows level 5 as both
// its play and maximum level, with no upgrade pending.
TEST_F(SkillUpgrades, InfoForANewAccountAndARunningUpgrade) {
  std::string expected = R"({"status":"ok","result":{"watchVideo":false,"userCharData":{)";
  for (const char* skill : {"move", "jump", "kick", "scale"}) {
    expected += std::string(skill == std::string("move") ? "" : ",") + "\"" + skill +
                R"(":{"levelUp":false,"level":5,"maxLevel":5,"skipDiamond":0,"remainingTime":0})";
  }
  const std::string prices = R"({"0":{"price":500},"1":{"price":1000},"2":{"price":2000},"3":{"price":3500},)"
                             R"("4":{"price":5000},"5":{"price":7500},"6":{"price":10000},"7":{"price":15000},)"
                             R"("8":{"price":20000},"9":{"price":30000}})";
  expected += R"(},"config":{"move":)" + prices + R"(,"jump":)" + prices + R"(,"kick":)" + prices + R"(,"scale":)" +
              prices + "}}}";
  EXPECT_EQ(skills().skillInfo(*user, kNow).dump(), expected);

  own(5, 7, 5, 5);
  user->state["skillPlay"] = parsed(R"({"jump":4})");
  // With 901 s left at 4 diamonds an hour, skipDiamond is 2. The shown level is the chosen play
  // level 4, while maxLevel is the owned 7.
  running("jump", kNow + 901);
  const Json info = skills().skillInfo(*user, kNow).get("result").get("userCharData");
  EXPECT_EQ(info.get("jump").dump(), R"({"levelUp":false,"level":4,"maxLevel":7,"skipDiamond":2,"remainingTime":901})");
  // At endsAt, levelUp turns true and both the skip cost and the time left drop to 0.
  EXPECT_EQ(skills().skillInfo(*user, kNow + 901).get("result").get("userCharData").get("jump").dump(),
            R"({"levelUp":true,"level":4,"maxLevel":7,"skipDiamond":0,"remainingTime":0})");
  // The config still lists 10 levels per skill even with two prices. Levels with no listed price
  // show 0.
  settings.config["server"]["skillPrices"] = parsed("[1,2]");
  const Json config = skills().skillInfo(*user, kNow).get("result").get("config").get("kick");
  EXPECT_EQ(config.size(), 10u);
  EXPECT_EQ(config.get("1").dump(), R"({"price":2})");
  EXPECT_EQ(config.get("9").dump(), R"({"price":0})");
}

// With the switch off, every gated command answers "off" whether or not the session is logged in.
// Command 7518 gives no reply at all.
TEST_F(SkillUpgrades, CommandsBehindTheSwitch) {
  running("move", 1);  // done long ago
  switches()["skills"] = false;
  Session& anonymous = addSession();
  for (const int32_t command : {7510, 7511, 7512, 7513, 7514, 7519}) {
    call(*session, command, R"({"skill":"move"})");
    EXPECT_EQ(onlyReply(*session, command), kOff) << command;
    call(anonymous, command);
    EXPECT_EQ(onlyReply(anonymous, command), kOff) << command;
  }
  call(*session, 7518);
  call(anonymous, 7518);
  EXPECT_TRUE(replies(*session).empty());
  EXPECT_TRUE(replies(anonymous).empty());
  EXPECT_TRUE(user->state.has("skillUpgrade"));  // kept for when the switch is back on

  // upgradesOn reads the switch at every call, inside the gate as well.
  int calls = 0;
  // The wrapper reads the switch on each call. Its first call, made while the switch is off,
  // answers "off" without reaching the handler, so the count is 1 only after the switch comes back
  // on.
  const CommandHandler wrapped = skills().upgradesOn([&](Server&, Session&, const Message&) { ++calls; });
  Message message;
  message.command = 7512;
  wrapped(*server, *session, message);
  EXPECT_EQ(onlyReply(*session, 7512), kOff);
  switches()["skills"] = true;
  wrapped(*server, *session, message);
  EXPECT_EQ(calls, 1);

  // Back on, 7513 answers ok to a session that is not logged in, and 7518 stays silent without
  // closing it.
  call(anonymous, 7513);
  EXPECT_EQ(onlyReply(anonymous, 7513), kOk);
  call(anonymous, 7518);
  EXPECT_TRUE(replies(anonymous).empty());
  EXPECT_FALSE(anonymous.closing);
  // The kept move upgrade ended long ago, so collecting it now succeeds.
  call(*session, 7514, R"({"skill":"move"})");
  EXPECT_EQ(onlyReply(*session, 7514), kOk);
  // For these commands a session that is not logged in gets "not logged in" and is marked closing.
  for (const int32_t command : {7510, 7511, 7512, 7514, 7519}) {
    Session& stranger = addSession();
    call(stranger, command);
    EXPECT_EQ(onlyReply(stranger, command), R"({"status":"error","error":"not logged in"})") << command;
    EXPECT_TRUE(stranger.closing) << command;
  }
}

}  // namespace
