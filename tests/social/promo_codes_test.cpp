// Promo codes and gold for actions: each pays an account once, whatever
// the case of the code; what each reward text gives; malformed and unknown
// rewards are skipped with a warning; the two reports.
#include "tests/social/rewards_fixture.h"

#include <string>

namespace {

// The helpers call the Rewards operations directly on the fixture's player; turkish switches the
// reply texts to Turkish.
class PromoCodes : public RewardsFixture {
 protected:
  Json redeem(const std::string& code, bool turkish = false) {
    // The code is pasted into the JSON text, so test codes must not contain quotes.
    return rewards().promoCode(*user, parsed(R"({"code":")" + code + R"("})"), turkish);
  }
  Json act(const std::string& action) {
    return rewards().actionGold(*user, parsed(R"({"action_v2":")" + action + R"("})"));
  }
};

// The first use of brimWhirl pays 100000 gold and 5000 diamonds and records the code upper-cased
// in promoCodes; after that, every case variant is refused.
TEST_F(PromoCodes, ACodePaysOnceInAnyCase) {
  EXPECT_EQ(redeem("brimWhirl").dump(), R"({"status":"ok","result":{"message":"Your gift is added."}})");
  EXPECT_EQ(user->gold, 100000);
  EXPECT_EQ(user->diamond, 5000);
  EXPECT_EQ(user->state.get("promoCodes").dump(), R"({"BRIMWHIRL":true})");
  for (const char* again : {"BRIMWHIRL", "brimwhirl", "BrImWhIrL"}) {
    EXPECT_EQ(errorText(redeem(again)), "You used this code.") << again;
  }
  // The Turkish flag changes only the message text.
  EXPECT_EQ(errorText(redeem("brimwhirl", true)), "Bu kodu kullandın.");
  EXPECT_EQ(user->gold, 100000);
  // A different code still pays the same account, since the record is per code: gold rises by
  // 20000 to 120000.
  EXPECT_EQ(redeem("kaleci", true).dump(), R"({"status":"ok","result":{"message":"Hediyen eklendi."}})");
  EXPECT_EQ(user->gold, 120000);
  const std::string before = userToJson(*user);
  // Refusals include the empty code and a trailing space, so codes are not trimmed; the whole
  // account is compared to show that nothing changed.
  for (const char* unknown : {"", "NOPE", "brimwhirl ", "maskBase"}) {
    EXPECT_EQ(errorText(redeem(unknown)), "Invalid code.") << unknown;
  }
  EXPECT_EQ(errorText(redeem("nope", true)), "Geçersiz kod.");
  EXPECT_EQ(userToJson(*user), before);
}

TEST_F(PromoCodes, WhatEachRewardGives) {
  setServer("promoCodes", R"({"GIFT":[["supporters",-50],["head",7],["head",7],["freeze",3],["diamond",2.9],)"
                          R"(["gold","12"],["forma",-1]]})");
  // Traced: supporters 30 minus 50 stops at 0; head 7 is already owned and is not added again;
  // freeze 3 goes to powerups; diamond 2.9 gives 2; gold given as the text "12" gives nothing;
  // forma -1 is added as an item.
  user->supporters = 30;
  user->purchases = parsed(R"({"head":[7]})");
  EXPECT_TRUE(isOk(redeem("gift")));
  EXPECT_EQ(user->supporters, 0);
  EXPECT_EQ(user->purchases.dump(), R"({"head":[7],"forma":[-1]})");
  EXPECT_EQ(user->powerups.get("freeze").asInt(0), 3);
  EXPECT_EQ(user->diamond, 2);
  EXPECT_EQ(user->gold, 0);  // a text is no amount
}

TEST_F(PromoCodes, MalformedAndUnknownRewardsAreSkipped) {
  // In ODD only ["gold",5] and ["gold",6] count, giving 11 gold; the bare string, the one- and
  // three-element lists, the unknown name "coins" and [7,3] are skipped. FLAT maps to a number,
  // not a list, yet it is still redeemed once.
  setServer("promoCodes", R"({"ODD":[["gold",5],"gold",["diamond"],["gold",1,2],["coins",9],[7,3],["gold",6]],)"
                          R"("FLAT":7})");
  Json reply;
  const std::string log = capturedLog([&] { reply = redeem("odd"); });
  EXPECT_EQ(reply.get("result").get("message").asString(""), "Your gift is added.");
  EXPECT_EQ(user->gold, 11);
  EXPECT_EQ(user->diamond, 0);
  // Warnings quote malformed entries as JSON, but a well-formed entry with an unknown name is
  // shown by its bare name.
  EXPECT_NE(log.find("[WARN] promotion code ODD: unknown reward \"gold\""), std::string::npos) << log;
  EXPECT_NE(log.find("[WARN] promotion code ODD: unknown reward [\"diamond\"]"), std::string::npos) << log;
  EXPECT_NE(log.find("[WARN] promotion code ODD: unknown reward [\"gold\",1,2]"), std::string::npos) << log;
  EXPECT_NE(log.find("[WARN] promotion code ODD: unknown reward coins"), std::string::npos) << log;
  EXPECT_EQ(errorText(redeem("odd")), "You used this code.");
  EXPECT_TRUE(isOk(redeem("flat")));
  EXPECT_EQ(errorText(redeem("flat")), "You used this code.");
}

TEST_F(PromoCodes, ThePromotionSwitchAndTheSharedNumber) {
  // 5614 is the promo command through dispatch; once "promotion" is switched off it answers "off"
  // and gold stays at the first payment.
  EXPECT_EQ(send(5614, R"({"code":"brimwhirl"})").get("result").get("message").asString(""), "Your gift is added.");
  switchOff("promotion");
  EXPECT_EQ(send(5614, R"({"code":"kaleci"})").dump(), R"({"status":"error","error":"off"})");
  EXPECT_EQ(user->gold, 100000);
}

TEST_F(PromoCodes, ActionGoldPaysOnce) {
  // comeBack1 pays 500 once; the second call gives the same ok reply but no gold.
  EXPECT_EQ(act("comeBack1").dump(), R"({"status":"ok","result":{}})");
  EXPECT_EQ(user->gold, 500);
  EXPECT_EQ(act("comeBack1").dump(), R"({"status":"ok","result":{}})");
  EXPECT_EQ(user->gold, 500);
  // Nothing is recorded for an action worth nothing or unknown.
  for (const char* action : {"fblike", "nothing", "", "linkForGold"}) EXPECT_TRUE(isOk(act(action)));
  EXPECT_EQ(user->state.get("actions").dump(), R"({"comeBack1":true})");
  // Through dispatch (5615), comeBack3 pays 2000: 500 becomes 2500.
  EXPECT_EQ(send(5615, R"({"action_v2":"comeBack3"})").dump(), R"({"status":"ok","result":{}})");
  EXPECT_EQ(user->gold, 2500);
}

TEST_F(PromoCodes, TheReports) {
  // 6017 reports a done flag per action and the gold amounts, all false or 0 with the default
  // settings.
  EXPECT_EQ(send(6017).dump(),
            R"({"status":"ok","result":{"comeBack1":false,"comeBack2":false,"comeBack3":false,"fbLogin":false,)"
            R"("fblike":false,"twtFollow":false,"ytFollow":false,"fbLoginGold":0,"twtFollowGold":0,)"
            R"("fbLikeGold":0,"ytFollowGold":0}})");
  // The lowercase "twtfollow" is reported as twtFollow, and "30" given as text still shows as 30.
  // fbLogin's 70 appears in 6015 while fbLoginGold stays 0.
  setServer("actionGold", R"({"twtfollow":40,"fblike":10,"ytfollow":"30","fbLogin":70})");
  ASSERT_TRUE(isOk(act("twtfollow")));
  EXPECT_EQ(send(6017).dump(),
            R"({"status":"ok","result":{"comeBack1":false,"comeBack2":false,"comeBack3":false,"fbLogin":false,)"
            R"("fblike":false,"twtFollow":true,"ytFollow":false,"fbLoginGold":0,"twtFollowGold":40,)"
            R"("fbLikeGold":10,"ytFollowGold":30}})");
  user->gameServicesId = "g-77";
  // 6015 reports connectedBefore, the fbLogin gold from actionGold and the account's game services
  // id.
  EXPECT_EQ(send(6015).dump(),
            R"({"status":"ok","result":{"connectedBefore":false,"gold":70,"gameservicesid":"g-77"}})");
}

}  // namespace
