/*
 * Tests describeProperties, which builds a JSON description for a settings view. It lists the 17
 * table sections, and each row gives the key, its help as a comment, the current value as text and
 * a type (number, bool, text or list). It also adds an "other" list of file keys the table does
 * not know. The config must not be changed, and the admin password row carries secret and isSet
 * flags instead of its value.
 */
#include "settings/settings_description.h"

#include <gtest/gtest.h>

#include "tests/settings/test_util.h"

namespace {

// Returns the first row with the key across all sections, or nullptr.
const Json* findRow(const Json& description, const std::string& key) {
  for (const Json& section : description.get("sections").items) {
    for (const Json& row : section.get("entries").items) {
      if (row.get("key").asString("") == key) return &row;
    }
  }
  return nullptr;
}

TEST(DescribeProperties, ValuesAndTypes) {
  Json config = parsed(R"({"server": {"port": 1433, "marquee": null, "robotNames": [1, 2, 3],
                                      "matchKeeperCardSeconds": 1.5, "botMatches": false, "webUrl": {"a": 1},
                                      "skillPrices": [0, 1],
                                      "seasonRooms": [{"leagueId": 4}, {"leagueId": 4, "name_en": "second"}],
                                      "storePrices": {"free": {"head": "0,1"}}}})");
  Json catalog = parsed(R"({"hidden": {"head": ["3"]}})");
  // A copy kept to prove that describing leaves the config unchanged.
  const Json before = config;
  Json d = describeProperties(config, catalog, {});
  EXPECT_EQ(config, before);

  ASSERT_EQ(d.get("sections").size(), 17u);
  EXPECT_EQ(d.get("sections").items[0].get("title").asString(""), "Sunucu");
  EXPECT_EQ(d.get("sections").items[14].get("entries").size(), 0u);  // still listed when empty
  EXPECT_EQ(d.get("other").dump(), "[]");

  struct Case {
    const char* key;
    const char* value;
    const char* type;
  };
  // A list is shown as its items joined with commas. A null, a missing member and an index past
  // the end all show as empty text of type text.
  const Case cases[] = {
      {"server-port", "1433", "number"},  {"match.keeper-card-seconds", "1.5", "number"},
      {"bot-matches", "false", "bool"},   {"marquee", "", "text"},             // null
      {"web-url", R"({"a":1})", "text"},                                       // an object: its compact text
      {"bot-names", "1,2,3", "list"},     {"store.free.head", "0,1", "text"},  // a text of numbers is no list
      {"store.hidden.head", "3", "list"},                                      // from the catalog
      {"skill.price.5", "", "text"},                                           // index past the end
      {"room.4.name", "second", "text"},                                       // the selector takes the last match
      {"server-name", "", "text"},                                             // member missing
  };
  for (const auto& c : cases) {
    const Json* row = findRow(d, c.key);
    ASSERT_NE(row, nullptr) << c.key;
    EXPECT_EQ(row->get("value").asString("?"), c.value) << c.key;
    EXPECT_EQ(row->get("type").asString("?"), c.type) << c.key;
  }
  const Json* first = findRow(d, "server-port");
  std::vector<std::string> names;
  for (const auto& m : first->members) names.push_back(m.first);
  // Row member order is fixed as key, comment, value, type.
  EXPECT_EQ(names, (std::vector<std::string>{"key", "comment", "value", "type"}));
}

TEST(DescribeProperties, OtherLinesAreTheFileKeysTheTableLacks) {
  Json config = parsed(R"({"server": {"seasonRooms": [{"leagueId": 4}, {"leagueId": 4}]}})");
  PropertyMap file{{"server-port", "1"},
                   {"Server-Port", "2"},
                   {"promo.ABC", "gold:1"},
                   {"store.item.head.5", "9"},
                   {"store.discount.head.5", "10"},
                   {"room.4.name", "x"}};
  Json d = describeProperties(config, parsed("{}"), file);
  EXPECT_EQ(d.get("other").dump(),
            R"([{"key":"Server-Port","value":"2"},{"key":"promo.ABC","value":"gold:1"},)"
            R"({"key":"store.discount.head.5","value":"10"},{"key":"store.item.head.5","value":"9"}])");
}

TEST(DescribeProperties, NeverCarriesTheAdminPassword) {
  for (const char* password : {"", "hunter2"}) {
    Json config = parsed(R"({"server": {}})");
    config["server"]["adminPassword"] = Json(password);
    Json d = describeProperties(config, parsed("{}"), {{"admin-password", password}});
    const Json* row = findRow(d, "admin-password");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->get("value").asString("?"), "");
    EXPECT_TRUE(row->get("secret").asBool(false));
    // The default passed to asBool is the opposite of the expected value, so a missing isSet
    // member fails the check.
    EXPECT_EQ(row->get("isSet").asBool(!*password), *password != '\0');
    // The whole dump is searched, so the password may not appear anywhere, including in "other".
    EXPECT_EQ(d.dump().find("hunter2"), std::string::npos);
  }
}

}  // namespace
