/*
 * Checks storeDescription, which turns a catalog into the client's store object: one member per
 * slot in kSlots order, then available, version, itemGoldOrDiamond, discountedItems and
 * videoProducts. Prices come out as strings, ids listed under hidden are marked "N" in available,
 * and members of the wrong type come out as empty values of the expected kind.
 */
#include "settings/store.h"

#include <gtest/gtest.h>

#include "settings/properties.h"
#include "tests/settings/test_util.h"

namespace {

// Member names are listed in stored order, so the comparisons below also check the order.
std::vector<std::string> memberNames(const Json& object) {
  std::vector<std::string> names;
  for (const auto& m : object.members) names.push_back(m.first);
  return names;
}

// Slot order the description must keep, for the price members as well as for available and
// version.
const std::vector<std::string> kSlots = {"head", "sapka", "forma", "krampon", "kuyruk", "gozluk", "kombin"};

TEST(StoreDescription, FromTheBuiltInCatalog) {
  Json config = builtinConfig(), catalog = builtinCatalog();
  applyProperties({}, config, catalog);
  const Json before = catalog;
  Json store = storeDescription(catalog);
  // storeDescription must leave its input catalog unchanged.
  EXPECT_EQ(catalog, before);

  std::vector<std::string> order = kSlots;
  for (const char* m : {"available", "version", "itemGoldOrDiamond", "discountedItems", "videoProducts"})
    order.push_back(m);
  EXPECT_EQ(memberNames(store), order);
  EXPECT_EQ(memberNames(store.get("available")), kSlots);
  EXPECT_EQ(memberNames(store.get("version")), kSlots);
  // The first 30 characters pin the price strings of the head slot.
  EXPECT_EQ(store.get("head").dump().substr(0, 30), R"({"0":"0","1":"0","2":"2700","3)");

  size_t items = 0;
  for (const auto& slot : kSlots) {
    items += store.get(slot).size();
    for (const auto& [id, flag] : store.get("available").get(slot).members) EXPECT_EQ(flag.str, "Y") << slot << id;
    for (const auto& [id, v] : store.get("version").get(slot).members) EXPECT_EQ(v.dump(), "1") << slot << id;
  }
  EXPECT_EQ(items, 698u);
  EXPECT_EQ(store.get("gozluk").get("232").str, "9860");
  EXPECT_EQ(store.get("itemGoldOrDiamond").size(), 22u);
}

TEST(StoreDescription, OddCatalogs) {
  Json empty = storeDescription(parsed("{}"));
  for (const auto& slot : kSlots) {
    EXPECT_EQ(empty.get(slot).dump(), "{}");
    EXPECT_EQ(empty.get("available").get(slot).dump(), "{}");
  }
  EXPECT_EQ(empty.get("itemGoldOrDiamond").dump(), "{}");
  EXPECT_EQ(empty.get("discountedItems").dump(), "[]");

  // hidden names id 5 as a number and 7 as a string; both are marked N, and 99, which has no item,
  // adds nothing.
  Json store = storeDescription(parsed(R"({
      "items": {"forma": {"5": 12.9, "6": "1500", "7": true, "8": null, "9": -4}, "sapka": [1], "ball": {"1": 1}},
      "hidden": {"forma": [5, "7", "99"]},
      "discountedItems": {"a": 1}, "itemGoldOrDiamond": [1], "videoProducts": ["v"]})"));
  // 12.9 gives "12", true gives "1", null gives "0", and -4 is kept with its sign.
  EXPECT_EQ(store.get("forma").dump(), R"({"5":"12","6":"1500","7":"1","8":"0","9":"-4"})");
  EXPECT_EQ(store.get("available").get("forma").dump(), R"({"5":"N","6":"Y","7":"N","8":"Y","9":"Y"})");
  // A slot given as an array yields an empty object, and ball, which is not in kSlots, is left
  // out.
  EXPECT_EQ(store.get("sapka").dump(), "{}");
  EXPECT_FALSE(store.has("ball"));
  // Each member of the wrong kind comes back as the empty value of the expected kind:
  // discountedItems as an array, itemGoldOrDiamond as an object.
  EXPECT_EQ(store.get("discountedItems").dump(), "[]");
  EXPECT_EQ(store.get("itemGoldOrDiamond").dump(), "{}");
  EXPECT_EQ(store.get("videoProducts").dump(), R"(["v"])");
}

}  // namespace
