// The reward giver over the program's wiring: what each type of prize does
// to an account, the inbox and the specials by the switch "news", and sums
// that stop at the limits; the inbox's numbers and its use.
#include "tests/social/rewards_fixture.h"

#include "social/rewards.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// A fixed clock passed to giveReward, so end times of specials can be checked exactly.
constexpr int64_t kNow = 1700000000;
constexpr int64_t kHour = 3600;

// Uses ServerFixture directly: an account without a session is enough for giveReward.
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
  // where names which of the account's three members the case compares against after.
  struct Case {
    const char* type;
    int64_t amount;
    const char* where;  // the account's JSON member that changes
    const char* after;
  };
  // Traced: spin adds to state.wheel.spins; explodeBall adds to powerups; mask stores amount plus
  // 101 under "gozluk" (5 gives 106); yaka stores under "forma"; any other name, even "" or
  // "Gold", becomes a purchase category; x2_gold with 0 hours and stadiumFlag with -3 change
  // nothing.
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
    // The three members are reset for each case, so after shows only that one gift.
    user->state = Json(Json::Object);
    user->powerups = Json(Json::Object);
    user->purchases = Json(Json::Object);
    give(c.type, c.amount);
    const Json& member = std::string(c.where) == "state"
                             ? user->state
                             : (std::string(c.where) == "powerups" ? user->powerups : user->purchases);
    EXPECT_EQ(member.dump(), c.after);
  }
  // A negative gold amount subtracts: 250 minus 50 gives 200.
  give("gold", 250);
  give("diamond", 20);
  give("gold", -50);
  EXPECT_EQ(user->gold, 200);
  EXPECT_EQ(user->diamond, 20);
}

TEST_F(RewardGiver, AnOwnedItemIsNotAddedTwice) {
  // 5 and the text "7" both count as owned heads; forma holds 3, which is not an array, so it is
  // replaced by [9] and the old value is lost.
  user->purchases = parsed(R"({"head":[5,"7"],"forma":3})");
  give("head", 5);
  give("head", 7);
  give("forma", 9);  // a category that is no array becomes one
  EXPECT_EQ(user->purchases.dump(), R"({"head":[5,"7"],"forma":[9]})");
}

TEST_F(RewardGiver, TimedItemsWaitInTheInboxWhileNewsIsOn) {
  // Numbering continues from inboxLastId 4, so the entries get ids 5 and 6; the string "inbox" is
  // replaced by an array.
  user->state = parsed(R"({"inboxLastId":4,"inbox":"x"})");
  give("x2_gold", 24);
  give("stadiumDrum", 2);
  EXPECT_EQ(user->state.get("inbox").dump(),
            R"([{"id":5,"type":"x2_gold","hours":24},{"id":6,"type":"stadiumDrum","hours":2}])");
  EXPECT_EQ(user->state.get("inboxLastId").asInt(0), 6);
  // While news is on (the default), timed items leave specials untouched.
  EXPECT_FALSE(user->state.has("specials"));
}

TEST_F(RewardGiver, TimedItemsExtendTheSpecialWhileNewsIsOff) {
  settings.config["game"]["features"]["news"] = false;
  // x2_gold ends at kNow + 7200, two hours ahead, so 24 hours are added to that end time; x2_point
  // ended before kNow, so it starts from now.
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
  // Sums saturate: INT64_MAX-1 plus 10 stays at INT64_MAX, INT64_MIN+1 minus 10 stays at
  // INT64_MIN, mask's amount plus 101 clamps, and INT64_MAX hours added to now clamps as well.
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

namespace {

// Uses RewardsFixture, so the player also has a session for the dispatched 7710.
class Inbox : public RewardsFixture {
 protected:
  Json use(int64_t id, int64_t nowSec = kNow) {
    return rewards().useInbox(*user, parsed(R"({"id":)" + std::to_string(id) + "}"), "test", nowSec);
  }
};

// Ids continue from 7 as 8 and 9; using 8 moves it onto specials at kNow + 24h and removes it from
// the inbox. Using it again, or using id 0, is not found and changes nothing.
TEST_F(Inbox, EntriesAreNumberedAndUsedOnce) {
  user->state = parsed(R"({"inboxLastId":7})");
  rewards().giveReward(*user, "x2_gold", 24, kNow);
  rewards().giveReward(*user, "stadiumJersey", 48, kNow);
  EXPECT_EQ(social::inboxJson(*user).dump(),
            R"([{"id":8,"type":"x2_gold","hours":24},{"id":9,"type":"stadiumJersey","hours":48}])");
  EXPECT_EQ(use(8).dump(), R"({"status":"ok","result":{"type":"x2_gold","hours":24}})");
  EXPECT_EQ(user->state.get("specials").get("x2_gold").asInt(0), kNow + 24 * kHour);
  EXPECT_EQ(social::inboxJson(*user).dump(), R"([{"id":9,"type":"stadiumJersey","hours":48}])");
  const std::string before = userToJson(*user);
  EXPECT_EQ(use(8).dump(), R"({"status":"error","error":"not found"})");
  EXPECT_EQ(use(0).dump(), R"({"status":"error","error":"not found"})");
  EXPECT_EQ(userToJson(*user), before);
  // A second use of the same special adds on to its time.
  rewards().giveReward(*user, "x2_gold", 2, kNow);
  EXPECT_TRUE(isOk(use(10, kNow + kHour)));
  EXPECT_EQ(user->state.get("specials").get("x2_gold").asInt(0), kNow + 26 * kHour);
  EXPECT_EQ(user->state.get("inboxLastId").asInt(0), 10);
}

TEST_F(Inbox, AnInboxOfAnotherKindHoldsNothing) {
  // A missing inbox, an object or a number reads as empty; using an entry is not found, and the
  // state is not rewritten.
  for (const char* state : {"{}", R"({"inbox":{"id":1}})", R"({"inbox":5})"}) {
    user->state = parsed(state);
    EXPECT_EQ(social::inboxJson(*user).dump(), "[]") << state;
    EXPECT_EQ(use(1).dump(), R"({"status":"error","error":"not found"})") << state;
    EXPECT_EQ(user->state.dump(), state);
  }
  // Entries without members read as 0 and the empty text.
  user->state = parsed(R"({"inbox":[{},{"id":"3","type":7,"hours":2}]})");
  EXPECT_EQ(social::inboxJson(*user).dump(), R"([{"id":0,"type":"","hours":0},{"id":3,"type":"7","hours":2}])");
}

TEST_F(Inbox, ItemsWaitWhileTheSwitchIsOff) {
  // Uses the overload without a time; with no inboxLastId the entry gets id 1.
  rewards().giveReward(*user, "x2_point", 5);
  // With news off, 7710 answers "off" and the entry stays in the inbox.
  switchOff("news");
  EXPECT_EQ(send(7710, R"({"id":1})").dump(), R"({"status":"error","error":"off"})");
  // New boosts go straight onto the special meanwhile.
  rewards().giveReward(*user, "x2_supporter", 5);
  EXPECT_GT(user->state.get("specials").get("x2_supporter").asInt(0), 0);
  EXPECT_EQ(social::inboxJson(*user).size(), 1u);
  // Once news is on again, the waiting entry 1 can be used and the inbox empties.
  settings.config["game"]["features"]["news"] = true;
  EXPECT_EQ(send(7710, R"({"id":1})").dump(), R"({"status":"ok","result":{"type":"x2_point","hours":5}})");
  EXPECT_EQ(social::inboxJson(*user).size(), 0u);
}

}  // namespace
