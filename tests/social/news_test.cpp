// The announcements over the program's wiring: the store (the list made
// from the setting on first use, numbers that only grow, deletion by the
// text of an id, every change flagged for the next save, the local date)
// and command 5703 (the list as text, votes, stored items of odd shapes,
// the switch).
#include "tests/client/server_fixture.h"
#include "tests/settings/test_util.h"

#include <stdlib.h>
#include <time.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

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

TEST_F(NewsStore, NewestIdIsTheFirstItemsNumber) {
  EXPECT_EQ(news().newestNewsId(), 1);  // the built-in one
  news().addNews("", "two", 0);
  EXPECT_EQ(news().newestNewsId(), 2);
  const struct {
    const char* stored;
    int64_t newest;
  } cases[] = {
      {"[]", 0},
      {R"([{"id":"Cup"},{"id":"9"}])", 0},  // a text that is no number reads 0
      {R"([{"id":12},{"id":"9"}])", 12},
      {R"(["not an object",{"id":"9"}])", 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Json::parse(c.stored, database.meta["news"]));
    EXPECT_EQ(news().newestNewsId(), c.newest) << c.stored;
  }
}

TEST_F(NewsStore, TheNextNumberStopsAtTheLargest) {
  database.meta["newsLastId"] = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(news().addNews("", "last", 0), std::numeric_limits<int64_t>::max());
  ASSERT_TRUE(Json::parse(R"([{"id":"9223372036854775807"}])", database.meta["news"]));
  database.meta.erase("newsLastId");
  EXPECT_EQ(news().addNews("", "again", 0), std::numeric_limits<int64_t>::max());
}

// The date is the machine's local one: half past midnight on New Year's Day
// is 01.01.2028 both east and west of UTC, where the UTC date differs.
TEST_F(NewsStore, TheDateIsLocal) {
  const char* before = std::getenv("TZ");
  const std::string saved = before != nullptr ? before : "";
  const struct {
    const char* zone;
    int64_t nowSec;
  } cases[] = {
      {"UTC-3", 1830288600},  // 31.12.2027 21:30 UTC
      {"UTC+5", 1830317400},  // 01.01.2028 05:30 UTC
  };
  for (const auto& c : cases) {
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    news().addNews("", c.zone, c.nowSec);
    EXPECT_EQ(news().adminNews().items[0].get("time").asString(""), "01.01.2028") << c.zone;
  }
  if (before != nullptr)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

class NewsCommand : public NewsStore {
 protected:
  std::string onlyReply(Session& session, const std::string& payload = "{}") {
    call(session, 5703, payload);
    const std::vector<Reply> got = replies(session);
    EXPECT_EQ(got.size(), 1u);
    if (got.empty()) return "";
    EXPECT_EQ(got[0].command, 5703);
    return std::string(got[0].payload.begin(), got[0].payload.end());
  }
};

constexpr const char* kBuiltIn = R"({"id":"1","icon":"","title":"Hoş geldin!","time":"23.11.2026","text":")";

TEST_F(NewsCommand, AVoteIsAcknowledgedAndNotKept) {
  User& ayla = addUser("ayla");
  Session& player = addSession(ayla.id);
  Session& guest = addSession();
  const std::string userBefore = ayla.state.dump();
  for (const char* vote : {R"({"voteId":3})", R"({"voteId":null})", R"({"voteId":"x","other":1})"}) {
    EXPECT_EQ(onlyReply(player, vote), R"({"status":"ok","result":{}})") << vote;
    EXPECT_EQ(onlyReply(guest, vote), R"({"status":"ok","result":{}})") << vote;
  }
  EXPECT_EQ(ayla.state.dump(), userBefore);
  EXPECT_EQ(news().adminNews().size(), 1u);
}

TEST_F(NewsCommand, TheListNewestFirst) {
  Session& guest = addSession();

  // Before a login, and for anything that is not an object: the list alone.
  for (const char* payload : {"{}", "[1]", "not json"}) {
    const std::string reply = onlyReply(guest, payload);
    EXPECT_EQ(reply.rfind(R"({"status":"ok","result":{"announcements":[)" + std::string(kBuiltIn), 0), 0u) << reply;
    EXPECT_EQ(parsed(reply).get("result").has("inbox"), false) << payload;
  }

  // Newest first: an added one comes first.
  news().addNews("Cup", "Tonight", 0);
  EXPECT_EQ(parsed(onlyReply(guest)).get("result").get("announcements").items.at(0).get("id").dump(), R"("2")");

  // An empty list.
  database.meta["news"] = Json(Json::Array);
  EXPECT_EQ(onlyReply(guest), R"({"status":"ok","result":{"announcements":[]}})");
}

TEST_F(NewsCommand, ALoggedInPlayerGetsTheInboxBesideTheList) {
  User& ayla = addUser("ayla");
  User& bora = addUser("bora");
  ASSERT_TRUE(Json::parse(R"([{"id":4,"type":"x2_gold","hours":24},{"type":7}])", ayla.state["inbox"]));
  Session& withInbox = addSession(ayla.id);
  Session& withoutInbox = addSession(bora.id);
  const std::string before = ayla.state.dump();

  const Json reply = parsed(onlyReply(withInbox)).get("result");
  EXPECT_EQ(reply.get("inbox").dump(), R"([{"id":4,"type":"x2_gold","hours":24},{"id":0,"type":"7","hours":0}])");
  EXPECT_EQ(ayla.state.dump(), before);
  EXPECT_EQ(parsed(onlyReply(withoutInbox)).get("result").get("inbox").dump(), "[]");

  // An account removed while its session lives gets the list alone.
  const int64_t boraId = bora.id;
  database.removeUser(boraId);
  const Json gone = parsed(onlyReply(withoutInbox)).get("result");
  EXPECT_TRUE(gone.has("announcements"));
  EXPECT_FALSE(gone.has("inbox"));
}

TEST_F(NewsCommand, StoredItemsOfOddShapesAreSentAsTextAndKept) {
  const std::string stored =
      R"([{"id":3,"title":"x","param2":5},"not an object",)"
      R"({"id":"4","icon":"i","title":"t","time":"01.02.2027","text":"b","button":"go","param1":"p","param3":[1],"extra":1}])";
  ASSERT_TRUE(Json::parse(stored, database.meta["news"]));
  Session& guest = addSession();
  EXPECT_EQ(
      onlyReply(guest),
      R"({"status":"ok","result":{"announcements":[)"
      R"({"id":"3","icon":"","title":"x","time":"","text":"","button":"","param2":"5"},)"
      R"({"id":"","icon":"","title":"","time":"","text":"","button":""},)"
      R"({"id":"4","icon":"i","title":"t","time":"01.02.2027","text":"b","button":"go","param1":"p","param3":""}]}})");
  EXPECT_EQ(news().adminNews().dump(), parsed(stored).dump());
}

TEST_F(NewsCommand, SwitchedOffItAnswersOff) {
  stop();
  start("feature.news=false\n");
  Session& guest = addSession();
  EXPECT_EQ(onlyReply(guest), R"({"status":"error","error":"off"})");
}

}  // namespace
