// The reward giver over the program's wiring: what each type of prize does
// to an account, the inbox and the specials by the switch "news", and sums
// that stop at the limits.
#include "tests/client/server_fixture.h"
#include "tests/settings/test_util.h"

#include "social/rewards.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

constexpr int64_t kNow = 1700000000;
constexpr int64_t kHour = 3600;

class RewardGiver : public ServerFixture {
 protected:
  void SetUp() override {
    start();
    user = &addUser("winner");
  }
  void give(const std::string& type, int64_t amount) { features->rewards.giveReward(*user, type, amount, kNow); }
  User* user = nullptr;
};

TEST_F(RewardGiver, EachTypeLandsWhereItBelongs) {
  struct Case {
    const char* type;
    int64_t amount;
    const char* where;  // the account's JSON member that changes
    const char* after;
  };
  const Case cases[] = {
      {"spin", 2, "state", R"({"wheel":{"spins":2}})"},
      {"explodeBall", 3, "powerups", R"({"explodeBall":3})"},
      {"mask", 5, "purchases", R"({"gozluk":[106]})"},
      {"yaka", 5, "purchases", R"({"forma":[5]})"},
      {"head", 5, "purchases", R"({"head":[5]})"},
      {"", 4, "purchases", R"({"":[4]})"},
      {"Gold", 4, "purchases", R"({"Gold":[4]})"},  // compared whole and case-sensitive
      {"x2_gold", 0, "state", "{}"},
      {"stadiumFlag", -3, "state", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.amount));
    user->state = Json(Json::Object);
    user->powerups = Json(Json::Object);
    user->purchases = Json(Json::Object);
    give(c.type, c.amount);
    const Json& member = std::string(c.where) == "state"
                             ? user->state
                             : (std::string(c.where) == "powerups" ? user->powerups : user->purchases);
    EXPECT_EQ(member.dump(), c.after);
  }
  give("gold", 250);
  give("diamond", 20);
  give("gold", -50);
  EXPECT_EQ(user->gold, 200);
  EXPECT_EQ(user->diamond, 20);
}

TEST_F(RewardGiver, AnOwnedItemIsNotAddedTwice) {
  user->purchases = parsed(R"({"head":[5,"7"],"forma":3})");
  give("head", 5);
  give("head", 7);
  give("forma", 9);  // a category that is no array becomes one
  EXPECT_EQ(user->purchases.dump(), R"({"head":[5,"7"],"forma":[9]})");
}

TEST_F(RewardGiver, TimedItemsWaitInTheInboxWhileNewsIsOn) {
  user->state = parsed(R"({"inboxLastId":4,"inbox":"x"})");
  give("x2_gold", 24);
  give("stadiumDrum", 2);
  EXPECT_EQ(user->state.get("inbox").dump(),
            R"([{"id":5,"type":"x2_gold","hours":24},{"id":6,"type":"stadiumDrum","hours":2}])");
  EXPECT_EQ(user->state.get("inboxLastId").asInt(0), 6);
  EXPECT_FALSE(user->state.has("specials"));
}

TEST_F(RewardGiver, TimedItemsExtendTheSpecialWhileNewsIsOff) {
  settings.config["game"]["features"]["news"] = false;
  user->state = parsed(R"({"specials":{"x2_gold":1700007200,"x2_point":1600000000}})");
  give("x2_gold", 24);   // 2 hours left: 26 from now
  give("x2_point", 24);  // ran out: 24 from now
  give("stadiumBanner", 1);
  EXPECT_EQ(user->state.get("specials").get("x2_gold").asInt(0), kNow + 26 * kHour);
  EXPECT_EQ(user->state.get("specials").get("x2_point").asInt(0), kNow + 24 * kHour);
  EXPECT_EQ(user->state.get("specials").get("stadiumBanner").asInt(0), kNow + kHour);
  EXPECT_FALSE(user->state.has("inbox"));
}

TEST_F(RewardGiver, SumsStopAtTheLimits) {
  user->gold = INT64_MAX - 1;
  user->diamond = INT64_MIN + 1;
  give("gold", 10);
  give("diamond", -10);
  give("mask", INT64_MAX);
  settings.config["game"]["features"]["news"] = false;
  give("x2_gold", INT64_MAX);
  EXPECT_EQ(user->gold, INT64_MAX);
  EXPECT_EQ(user->diamond, INT64_MIN);
  EXPECT_EQ(user->purchases.get("gozluk").dump(), "[9223372036854775807]");
  EXPECT_EQ(user->state.get("specials").get("x2_gold").asInt(0), INT64_MAX);
}

}  // namespace
