/*
 * Tests league lookup and room rules read from the settings "server" section: findLeague and its
 * predicates over the built-in settings and small fixtures, leagueFeatures and the feature checks
 * built on it, and applyRoomRules writing a match::Config. Settings come from loadBuiltin or
 * loadServer, and whereIs turns the pointer findLeague returns back into the list and index it
 * points at. The rule tests start from markedConfig so that every field a rule or default writes
 * visibly changes, while fields outside the rules keep their marked values.
 */
#include "settings/league_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "match/types.h"
#include "settings/properties.h"
#include "settings/settings.h"
#include "tests/settings/test_util.h"

namespace {

constexpr int64_t kNow = 1'765'650'000;

// Which list of the "server" section holds the element, and where.
std::string whereIs(const Settings& settings, const Json* league) {
  // Comparing addresses, not contents, is what tells two equal elements apart, such as two rooms
  // that both carry leagueId 5; a pointer into any other part of the settings reads "elsewhere".
  if (!league) return "none";
  for (const char* list : {"seasonRooms", "specialRooms", "takeFiveRooms"}) {
    const Json& rooms = settings.server().get(list);
    for (size_t i = 0; i < rooms.items.size(); ++i) {
      if (&rooms.items[i] == league) return std::string(list) + "[" + std::to_string(i) + "]";
    }
  }
  // The team room is a single object, not a list, so it is matched directly and carries no index.
  if (league == &settings.server().get("teamMatchRoom")) return "teamMatchRoom";
  return "elsewhere";
}

// Built-in ids are not list positions: id 18 sits at seasonRooms[7] and 12 at seasonRooms[10], so
// the lookup matches the leagueId field. Ids 8, -1 and 2^40 name no league.
TEST(FindLeague, BuiltInLists) {
  Settings settings;
  loadBuiltin(settings);
  struct Case {
    int64_t id;
    std::string where;
    bool teamMatch, special, takeFive;
  };
  const Case cases[] = {
      {0, "seasonRooms[0]", false, false, false},
      {6, "seasonRooms[6]", false, false, false},
      {18, "seasonRooms[7]", false, false, false},
      {12, "seasonRooms[10]", false, false, false},
      {7, "specialRooms[0]", false, true, false},
      {20, "specialRooms[2]", false, true, false},
      {13, "takeFiveRooms[0]", false, false, true},
      {15, "takeFiveRooms[2]", false, false, true},
      {19, "teamMatchRoom", true, false, false},
      {8, "none", false, false, false},
      {-1, "none", false, false, false},
      {int64_t{1} << 40, "none", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(whereIs(settings, findLeague(settings, c.id)), c.where);
    EXPECT_EQ(isTeamMatchLeague(settings, c.id), c.teamMatch);
    EXPECT_EQ(isSpecialLeague(settings, c.id), c.special);
    // Only whether a take-five league was found is checked here, not which element it is.
    EXPECT_EQ(takeFiveLeague(settings, c.id) != nullptr, c.takeFive);
  }
  // teamMatchRoom hands back a reference to the stored room itself, not to a copy.
  EXPECT_EQ(whereIs(settings, &teamMatchRoom(settings)), "teamMatchRoom");
}

// The lists are searched season, special, take-five, then the team room, and the first match wins.
// The predicates do not follow that winner: in the first case id 5 is found in seasonRooms, yet
// the league still counts as both team-match and special.
TEST(FindLeague, SearchOrderInFixtures) {
  struct Case {
    const char* server;
    int64_t id;
    std::string where;
    bool teamMatch, special;
  };
  const Case cases[] = {
      // The same id everywhere: the season list wins, yet it is still special.
      {R"({"seasonRooms":[{"leagueId":5}],"specialRooms":[{"leagueId":5}],"takeFiveRooms":[{"leagueId":5}],
           "teamMatchRoom":{"leagueId":5}})",
       5, "seasonRooms[0]", true, true},
      {R"({"specialRooms":[{"leagueId":4},{"leagueId":5}],"takeFiveRooms":[{"leagueId":5}],"teamMatchRoom":{"leagueId":5}})",
       5, "specialRooms[1]", true, true},
      {R"({"takeFiveRooms":[{"leagueId":5}],"teamMatchRoom":{"leagueId":5}})", 5, "takeFiveRooms[0]", true, false},
      {R"({"seasonRooms":[{"leagueId":4}],"teamMatchRoom":{"leagueId":5}})", 5, "teamMatchRoom", true, false},
      // The first of two equal ids in one list.
      {R"({"seasonRooms":[{"leagueId":3},{"leagueId":5,"a":1},{"leagueId":5,"a":2}]})", 5, "seasonRooms[1]", false,
       false},
      // A missing id reads 0, in a list and in the team room alike.
      {R"({"seasonRooms":[{"leagueId":1},{"name_en":"x"}]})", 0, "seasonRooms[1]", false, false},
      {R"({"teamMatchRoom":{"name_en":"team"}})", 0, "teamMatchRoom", true, false},
      {R"({"specialRooms":[{"name_en":"x"}]})", 0, "specialRooms[0]", false, true},
      // A team room that is not an object is no league.
      {R"({"teamMatchRoom":[{"leagueId":5}]})", 5, "none", false, false},
      {R"({"teamMatchRoom":5})", 5, "none", false, false},
      // Lists that are not arrays, elements that are not objects.
      {R"({"seasonRooms":{"leagueId":5},"specialRooms":"5","takeFiveRooms":[5,[5],{"leagueId":5}]})", 5,
       "takeFiveRooms[2]", false, false},
      {R"({"seasonRooms":[5,"x",null],"specialRooms":[[]]})", 0, "none", false, false},
      {R"({})", 0, "none", false, false},
      {R"([])", 0, "none", false, false},
  };
  // Each fixture gets its own Settings, so no case sees rooms from another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    Settings settings;
    loadServer(settings, c.server);
    EXPECT_EQ(whereIs(settings, findLeague(settings, c.id)), c.where);
    EXPECT_EQ(isTeamMatchLeague(settings, c.id), c.teamMatch);
    EXPECT_EQ(isSpecialLeague(settings, c.id), c.special);
  }
  // With no team room object at all, id 0 is not a team-match league, even though a missing
  // leagueId inside a room reads 0.
  Settings none;  // no documents at all
  EXPECT_EQ(findLeague(none, 0), nullptr);
  EXPECT_FALSE(isTeamMatchLeague(none, 0));
}

