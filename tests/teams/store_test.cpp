// The team store over a real account store: ids, lookups, list operations,
// the settings of the team feature, the team week and member order, and the
// teams reaching users.db through the meta flag.
#include "tests/foundation/temp_dir.h"
#include "tests/settings/test_util.h"
#include "tests/teams/team_seeds.h"

#include "accounts/database.h"
#include "accounts/user.h"
#include "settings/settings.h"
#include "teams/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

using teamtest::Seat;
using teamtest::seedTeam;

namespace {

// 2024-01-01 00:00 UTC, a Monday.
constexpr int64_t kMonday = 1704067200;
constexpr int64_t kDay = 86400;

// Each test gets its own temporary directory with a Database opened on it, so saves write a
// users.db under dir.path() that the tests read back directly.
class TeamStore : public ::testing::Test {
 protected:
  // ASSERT_TRUE in SetUp stops the test before its body runs when the store cannot be opened.
  void SetUp() override { ASSERT_TRUE(database.open(dir.path())); }

  // Returns the keys of teams::all in the order it iterates them; the comparisons below expect
  // this order to be ascending for the ids they create.
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const auto& [key, team] : teams::all(database).members) out.push_back(key);
    return out;
  }

  // Members are destroyed in reverse order, so database is closed and destroyed before dir.
  TempDir dir;
  Database database;
};

// The first addTeam must hand out id 1 and move the counter to 2; find returns the same address,
// so addTeam returns a reference into the stored teams rather than a copy.
TEST_F(TeamStore, AFreshStoreStartsTheIdsAtOne) {
  EXPECT_FALSE(database.meta.has("teams"));
  EXPECT_EQ(teams::all(database).dump(), "{}");
  EXPECT_EQ(teams::find(database, 1), nullptr);
  const teams::Team& team = teams::addTeam(database);
  EXPECT_EQ(team.dump(), R"({"id":1})");
  EXPECT_EQ(database.meta.get("nextTeamId").asInt(0), 2);
  EXPECT_EQ(teams::find(database, 1), &team);
  EXPECT_TRUE(database.metaDirty);
}

// A counter below 1 or not a number restarts at 1, but the id must also pass every stored id. For
// example, counter 2 with teams 2 and 3 gives id 4 and a counter of 5.
TEST_F(TeamStore, ACounterThatCannotBeAnIdStartsAtOne) {
  struct Case {
    const char* counter;
    const char* existing;  // teams stored already
    int64_t id;
  };
  const Case cases[] = {
      {"0", "{}", 1},
      {"-7", "{}", 1},
      {"\"x\"", "{}", 1},
      {"5", "{}", 5},
      // A damaged counter never gives a team's id to a second team.
      {"0", R"({"1":{"id":1}})", 2},
      {"2", R"({"2":{"id":2},"3":{"id":3}})", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.counter) + " " + c.existing);
    // Every case overwrites both meta fields, so the team and counter left by the previous case's
    // addTeam do not carry over.
    database.meta["nextTeamId"] = parsed(c.counter);
    database.meta["teams"] = parsed(c.existing);
    EXPECT_EQ(teams::addTeam(database).get("id").asInt(0), c.id);
    EXPECT_EQ(database.meta.get("nextTeamId").asInt(0), c.id + 1);
  }
}

TEST_F(TeamStore, TeamsThatAreNoObjectAreReplaced) {
  // Reading the teams through all() turns a stored array into an empty object.
  database.meta["teams"] = Json(Json::Array);
  EXPECT_EQ(teams::all(database).dump(), "{}");
}

// The counter stands at 4 after three teams. Removing team 2 neither lowers it nor frees id 2, so
// the next team gets 4, and a second removal of 2 returns false.
TEST_F(TeamStore, ADeletedIdIsNeverHandedOutAgain) {
  seedTeam(database, "one", {});
  seedTeam(database, "two", {});
  seedTeam(database, "three", {});
  ASSERT_TRUE(database.save(false));
  const std::string path = dir.file("users.db");
  ASSERT_TRUE(teamtest::storedTeams(path).has("2"));
  EXPECT_TRUE(teams::removeTeam(database, 2));
  // removeTeam marks the team's row for deletion, so this save drops it from users.db without a
  // full rewrite.
  ASSERT_TRUE(database.save(false));  // the removal was flagged: its row goes
  EXPECT_FALSE(teamtest::storedTeams(path).has("2"));
  EXPECT_FALSE(teams::removeTeam(database, 2));
  EXPECT_EQ(teams::addTeam(database).get("id").asInt(0), 4);
  EXPECT_EQ(keys(), (std::vector<std::string>{"1", "3", "4"}));
}

