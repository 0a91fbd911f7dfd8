/*
 * Tests the season, supporter and champion lists that `seasons` serves over the fixture database.
 * Each case imports accounts with `open`, calls a list or rank method with a parsed JSON request
 * and a clock in milliseconds, and compares the dumped reply. Request paging is checked through
 * seasonBoard, and directly through pageOf and perPage. List caching is checked by moving the
 * clock forward and by makeRankingsStale. The stable descending sort and the Ranking lookup are
 * compared against std::stable_sort and hand-worked ranks.
 */
#include <gtest/gtest.h>

#include "foundation/random.h"
#include "progression/paging.h"
#include "tests/progression/seasons_fixture.h"

#include <algorithm>
#include <limits>
#include <random>
#include <utility>

namespace {

// The list methods take milliseconds, so kSeason51Sec is scaled by 1000. The caching tests add
// small offsets to this value.
constexpr int64_t kNowMs = kSeason51Sec * 1000;

// population gives descending points, so the points order equals the id order. This lets the
// paging cases name a page's contents by id.
class Leaderboards : public SeasonsFixture {
 protected:
  // n accounts "p1".."pn" with ids 1..n and points n, n-1, ... 1.
  static std::vector<User> population(int n) {
    std::vector<User> users;
    for (int i = 1; i <= n; ++i) {
      users.push_back(account(i, "p" + std::to_string(i)));
      // For example, with n = 120, id 1 gets 120 points and id 120 gets 1, so id i is ranked i-th
      // on both points and supporters.
      users.back().points = n + 1 - i;
      users.back().supporters = n + 1 - i;
    }
    return users;
  }
};

// The "user"."id" of each row of a list reply, joined by blanks.
std::string rowIds(const Json& reply, const char* list) {
  std::string ids;
  for (const Json& row : reply.get("result").get(list).items) {
    if (!ids.empty()) ids += ' ';
    // A row without a readable id shows as "?", so a broken row still keeps its place in the
    // compared string.
    ids += row.get("user").get("id").asString("?");
  }
  return ids;
}

// The pager is compared as dumped text, so key order and value types both matter.
std::string pagerOf(const Json& reply) { return reply.get("result").get("pager").dump(); }

TEST_F(Leaderboards, EqualValuesKeepAccountOrder) {
  std::vector<User> users = {account(1, "a"), account(2, "b"), account(3, "c")};
  // Ids 1 and 3 tie on 40 points behind id 2's 90. The expected "2 1 3" means ties keep account
  // order.
  users[0].points = 40;
  users[1].points = 90;
  users[2].points = 40;
  for (User& u : users) u.supporters = 7;
  // Account 3's count is written before account 1's, yet champions lists 1 before 3. The order
  // therefore follows the accounts, not the order in which the values were written.
  users[2].state["championships"] = 2;
  users[0].state["championships"] = 2;
  users[1].state["championships"] = 0;
  open("", "", users);
  EXPECT_EQ(rowIds(seasons->seasonBoard(parsed("{}"), kNowMs), "leaderboard"), "2 1 3");
  // All supporters are 7, so the supporters list is pure account order.
  EXPECT_EQ(rowIds(seasons->leaderboard(parsed("{}"), kNowMs), "leaderboard"), "1 2 3");
  EXPECT_EQ(rowIds(seasons->champions(parsed("{}"), kNowMs), "champions"), "1 3");
  // Account 2 has 0 championships and is left out, so the pager counts 2. Champion rows carry only
  // the user and "count".
  EXPECT_EQ(seasons->champions(parsed("{}"), kNowMs).dump(),
            R"({"status":"ok","result":{"champions":[{"user":{"id":"1","username":"a","country":"TR"},"count":2},)"
            R"({"user":{"id":"3","username":"c","country":"TR"},"count":2}],"pager":{"page":1,"pages":1,"count":2}}})");
}

TEST_F(Leaderboards, PagingClampsWhatItIsGiven) {
  open("", "", population(120));
  struct Case {
    const char* request;
    const char* firstIds;  // the first ids of the page
    size_t rows;
    const char* pager;
  };
  // Worked cases. The default perpage of 10 gives 120/10 = 12 pages. perpage 0 or negative becomes
  // 1, 500 caps at 50, and "abc" falls back to 10. Numeric strings are read as numbers: page 2 of
  // 20 starts at id 21. A page below 1 becomes 1, and page 99 clamps to the last page 3, which
  // holds ids 101..120 (20 rows). Fractions truncate: 7.9 and 2.5 give ids 8..14 of 18 pages. The
  // "top" boards reset the page to 1; top5 and top10 also fix the size while top1 keeps perpage. A
  // null board is ignored, but a numeric board also resets the page.
  const Case cases[] = {
      {R"({})", "1 2 3", 10, R"({"page":1,"pages":12,"count":120})"},
      {R"({"perpage":0})", "1", 1, R"({"page":1,"pages":120,"count":120})"},
      {R"({"perpage":-5,"page":7})", "7", 1, R"({"page":7,"pages":120,"count":120})"},
      {R"({"perpage":500})", "1 2 3", 50, R"({"page":1,"pages":3,"count":120})"},
      {R"({"perpage":"abc"})", "1 2 3", 10, R"({"page":1,"pages":12,"count":120})"},
      {R"({"perpage":"20","page":"2"})", "21 22 23", 20, R"({"page":2,"pages":6,"count":120})"},
      {R"({"perpage":50,"page":0})", "1 2 3", 50, R"({"page":1,"pages":3,"count":120})"},
      {R"({"perpage":50,"page":-3})", "1 2 3", 50, R"({"page":1,"pages":3,"count":120})"},
      {R"({"perpage":50,"page":99})", "101 102 103", 20, R"({"page":3,"pages":3,"count":120})"},
      {R"({"perpage":7.9,"page":2.5})", "8 9 10", 7, R"({"page":2,"pages":18,"count":120})"},
      {R"({"board":"list","perpage":30,"page":4})", "91 92 93", 30, R"({"page":4,"pages":4,"count":120})"},
      {R"({"board":"top5","perpage":30,"page":4})", "1 2 3", 5, R"({"page":1,"pages":24,"count":120})"},
      {R"({"board":"top10","perpage":2,"page":3})", "1 2 3", 10, R"({"page":1,"pages":12,"count":120})"},
      {R"({"board":"top1","page":3})", "1 2 3", 10, R"({"page":1,"pages":12,"count":120})"},
      {R"({"board":"top1","perpage":3,"page":3})", "1 2 3", 3, R"({"page":1,"pages":40,"count":120})"},
      {R"({"board":null,"page":3})", "21 22 23", 10, R"({"page":3,"pages":12,"count":120})"},
      {R"({"board":7,"page":3})", "1 2 3", 10, R"({"page":1,"pages":12,"count":120})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Json reply = seasons->seasonBoard(parsed(c.request), kNowMs);
    EXPECT_EQ(reply.get("result").get("leaderboard").size(), c.rows);
    // rfind at position 0 is a prefix test. On failure the whole id string is printed.
    EXPECT_EQ(rowIds(reply, "leaderboard").rfind(c.firstIds, 0), 0u) << rowIds(reply, "leaderboard");
    EXPECT_EQ(pagerOf(reply), c.pager);
  }
  // The other lists take their own defaults.
  EXPECT_EQ(seasons->leaderboard(parsed(R"({"perpage":"abc"})"), kNowMs).get("result").get("leaderboard").size(), 10u);
  // The supporters list also caps perpage at 50, so page 3 of 120 holds rows 101..120, which is 20
  // rows.
  EXPECT_EQ(seasons->leaderboard(parsed(R"({"perpage":500,"page":3})"), kNowMs).get("result").get("leaderboard").size(),
            20u);
}

TEST_F(Leaderboards, EmptyListsAnswerOnePageOfNothing) {
  open("", "", {});
  const char* empty = R"({"page":1,"pages":1,"count":0})";
  // With no accounts, even a request for page 5 answers page 1 of 1 with count 0.
  EXPECT_EQ(seasons->seasonBoard(parsed(R"({"page":5})"), kNowMs).dump(),
            std::string(R"({"status":"ok","result":{"leaderboard":[],"pager":)") + empty + "}}");
  EXPECT_EQ(seasons->leaderboard(parsed("{}"), kNowMs).dump(),
            std::string(R"({"status":"ok","result":{"leaderboard":[],"pager":)") + empty + "}}");
  EXPECT_EQ(seasons->champions(parsed("{}"), kNowMs).dump(),
            std::string(R"({"status":"ok","result":{"champions":[],"pager":)") + empty + "}}");
  // seasonRank takes a session account as its second argument, here 0. Ranks are numbers, while
  // "players" is a string.
  EXPECT_EQ(seasons->seasonRank(parsed("{}"), 0, kNowMs).dump(),
            R"({"status":"ok","result":{"rank":0,"players":"0"}})");
  EXPECT_EQ(seasons->supportersRank(parsed("{}"), kNowMs).dump(),
            R"({"status":"ok","result":{"rank":0,"players":"0"}})");
}

TEST_F(Leaderboards, SeasonBoardRows) {
  std::vector<User> users = {account(1, "ada"), account(2, "bob")};
  users[0].points = 12;
  users[0].win = 100;
  users[0].lose = 50;
  users[0].draw = 5;
  users[0].preferences["headid"] = 7;
  // The season record matches the current season 51. Its missing "lose" shows as 0, and the
  // all-time counters are not used.
  users[0].state["seasonRecord"] = parsed(R"({"season":51,"win":3,"draw":1})");
  users[0].state["lastSeason"] = parsed(R"({"season":50,"points":80,"rank":2,"win":9,"draw":0,"lose":4})");
  users[1].points = 3;
  // Bob's record is from season 50, so his current-season columns expected below are all 0 despite
  // "win":8.
  users[1].state["seasonRecord"] = parsed(R"({"season":50,"win":8})");
  users[1].state["lastSeason"] = parsed(R"({"season":50,"points":95,"rank":1,"win":11,"draw":2,"lose":1})");
  open("", "", users);
  // A row's "type" is the account's preferences laid over seven zeroed keys. Here only headid 7
  // comes from ada.
  const std::string look =
      R"({"headid":7,"yakaid":0,"kramponid":0,"sapkaid":0,"gozlukid":0,"kuyrukid":0,"kombinid":0})";
  const std::string plain =
      R"({"headid":0,"yakaid":0,"kramponid":0,"sapkaid":0,"gozlukid":0,"kuyrukid":0,"kombinid":0})";
  EXPECT_EQ(seasons->seasonBoard(parsed("{}"), kNowMs).get("result").get("leaderboard").dump(),
            R"([{"user":{"id":"1","username":"ada","country":"TR"},"type":)" + look +
                R"(,"points":12,"win":3,"lose":0,"draw":1,"x2point":false},)"
                R"({"user":{"id":"2","username":"bob","country":"TR"},"type":)" +
                plain + R"(,"points":3,"win":0,"lose":0,"draw":0,"x2point":false}])");
  // The "last" board reads points and counts from lastSeason. Bob's 95 ranks above ada's 80 even
  // though ada leads the current season.
  EXPECT_EQ(seasons->seasonBoard(parsed(R"({"season":"last"})"), kNowMs).get("result").get("leaderboard").dump(),
            R"([{"user":{"id":"2","username":"bob","country":"TR"},"type":)" + plain +
                R"(,"points":95,"win":11,"lose":1,"draw":2,"x2point":false},)"
                R"({"user":{"id":"1","username":"ada","country":"TR"},"type":)" +
                look + R"(,"points":80,"win":9,"lose":4,"draw":0,"x2point":false}])");
  // Ada is second in last season's list but first in the current one. Both lists count 2 players.
  EXPECT_EQ(seasons->seasonRank(parsed(R"({"season":"last","id":1})"), 0, kNowMs).dump(),
            R"({"status":"ok","result":{"rank":2,"players":"2"}})");
  EXPECT_EQ(seasons->seasonRank(parsed(R"({"id":1})"), 0, kNowMs).dump(),
            R"({"status":"ok","result":{"rank":1,"players":"2"}})");

  // Without season counts (feature off, or the setting off) the columns are the all-time counters.
  for (const auto& [server, features] : {std::pair<const char*, const char*>{"", R"("season":false)"},
                                         std::pair<const char*, const char*>{R"("seasonRecord":false)", ""}}) {
    SCOPED_TRACE(std::string(server) + features);
    setSettings(server, features);
    for (const char* request : {"{}", R"({"season":"last"})"}) {
      const Json row = seasons->seasonBoard(parsed(request), kNowMs)
                           .get("result")
                           .get("leaderboard")
                           .items.at(request[1] == '}' ? 0 : 1);
      EXPECT_EQ(row.get("win").asInt(-1), 100);
      EXPECT_EQ(row.get("lose").asInt(-1), 50);
      EXPECT_EQ(row.get("draw").asInt(-1), 5);
    }
  }
}

TEST_F(Leaderboards, LastSeasonBeforeAnyRolloverListsNobody) {
  open("", "", population(3));
  // population sets no lastSeason state, so the "last" board is empty and reports one page of
  // nothing.
  EXPECT_EQ(seasons->seasonBoard(parsed(R"({"season":"last"})"), kNowMs).dump(),
            R"({"status":"ok","result":{"leaderboard":[],"pager":{"page":1,"pages":1,"count":0}}})");
  EXPECT_EQ(seasons->seasonRank(parsed(R"({"season":"last","id":1})"), 0, kNowMs).dump(),
            R"({"status":"ok","result":{"rank":0,"players":"0"}})");
  // Also in season 1, whose closed season is 0: an account without a closed
  // season is in no closed season's list.
  constexpr int64_t kSeasonOneMs = int64_t{1767373199} * 1000;
  EXPECT_EQ(seasons->seasonRank(parsed(R"({"season":"last","id":1})"), 0, kSeasonOneMs).dump(),
            R"({"status":"ok","result":{"rank":0,"players":"0"}})");
}

TEST_F(Leaderboards, DoublePointsFollowsTheProductAndTheAccount) {
  std::vector<User> users = {account(1, "ada"), account(2, "bob"), account(3, "cem")};
  users[0].points = 3;
  // This expiry, in seconds, is one second after kNowMs, so ada's double points are still running.
  users[0].state["specials"]["x2_point"] = kSeason51Sec + 1;
  users[1].points = 2;
  // An expiry equal to the current second already counts as over, so bob shows false.
  users[1].state["specials"]["x2_point"] = kSeason51Sec;
  users[2].points = 1;
  struct Case {
    const char* server;
    const char* flags;
  };
  // The default settings and a timed product follow each account: only ada is true. A disabled
  // product hides the flag even for ada. A permanent product marks every row true. With two
  // entries of the same name, the result matches the first entry.
  const Case cases[] = {
      {"", "true false false"},
      {R"("specialProducts":[{"name":"x2_point","hours":24}])", "true false false"},
      {R"("specialProducts":[{"name":"x2_point","enabled":false,"permanent":true}])", "false false false"},
      {R"("specialProducts":[{"name":"x2_point","permanent":true}])", "true true true"},
      {R"("specialProducts":[{"name":"x2_point","permanent":true},{"name":"x2_point","enabled":false}])",
       "true true true"},
  };
  open("", "", users);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    setSettings(c.server);
    std::string flags;
    const Json reply = seasons->seasonBoard(parsed("{}"), kNowMs);
    for (const Json& row : reply.get("result").get("leaderboard").items) {
      // Rows come in points order: ada, bob, cem.
      flags += std::string(flags.empty() ? "" : " ") + (row.get("x2point").asBool(false) ? "true" : "false");
    }
    EXPECT_EQ(flags, c.flags);
  }
}

TEST_F(Leaderboards, SupportersRows) {
  std::vector<User> users = {account(1, "ada"), account(2, "bob")};
  users[0].supporters = 50;
  users[0].win = 3;
  users[0].lose = 2;
  users[0].draw = 2;
  users[0].createdAt = 1772753400;  // 2026-03-05 23:30 UTC
  users[1].supporters = 10;
  users[1].createdAt = 0;
  open("", "", users);
  const Json rows = seasons->leaderboard(parsed("{}"), kNowMs).get("result").get("leaderboard");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.items[0].get("user").dump(),
            R"({"id":"1","username":"ada","country":"TR","membersince":"05.03.2026"})");
  // On the supporters list, "matches" is win + lose + draw = 3 + 2 + 2 = 7.
  EXPECT_EQ(rows.items[0].get("supporters").asInt(0), 50);
  EXPECT_EQ(rows.items[0].get("matches").asInt(0), 7);
  EXPECT_EQ(rows.items[0].get("winrate").type, Json::Double);
  // winrate is wins × 100 / matches = 300 / 7, kept as a double.
  EXPECT_EQ(rows.items[0].get("winrate").asDouble(0), 300.0 / 7.0);
  // An account with no preferences shows defaultPreferences() as its type.
  EXPECT_EQ(rows.items[0].get("type").dump(), defaultPreferences().dump());
  EXPECT_EQ(rows.items[1].get("user").get("membersince").asString(""), "01.01.1970");
  EXPECT_EQ(rows.items[1].get("matches").asInt(-1), 0);
  EXPECT_EQ(rows.items[1].get("winrate").type, Json::Double);
  // With 0 matches, winrate is 0.0, still a double, rather than a division by zero.
  EXPECT_EQ(rows.items[1].get("winrate").asDouble(-1), 0.0);
}

