// The store's purchases and worn items over the built-in catalog (head 0
// and 1 free, head 2 at 2700, forma 1 at 1550, power-ups at 300 gold or 3
// diamonds and ten at 2500 or 25, gold package 2: 550000 gold for 50
// diamonds), edited per case; and a money check over random purchase
// sequences: no balance goes negative, every charge delivers, a refusal
// changes nothing.
#include "progression/store.h"
#include "tests/client/server_fixture.h"
#include "tests/settings/test_util.h"

#include <random>

namespace {

// Exact reply texts for the three common refusals, given in the default language.
constexpr const char* kNotForSale = R"({"status":"error","error":"This item is not for sale."})";
constexpr const char* kNoGold = R"({"status":"error","error":"Not Enough Gold"})";
constexpr const char* kNoDiamond = R"({"status":"error","error":"Not Enough Diamond!"})";

// The ok reply of a successful purchase, carrying the balances after the charge.
std::string balance(int64_t gold, int64_t diamond) {
  return R"({"status":"ok","result":{"gold":)" + std::to_string(gold) + R"(,"diamond":)" + std::to_string(diamond) +
         "}}";
}

// One account with 10000 gold and 100 diamonds, logged in. ask sends a command and returns its
// single reply.
class StorePurchases : public ServerFixture {
 protected:
  void SetUp() override {
    start();
    user = &addUser("shopper");
    user->gold = 10000;
    user->diamond = 100;
    session = &addSession(user->id);
  }
  std::string ask(int32_t command, const std::string& request) {
    call(*session, command, request);
    return onlyReply(*session, command);
  }
  // Edits to the catalog apply to the next request; the server reads the same settings object.
  Json& catalog() { return settings.catalog; }
  User* user = nullptr;
  Session* session = nullptr;
};

// A hidden item is refused as not for sale even when a video is asked for. For an owned item, the
// video refusal comes before the ownership one. Head 2 costs 2700, above the 100 gold held. The
// whole account must stay unchanged through every case.
TEST_F(StorePurchases, ItemChecksComeInTheirOrder) {
  catalog()["hidden"]["head"].push(Json(3));
  user->purchases["head"].push(Json(4));
  user->gold = 100;
  const struct {
    const char* request;
    const char* reply;
  } cases[] = {
      {R"({})", kNotForSale},  // no "objectid": looks up "-1"
      {R"({"object":"head","objectid":999})", kNotForSale},
      {R"({"object":"hat","objectid":2})", kNotForSale},
      {R"({"object":"head","objectid":3,"watchvideo":true})", kNotForSale},  // hidden
      {R"({"object":"head","objectid":4,"watchvideo":true})",
       R"({"status":"error","error":"Videos are not available."})"},
      {R"({"object":"head","objectid":4})", R"({"status":"error","error":"You already have this item."})"},
      {R"({"object":"head","objectid":2})", kNoGold},
      {R"({"object":"head","objectid":"2"})", kNoGold},  // an id in decimal text
  };
  const std::string before = userToJson(*user);
  for (const auto& c : cases) {
    EXPECT_EQ(ask(6101, c.request), c.reply) << c.request;
    EXPECT_EQ(userToJson(*user), before) << c.request;
  }
  // The session's language selects translated refusal texts.
  session->language = "TR";
  EXPECT_EQ(ask(6101, R"({"object":"head","objectid":4})"), R"({"status":"error","error":"Bu eşya sende zaten var."})");
  EXPECT_EQ(ask(6101, R"({})"), R"({"status":"error","error":"Bu eşya satışta değil."})");
  // Item "-1", once the catalog lists it, is what a request without an id buys.
  catalog()["items"]["head"]["-1"] = 40;
  EXPECT_EQ(ask(6101, R"({"object":"head"})"), balance(60, 100));
  EXPECT_EQ(user->purchases.get("head").dump(), "[4,-1]");
}

// Only the first discount listed for the same type and id applies, held to 0 through 100 percent.
// 25% off 1550 gives 1162.5, charged as 1162. With {0, 50}, the 0 comes first, so the full 1550 is
// charged.
TEST_F(StorePurchases, ItemPriceTakesTheFirstDiscountHeldToAPercent) {
  const struct {
    std::vector<int64_t> discounts;  // on forma 1 (1550 gold), in catalog order
    int64_t price;
  } cases[] = {
      {{}, 1550}, {{25}, 1162}, {{100}, 0}, {{150}, 0}, {{-10}, 1550}, {{25, 50}, 1162}, {{0, 50}, 1550},
  };
  for (const auto& c : cases) {
    catalog()["discountedItems"] = Json(Json::Array);
    Json other(Json::Object);  // another item's discount is not taken
    other["type"] = "forma";
    other["id"] = 2;
    other["discount"] = 90;
    catalog()["discountedItems"].push(std::move(other));
    for (const int64_t percent : c.discounts) {
      Json discount(Json::Object);
      discount["type"] = "forma";
      discount["id"] = 1;
      discount["discount"] = percent;
      catalog()["discountedItems"].push(std::move(discount));
    }
    user->gold = 2000;
    user->purchases = Json(Json::Object);
    EXPECT_EQ(ask(6101, R"({"object":"forma","objectid":1})"), balance(2000 - c.price, 100)) << c.price;
    EXPECT_EQ(user->purchases.get("forma").dump(), "[1]");
  }
}

// Head 1 is free, so it is bought with 0 gold, and a second purchase is refused as already owned.
TEST_F(StorePurchases, FreeItemsAndNegativePrices) {
  user->gold = 0;
  EXPECT_EQ(ask(6101, R"({"object":"head","objectid":1})"), balance(0, 100));
  EXPECT_EQ(ask(6101, R"({"object":"head","objectid":1})"),
            R"({"status":"error","error":"You already have this item."})");
  catalog()["items"]["sapka"]["1"] = -500;  // counts as free, never a credit
  EXPECT_EQ(ask(6101, R"({"object":"sapka","objectid":1})"), balance(0, 100));
  EXPECT_EQ(user->purchases.dump(), R"({"head":[1],"sapka":[1]})");
}

// A catalog name ending in a count delivers that many, as with "explodeBall10" giving 10 for 2500
// gold and "freeze123456" giving 123456 freezes. "explodeBall1234567", "123456", "" and
// "explodeBall7" are all refused. When both prices are given, gold is charged. Negative prices
// deliver for free.
TEST_F(StorePurchases, PowerUps) {
  Json& prices = catalog()["itemGoldOrDiamond"];
  prices["explodeBall1234567"] = parsed(R"({"gold":1,"diamond":0})");
  prices["123456"] = parsed(R"({"gold":1,"diamond":0})");
  prices["freeze123456"] = parsed(R"({"gold":1,"diamond":0})");
  prices["clone"] = parsed(R"({"gold":0,"diamond":5})");
  prices["plustime"] = parsed(R"({"gold":500,"diamond":0})");
  prices["goalsmall"] = parsed(R"({"gold":-100,"diamond":0})");
  prices["goallarge"] = parsed(R"({"gold":0,"diamond":-7})");
  const struct {
    const char* item;
    int64_t gold, diamond;  // balance after
    const char* powerUp;
    int64_t count;  // held after
    const char* error;
  } cases[] = {
      {"explodeBall10", 7500, 100, "explodeBall", 10, nullptr},
      {"explodeBall", 7200, 100, "explodeBall", 11, nullptr},  // {"gold":300,"diamond":3}: gold
      {"explodeBall1234567", 7200, 100, "explodeBall", 11, kNotForSale},
      {"123456", 7200, 100, "explodeBall", 11, kNotForSale},
      {"", 7200, 100, "explodeBall", 11, kNotForSale},
      {"explodeBall7", 7200, 100, "explodeBall", 11, kNotForSale},  // not a catalog name
      {"freeze123456", 7199, 100, "freeze", 123456, nullptr},
      {"clone", 7199, 95, "clone", 1, nullptr},
      {"plustime", 6699, 95, "plustime", 1, nullptr},
      {"goalsmall", 6699, 95, "goalsmall", 1, nullptr},
      {"goallarge", 6699, 95, "goallarge", 1, nullptr},
  };
  for (const auto& c : cases) {
    Json request(Json::Object);
    request["item"] = c.item;
    EXPECT_EQ(ask(7517, request.dump()), c.error ? c.error : balance(c.gold, c.diamond)) << c.item;
    EXPECT_EQ(user->gold, c.gold) << c.item;
    EXPECT_EQ(user->diamond, c.diamond) << c.item;
    EXPECT_EQ(user->powerups.get(c.powerUp).asInt(-1), c.count) << c.item;
  }
  // 299 gold is under the 300 price and 4 diamonds under the 5 price. The counts held stay at 11
  // and 1.
  user->gold = 299;
  EXPECT_EQ(ask(7517, R"({"item":"explodeBall"})"), kNoGold);
  user->diamond = 4;
  EXPECT_EQ(ask(7517, R"({"item":"clone"})"), kNoDiamond);
  EXPECT_EQ(user->powerups.get("explodeBall").asInt(-1), 11);
  EXPECT_EQ(user->powerups.get("clone").asInt(-1), 1);
}

// Package ids may be numbers or decimal text. Package 2 gives 550000 gold for 50 diamonds, taking
// 10000 gold to 560000. Entries missing a gold or diamond amount, with a negative amount, or
// absent entirely are answered as unknown.
TEST_F(StorePurchases, GoldPackages) {
  Json& packages = settings.config["game"]["goldPackages"];
  packages["5"] = parsed(R"({"gold":1000})");
  packages["6"] = parsed(R"({"diamond":5})");
  packages["8"] = parsed(R"({"diamond":-5,"gold":1000})");
  EXPECT_EQ(ask(6109, R"({"package":"2"})"), balance(560000, 50));
  for (const char* request : {R"({"package":7})", R"({"package":5})", R"({"package":6})", R"({"package":8})", "{}"})
    EXPECT_EQ(ask(6109, request), R"({"status":"error","error":"unknown package"})") << request;
  // Package 3 needs 100 diamonds, and only 50 are left after the first purchase.
  EXPECT_EQ(ask(6109, R"({"package":3})"), kNoDiamond);  // 100 diamonds
  EXPECT_EQ(ask(6109, R"({"package":2})"), balance(1110000, 0));
  EXPECT_EQ(user->gold, 1110000);
  EXPECT_EQ(user->diamond, 0);
}

// Command 5602 never replies and handles each slot on its own. A slot set to something unowned
// that is not free is logged and left as it was. The saved preferences always gain all seven keys,
// starting at 0.
TEST_F(StorePurchases, WearingGoesRowByRowWithoutAReply) {
  user->purchases["head"].push(Json(2));
  user->purchases["forma"].push(Json(1));
  user->preferences["sapkaid"] = 5;
  user->preferences["gozlukid"] = 3;
  const struct {
    const char* request;
    const char* preferences;  // after the request
    const char* warning;      // the log line's slot and id, or none
  } cases[] = {
      {R"({"gozlukId":100,"headId":-3})",
       R"({"headid":0,"yakaid":0,"kramponid":0,"sapkaid":5,"gozlukid":0,)"
       R"("kuyrukid":0,"kombinid":0})",
       nullptr},
      {R"({"yakaId":1})", R"({"headid":0,"yakaid":1,"kramponid":0,"sapkaid":5,"gozlukid":0,"kuyrukid":0,"kombinid":0})",
       nullptr},
      {R"({"yakaId":2})", R"({"headid":0,"yakaid":1,"kramponid":0,"sapkaid":5,"gozlukid":0,"kuyrukid":0,"kombinid":0})",
       "forma 2"},
      {R"({"headId":2,"sapkaId":1})",
       R"({"headid":2,"yakaid":1,"kramponid":0,"sapkaid":5,"gozlukid":0,"kuyrukid":0,"kombinid":0})", "sapka 1"},
      {R"({"headId":"1","kramponId":999})",  // free; not in the catalog
       R"({"headid":1,"yakaid":1,"kramponid":0,"sapkaid":5,"gozlukid":0,"kuyrukid":0,"kombinid":0})", "krampon 999"},
      {"[1]", R"({"headid":1,"yakaid":1,"kramponid":0,"sapkaid":5,"gozlukid":0,"kuyrukid":0,"kombinid":0})", nullptr},
  };
  for (const auto& c : cases) {
    const std::string log = capturedLog([&] { call(*session, 5602, c.request); });
    EXPECT_TRUE(replies(*session).empty()) << c.request;
    EXPECT_EQ(user->preferences.dump(), c.preferences) << c.request;
    if (c.warning) {
      EXPECT_NE(log.find("[WARN] #"), std::string::npos) << log;
      EXPECT_NE(log.find(std::string("wears ") + c.warning + " it does not own"), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("[WARN]"), std::string::npos) << log;
    }
  }
  EXPECT_FALSE(session->closing);
}

// The store switch gates item and power-up purchases but not gold packages. Package 1 gives 100000
// gold for 10 diamonds, leaving 110000 and 90.
TEST_F(StorePurchases, CommandsNeedALoginAndTheGateOfTheirs) {
  settings.config["game"]["features"]["store"] = false;
  EXPECT_EQ(ask(6101, R"({"object":"head","objectid":1})"), R"({"status":"error","error":"off"})");
  EXPECT_EQ(ask(7517, R"({"item":"explodeBall"})"), R"({"status":"error","error":"off"})");
  EXPECT_EQ(ask(6109, R"({"package":1})"), balance(110000, 90));  // no gate
  for (const int32_t command : {6101, 7517, 6109, 5602}) {
    Session& anonymous = addSession();
    // The switch is turned back on first, so only the login check can refuse here, and it also
    // closes the session.
    settings.config["game"]["features"]["store"] = true;
    call(anonymous, command);
    EXPECT_EQ(onlyReply(anonymous, command), R"({"status":"error","error":"not logged in"})") << command;
    EXPECT_TRUE(anonymous.closing) << command;
  }
}

// Random sequences over every purchase command against a catalog with odd
// prices: whatever the order, a refusal leaves the account as it was, no
// balance goes negative, and every charge brings what was paid for.
TEST(StoreMoney, RandomPurchaseSequences) {
  // A fixed seed keeps the 20 accounts of 40 random requests each reproducible. The catalog mixes
  // negative, huge and over-100-percent prices and discounts, so refusals and free deliveries both
  // occur.
  TestServer world;
  world.start();
  Json& catalog = world.settings.catalog;
  catalog["items"]["head"]["50"] = -300;
  catalog["items"]["sapka"]["1"] = 999999999;
  catalog["discountedItems"] = parsed(R"([{"type":"forma","id":1,"discount":150},{"type":"forma","id":2,)"
                                      R"("discount":-20},{"type":"head","id":2,"discount":33}])");
  catalog["itemGoldOrDiamond"]["freeze"] = parsed(R"({"gold":-5,"diamond":-5})");
  catalog["itemGoldOrDiamond"]["clone3"] = parsed(R"({"gold":0,"diamond":2})");
  Json& packages = world.settings.config["game"]["goldPackages"];
  packages["5"] = parsed(R"({"gold":-100000,"diamond":1})");
  packages["6"] = parsed(R"({"gold":100,"diamond":0})");
  const std::vector<std::pair<int32_t, std::string>> requests = {
      {6101, R"({"object":"head","objectid":2})"},
      {6101, R"({"object":"head","objectid":50})"},
      {6101, R"({"object":"forma","objectid":1})"},
      {6101, R"({"object":"forma","objectid":2})"},
      {6101, R"({"object":"sapka","objectid":1})"},
      {6101, R"({"object":"kombin","objectid":102})"},
      {6101, R"({"object":"head","objectid":9})"},
      {7517, R"({"item":"explodeBall10"})"},
      {7517, R"({"item":"freeze"})"},
      {7517, R"({"item":"clone3"})"},
      {7517, R"({"item":"powershot"})"},
      {6109, R"({"package":1})"},
      {6109, R"({"package":5})"},
      {6109, R"({"package":6})"},
      {151, R"({"productID":1})"},
      {151, R"({"productID":4})"},
      {151, R"({"productID":5})"},
      {151, R"({"productID":12})"},
  };
  std::mt19937 random(20261101);
  for (int round = 0; round < 20; ++round) {
    User& user = world.addUser("buyer" + std::to_string(round));
    user.gold = static_cast<int64_t>(random() % 30000);
    user.diamond = static_cast<int64_t>(random() % 60);
    Session& session = world.addSession(user.id);
    for (int step = 0; step < 40; ++step) {
      const auto& [command, request] = requests[random() % requests.size()];
      // A full copy taken before each call, so a refusal can be compared field by field afterward.
      const User before = user;
      world.call(session, command, request);
      const Json reply = parsed(world.onlyReply(session, command));
      SCOPED_TRACE(std::to_string(command) + " " + request + " -> " + reply.dump());
      ASSERT_GE(user.gold, 0);
      ASSERT_GE(user.diamond, 0);
      // Any reply other than ok must leave the account exactly as before.
      if (reply.get("status").asString("") != "ok") {
        ASSERT_EQ(userToJson(user), userToJson(before));
        continue;
      }
      const Json& result = reply.get("result");
      // A special product reports the diamonds left and never touches gold. Only a charged
      // purchase must change state, since free permanent products may leave it as it was.
      if (command == 151) {
        EXPECT_EQ(result.get("purchase").get("diamond").asInt(-1), user.diamond);
        EXPECT_EQ(user.gold, before.gold);
        // A charge extends a timed special; a free (permanent) product none.
        if (user.diamond < before.diamond) {
          EXPECT_NE(user.state.dump(), before.state.dump());
        }
        continue;
      }
      // Every other command's ok reply is the account's balance after the change.
      EXPECT_EQ(result.dump(), progression::balanceJson(user).dump());
      const Json payload = parsed(request);
      if (command == 6101) {
        const std::string slot = payload.get("object").asString("");
        // An item purchase appends exactly one id to its slot and never spends diamonds.
        EXPECT_EQ(user.purchases.get(slot).size(), before.purchases.get(slot).size() + 1);
        EXPECT_LE(user.gold, before.gold);
        EXPECT_EQ(user.diamond, before.diamond);
      } else if (command == 7517) {
        const std::string item = payload.get("item").asString("");
        // The count suffix decides what is delivered: explodeBall10 adds 10 explodeBall and clone3
        // adds 3 clone, while other names add 1 of themselves.
        const std::string base = item == "explodeBall10" ? "explodeBall" : item == "clone3" ? "clone" : item;
        const int64_t count = item == "explodeBall10" ? 10 : item == "clone3" ? 3 : 1;
        EXPECT_EQ(user.powerups.get(base).asInt(0), before.powerups.get(base).asInt(0) + count);
        EXPECT_TRUE(user.gold <= before.gold && user.diamond <= before.diamond);
      } else {
        // A successful package must raise gold and cost diamonds. Package 5's negative gold and
        // package 6's missing diamond price therefore pass here only by being refused.
        EXPECT_GT(user.gold, before.gold);
        EXPECT_LT(user.diamond, before.diamond);
      }
    }
  }
}

}  // namespace
