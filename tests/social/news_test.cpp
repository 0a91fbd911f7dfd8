// The announcement store over the program's wiring: the list made from the
// setting on first use, numbers that only grow, deletion by the text of an
// id, and every change flagged for the next save.
#include "tests/client/server_fixture.h"

#include <cstdlib>
#include <ctime>

namespace {

class NewsStore : public ServerFixture {
 protected:
  void SetUp() override { start(); }
  social::News& news() { return features->news; }
  std::string ids() {
    std::string out;
    for (const Json& item : news().adminNews().items) out += item.get("id").asString("?") + " ";
    return out;
  }
};

TEST_F(NewsStore, StartsFromTheSettingAndNumbersOnlyGrow) {
  EXPECT_FALSE(database.meta.has("news"));
  EXPECT_EQ(ids(), "1 ");  // the built-in announcement
  EXPECT_TRUE(database.metaDirty);
  EXPECT_EQ(news().adminNews().items[0].get("title").asString(""), "Hoş geldin!");

  database.metaDirty = false;
  EXPECT_EQ(news().addNews("Cup", "Tonight", 0), 2);
  EXPECT_TRUE(database.metaDirty);
  EXPECT_EQ(database.meta.get("newsLastId").asInt(0), 2);
  EXPECT_EQ(
      news().adminNews().items[0].dump(), R"({"id":"2","icon":"","title":"Cup","time":")" + [] {
        const time_t zero = 0;
        std::tm local{};
        localtime_r(&zero, &local);
        char text[16];
        std::strftime(text, sizeof text, "%d.%m.%Y", &local);
        return std::string(text);
      }() + R"(","text":"Tonight","button":""})");

  // Deleting the newest and adding again never gives its number twice.
  EXPECT_TRUE(news().deleteNews("2"));
  EXPECT_EQ(news().addNews("", "again"), 3);
  EXPECT_EQ(ids(), "3 1 ");

  // Numbers in the list count even without "newsLastId".
  database.meta.erase("newsLastId");
  Json& list = news().news();
  list.items.push_back(Json(Json::Object));
  list.items.back()["id"] = 7;
  EXPECT_EQ(news().addNews("", "after seven"), 8);

  // Without an array, the list starts again from the setting; numbering goes on.
  database.meta["news"] = "damaged";
  EXPECT_EQ(ids(), "1 ");
  EXPECT_EQ(news().addNews("", "next"), 9);
}

TEST_F(NewsStore, DeletesTheFirstItemWhoseIdTextMatches) {
  ASSERT_TRUE(Json::parse(R"([{"id":"4","text":"a"},{"id":4,"text":"b"},{"text":"no id"},"not an object",{"id":"01"}])",
                          database.meta["news"]));
  database.metaDirty = false;
  EXPECT_FALSE(news().deleteNews("5"));
  EXPECT_FALSE(news().deleteNews("1"));  // "01" is not 1
  EXPECT_FALSE(database.metaDirty);
  EXPECT_TRUE(news().deleteNews("4"));
  EXPECT_TRUE(database.metaDirty);
  EXPECT_EQ(news().adminNews().items[0].get("text").asString(""), "b");  // the integer 4 is next
  EXPECT_TRUE(news().deleteNews("4"));
  EXPECT_TRUE(news().deleteNews(""));  // the first item without an id
  EXPECT_EQ(news().adminNews().dump(), R"(["not an object",{"id":"01"}])");
  EXPECT_TRUE(news().deleteNews(""));
  EXPECT_TRUE(news().deleteNews("01"));
  EXPECT_EQ(news().adminNews().size(), 0u);
  // Nothing was added yet, so nothing was numbered: numbering starts at 1.
  EXPECT_EQ(news().addNews("", "x"), 1);
}

}  // namespace