TEST_F(Leaderboards, RankQueriesNameTheirAccount) {
  open("", "", population(5));
  struct Case {
    const char* request;
    int64_t sessionUser;
    const char* seasonRank;      // 5612
    const char* supportersRank;  // 6001
  };
  // An id can be a number or a numeric string; an unknown id gives rank 0. A present but
  // unreadable id gives 0 even beside a valid username. Usernames match regardless of case ("P2"
  // finds p2). Only seasonRank falls back to the session account when no id or username is given,
  // and an explicit id or unknown username is not replaced by the session.
  const Case cases[] = {
      {R"({"id":3})", 0, "3", "3"},
      {R"({"id":"4"})", 0, "4", "4"},
      {R"({"id":99})", 0, "0", "0"},
      {R"({"id":"x","username":"p2"})", 0, "0", "0"},
      {R"({"username":"P2"})", 0, "2", "2"},
      {R"({"username":"nobody"})", 0, "0", "0"},
      {R"({})", 5, "5", "0"},
      {R"({})", 0, "0", "0"},
      {R"({"id":2})", 5, "2", "2"},
      {R"({"username":"nobody"})", 5, "0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(seasons->seasonRank(parsed(c.request), c.sessionUser, kNowMs).dump(),
              std::string(R"({"status":"ok","result":{"rank":)") + c.seasonRank + R"(,"players":"5"}})");
    EXPECT_EQ(seasons->supportersRank(parsed(c.request), kNowMs).dump(),
              std::string(R"({"status":"ok","result":{"rank":)") + c.supportersRank + R"(,"players":"5"}})");
  }
}

