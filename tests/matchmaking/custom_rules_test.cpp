// Custom match rules: every member's default and clamp, the operator's tabs
// and the differences between player rooms and other rooms.
#include "matchmaking/custom_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/settings.h"

namespace {

// Parses the text, records a failure that names the text when it does not parse, and returns the
// value either way, so a bad case in a table shows up as its own failure.
Json parsed(const std::string& text) {
  Json value;
  EXPECT_TRUE(Json::parse(text, value)) << text;
  return value;
}

// Settings whose "game" section is the given text.
struct GameSettings {
  // The given text becomes the "game" section of the config; the default "{}" leaves that section
  // without "playerRoomTabs".
  explicit GameSettings(const std::string& game = "{}") { settings.config["game"] = parsed(game); }
  Settings settings;
};

// The exact dump of normalized rules when nothing from the client is used; it is compared as whole
// text, so member order and number forms ("1.0" against "1") count.
const char* const kDefaults =
    R"({"timed":true,"time":90,"goalLimit":0,"matches":1,"goldenGoal":false,"goalArea":1.0,"stadium":1,)"
    R"("ball":1,"mode":"normal","bombMin":3,"bombMax":9,"gravity":1.0,"ballSpeed":1.0,"bounce":1.0,)"
    R"("ballSize":1.0,"powers":["freeze","goallarge","goalsmall","movereverse","playerup","invisibility",)"
    R"("clone","ballfreeze","plustime","powershot","explodeBall"],"powerSlots":3,"powerSeconds":10.0,)"
    R"("timeWasting":true,"hits":true,"warnSeconds":0.0,"cardSeconds":0.0,"penaltyArea":0.0,"players":"1v1",)"
    R"("botLevel":5,"skillsMode":"own","skills":[{"scale":1.0,"kick":1.0,"move":1.0,"jump":1.0},)"
    R"({"scale":1.0,"kick":1.0,"move":1.0,"jump":1.0}],"macros":"off"})";

TEST(CustomRules, AnythingButAnObjectGivesTheDefaults) {
  const GameSettings game;
  // Each non-object value gives the defaults for player rooms too, since the defaults already have
  // "players":"1v1" and "macros":"off".
  for (const char* rules : {"null", "{}", "[]", "7", R"("rules")", "true"}) {
    SCOPED_TRACE(rules);
    EXPECT_EQ(normalizeRules(game.settings, parsed(rules), false).dump(), kDefaults);
    EXPECT_EQ(normalizeRules(game.settings, parsed(rules), true).dump(), kDefaults);
  }
}

TEST(CustomRules, EveryMemberReadWithItsKindAndRange) {
  struct Case {
    const char* input;     // the client's rules
    const char* member;    // the member looked at
    const char* expected;  // its JSON text in the result
  };
  // Numbers are clamped into a range and cut to whole values where the member is an integer
  // ("time" 5 gives 15, 1000 gives 900, 120.9 gives 120, -1e300 gives 15). A value of the wrong
  // kind gives the default ("time":"120" gives 90; "timed":0 gives true). Strings must match
  // exactly, case included ("Bomb" gives "normal").
  const Case cases[] = {
      {R"({"time":5})", "time", "15"},
      {R"({"time":1000})", "time", "900"},
      {R"({"time":120.9})", "time", "120"},
      {R"({"time":"120"})", "time", "90"},
      {R"({"time":-1e300})", "time", "15"},
      {R"({"goalLimit":-3})", "goalLimit", "0"},
      {R"({"goalLimit":25})", "goalLimit", "20"},
      {R"({"matches":0})", "matches", "1"},
      {R"({"matches":11})", "matches", "10"},
      {R"({"stadium":7})", "stadium", "2"},
      {R"({"stadium":0})", "stadium", "1"},
      {R"({"ball":9})", "ball", "5"},
      {R"({"ball":-2})", "ball", "1"},
      {R"({"botLevel":0})", "botLevel", "1"},
      {R"({"botLevel":12})", "botLevel", "10"},
      {R"({"powerSlots":-1})", "powerSlots", "0"},
      {R"({"powerSlots":6})", "powerSlots", "5"},
      {R"({"timed":0})", "timed", "true"},
      {R"({"timed":false})", "timed", "false"},
      {R"({"goldenGoal":1})", "goldenGoal", "false"},
      {R"({"goldenGoal":true})", "goldenGoal", "true"},
      {R"({"hits":"false"})", "hits", "true"},
      {R"({"timeWasting":false})", "timeWasting", "false"},
      {R"({"bounce":-1})", "bounce", "0.0"},
      {R"({"bounce":2})", "bounce", "1.3"},
      {R"({"goalArea":3})", "goalArea", "1.5"},
      {R"({"goalArea":0.75})", "goalArea", "0.75"},
      {R"({"gravity":0.1})", "gravity", "0.5"},
      {R"({"ballSpeed":1.5})", "ballSpeed", "1.5"},
      {R"({"ballSize":"2"})", "ballSize", "1.0"},
      {R"({"powerSeconds":1})", "powerSeconds", "3.0"},
      {R"({"powerSeconds":31})", "powerSeconds", "30.0"},
      {R"({"warnSeconds":12})", "warnSeconds", "12.0"},
      {R"({"cardSeconds":99})", "cardSeconds", "30.0"},
      {R"({"penaltyArea":250})", "penaltyArea", "200.0"},
      {R"({"mode":"bomb"})", "mode", R"("bomb")"},
      {R"({"mode":"Bomb"})", "mode", R"("normal")"},
      {R"({"mode":3})", "mode", R"("normal")"},
      {R"({"players":"arena"})", "players", R"("arena")"},
      {R"({"players":"3v3"})", "players", R"("1v1")"},
      {R"({"skillsMode":"custom"})", "skillsMode", R"("custom")"},
      {R"({"skillsMode":"CUSTOM"})", "skillsMode", R"("own")"},
  };
  // The second argument of normalizeRules is false here: the rules are read as for a room that is
  // not a player room.
  const GameSettings game;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(normalizeRules(game.settings, parsed(c.input), false).get(c.member).dump(), c.expected);
  }
}

