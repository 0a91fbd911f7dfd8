// The lucky wheel: spins earned by wins, the older stored layout, the daily
// streak and what it adds to currency and spin prizes, the special wheel's
// price, and wheels that cannot be spun, which take nothing.
#include "foundation/random.h"
#include "social/missions.h"
#include "tests/social/rewards_fixture.h"

#include <string>
#include <vector>

namespace {

// Day 20500 counted in whole UTC days from the epoch; kNoon lies 43200 seconds (12 hours) into it,
// so each spin at kNoon records kDay as its streak date.
constexpr int64_t kDay = 20500;
constexpr int64_t kNoon = kDay * 86400 + 43200;

// n sections of gold 1, each of that weight.
std::string sections(size_t n, int64_t weight) {
  // Builds a JSON array of n equal gold sections; sections(2, 3) gives
  // [{"type":"gold","value":1,"weight":3},{"type":"gold","value":1,"weight":3}].
  std::string list = "[";
  for (size_t i = 0; i < n; ++i)
    list += std::string(i > 0 ? "," : "") + R"({"type":"gold","value":1,"weight":)" + std::to_string(weight) + "}";
  return list + "]";
}

// Twelve sections of weight 0 but one, which holds the prize.
std::string wheelLandingOn(size_t section, const std::string& type, int64_t value) {
  // The prize section carries no "weight" key, which the weighted draw counts as 1, while the
  // other eleven weigh 0, so every random number lands on that section and spins become
  // deterministic.
  std::string list = "[";
  for (size_t i = 0; i < 12; ++i) {
    if (i > 0) list += ",";
    if (i == section)
      list += R"({"type":")" + type + R"(","value":)" + std::to_string(value) + "}";
    else
      list += R"({"type":"gold","value":1,"weight":0})";
  }
  return list + "]";
}

class Wheel : public RewardsFixture {
 protected:
  Json spin(const std::string& type, int64_t nowSec = kNoon) {
    return rewards().wheelSpin(*user, parsed(R"({"spintype":")" + type + R"("})"), "test", nowSec);
  }
  // Replaces the named wheel's section list in the server settings, so later spins of that wheel
  // always land on the given section (5 unless stated).
  void landOn(const char* wheel, const std::string& type, int64_t value, size_t section = 5) {
    settings.config["server"]["wheel"][wheel] = parsed(wheelLandingOn(section, type, value));
  }
  // Reads the stored spin count, taking 0 when the wheel state or its "spins" key is absent.
  int64_t spins() { return user->state.get("wheel").get("spins").asInt(0); }
};

TEST_F(Wheel, WinsEarnSpins) {
  const struct {
    const char* winsPerSpin;
    int wins;
    int64_t spins;
    int64_t left;
  } cases[] = {{"5", 4, 0, 4}, {"5", 5, 1, 0}, {"5", 11, 2, 1}, {"0", 3, 3, 0}, {"-2", 2, 2, 0}, {"1", 1, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.winsPerSpin) + " x" + std::to_string(c.wins));
    settings.config["server"]["wheel"]["winsPerSpin"] = parsed(c.winsPerSpin);
    // Fresh state for each row, so spins and leftover wins from the previous row cannot carry
    // over.
    user->state = Json(Json::Object);
    for (int i = 0; i < c.wins; ++i) rewards().countWinForWheel(*user);
    EXPECT_EQ(spins(), c.spins);
    EXPECT_EQ(user->state.get("wheel").get("wins").asInt(-1), c.left);
  }
  // The switch off counts nothing.
  switchOff("wheel");
  // With the switch off, a win does not even create the "wheel" entry.
  user->state = Json(Json::Object);
  rewards().countWinForWheel(*user);
  EXPECT_FALSE(user->state.has("wheel"));
}

TEST_F(Wheel, TheOlderLayoutIsFoldedIn) {
  // The older layout's spins and extraSpins add up (2 + 3 = 5), and "used" is not subtracted from
  // them.
  user->state = parsed(R"({"wheel":{"spins":2,"extraSpins":3,"used":1}})");
  EXPECT_EQ(rewards().wheelStatusJson(*user).dump(), R"({"spinRight":5,"spinWins":0,"spinWinsGoal":5})");
  EXPECT_EQ(social::Rewards::wheel(*user).dump(), R"({"spins":5})");
  // Unknown keys such as roundStart are dropped, wins are kept and spins is filled in as 0.
  user->state = parsed(R"({"wheel":{"roundStart":7,"wins":2}})");
  EXPECT_EQ(social::Rewards::wheel(*user).dump(), R"({"wins":2,"spins":0})");
  // A wheel state that is not an object reads as empty.
  user->state = parsed(R"({"wheel":[1]})");
  EXPECT_EQ(social::Rewards::wheel(*user).dump(), "{}");
}