TEST_F(Leaderboards, ListsAreKeptForTheirLifetime) {
  open("", "", population(3));
  // population(3) gives 3, 2 and 1 points, so the order matches the ids.
  EXPECT_EQ(rowIds(seasons->seasonBoard(parsed("{}"), kNowMs), "leaderboard"), "1 2 3");
  // A new account and changed points show only after the next build.
  User* late = database().createUser("late", "secret-password", "TR");
  late->points = 100;
  user(3).points = 50;
  // 1999 ms later the cached list is still used: old order, and "late" is unranked among 3
  // players.
  EXPECT_EQ(rowIds(seasons->seasonBoard(parsed("{}"), kNowMs + 1999), "leaderboard"), "1 2 3");
  EXPECT_EQ(seasons->seasonRank(parsed(R"({"username":"late"})"), 0, kNowMs + 1999).dump(),
            R"({"status":"ok","result":{"rank":0,"players":"3"}})");
  // At 2000 ms the list is rebuilt: late (100), account 3 (50), account 1 (3), account 2 (2).
  EXPECT_EQ(rowIds(seasons->seasonBoard(parsed("{}"), kNowMs + 2000), "leaderboard"), "4 3 1 2");
  EXPECT_EQ(seasons->seasonRank(parsed(R"({"username":"late"})"), 0, kNowMs + 2000).dump(),
            R"({"status":"ok","result":{"rank":1,"players":"4"}})");
  // A removed account leaves a gap on its page; the positions stay.
  database().removeUser(3);
  // The cached page of 2 still holds positions 1 and 2, which are late and removed account 3, so
  // only "4" is shown. The count stays 4, and account 1 keeps rank 3.
  EXPECT_EQ(rowIds(seasons->seasonBoard(parsed(R"({"perpage":2})"), kNowMs + 2500), "leaderboard"), "4");
  EXPECT_EQ(pagerOf(seasons->seasonBoard(parsed(R"({"perpage":2})"), kNowMs + 2500)),
            R"({"page":1,"pages":2,"count":4})");
  EXPECT_EQ(seasons->seasonRank(parsed(R"({"id":1})"), 0, kNowMs + 2500).dump(),
            R"({"status":"ok","result":{"rank":3,"players":"4"}})");
  // Made stale, every list is built again at its next read.
  seasons->makeRankingsStale();
  // At the same time, after makeRankingsStale the rebuilt list drops account 3, so the first page
  // of 2 becomes "4 1".
  EXPECT_EQ(rowIds(seasons->seasonBoard(parsed(R"({"perpage":2})"), kNowMs + 2500), "leaderboard"), "4 1");
}

