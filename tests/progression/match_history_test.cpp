/*
 * Tests seasons->matchHistory, which pages account 1's stored "matchHistory" list into numbered
 * rows with player1 and player2 sides, and the server marquee. openWith imports four accounts with
 * ada's history, then history() queries at kSeason51Sec. Unlike the list methods, this call takes
 * seconds. The cases cover which entries are listed while the season feature is on, and how sides
 * take current names and looks from live accounts. They also cover joined seat names, hiding
 * incomplete looks, replay and leave marks, and damaged stored entries.
 */
#include <gtest/gtest.h>

#include "tests/progression/seasons_fixture.h"

namespace {

// Six keys without kombinid. A deleted player's side shows it exactly as stored, and it still
// counts as a full look, unlike the five-key look in the incomplete-look test.
const char* kLook = R"({"headid":1,"yakaid":2,"kramponid":3,"sapkaid":4,"gozlukid":5,"kuyrukid":6})";
const char* kPlainLook = R"({"headid":0,"yakaid":0,"kramponid":0,"sapkaid":0,"gozlukid":0,"kuyrukid":0,"kombinid":0})";

class MatchHistory : public SeasonsFixture {
 protected:
  // Account 1 "ada" holds the history; 2 "bob", 3 "cem" and 4 "dan" exist.
  void openWith(const std::string& history, const std::string& server = "", const std::string& features = "") {
    std::vector<User> users = {account(1, "ada"), account(2, "bob"), account(3, "cem"), account(4, "dan")};
    users[0].state["matchHistory"] = parsed(history);
    open(server, features, users);
  }
  Json history(const std::string& request) { return seasons->matchHistory(parsed(request), kSeason51Sec); }
  Json rows(const std::string& request) { return history(request).get("result").get("matches"); }
};

// A two-player entry of season 51 between ada (1) and bob (2).
std::string entry(const std::string& extra = "", int64_t season = 51) {
  // extra is appended after "s2", so a repeated "s2" in it is the value the rows show. The season
  // test reads back scores 0..4 this way.
  return R"({"season":)" + std::to_string(season) + R"(,"p1":{"id":"1","username":"ada","type":)" + kLook +
         R"(},"p2":{"id":"2","username":"bob","type":)" + kLook + R"(},"s1":3,"s2":1)" + extra + "}";
}

TEST_F(MatchHistory, UnknownAccountsHaveNoMatches) {
  openWith("[" + entry() + "]");
  // An unknown id, a missing id, a non-numeric id, and bob (who has no stored history) all give
  // one empty page.
  for (const char* request : {R"({"userid":99})", R"({})", R"({"userid":"x"})", R"({"userid":2})"}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(history(request).dump(),
              R"({"status":"ok","result":{"matches":[],"pager":{"page":1,"pages":1,"count":0}}})");
  }
}

TEST_F(MatchHistory, ListsTheCurrentSeasonWhileTheFeatureIsOn) {
  // The seasons are 51, 50, 51, 51, 52, with s2 set to 0..4.
  openWith("[" + entry(R"(,"s2":0)") + "," + entry(R"(,"s2":1)", 50) + "," + entry(R"(,"s2":2)") + "," +
           entry(R"(,"s2":3)") + "," + entry(R"(,"s2":4)", 52) + "]");
  auto summary = [&](const std::string& request) {
    std::string text;
    const Json page = rows(request);
    for (const Json& row : page.items) {
      text += std::to_string(row.get("no").asInt(0)) + ":" + std::to_string(row.get("player2").get("score").asInt(-1)) +
              " ";
    }
    return text;
  };
  // With the season feature on, only the three season-51 entries are listed. They are numbered
  // 1..3 after filtering.
  EXPECT_EQ(summary(R"({"userid":1})"), "1:0 2:2 3:3 ");
  EXPECT_EQ(history(R"({"userid":"1"})").get("result").get("pager").dump(), R"({"page":1,"pages":1,"count":3})");
  EXPECT_EQ(summary(R"({"userid":1,"perpage":2,"page":2})"), "3:3 ");
  // Page 9 of a two-page list clamps to the last page.
  EXPECT_EQ(summary(R"({"userid":1,"perpage":2,"page":9})"), "3:3 ");
  setSettings("", R"("season":false)");
  // With the feature off, every entry is listed, including seasons 50 and 52.
  EXPECT_EQ(summary(R"({"userid":1})"), "1:0 2:1 3:2 4:3 5:4 ");
}

TEST_F(MatchHistory, SidesShowTheirCurrentNamesAndLooks) {
  openWith("[" + entry() + "]");
  database().rename(user(2), "bobby");
  user(2).preferences["headid"] = 9;
  const Json row = rows(R"({"userid":1})").items.at(0);
  // Bob's side uses his current name and headid instead of the stored ones.
  EXPECT_EQ(row.get("player2").get("user").dump(), R"({"id":"2","username":"bobby"})");
  EXPECT_EQ(row.get("player2").get("type").get("headid").asInt(0), 9);
  // Ada has no preferences, so her side shows all seven keys at 0 instead of the stored kLook.
  EXPECT_EQ(row.get("player1").dump(),
            std::string(R"({"user":{"id":"1","username":"ada"},"score":3,"type":)") + kPlainLook + "}");

  // A deleted player keeps the stored name and look.
  database().removeUser(2);
  EXPECT_EQ(rows(R"({"userid":1})").items.at(0).get("player2").dump(),
            std::string(R"({"user":{"id":"2","username":"bob"},"score":1,"type":)") + kLook + "}");
}

TEST_F(MatchHistory, TwoPlayerSidesJoinTheirSeats) {
  const std::string seats = std::string(R"("seats":[{"id":"3","username":"old3","type":)") + kLook +
                            R"(},{"id":"77","username":"gone","type":)" + kLook + "}]";
  // "s1" is stored as the string "2" and is shown as the number 2. The "device" of p1 is carried
  // into the row.
  const std::string stored = std::string(R"({"season":51,"p1":{"id":"1","username":"ada & x","type":)") + kLook +
                             R"(,"device":"ios"},"p2":{"id":"2","username":"stale & name","type":)" + kLook + "," +
                             seats + R"(},"s1":"2","s2":5})";
  openWith("[" + stored + "]");
  const Json row = rows(R"({"userid":1})").items.at(0);
  // A joined stored name is not replaced by the account's; the seats name the side.
  EXPECT_EQ(
      row.get("player1").dump(),
      std::string(R"({"user":{"id":"1","username":"ada & x"},"score":2,"device":"ios","type":)") + kPlainLook + "}");
  // The side's name is rebuilt from its seats. Seat 3 exists and becomes "cem" with the account's
  // look, while the missing seat 77 keeps its stored name and look.
  EXPECT_EQ(row.get("player2").dump(), std::string(R"({"user":{"id":"2","username":"cem & gone"},"score":5,"type":)") +
                                           kPlainLook + R"(,"seats":[{"id":"3","username":"cem","type":)" + kPlainLook +
                                           R"(},{"id":"77","username":"gone","type":)" + kLook + "}]}");
}

TEST_F(MatchHistory, AnIncompleteLookHidesEveryLook) {
  const std::string partial = R"({"headid":1,"yakaid":2,"kramponid":3,"sapkaid":4,"gozlukid":5})";
  const std::string seatWithPartial = std::string(R"({"season":51,"p1":{"id":"1","username":"ada"},)") +
                                      R"("p2":{"id":"88","username":"x & y","type":)" + kLook +
                                      R"(,"seats":[{"id":"90","username":"x","type":)" + kLook +
                                      R"(},{"id":"91","username":"y","type":)" + partial + R"(}]},"s1":1,"s2":1})";
  const std::string deletedPartial = std::string(R"({"season":51,"p1":{"id":"1","username":"ada"},)") +
                                     R"("p2":{"id":"88","username":"zed","type":)" + partial + R"(},"s1":0,"s2":0})";
  const std::string deletedNoLook =
      R"({"season":51,"p1":{"id":"1","username":"ada"},"p2":{"id":"88","username":"zed"},"s1":0,"s2":0})";
  // If any side or seat lacks a full look, the row shows no "type" at all. This holds even for
  // ada, whose account exists.
  openWith("[" + seatWithPartial + "," + deletedPartial + "," + deletedNoLook + "]");
  const Json page = rows(R"({"userid":1})");
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page.items[0].get("player1").dump(), R"({"user":{"id":"1","username":"ada"},"score":1})");
  EXPECT_EQ(page.items[0].get("player2").dump(), R"({"user":{"id":"88","username":"x & y"},"score":1})");
  EXPECT_EQ(page.items[1].get("player2").dump(), R"({"user":{"id":"88","username":"zed"},"score":0})");
  EXPECT_FALSE(page.items[2].get("player1").has("type"));
}