TEST_F(Wheel, StreakDays) {
  // 100 spins so that the thirteen daily spins below never run out.
  user->state["wheel"]["spins"] = 100;
  landOn("normal", "freeze", 1);
  // Consecutive days: 1 to 7, then 1 again; a second spin the same day keeps
  // the day; a day without a spin starts again at 1.
  const struct {
    int64_t day;
    int64_t streak;
  } spinsOn[] = {{kDay, 1},     {kDay, 1},      {kDay + 1, 2}, {kDay + 2, 3}, {kDay + 3, 4},
                 {kDay + 4, 5}, {kDay + 5, 6},  {kDay + 6, 7}, {kDay + 6, 7}, {kDay + 7, 1},
                 {kDay + 8, 2}, {kDay + 10, 1}, {kDay + 11, 2}};
  for (const auto& s : spinsOn) {
    // 600 seconds past midnight of each listed day.
    const int64_t now = s.day * 86400 + 600;
    // Checked before the spin, streakDay gives the day this spin will then record; a gap (kDay + 8
    // to kDay + 10) resets it to 1, and a day after 7 wraps to 1.
    EXPECT_EQ(social::Rewards::streakDay(*user, now), s.streak) << s.day;
    ASSERT_TRUE(isOk(spin("normal", now)));
    EXPECT_EQ(user->state.get("wheel").get("streakDay").asInt(0), s.streak) << s.day;
    EXPECT_EQ(user->state.get("wheel").get("streakDate").asInt(0), s.day);
  }
  // Special spins neither use nor move the streak.
  user->diamond = 100;
  landOn("special", "freeze", 1);
  // Two days after the last normal spin; the stored date stays kDay + 11.
  ASSERT_TRUE(isOk(spin("special", (kDay + 13) * 86400)));
  EXPECT_EQ(user->state.get("wheel").get("streakDate").asInt(0), kDay + 11);
  // A stored day outside 1..7 counts as none.
  user->state["wheel"]["streakDay"] = 9;
  // The stored date is today, yet the out-of-range day 9 still yields 1.
  EXPECT_EQ(social::Rewards::streakDay(*user, (kDay + 11) * 86400), 1);
}

TEST_F(Wheel, TheStreakRaisesCurrencyAndSpinPrizes) {
  const struct {
    const char* type;
    int64_t value;
    // From the gold 1000 row, streak days 1 to 7 add 5, 15, 25, 40, 55, 70 and 100 percent; the
    // diamond row fits the same shares rounded up, as 3 × 1.40 = 4.2 pays 5.
    std::vector<int64_t> byDay;  // what streak days 1, 2, ... give
  } cases[] = {
      {"gold", 100, {105, 116}},  // 100 x 0.15f is a little above 15 in single precision
      {"gold", 1000, {1050, 1150, 1250, 1400, 1550, 1700, 2000}},
      {"diamond", 3, {4, 4, 4, 5, 5, 6, 6}},
      {"spin", 1, {2, 2, 2, 2, 2, 2, 2}},
      {"x2_gold", 24, {24, 24, 24}},  // other prizes keep their value
  };
  for (const auto& c : cases) {
    landOn("normal", c.type, c.value, 3);
    for (size_t day = 0; day < c.byDay.size(); ++day) {
      SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.value) + " day " + std::to_string(day + 1));
      user->state = Json(Json::Object);
      user->state["wheel"]["spins"] = 1;
      if (day > 0) {
        // Yesterday's stored day, so this spin continues the streak at day + 1.
        user->state["wheel"]["streakDay"] = static_cast<int64_t>(day);
        user->state["wheel"]["streakDate"] = kDay - 1;
      }
      user->gold = 0;
      user->diamond = 0;
      settings.config["game"]["features"]["news"] = false;
      const Json reply = spin("normal");
      ASSERT_TRUE(isOk(reply)) << reply.dump();
      // The reply names the section and its own value.
      EXPECT_EQ(reply.get("result").dump(), R"({"spinSection":3,"value":)" + std::to_string(c.value) + "}");
      const std::string type = c.type;
      int64_t got = 0;
      if (type == "gold") got = user->gold;
      if (type == "diamond") got = user->diamond;
      if (type == "spin") got = spins();
      // The x2_gold prize is stored as an end time in seconds; subtracting kNoon and dividing by
      // 3600 turns it back into hours, 24 for a value of 24.
      if (type == "x2_gold") got = (user->state.get("specials").get("x2_gold").asInt(0) - kNoon) / 3600;
      EXPECT_EQ(got, c.byDay[day]);
    }
  }
}