// Features count only when "features" is an array, and they are reported as stored, non-text
// elements included. Two-aside holds when an element is exactly "keeper" or "arena": fixture 2 has
// "arena" and fixture 5 has both, while fixture 3 has only near misses.
TEST(LeagueFeatures, BuiltInAndFixtures) {
  Settings builtin;
  loadBuiltin(builtin);
  Settings fixture;
  loadServer(fixture, R"({"seasonRooms":[
      {"leagueId":1,"features":"keeper"},
      {"leagueId":2,"features":[1,null,"arena"]},
      {"leagueId":3,"features":["Keeper","keeper "]},
      {"leagueId":4,"features":{"keeper":true}},
      {"leagueId":5,"features":["bomb","keeper","arena"]}]})");
  struct Case {
    const Settings* settings;
    int64_t id;
    std::string features;
    bool twoAside;
  };
  const Case cases[] = {
      {&builtin, 18, R"(["keeper"])", true},
      {&builtin, 21, R"(["arena"])", true},
      {&builtin, 7, R"(["continuous_powershot"])", false},
      {&builtin, 10, R"(["random_power","no_powers"])", false},
      {&builtin, 0, "[]", false},
      {&builtin, 19, "[]", false},
      {&builtin, 99, "[]", false},
      {&fixture, 1, "[]", false},  // a text is not a list
      {&fixture, 2, R"([1,null,"arena"])", true},
      {&fixture, 3, R"(["Keeper","keeper "])", false},  // exact names only
      {&fixture, 4, "[]", false},
      {&fixture, 5, R"(["bomb","keeper","arena"])", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The compact dump compares the whole stored array, element order included.
    EXPECT_EQ(leagueFeatures(*c.settings, c.id).dump(), c.features);
    EXPECT_EQ(isTwoAsideLeague(*c.settings, c.id), c.twoAside);
  }
  // Feature names match whole, so "no_power" does not match "no_powers".
  EXPECT_TRUE(leagueHasFeature(builtin, 10, "no_powers"));
  EXPECT_FALSE(leagueHasFeature(builtin, 10, "no_power"));
  // Elements that are not texts read as "".
  EXPECT_TRUE(leagueHasFeature(fixture, 2, ""));
  // League 5 holds only non-empty texts, so the empty name is absent; league 99 has no list at
  // all.
  EXPECT_FALSE(leagueHasFeature(fixture, 5, ""));
  EXPECT_FALSE(leagueHasFeature(fixture, 99, ""));
  // Every missing list is the one shared empty array.
  EXPECT_EQ(&leagueFeatures(builtin, 99), &leagueFeatures(fixture, 1));
}