TEST_F(MatchHistory, ReplaysAndLeaveMarks) {
  openWith("[" + entry(R"(,"replay":"kept000000000000","left":2,"early":true)") + "," +
           entry(R"(,"replay":"pruned0000000000","left":1)") + "," + entry(R"(,"replay":"","left":0,"early":true)") +
           "]");
  // Only this replay is in keptReplays, so only the first row reports replayKept true.
  keptReplays.insert("kept000000000000");
  auto tail = [](const Json& row) {
    Json rest(Json::Object);
    for (const char* key : {"replay", "replayKept", "left", "early"}) {
      if (row.has(key)) rest[key] = row.get(key);
    }
    return rest.dump();
  };
  Json page = rows(R"({"userid":1})");
  EXPECT_EQ(tail(page.items.at(0)), R"({"replay":"kept000000000000","replayKept":true,"left":2,"early":true})");
  // When "early" is absent it shows as false.
  EXPECT_EQ(tail(page.items.at(1)), R"({"replay":"pruned0000000000","replayKept":false,"left":1,"early":false})");
  // An empty replay with left 0 shows none of the four keys, even though early was stored as true.
  EXPECT_EQ(tail(page.items.at(2)), "{}");
  // With leave marks off, "left" and "early" are dropped, but the replay keys stay.
  setSettings(R"("leave":{"marks":false})");
  page = rows(R"({"userid":1})");
  EXPECT_EQ(tail(page.items.at(0)), R"({"replay":"kept000000000000","replayKept":true})");
  EXPECT_EQ(tail(page.items.at(1)), R"({"replay":"pruned0000000000","replayKept":false})");
}