TEST_F(Wheel, TheSpecialWheelCostsDiamondsAndPaysTheValue) {
  landOn("special", "gold", 5000, 11);
  user->diamond = 25;
  // A streak of 6 from yesterday, which the special wheel ignores: 5000 gold is paid unraised.
  user->state["wheel"] = parsed(R"({"spins":0,"streakDay":6,"streakDate":20499})");
  const Json reply = spin("special");
  ASSERT_TRUE(isOk(reply)) << reply.dump();
  EXPECT_EQ(reply.get("result").dump(), R"({"spinSection":11,"value":5000})");
  EXPECT_EQ(user->gold, 5000);
  // 25 diamonds minus the default price of 10.
  EXPECT_EQ(user->diamond, 15);
  settings.config["server"]["wheel"]["specialDiamond"] = 16;
  // A price of 16 against 15 diamonds is refused and leaves the diamonds as they were.
  EXPECT_EQ(spin("special").dump(), R"({"status":"error","error":"Not Enough Diamond!"})");
  EXPECT_EQ(user->diamond, 15);
  // A negative price is no price, never a credit.
  settings.config["server"]["wheel"]["specialDiamond"] = -5;
  ASSERT_TRUE(isOk(spin("special")));
  EXPECT_EQ(user->diamond, 15);
}

TEST_F(Wheel, AnyOtherSpinTypeSpinsTheNormalWheel) {
  landOn("normal", "gold", 10, 0);
  landOn("special", "diamond", 10, 0);
  // The type is matched exactly, so "Special" and "SPECIAL" fall to the normal wheel: a spin is
  // used and no diamond is charged.
  for (const char* type : {"normal", "Special", "SPECIAL", "x"}) {
    user->state["wheel"]["spins"] = 1;
    user->diamond = 10;
    ASSERT_TRUE(isOk(spin(type))) << type;
    EXPECT_EQ(spins(), 0) << type;
    EXPECT_EQ(user->diamond, 10) << type;
  }
}

TEST_F(Wheel, AWheelThatCannotBeSpunTakesNothing) {
  const struct {
    const char* name;
    std::string list;
    const char* error;
  } cases[] = {
      {"11 sections", sections(11, 1), "no wheel"},
      {"13 sections", sections(13, 1), "no wheel"},
      {"no list", "null", "no wheel"},
      {"an object", R"({"a":1})", "no wheel"},
      {"all weights 0", sections(12, 0), "no wheel"},
      {"weights below 0", sections(12, -4), "no wheel"},
      {"a total of 2^32", sections(12, (int64_t{1} << 32) / 12 + 1), "no wheel"},
  };
  for (const auto& c : cases) {
    for (const char* wheel : {"normal", "special"}) {
      SCOPED_TRACE(std::string(c.name) + " " + wheel);
      settings.config["server"]["wheel"][wheel] = parsed(c.list);
      user->state = parsed(R"({"wheel":{"spins":3}})");
      user->diamond = 50;
      // Comparing the whole user before and after shows a refusal charges neither a spin nor
      // diamonds.
      const std::string before = userToJson(*user);
      EXPECT_EQ(errorText(spin(wheel)), c.error);
      EXPECT_EQ(userToJson(*user), before);
    }
  }
  // Without spins, nothing happens either.
  settings.config["server"]["wheel"]["normal"] = parsed(wheelLandingOn(2, "gold", 1));
  // Zero spins in both the current and the older key end in "no spins left" with the user
  // unchanged.
  user->state = parsed(R"({"wheel":{"spins":0,"extraSpins":0}})");
  const std::string before = userToJson(*user);
  EXPECT_EQ(errorText(spin("normal")), "no spins left");
  EXPECT_EQ(userToJson(*user), before);
}