// The mark of the set of teams changes with every team that comes or goes,
// however it does, and with nothing else.
TEST_F(TeamStore, TheSetOfTeamsIsMarkedAnewWhenATeamComesOrGoes) {
  struct Case {
    const char* change;
    void (*apply)(Database&);
    bool marked;
  };
  // Only a change to which ids are present counts. Replacing the teams with identical content and
  // erasing through all() still count, while editing a team's fields or members does not.
  const Case cases[] = {
      {"a team added", [](Database& db) { seedTeam(db, "new", {}); }, true},
      {"the last removed", [](Database& db) { teams::removeTeam(db, 3); }, true},
      {"one in the middle removed", [](Database& db) { teams::removeTeam(db, 2); }, true},
      {"the last removed and one added in its stead",
       [](Database& db) {
         // Removing 3 and then adding leaves three teams, but the new one is id 4, so the mark
         // still differs from the one taken with ids 1 to 3.
         teams::removeTeam(db, 3);
         seedTeam(db, "new", {});
       },
       true},
      {"a team removed that is not there", [](Database& db) { teams::removeTeam(db, 9); }, false},
      {"the teams replaced",
       [](Database& db) { db.meta["teams"] = parsed(R"({"1":{"id":1},"2":{"id":2},"3":{"id":3}})"); }, true},
      {"the last erased by hand", [](Database& db) { teams::all(db).erase("3"); }, true},
      {"a team changed",
       [](Database& db) {
         Json& team = *teams::find(db, 2);
         team["name"] = "renamed";
         team["members"].push(Json(Json::Object));
         teams::changed(db, team);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // The teams are erased and the counter reset before each case, so the three seeds are always
    // ids 1, 2 and 3.
    database.meta.erase("teams");
    database.meta["nextTeamId"] = 1;
    for (const char* name : {"one", "two", "three"}) seedTeam(database, name, {});
    ASSERT_EQ(keys().back(), "3");
    // A mark is only compared for inequality here, so its contents do not matter to these tests.
    const teams::TeamSetMark before = teams::teamSetMark(database);
    c.apply(database);
    EXPECT_EQ(teams::teamSetMark(database) != before, c.marked);
  }
}

TEST_F(TeamStore, AUserInTwoTeamsIsFoundInTheOlder) {
  seedTeam(database, "first", {{5, "member"}});
  seedTeam(database, "second", {{9, "captain"}, {7, "assistant"}});
  seedTeam(database, "third", {{7, "captain"}});
  teams::TeamMember* member = nullptr;
  // User 7 is an assistant in "second" and the captain in "third". The lookup returns the earlier
  // team and points member at the entry within that team.
  const teams::Team* team = teams::findMember(database, 7, &member);
  ASSERT_NE(team, nullptr);
  EXPECT_EQ(team->get("name").asString(""), "second");
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->get("role").asString(""), "assistant");
  EXPECT_EQ(teams::ofUser(database, 7), team);

  // Nobody: null, and the member pointer stays as it was.
  teams::TeamMember* untouched = member;
  // On a miss the out-pointer is left as it was, so a caller must test the returned team and not
  // the member pointer.
  EXPECT_EQ(teams::findMember(database, 8, &untouched), nullptr);
  EXPECT_EQ(untouched, member);
  // No seeded member has id 0, so id 0 finds no team.
  EXPECT_EQ(teams::ofUser(database, 0), nullptr);
}

// The user-to-team index follows joins and leaves told to it, teams added
// and removed, and a member removed by hand (a stale entry is found out, not
// answered).
TEST_F(TeamStore, TheIndexFollowsEveryChangeOfMembers) {
  seedTeam(database, "first", {{5, "captain"}, {6, "member"}});
  // This first query builds the index. The team added next forces a rebuild, which the check on 9
  // confirms.
  EXPECT_EQ(teams::ofUser(database, 5)->get("name").asString(""), "first");  // builds the index
  teams::Team& second = *teams::find(database, seedTeam(database, "second", {{9, "captain"}}));
  EXPECT_EQ(teams::ofUser(database, 9), &second);  // a new team: built anew

  Json entry(Json::Object);
  entry["id"] = 11;
  entry["role"] = "member";
  second["members"].push(std::move(entry));
  // The member entry is pushed before noteJoined, so the team already lists user 11 when the index
  // learns of the join.
  teams::noteJoined(database, 11, second.get("id").asInt(0));
  EXPECT_EQ(teams::ofUser(database, 11), &second);

  // removeId and noteLeft are both needed for the index to drop the user.
  teams::removeId(second["members"], 11);
  teams::noteLeft(database, 11);
  EXPECT_EQ(teams::ofUser(database, 11), nullptr);

  // Removed by hand, without the index: the entry's team no longer lists
  // the user, so the answer is still right.
  teams::removeId(teams::find(database, 1)->operator[]("members"), 6);
  // The index still names team 1 for user 6, but that team no longer lists 6, so the answer is
  // null and not the stale team.
  EXPECT_EQ(teams::ofUser(database, 6), nullptr);
  EXPECT_EQ(teams::ofUser(database, 5)->get("name").asString(""), "first");

  ASSERT_TRUE(teams::removeTeam(database, second.get("id").asInt(0)));
  // Removing a team also drops its members from the index, while members of other teams keep their
  // answer.
  EXPECT_EQ(teams::ofUser(database, 9), nullptr);
  EXPECT_EQ(teams::ofUser(database, 5)->get("name").asString(""), "first");
}

TEST(TeamLists, IdsMatchAsValuesOrByTheirIdMember) {
  struct Case {
    const char* list;
    int64_t id;
    bool has;
    const char* removed;  // the list after removeId
  };
  // An entry matches when it is the number itself or an object whose "id" reads as it. Entries
  // such as "7", 7.9 and {"id":"7"} read as 7, and an entry with no readable id reads as 0. Every
  // match is removed, and a list that is not an array is left unchanged.
  const Case cases[] = {
      {"[7]", 7, true, "[]"},
      {R"([{"id":7,"by":"x"}])", 7, true, "[]"},
      {"[7,8,7]", 7, true, "[8]"},
      {R"([{"id":8,"by":"a"},7,{"id":"7"},{"by":"b"}])", 7, true, R"([{"id":8,"by":"a"},{"by":"b"}])"},
      {R"(["7",7.9,true])", 7, true, "[true]"},
      {R"([{"by":"b"},null,"x"])", 0, true, "[]"},  // no id reads as 0
      {"[8,9]", 7, false, "[8,9]"},
      {"{}", 7, false, "{}"},
      {"7", 7, false, "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    Json list = parsed(c.list);
    EXPECT_EQ(teams::hasId(list, c.id), c.has);
    teams::removeId(list, c.id);
    EXPECT_EQ(list.dump(), c.removed);
  }
}

TEST(TeamLists, OfficersAreCaptainsAndAssistants) {
  EXPECT_FALSE(teams::isCaptainOrAssistant(nullptr));
  // Roles match case-sensitively, so "Captain" and a missing role are not officers.
  for (const auto& [member, officer] : std::vector<std::pair<const char*, bool>>{
           {R"({"role":"captain"})", true},
           {R"({"role":"assistant"})", true},
           {R"({"role":"member"})", false},
           {R"({"role":"Captain"})", false},
           {R"({})", false},
       }) {
    const Json m = parsed(member);
    EXPECT_EQ(teams::isCaptainOrAssistant(&m), officer) << member;
  }
}

TEST(TeamSettings, ReadWithTheirDefaultsAndClamps) {
  struct Case {
    const char* config;
    int64_t banHours, memberMax;
  };
  // The ban hours default to 0, and a negative or unreadable value also gives 0. The member
  // maximum defaults to 36 and is raised to at least 2, so 1 and -9 both give 2.
  const Case cases[] = {
      {"{}", 0, 36},
      {R"({"server":{"teamKickBanHours":24},"game":{"clanMemberCountMax":50}})", 24, 50},
      {R"({"server":{"teamKickBanHours":-3},"game":{"clanMemberCountMax":1}})", 0, 2},
      {R"({"server":{"teamKickBanHours":"x"},"game":{"clanMemberCountMax":-9}})", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Settings settings;
    settings.config = parsed(c.config);
    EXPECT_EQ(teams::kickBanHours(settings), c.banHours);
    EXPECT_EQ(teams::memberMax(settings), c.memberMax);
  }
  Settings settings;
  settings.config = parsed(R"({"server":{"teamMatch":{"weekendOnly":true,"rewards":[]}}})");
  EXPECT_EQ(teams::matchSettings(settings).dump(), R"({"weekendOnly":true,"rewards":[]})");
  settings.config = parsed("{}");
  // With no teamMatch section, the reference returned is the shared nullJson itself, which is why
  // the addresses are compared.
  EXPECT_EQ(&teams::matchSettings(settings), &nullJson);
}

TEST(TeamSettings, AKickBanCountsOnlyWhileBansAreOn) {
  const Json team = parsed(R"({"bans":{"7":1000,"8":"x"}})");
  struct Case {
    int64_t hours, userId, now;
    bool banned;
  };
  // A stored ban is the time it ends: it counts while now is below that time, so 999 is banned and
  // 1000 is not. When the hours are 0, no ban counts.
  const Case cases[] = {
      {0, 7, 500, false},                                            // bans off: a running ban does not count
      {24, 7, 500, true}, {24, 7, 999, true}, {24, 7, 1000, false},  // it runs out at its time
      {24, 8, 0, false},                                             // unreadable
      {24, 9, 0, false},                                             // none
  };
  for (const Case& c : cases) {
    Settings settings;
    settings.config["server"]["teamKickBanHours"] = c.hours;
    EXPECT_EQ(teams::isBanned(settings, team, c.userId, c.now), c.banned) << c.hours << " " << c.userId << " " << c.now;
  }
}

TEST(TeamSettings, TheMatchWindowOpensOnSaturday) {
  Settings weekend;
  weekend.config = parsed(R"({"server":{"teamMatch":{"weekendOnly":true}}})");
  Settings always;
  always.config = parsed(R"({"server":{"teamMatch":{"weekendOnly":false}}})");
  struct Case {
    int64_t now;
    int64_t seconds;
  };
  // With weekendOnly, the result is the seconds until Saturday 00:00 UTC and 0 all weekend. Monday
  // 00:00 gives 5 × 86400 = 432000. Wednesday 00:00:01 gives 3 × 86400 − 1 = 259199.
  const Case cases[] = {
      {kMonday, 432000},
      {kMonday - 1, 0},              // Sunday 23:59:59 of the week before
      {kMonday + 5 * kDay - 1, 1},   // Friday 23:59:59
      {kMonday + 5 * kDay, 0},       // Saturday 00:00
      {kMonday + 7 * kDay - 1, 0},   // Sunday 23:59:59
      {kMonday + 7 * kDay, 432000},  // the next Monday
      {kMonday + 2 * kDay + 1, 259199},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(teams::secondsToMatchWindow(weekend, c.now), c.seconds) << c.now;
    EXPECT_EQ(teams::secondsToMatchWindow(always, c.now), 0) << c.now;
  }
}

TEST(TeamWeek, TurnsOnMondayAtMidnightUtc) {
  // A week is 604800 seconds, and week starts are shifted back 259200 seconds (three days) because
  // 1970-01-01 was a Thursday, so weeks begin on Monday. Here w is 2818.
  const int64_t w = teams::week(kMonday);
  EXPECT_EQ(w * 604800 - 259200, kMonday);
  EXPECT_EQ(teams::week(kMonday - 1), w - 1);
  EXPECT_EQ(teams::week(kMonday + 7 * kDay - 1), w);
  EXPECT_EQ(teams::week(kMonday + 7 * kDay), w + 1);
}

TEST(TeamMembers, CaptainThenAssistantsThenMembersByTheirSupporters) {
  std::vector<Json> rows = {
      parsed(R"({"id":1,"role":"captain","supporters":5})"),
      parsed(R"({"id":2,"role":"member","supporters":900})"),
      parsed(R"({"id":3,"role":"assistant","supporters":10})"),
      parsed(R"({"id":4,"role":"assistant","supporters":30})"),
      parsed(R"({"id":5,"role":"coach","supporters":1000})"),  // any other role is a member
      parsed(R"({"id":6,"role":"member"})"),
  };
  // The order is the captain first, then assistants, then every other role as a member. Within a
  // group, more supporters come first (4 before 3, coach 1000 before 900), and a missing count
  // sorts last.
  std::stable_sort(rows.begin(), rows.end(), teams::memberOrder);
  std::vector<int64_t> ids;
  for (const Json& row : rows) ids.push_back(row.get("id").asInt(0));
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 4, 3, 5, 2, 6}));
  // Equal supporters in the same role: neither comes first.
  const Json a = parsed(R"({"role":"member","supporters":3})");
  const Json b = parsed(R"({"role":"member","supporters":3})");
  // Equal rows must compare false both ways to keep the strict weak ordering that sorting
  // requires.
  EXPECT_FALSE(teams::memberOrder(a, b));
  EXPECT_FALSE(teams::memberOrder(b, a));
}