TEST_F(Leaderboards, ClosedSeasonListsLiveTenMinutes) {
  std::vector<User> users = population(2);
  users[0].state["championships"] = 1;
  users[1].state["championships"] = 3;
  open("", "", users);
  // Champions are ordered by count: 3 for account 2, ahead of 1 for account 1.
  EXPECT_EQ(rowIds(seasons->champions(parsed("{}"), kNowMs), "champions"), "2 1");
  // A removed account lingers in the count until the list is built again.
  database().removeUser(2);
  // Until the 600000 ms lifetime ends, the cached count still includes the removed account. Its
  // row, however, is already gone from the page.
  EXPECT_EQ(pagerOf(seasons->champions(parsed("{}"), kNowMs + 599999)), R"({"page":1,"pages":1,"count":2})");
  EXPECT_EQ(rowIds(seasons->champions(parsed("{}"), kNowMs + 599999), "champions"), "1");
  EXPECT_EQ(pagerOf(seasons->champions(parsed("{}"), kNowMs + 600000)), R"({"page":1,"pages":1,"count":1})");
}

TEST_F(Leaderboards, PointsRanksAgreeWithTheProfileRank) {
  std::mt19937_64 random(20261214);
  std::vector<User> users;
  for (int i = 1; i <= 400; ++i) {
    users.push_back(account(i, "p" + std::to_string(i)));
    // random() % 12 is 0..11, so points run from -2 to 9.
    users.back().points = static_cast<int64_t>(random() % 12) - 2;  // many ties, some below 0
  }
  // Imported out of id order: the account order, not the id, breaks ties.
  std::shuffle(users.begin(), users.end(), random);
  open("", "", users);
  for (const User* account : database().users()) {
    const Json reply = seasons->seasonRank(parsed("{\"id\":" + std::to_string(account->id) + "}"), 0, kNowMs);
    ASSERT_EQ(reply.get("result").get("rank").asInt(0), database().rankOf(*account)) << account->id;
  }
  // The board lists the same order.
  const std::vector<int64_t>& list = seasons->pointsRanking(kNowMs);
  for (size_t i = 0; i < list.size(); ++i) ASSERT_EQ(database().rankOf(user(list[i])), static_cast<int64_t>(i) + 1);
}