TEST_F(Wheel, TheDescription) {
  user->state = parsed(R"({"wheel":{"spins":4,"wins":2,"streakDay":2,"streakDate":20499}})");
  // An empty spin type describes the wheels instead of spinning them; the spin count stays 4.
  const Json reply = spin("");
  ASSERT_TRUE(isOk(reply));
  const Json& result = reply.get("result");
  std::string order;
  for (const auto& [key, value] : result.members) order += key + " ";
  EXPECT_EQ(order, "spins dailySpin spinstatus specialWheelDiamond videoWatchForSpin ");
  EXPECT_EQ(result.get("spins").get("normal").size(), 12u);
  EXPECT_EQ(result.get("spins").get("normal").items[0].dump(), R"({"type":"gold","value":100})");
  EXPECT_EQ(result.get("spins").get("special").items[9].dump(), R"({"type":"stadiumBanner","value":168})");
  // Streak day 2 recorded yesterday makes today's spin day 3.
  EXPECT_EQ(result.get("dailySpin").asInt(0), 3);
  EXPECT_EQ(result.get("spinstatus").dump(), R"({"spinRight":4,"spinWins":2,"spinWinsGoal":5})");
  EXPECT_EQ(result.get("specialWheelDiamond").asInt(0), 10);
  EXPECT_EQ(result.get("videoWatchForSpin").dump(), "false");
  EXPECT_EQ(user->state.get("wheel").get("spins").asInt(0), 4);
  // An absent list describes an empty wheel.
  settings.config["server"]["wheel"].erase("special");
  EXPECT_EQ(spin("").get("result").get("spins").get("special").dump(), "[]");
}

TEST_F(Wheel, CommandsBehindTheSwitch) {
  user->state["wheel"]["spins"] = 1;
  // Seeded so the draw repeats; only the range 0..11 of the landed section is asserted.
  rng().seed(7);
  const Json reply = send(6024, R"({"spintype":"normal"})");
  ASSERT_TRUE(isOk(reply)) << reply.dump();
  const int64_t section = reply.get("result").get("spinSection").asInt(-1);
  EXPECT_GE(section, 0);
  EXPECT_LE(section, 11);
  // The status command reports whatever spin count the earlier spin command left.
  EXPECT_EQ(send(6023).dump(), R"({"status":"ok","result":{"spinRight":)" + std::to_string(spins()) +
                                   R"(,"spinWins":0,"spinWinsGoal":5}})");
  switchOff("wheel");
  EXPECT_EQ(send(6023).dump(), R"({"status":"error","error":"off"})");
  EXPECT_EQ(send(6024, R"({"spintype":"normal"})").dump(), R"({"status":"error","error":"off"})");
}

TEST_F(Wheel, SpinsAdvanceTheirMissions) {
  user->state["wheel"]["spins"] = 1;
  user->diamond = 10;
  landOn("normal", "freeze", 1);
  landOn("special", "freeze", 1);
  Json day(Json::Object);
  day["day"] = kDay;
  // Two one-step missions; after one normal and one special spin each reaches progress 1.
  day["list"] = parsed(R"([{"id":23,"param1":1,"param2":"","goal":1,"progress":0,"rewardCollected":false},)"
                       R"({"id":11,"param1":1,"param2":"","goal":1,"progress":0,"rewardCollected":false}])");
  day["diamondRewardCollected"] = false;
  user->state["missions"] = std::move(day);
  ASSERT_TRUE(isOk(spin("normal")));
  ASSERT_TRUE(isOk(spin("special")));
  const Json& list = user->state.get("missions").get("list");
  EXPECT_EQ(list.items[0].get("progress").asInt(0), 1);
  EXPECT_EQ(list.items[1].get("progress").asInt(0), 1);
}

TEST_F(Wheel, TheSpinTypeIsLoggedAsOneLine) {
  user->state["wheel"]["spins"] = 1;
  landOn("normal", "freeze", 1);
  // The newline in the spin type comes out of the log as a space, so the entry stays on one line;
  // "1 given" is the freeze prize on streak day 1.
  const std::string log = capturedLog([&] { spin("a\nforged line"); });
  EXPECT_NE(log.find("wheel a forged line -> freeze 1 (1 given)"), std::string::npos) << log;
}

}  // namespace