// A configuration whose room-rule fields all differ from what any rule or
// default writes, so that every write shows.
match::Config markedConfig() {
  match::Config config;
  config.lengthSeconds = -7;
  config.goalArea = -7;
  config.continuousPowershot = 7;
  config.bomb = 7;
  config.goldenGoal = 7;
  config.bombMin = -7;
  config.bombMax = -7;
  config.gravity = config.ballSpeed = config.bounce = config.ballSize = -7;
  config.goalLimit = -7;
  config.timed = 7;
  config.powerUpMask = 0x7777;
  config.powerSeconds = -7;
  config.timeWasting = 7;
  config.hits = 7;
  // The seed, keepers and botSeats lie outside the room rules; the defaults test checks they
  // survive.
  config.seed = 4242;
  config.keepers = 1;
  config.botSeats = 6;
  return config;
}

TEST(RoomRules, DefaultsOverwriteEveryRuleField) {
  // An empty object, null, an array and an object with only an unknown key all leave every rule at
  // its default.
  for (const char* rules : {"{}", "null", "[1,2]", R"({"other":1})"}) {
    SCOPED_TRACE(rules);
    match::Config config = markedConfig();
    applyRoomRules(parsed(rules), config);
    EXPECT_EQ(config.timed, 1);
    EXPECT_EQ(config.lengthSeconds, 90);
    EXPECT_EQ(config.goalLimit, 0);
    EXPECT_EQ(config.goldenGoal, 0);
    EXPECT_EQ(config.goalArea, 1.0f);
    EXPECT_EQ(config.continuousPowershot, 0);
    EXPECT_EQ(config.bomb, 0);
    EXPECT_EQ(config.bombMin, 3);
    EXPECT_EQ(config.bombMax, 9);
    EXPECT_EQ(config.gravity, 1.0f);
    EXPECT_EQ(config.ballSpeed, 1.0f);
    EXPECT_EQ(config.bounce, 1.0f);
    EXPECT_EQ(config.ballSize, 1.0f);
    EXPECT_EQ(config.powerUpMask, 0);  // no list: no power-up
    EXPECT_EQ(config.powerSeconds, 10.0f);
    EXPECT_EQ(config.timeWasting, 1);
    EXPECT_EQ(config.hits, 1);
    // Fields the rules do not control keep their values.
    EXPECT_EQ(config.seed, 4242u);
    EXPECT_EQ(config.keepers, 1);
    EXPECT_EQ(config.botSeats, 6);
  }
}