TEST(RankingSort, StableAndHighestFirst) {
  std::mt19937_64 random(5);
  const int64_t extremes[] = {std::numeric_limits<int64_t>::min(), -1, 0, 1, 255, 256, 65536,
                              std::numeric_limits<int64_t>::max()};
  // Spread 1 makes every value 0 (since 1/2 = 0). Spread 3 gives -1..1, and spread 300 gives
  // -150..149. Spread 0 draws from the extremes, including the int64 limits.
  for (const int spread : {1, 3, 300, 0}) {
    std::vector<RankEntry> entries;
    for (int64_t id = 1; id <= 5000; ++id) {
      const int64_t value = spread == 0 ? extremes[random() % 8] : static_cast<int64_t>(random() % spread) - spread / 2;
      entries.push_back({value, id});
    }
    std::vector<RankEntry> expected = entries;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const RankEntry& a, const RankEntry& b) { return a.value > b.value; });
    sortByValueDescending(entries);
    for (size_t i = 0; i < entries.size(); ++i) {
      ASSERT_EQ(entries[i].id, expected[i].id) << spread << " at " << i;
      ASSERT_EQ(entries[i].value, expected[i].value);
    }
  }
  Ranking ranking(1000);
  // Entries are {value, id}. The values 5, 9, 5, 1 give the ids int64 max, -3, 0, 42 the ranks
  // 1..4, with the tied 5s kept in input order.
  std::vector<RankEntry> entries = {{5, -3}, {9, std::numeric_limits<int64_t>::max()}, {5, 0}, {1, 42}};
  ranking.rebuild(entries, 1);
  for (const auto& [id, rank] : std::vector<std::pair<int64_t, int64_t>>{
           {std::numeric_limits<int64_t>::max(), 1}, {-3, 2}, {0, 3}, {42, 4}, {7, 0}, {-4, 0}}) {
    EXPECT_EQ(ranking.rankOf(id), rank) << id;
  }
}