TEST_F(MatchHistory, DamagedEntriesReadAsEmpty) {
  // The bare 7 is not an entry and is skipped, leaving 2 rows. Sides missing or of the wrong type
  // read as an empty id and username with score 0.
  openWith(R"([7,{"season":51},{"season":51,"p1":"x","p2":[1],"s1":"a"}])");
  const Json page = rows(R"({"userid":1})");
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page.items[0].dump(), R"({"no":1,"player1":{"user":{"id":"","username":""},"score":0},)"
                                  R"("player2":{"user":{"id":"","username":""},"score":0}})");
  openWith(R"({"not":"a list"})");
  // A history that is not a list yields no rows.
  EXPECT_EQ(rows(R"({"userid":1})").size(), 0u);
}

TEST_F(MatchHistory, MarqueeAndEventStatus) {
  openWith("[]", R"("marquee":"Cup final tonight")");
  // A non-empty marquee is sent as "news". An empty or absent one gives an empty object.
  EXPECT_EQ(seasons->marquee().dump(), R"({"news":"Cup final tonight"})");
  setSettings(R"("marquee":"")");
  EXPECT_EQ(seasons->marquee().dump(), "{}");
  setSettings("");
  EXPECT_EQ(seasons->marquee().dump(), "{}");
}

}  // namespace