TEST(CustomRules, BombTimesKeepTheLongestAtLeastTheShortest) {
  struct Case {
    const char* input;
    int64_t bombMin;
    int64_t bombMax;
  };
  // "bombMin" is clamped to 1..30 first, then "bombMax" to between that and 30. So 12 and 4 give
  // 12 and 12, 40 and 50 give 30 and 30, and "bombMax":2 alone gives 3 against the default minimum
  // of 3.
  const Case cases[] = {
      {R"({"bombMin":12,"bombMax":4})", 12, 12},
      {R"({"bombMin":40,"bombMax":50})", 30, 30},
      {R"({"bombMax":2})", 3, 3},
      {R"({"bombMin":5,"bombMax":20})", 5, 20},
      {R"({"bombMin":0,"bombMax":0})", 1, 1},
      {R"({"bombMin":12,"bombMax":"x"})", 12, 12},  // not a number: 9, below the shortest
      {R"({"bombMin":2,"bombMax":"x"})", 2, 9},
      {R"({"bombMin":-4})", 1, 9},
  };
  const GameSettings game;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Json rules = normalizeRules(game.settings, parsed(c.input), false);
    EXPECT_EQ(rules.get("bombMin").asInt(-1), c.bombMin);
    EXPECT_EQ(rules.get("bombMax").asInt(-1), c.bombMax);
  }
}

TEST(CustomRules, PowersAreASubsetInListOrder) {
  struct Case {
    const char* input;
    const char* powers;
  };
  // Only known names are kept, each once and in the order of the known list, not the client's
  // order: "explodeBall","clone" comes out as clone, explodeBall. Anything that is not an array
  // gives the whole list.
  const Case cases[] = {
      {R"({"powers":["bomb","freeze","freeze",7]})", R"(["freeze"])"},
      {R"({"powers":[]})", "[]"},
      {R"({"powers":["explodeBall","clone","Freeze",null,{"x":1}]})", R"(["clone","explodeBall"])"},
      {R"({"powers":"freeze"})",
       R"(["freeze","goallarge","goalsmall","movereverse","playerup","invisibility","clone","ballfreeze",)"
       R"("plustime","powershot","explodeBall"])"},
  };
  const GameSettings game;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(normalizeRules(game.settings, parsed(c.input), false).get("powers").dump(), c.powers);
  }
}