TEST(Paging, PagerTable) {
  struct Case {
    int64_t page, perPage, count;
    const char* pager;
    int64_t first, end;
  };
  // pageOf returns the pager and the [first, end) offsets of the page. A count of 0 still gives
  // one page, and page 2 of 11 rows at 10 per page is offsets 10..11. The int64 minimum page
  // clamps to 1. The int64 maximum page clamps to the last page, 20000 of 1000000 / 50, starting
  // at 999950.
  const Case cases[] = {
      {1, 10, 0, R"({"page":1,"pages":1,"count":0})", 0, 0},
      {5, 10, 0, R"({"page":1,"pages":1,"count":0})", 0, 0},
      {1, 10, 10, R"({"page":1,"pages":1,"count":10})", 0, 10},
      {2, 10, 11, R"({"page":2,"pages":2,"count":11})", 10, 11},
      {-9223372036854775807 - 1, 1, 3, R"({"page":1,"pages":3,"count":3})", 0, 1},
      {9223372036854775807, 50, 1000000, R"({"page":20000,"pages":20000,"count":1000000})", 999950, 1000000},
  };
  for (const Case& c : cases) {
    const Page page = pageOf(c.page, c.perPage, c.count);
    EXPECT_EQ(page.pager.dump(), c.pager);
    EXPECT_EQ(page.first, c.first);
    EXPECT_EQ(page.end, c.end);
  }
  // perPage caps 51 at 50, treats null as the given default, and gives 1 for true and for a huge
  // negative.
  EXPECT_EQ(perPage(parsed(R"({"perpage":51})"), 10), 50);
  EXPECT_EQ(perPage(parsed(R"({"perpage":null})"), 4), 4);
  EXPECT_EQ(perPage(parsed(R"({"perpage":true})"), 4), 1);
  EXPECT_EQ(perPage(parsed(R"({"perpage":-9e99})"), 4), 1);
}

}  // namespace