TEST(RoomRules, EachKey) {
  using Check = std::function<void(const match::Config&)>;
  struct Case {
    const char* rules;
    Check check;
  };
  // A value of 1e300 overflows float, so the goal area becomes infinite rather than being
  // rejected.
  const float inf = std::numeric_limits<float>::infinity();
  // Values are taken as follows. A time of 45.9 truncates to 45, and the text "120" is parsed.
  // 4294967386 is 2^32 + 90, and keeping its low 32 bits gives 90. A goal area given as the text
  // "2" is ignored and stays 1.0. In "powers", freeze, clone and explodeBall set bits 1, 7 and 11,
  // while "Freeze", "nothing", 5 and null set nothing; all eleven names give bits 1 to 11, which
  // is 0x0ffe.
  const Case cases[] = {
      {R"({"timed":false,"time":30})",
       [](const match::Config& c) {
         // Turning timing off also zeroes the length, even when "time" says 30.
         EXPECT_EQ(c.timed, 0);
         EXPECT_EQ(c.lengthSeconds, 0);
       }},
      {R"({"timed":0})",
       [](const match::Config& c) {
         // The number 0 turns timing off just as false does.
         EXPECT_EQ(c.timed, 0);
         EXPECT_EQ(c.lengthSeconds, 0);
       }},
      {R"({"timed":true,"time":30})",
       [](const match::Config& c) {
         // With timing on, the given time is used as the length.
         EXPECT_EQ(c.timed, 1);
         EXPECT_EQ(c.lengthSeconds, 30);
       }},
      {R"({"time":45.9})", [](const match::Config& c) { EXPECT_EQ(c.lengthSeconds, 45); }},
      {R"({"time":-5})", [](const match::Config& c) { EXPECT_EQ(c.lengthSeconds, -5); }},  // not clamped
      {R"({"time":"120"})", [](const match::Config& c) { EXPECT_EQ(c.lengthSeconds, 120); }},
      {R"({"time":4294967386})", [](const match::Config& c) { EXPECT_EQ(c.lengthSeconds, 90); }},  // low 32 bits
      {R"({"goalLimit":5})", [](const match::Config& c) { EXPECT_EQ(c.goalLimit, 5); }},
      {R"({"goldenGoal":true})", [](const match::Config& c) { EXPECT_EQ(c.goldenGoal, 1); }},
      {R"({"goalArea":1.5})", [](const match::Config& c) { EXPECT_EQ(c.goalArea, 1.5f); }},
      {R"({"goalArea":2})", [](const match::Config& c) { EXPECT_EQ(c.goalArea, 2.0f); }},
      {R"({"goalArea":1e300})", [inf](const match::Config& c) { EXPECT_EQ(c.goalArea, inf); }},
      {R"({"goalArea":-1e300})", [inf](const match::Config& c) { EXPECT_EQ(c.goalArea, -inf); }},
      {R"({"goalArea":"2"})", [](const match::Config& c) { EXPECT_EQ(c.goalArea, 1.0f); }},
      {R"({"mode":"fireball"})",
       [](const match::Config& c) {
         // The fireball mode sets continuousPowershot and clears bomb.
         EXPECT_EQ(c.continuousPowershot, 1);
         EXPECT_EQ(c.bomb, 0);
       }},
      {R"({"mode":"bomb","bombMin":1,"bombMax":20})",
       [](const match::Config& c) {
         // The bomb mode sets bomb and clears continuousPowershot, and the bomb range is copied as
         // given.
         EXPECT_EQ(c.bomb, 1);
         EXPECT_EQ(c.continuousPowershot, 0);
         EXPECT_EQ(c.bombMin, 1);
         EXPECT_EQ(c.bombMax, 20);
       }},
      {R"({"mode":"Bomb","bombMin":12,"bombMax":2})",
       [](const match::Config& c) {
         // Mode names match case-sensitively, so "Bomb" leaves bomb at 0.
         EXPECT_EQ(c.bomb, 0);
         EXPECT_EQ(c.bombMin, 12);  // read whatever the mode, never ordered here
         EXPECT_EQ(c.bombMax, 2);
       }},
      {R"({"gravity":0.5,"ballSpeed":1.25,"bounce":0,"ballSize":-2})",
       [](const match::Config& c) {
         // Physics values are stored as given: zero and negative values are not clamped.
         EXPECT_EQ(c.gravity, 0.5f);
         EXPECT_EQ(c.ballSpeed, 1.25f);
         EXPECT_EQ(c.bounce, 0.0f);
         EXPECT_EQ(c.ballSize, -2.0f);
       }},
      {R"({"gravity":0.1})", [](const match::Config& c) { EXPECT_EQ(c.gravity, 0.1f); }},
      {R"({"powers":["freeze","nothing",5,null,"clone","Freeze","explodeBall"]})",
       [](const match::Config& c) { EXPECT_EQ(c.powerUpMask, (1 << 1) | (1 << 7) | (1 << 11)); }},
      {R"({"powers":["freeze","goallarge","goalsmall","movereverse","playerup","invisibility","clone",
                     "ballfreeze","plustime","powershot","explodeBall"]})",
       [](const match::Config& c) { EXPECT_EQ(c.powerUpMask, 0x0ffe); }},
      {R"({"powers":[]})", [](const match::Config& c) { EXPECT_EQ(c.powerUpMask, 0); }},
      {R"({"powers":"freeze"})", [](const match::Config& c) { EXPECT_EQ(c.powerUpMask, 0); }},
      {R"({"powerSeconds":2.5})", [](const match::Config& c) { EXPECT_EQ(c.powerSeconds, 2.5f); }},
      {R"({"timeWasting":false,"hits":false})",
       [](const match::Config& c) {
         // Only the boolean false turns these two rules off.
         EXPECT_EQ(c.timeWasting, 0);
         EXPECT_EQ(c.hits, 0);
       }},
      {R"({"timeWasting":"no","hits":null})",
       [](const match::Config& c) {
         // The text "no" and null are not booleans, so both rules keep their default of 1.
         EXPECT_EQ(c.timeWasting, 1);
         EXPECT_EQ(c.hits, 1);
       }},
  };
  // Each case starts from a fresh markedConfig, so one case's writes never reach the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    match::Config config = markedConfig();
    applyRoomRules(parsed(c.rules), config);
    c.check(config);
  }
}

TEST(RoomRules, NotANumberStaysNotANumber) {
  // A rules object built in memory can hold a NaN that no JSON text can.
  Json rules = parsed("{}");
  // The NaN goes straight into the rules object, where no JSON text could have put it.
  rules["gravity"] = Json(std::nan(""));
  match::Config config = markedConfig();
  applyRoomRules(rules, config);
  // NaN never compares equal to itself, so EXPECT_EQ could not check for it; isnan does.
  EXPECT_TRUE(std::isnan(config.gravity));
}

}  // namespace