TEST(CustomRules, SkillsAlwaysTwoObjects) {
  struct Case {
    const char* input;
    const char* skills;
  };
  // The all-ones skill object; each "ONES" in the expected texts below is replaced by it.
  const char* const ones = R"({"scale":1.0,"kick":1.0,"move":1.0,"jump":1.0})";
  // A kick of 3 is clamped to 2.0 and a move of 0.1 to 0.5. A non-array, a non-object entry or a
  // missing entry gives ones. A third entry is dropped, so the result always has two.
  const Case cases[] = {
      {R"({"skills":[{"kick":3}]})",
       R"([{"scale":1.0,"kick":2.0,"move":1.0,"jump":1.0},{"scale":1.0,"kick":1.0,"move":1.0,"jump":1.0}])"},
      {R"({"skills":{"kick":1.5}})", "[ONES,ONES]"},
      {R"({"skills":[7,{"move":0.1,"jump":1.25,"scale":"2"}]})",
       R"([ONES,{"scale":1.0,"kick":1.0,"move":0.5,"jump":1.25}])"},
      {R"({"skills":[{},{},{"kick":2}]})", "[ONES,ONES]"},
  };
  const GameSettings game;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string expected = c.skills;
    // `at` is set in the loop condition, so every "ONES" is replaced, however many there are.
    for (size_t at; (at = expected.find("ONES")) != std::string::npos;) expected.replace(at, 4, ones);
    EXPECT_EQ(normalizeRules(game.settings, parsed(c.input), false).get("skills").dump(), expected);
  }
}

