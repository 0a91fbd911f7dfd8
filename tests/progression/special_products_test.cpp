// Special products: the specials list (6020) and the purchase (151) over the
// built-in products (boosts for 24 hours, "extra_power" disabled, six
// permanent stadium items and a bundle of them).
#include "progression/special_products.h"
#include "foundation/clock.h"
#include "tests/client/server_fixture.h"

namespace {

// One account with 100 diamonds, logged in. buy sends command 151 and returns its single reply.
class SpecialProducts : public ServerFixture {
 protected:
  void SetUp() override {
    start();
    user = &addUser("shopper");
    user->diamond = 100;
    session = &addSession(user->id);
  }
  std::string buy(const std::string& request) {
    call(*session, 151, request);
    return onlyReply(*session, 151);
  }
  User* user = nullptr;
  Session* session = nullptr;
};

// A request without a usable productID (missing, an empty string, or an array) gets the product
// list back instead of a purchase. The list shows id 5 disabled at 30 diamonds and the bundle, id
// 12, as free.
TEST_F(SpecialProducts, ListWithoutAProductId) {
  const std::string list = replyOk([&] {
                             Json result(Json::Object);
                             result["products"] = specialProductList(*server);
                             return result;
                           }())
                               .dump();
  for (const char* request : {"{}", R"({"productID":""})", R"({"productID":[1]})"}) EXPECT_EQ(buy(request), list);
  EXPECT_NE(list.find(R"({"id":5,"diamond":30,"enabled":false})"), std::string::npos) << list;
  EXPECT_NE(list.find(R"({"id":12,"diamond":0,"enabled":true})"), std::string::npos) << list;
  EXPECT_EQ(user->diamond, 100);
}

// Ids 0 and 13 lie outside the list. A boost sold while the "boosts" switch is off, or one costing
// more than the 19 diamonds held, is refused. Each refusal keeps diamonds and state unchanged.
TEST_F(SpecialProducts, RefusalsChangeNothing) {
  const std::string before = user->state.dump();
  EXPECT_EQ(buy(R"({"productID":0})"), R"({"status":"error","error":"unknown product"})");
  EXPECT_EQ(buy(R"({"productID":13})"), R"({"status":"error","error":"unknown product"})");
  EXPECT_EQ(buy(R"({"productID":5})"), R"({"status":"error","error":"off"})");  // extra_power disabled
  settings.config["game"]["features"]["boosts"] = false;
  EXPECT_EQ(buy(R"({"productID":1,"color":4})"), R"({"status":"error","error":"off"})");
  settings.config["game"]["features"]["boosts"] = true;
  user->diamond = 19;
  EXPECT_EQ(buy(R"({"productID":1})"), R"({"status":"error","error":"Not Enough Diamond!"})");
  EXPECT_EQ(user->diamond, 19);
  EXPECT_EQ(user->state.dump(), before);
}

TEST_F(SpecialProducts, BuyingExtendsFromTheLaterOfEndAndNow) {
  // The end time is bounded by clock readings taken before and after, since the real clock
  // advances during the call.
  const int64_t t = nowSeconds();
  EXPECT_EQ(buy(R"({"productID":"1"})"), R"({"status":"ok","result":{"purchase":{"diamond":80}}})");
  const int64_t end = user->state.get("specials").get("x2_gold").asInt(0);
  EXPECT_GE(end, t + 86400);
  EXPECT_LE(end, nowSeconds() + 86400);
  // The second purchase extends from the stored end, which is still in the future, by exactly
  // 86400.
  EXPECT_EQ(buy(R"({"productID":1})"), R"({"status":"ok","result":{"purchase":{"diamond":60}}})");
  EXPECT_EQ(user->state.get("specials").get("x2_gold").asInt(0), end + 86400);
  // An end of 5 lies in the past, so the new period runs from now.
  user->state["specials"]["x2_point"] = 5;  // ended long ago: starts from now
  EXPECT_EQ(buy(R"({"productID":3})"), R"({"status":"ok","result":{"purchase":{"diamond":40}}})");
  EXPECT_GE(user->state.get("specials").get("x2_point").asInt(0), t + 86400);
}

// The bundle costs nothing, and the only thing stored is the chosen colour under
// stadiumJersey_color.
TEST_F(SpecialProducts, ABundleOfPermanentItemsIsFreeAndStoresTheColour) {
  EXPECT_EQ(buy(R"({"productID":12,"color":3})"), R"({"status":"ok","result":{"purchase":{"diamond":100}}})");
  EXPECT_EQ(user->state.get("specials").dump(), R"({"stadiumJersey_color":3})");
}

// A new account reports 0 for each timed special and 315360000 for each permanent item, which are
// also flagged under "permanent". The jersey colour defaults to 1.
TEST_F(SpecialProducts, SpecialsList) {
  call(*session, 6020);
  EXPECT_EQ(onlyReply(*session, 6020),
            R"({"status":"ok","result":{"x2_gold":0,"x2_supporter":0,"x2_point":0,"combined_ticket":0,)"
            R"("extra_power":0,"stadiumDrum":315360000,"stadiumTourch":315360000,"stadiumFlag":315360000,)"
            R"("stadiumBanner":315360000,"stadiumNameTag":315360000,"stadiumJersey":315360000,)"
            R"("permanent":{"stadiumDrum":true,"stadiumTourch":true,"stadiumFlag":true,"stadiumBanner":true,)"
            R"("stadiumNameTag":true,"stadiumJersey":true},"stadiumJersey_color":1}})");
  Json specials;
  ASSERT_TRUE(Json::parse(R"({"x2_gold":1000,"extra_power":5000,"x2_point":10,"stadiumJersey_color":7})", specials));
  settings.config["server"]["specialProducts"] = Json(Json::Array);  // no product: only the user's times count
  // At time 900, each stored end becomes the seconds left: 1000 gives 100 and 5000 gives 4100. An
  // end of 10 has passed, so it shows 0. The colour is passed through unchanged.
  const Json list = specialsJson(*server, specials, 900);
  EXPECT_EQ(list.get("x2_gold").asInt(-1), 100);
  EXPECT_EQ(list.get("extra_power").asInt(-1), 4100);
  EXPECT_EQ(list.get("x2_point").asInt(-1), 0);
  EXPECT_EQ(list.get("permanent").dump(), "{}");
  EXPECT_EQ(list.get("stadiumJersey_color").asInt(-1), 7);
}

// Disabling the bundle takes only the bundle off sale. Item index 5 keeps enabled true, and the
// refused purchase leaves state empty.
TEST_F(SpecialProducts, ADisabledBundleIsOffSaleAndANegativePriceIsFree) {
  Json& products = settings.config["server"]["specialProducts"];
  Json& bundle = products.items[11];
  ASSERT_EQ(bundle.get("name").asString(""), "stadiumBundle");
  bundle["enabled"] = false;  // its items stay on sale
  const Json list = specialProductList(*server);
  EXPECT_EQ(list.items[11].dump(), R"({"id":12,"diamond":0,"enabled":false})");
  EXPECT_EQ(list.items[5].get("enabled").dump(), "true");
  EXPECT_EQ(buy(R"({"productID":12,"color":3})"), R"({"status":"error","error":"off"})");
  EXPECT_EQ(user->state.dump(), "{}");
  // A negative price is listed as 0 and charged as 0.
  products.items[0]["diamond"] = -40;
  EXPECT_EQ(specialProductList(*server).items[0].dump(), R"({"id":1,"diamond":0,"enabled":true})");
  EXPECT_EQ(buy(R"({"productID":1})"), R"({"status":"ok","result":{"purchase":{"diamond":100}}})");
  EXPECT_EQ(user->diamond, 100);
}

}  // namespace