TEST_F(TeamStore, SupportersAreTheMembersSum) {
  User* a = database.createUser("alpha", "password-a", "TR");
  User* b = database.createUser("bravo", "password-b", "TR");
  a->supporters = 40;
  b->supporters = 2;
  // Member 999 has no account and adds nothing, so the sum is 40 + 2 = 42.
  const int64_t id = seedTeam(database, "sum", {{a->id, "captain"}, {b->id, "member"}, {999, "member"}});
  EXPECT_EQ(teams::supporters(database, *teams::find(database, id)), 42);
  b->supporters = std::numeric_limits<int64_t>::max();
  // The sum stops at the largest int64 instead of overflowing when 40 is added to it.
  EXPECT_EQ(teams::supporters(database, *teams::find(database, id)), std::numeric_limits<int64_t>::max());
}

TEST_F(TeamStore, ChangesReachUsersDbThroughTheTeamsFlag) {
  ASSERT_TRUE(database.save(true));
  const int64_t id = seedTeam(database, "saved", {{3, "captain"}});
  ASSERT_TRUE(database.metaDirty);
  ASSERT_TRUE(database.save(false));
  // The save clears the flag that seedTeam set.
  EXPECT_FALSE(database.metaDirty);
  const std::string path = dir.file("users.db");
  EXPECT_EQ(teamtest::storedMeta(path, "nextTeamId"), "2");
  // Teams are written one row per team, so no "teams" meta row appears and that lookup gives an
  // empty text.
  EXPECT_EQ(teamtest::storedMeta(path, "teams"), "");  // a row per team, no meta row
  Json stored = teamtest::storedTeams(path);
  EXPECT_EQ(stored.get(std::to_string(id)).get("name").asString(""), "saved");

  // A later change is written once flagged, and only that team is.
  const int64_t other = seedTeam(database, "other", {{4, "captain"}});
  ASSERT_TRUE(database.save(false));
  (*teams::find(database, id))["name"] = "renamed";
  teams::changed(database, *teams::find(database, id));
  // Only the team passed to changed is flagged, so this save writes one row.
  ASSERT_TRUE(database.save(false));
  stored = teamtest::storedTeams(path);
  EXPECT_EQ(stored.get(std::to_string(id)).get("name").asString(""), "renamed");
  EXPECT_EQ(stored.get(std::to_string(other)).get("name").asString(""), "other");
  EXPECT_EQ(database.lastSaveFigures().rows, 1u);
  // The bytes written stay within one team's dump plus a small margin, which shows that "other"
  // was not rewritten.
  EXPECT_LT(database.lastSaveFigures().bytes, teams::find(database, id)->dump().size() + 16);

  // A team that goes loses its row.
  ASSERT_TRUE(teams::removeTeam(database, other));
  ASSERT_TRUE(database.save(false));
  EXPECT_FALSE(teamtest::storedTeams(path).has(std::to_string(other)));

  // And a new store reads it back.
  database.close();
  Database reopened;
  ASSERT_TRUE(reopened.open(dir.path()));
  ASSERT_NE(teams::find(reopened, id), nullptr);
  EXPECT_EQ(teams::find(reopened, id)->get("name").asString(""), "renamed");
  EXPECT_EQ(teams::find(reopened, other), nullptr);
  // The reopened store keeps the counter at 3, so the id of the removed team is not handed out
  // again.
  EXPECT_EQ(teams::addTeam(reopened).get("id").asInt(0), 3);  // the gone team's id stays used
}

}  // namespace