TEST(CustomRules, SwitchedOffTabsTakeTheirDefaults) {
  // The client sets members from every tab, so each row of the table shows which members a
  // switched-off tab sends back to their defaults.
  const std::string client =
      R"({"time":300,"ball":4,"powers":["freeze"],"powerSlots":1,"powerSeconds":20,"bombMin":5,"bombMax":6,)"
      R"("hits":false,"skillsMode":"custom","skills":[{"kick":2}],"players":"2v2","botLevel":8,"macros":"half"})";
  struct Case {
    const char* game;
    int64_t time;
    int64_t ball;
    size_t powers;
    int64_t powerSlots;
    int64_t bombMin;
    bool hits;
    const char* skillsMode;
  };
  // From the rows: "match" covers "time"; "ball" covers "ball", and a 0 turns it off like false;
  // "powers" covers "powers" (11 names), "powerSlots" (3) and "bombMin" (3); "rules" covers
  // "hits"; "characters" covers "skillsMode". An empty "playerRoomTabs" changes nothing. These
  // switches act even though the rules are read as for a room that is not a player room.
  const Case cases[] = {
      {"{}", 300, 4, 1, 1, 5, false, "custom"},
      {R"({"playerRoomTabs":{}})", 300, 4, 1, 1, 5, false, "custom"},
      {R"({"playerRoomTabs":{"powers":false}})", 300, 4, 11, 3, 3, false, "custom"},
      {R"({"playerRoomTabs":{"match":false,"ball":0}})", 90, 1, 1, 1, 5, false, "custom"},
      {R"({"playerRoomTabs":{"rules":false,"characters":false}})", 300, 4, 1, 1, 5, true, "own"},
      {R"({"playerRoomTabs":{"match":false,"ball":false,"powers":false,"rules":false,"characters":false}})", 90, 1, 11,
       3, 3, true, "own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.game);
    const GameSettings game(c.game);
    const Json rules = normalizeRules(game.settings, parsed(client), false);
    EXPECT_EQ(rules.get("time").asInt(0), c.time);
    EXPECT_EQ(rules.get("ball").asInt(0), c.ball);
    EXPECT_EQ(rules.get("powers").size(), c.powers);
    EXPECT_EQ(rules.get("powerSlots").asInt(-1), c.powerSlots);
    EXPECT_EQ(rules.get("bombMin").asInt(0), c.bombMin);
    EXPECT_EQ(rules.get("hits").asBool(false), c.hits);
    EXPECT_EQ(rules.get("skillsMode").asString(""), c.skillsMode);
    // Members of no tab always come from the client.
    EXPECT_EQ(rules.get("players").asString(""), "2v2");
    EXPECT_EQ(rules.get("botLevel").asInt(0), 8);
    EXPECT_EQ(rules.get("macros").asString(""), "half");
  }
}

TEST(CustomRules, PlayerRoomsPlayOneAgainstOneWithoutMacros) {
  const GameSettings game;
  const Json client =
      parsed(R"({"players":"2v2","macros":"on","skillsMode":"custom","skills":[{"kick":1.5},{"kick":0.5,"jump":2}]})");
  // A player room forces "1v1" and "macros" off, and copies the first skill object into the second
  // seat, so the second entry also has a kick of 1.5.
  const Json room = normalizeRules(game.settings, client, true);
  EXPECT_EQ(room.get("players").asString(""), "1v1");
  EXPECT_EQ(room.get("macros").asString(""), "off");
  ASSERT_EQ(room.get("skills").size(), 2u);
  EXPECT_EQ(room.get("skills").items[1], room.get("skills").items[0]);
  EXPECT_EQ(room.get("skills").items[0].get("kick").asDouble(0), 1.5);

  struct Case {
    const char* macros;
    const char* party;
  };
  // Outside player rooms only the exact strings "half" and "on" are kept and anything else gives
  // "off"; in a player room the result is always "off".
  const Case cases[] = {{R"("half")", "half"}, {R"("on")", "on"}, {R"("ON")", "off"}, {"1", "off"}, {"null", "off"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.macros);
    const Json rules = parsed(std::string(R"({"macros":)") + c.macros + "}");
    EXPECT_EQ(normalizeRules(game.settings, rules, false).get("macros").asString(""), c.party);
    EXPECT_EQ(normalizeRules(game.settings, rules, true).get("macros").asString(""), "off");
  }
  // The switches never touch "macros": it is read from the client's rules.
  const GameSettings allOff(R"({"playerRoomTabs":{"match":false,"ball":false,"powers":false,"rules":false,)"
                            R"("characters":false}})");
  // Even with every tab switched off, "macros" still comes from the client.
  EXPECT_EQ(normalizeRules(allOff.settings, parsed(R"({"macros":"on"})"), false).get("macros").asString(""), "on");
}

TEST(CustomRules, ResultIsCompleteAndInOrder) {
  const GameSettings game;
  // The unknown "zzz" is dropped, and "macros" is given before "time" so that the test shows the
  // output order does not follow the client's order.
  const Json rules = normalizeRules(game.settings, parsed(R"({"zzz":1,"macros":"half","time":60})"), false);
  std::vector<std::string> keys;
  for (const auto& [key, value] : rules.members) keys.push_back(key);
  const std::vector<std::string> expected = {
      "timed",       "time",        "goalLimit",  "matches",      "goldenGoal",  "goalArea",  "stadium",
      "ball",        "mode",        "bombMin",    "bombMax",      "gravity",     "ballSpeed", "bounce",
      "ballSize",    "powers",      "powerSlots", "powerSeconds", "timeWasting", "hits",      "warnSeconds",
      "cardSeconds", "penaltyArea", "players",    "botLevel",     "skillsMode",  "skills",    "macros"};
  // The same order as kDefaults, with all 28 members present.
  EXPECT_EQ(keys, expected);
}

TEST(CustomRules, PickChoiceIsExact) {
  struct Case {
    const char* value;
    const char* picked;
  };
  // A string picks a choice only on an exact match ("B" and " b" fall back to the first choice,
  // "a"). null and arrays also give "a", while the number 2 picks "2".
  const Case cases[] = {{R"("b")", "b"}, {R"("B")", "a"}, {R"(" b")", "a"}, {"null", "a"}, {"2", "2"}, {"[]", "a"}};
  for (const Case& c : cases) EXPECT_EQ(pickChoice(parsed(c.value), {"a", "b", "2"}), c.picked) << c.value;
}

}  // namespace
