// The rules of a match start: the host's limits, the kind of a match, its
// power-up slots and macro mode, the skill table, and the simulation
// settings by kind of match (with the seats' skills and slots that the host
// set-up fills).
#include "hosting/match_rules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/random.h"
#include "hosting/matches.h"
#include "tests/client/server_fixture.h"

namespace {

Json parsed(const std::string& text) {
  Json value;
  EXPECT_TRUE(Json::parse(text, value)) << text;
  return value;
}

// Each case gives a server section and the limits expected back. With "{}" every key takes its
// default: tick and input 30, delay cap 0, opponent behind 17 ms, jump {0, 15, 100, 0} and kick
// {0, 30, 80, 1}. Values out of range are clamped rather than refused.
TEST(HostLimits, EveryKeyWithItsDefaultAndClamp) {
  struct Case {
    const char* section;
    int32_t tick, input, delay, behind;
    match::PressLimit jump, kick;
  };
  // Traced clamps: tick rate 500 becomes 128 and 10 becomes 20. Input rate is held between 20 and
  // the tick rate: 200 becomes 128, 5 becomes 20, and with tick 10 the default 30 becomes 20.
  // Delay 300 caps at 200, behind -4 rises to 0, jump gap 900 caps at 500 and jump refill 9000 at
  // 5000. Kick burst 101 caps at 100, negative burst or refill becomes 0, a non-number rate such
  // as "fast" is ignored, and kick-together 0 or false reads as off.
  const Case cases[] = {
      {"{}", 30, 30, 0, 17, {0, 15, 100, 0}, {0, 30, 80, 1}},
      {R"({"matchTickRate":500,"matchCmdRate":200})", 128, 128, 0, 17, {0, 15, 100, 0}, {0, 30, 80, 1}},
      {R"({"matchTickRate":10})", 20, 20, 0, 17, {0, 15, 100, 0}, {0, 30, 80, 1}},
      {R"({"matchTickRate":30,"matchCmdRate":25})", 30, 25, 0, 17, {0, 15, 100, 0}, {0, 30, 80, 1}},
      {R"({"matchCmdRate":5})", 30, 20, 0, 17, {0, 15, 100, 0}, {0, 30, 80, 1}},
      {R"({"matchTickRate":64,"matchOpponentBehindMs":33})", 64, 30, 0, 33, {0, 15, 100, 0}, {0, 30, 80, 1}},
      {R"({"matchInputDelayMs":300,"matchOpponentBehindMs":-4})", 30, 30, 200, 0, {0, 15, 100, 0}, {0, 30, 80, 1}},
      {R"({"matchJumpMinGapMs":900,"matchJumpBurst":-1,"matchJumpRefillMs":9000})",
       30,
       30,
       0,
       17,
       {500, 0, 5000, 0},
       {0, 30, 80, 1}},
      {R"({"matchKickMinGapMs":40,"matchKickBurst":101,"matchKickRefillMs":-3,"matchKickTogether":false})",
       30,
       30,
       0,
       17,
       {0, 15, 100, 0},
       {40, 100, 0, 0}},
      {R"({"matchTickRate":"fast","matchKickTogether":0})", 30, 30, 0, 17, {0, 15, 100, 0}, {0, 30, 80, 0}},
  };
  for (const Case& c : cases) {
    const match::HostLimits limits = readHostLimits(parsed(c.section));
    EXPECT_EQ(limits.tickRate, c.tick) << c.section;
    EXPECT_EQ(limits.inputRate, c.input) << c.section;
    EXPECT_EQ(limits.inputDelayCapMs, c.delay) << c.section;
    EXPECT_EQ(limits.opponentBehindMs, c.behind) << c.section;
    EXPECT_EQ(limits.jump.minGapMs, c.jump.minGapMs) << c.section;
    EXPECT_EQ(limits.jump.burst, c.jump.burst) << c.section;
    EXPECT_EQ(limits.jump.refillMs, c.jump.refillMs) << c.section;
    EXPECT_EQ(limits.jump.together, c.jump.together) << c.section;
    EXPECT_EQ(limits.kick.minGapMs, c.kick.minGapMs) << c.section;
    EXPECT_EQ(limits.kick.burst, c.kick.burst) << c.section;
    EXPECT_EQ(limits.kick.refillMs, c.kick.refillMs) << c.section;
    EXPECT_EQ(limits.kick.together, c.kick.together) << c.section;
    // Every case expects the hosting flag to be 1, whatever the section holds.
    EXPECT_EQ(limits.hostingFlag, 1) << c.section;
  }
}

// Macro mode is read only for friendly matches, so a league match with "on" gets 0. "on" gives 2
// and "half" gives 1. The match is case-sensitive, so "ON" gives 0, and a missing or numeric value
// also gives 0.
TEST(MatchKind, MacrosModeOnlyForFriendlyMatches) {
  struct Case {
    bool friendly;
    const char* rules;
    int mode;
  };
  const Case cases[] = {
      {false, R"({"macros":"on"})", 0},
      {true, R"({"macros":"on"})", 2},
      {true, R"({"macros":"half"})", 1},
      {true, R"({"macros":"ON"})", 0},
      {true, "{}", 0},
      {true, R"({"macros":2})", 0},
  };
  for (const Case& c : cases) {
    PvpMatch match;
    match.friendly = c.friendly;
    match.rules = parsed(c.rules);
    EXPECT_EQ(macrosMode(match), c.mode) << c.rules;
    // An empty server section is passed so that only the match's macro mode can move the limits
    // away from their defaults.
    const match::HostLimits limits = matchHostLimits(Json(Json::Object), match);
    // Mode 2 clears the jump burst, the kick refill and kick-together. Mode 0 or 1 keeps the
    // default jump burst of 15 and kick-together of 1.
    if (c.mode == 2) {
      EXPECT_EQ(limits.jump.burst, 0) << c.rules;
      EXPECT_EQ(limits.kick.refillMs, 0) << c.rules;
      EXPECT_EQ(limits.kick.together, 0) << c.rules;
    } else {
      EXPECT_EQ(limits.jump.burst, 15) << c.rules;
      EXPECT_EQ(limits.kick.together, 1) << c.rules;
    }
  }
}

// The index is the kick level minus one, clamped to 0..9. So 7 gives 6, 40 gives 9, and 1, 0 or -7
// give 0. A profile without a kick level, including one with only a move skill, gives 0. A numeric
// string is read as its number, so "4" gives 3.
TEST(MatchKind, SkillTableIndexOfARobotProfile) {
  struct Case {
    const char* profile;
    int index;
  };
  const Case cases[] = {
      {"{}", 0},
      {R"({"skill":{"kick":{"level":1}}})", 0},
      {R"({"skill":{"kick":{"level":0}}})", 0},
      {R"({"skill":{"kick":{"level":-7}}})", 0},
      {R"({"skill":{"kick":{"level":2}}})", 1},
      {R"({"skill":{"kick":{"level":7}}})", 6},
      {R"({"skill":{"kick":{"level":10}}})", 9},
      {R"({"skill":{"kick":{"level":40}}})", 9},
      {R"({"skill":{"move":{"level":5}}})", 0},
      {R"({"skill":{"kick":{"level":"4"}}})", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(skillTableIndex(parsed(c.profile), "kick"), c.index) << c.profile;
  // Skill fields are in the order scale, kick, move, jump, as the per-seat custom skills test
  // shows. Level 7 scales each of them up.
  EXPECT_EQ(skillScales(7), (match::Skill{1.26f, 1.21f, 1.09f, 1.28f}));
  // Levels below 1 give the level-1 scales.
  EXPECT_EQ(skillScales(0), skillScales(1));
  EXPECT_EQ(skillScales(11), (match::Skill{1.36f, 1.3f, 1.2f, 1.36f}));
  // A default-built Config carries the bot skill of the default bot level. Its scales are compared
  // with operator== on Skill.
  EXPECT_EQ(match::Config{}.botSkill, skillScales(kDefaultBotSkillLevel));
}

class MatchRules : public ServerFixture {
 protected:
  // The log and replay folders go inside the fixture's dir, so the host set-up in the derived
  // tests writes nowhere else.
  void SetUp() override {
    start();
    settings.config["server"]["matchLogDir"] = dir.file("matchlogs");
    settings.config["server"]["replayDir"] = dir.file("replays");
  }

  // A match of kind: "league" id, "friendly" (options), "custom" (rules).
  static PvpMatch record(int32_t seats, int64_t league, bool friendly, const std::string& options,
                         const std::string& rules, int64_t roomId = 0) {
    // A match has league >= 0 and no room for league matches. It has league -1 with a nonzero
    // roomId for player rooms. Friendly matches read their options, and custom matches read their
    // rules.
    PvpMatch match;
    match.seatCount = seats;
    match.league = league;
    match.friendly = friendly;
    match.options = parsed(options);
    match.rules = parsed(rules);
    match.roomId = roomId;
    return match;
  }
};

TEST_F(MatchRules, KindSlotsAndArena) {
  struct Case {
    const char* name;
    PvpMatch match;
    bool custom;
    int64_t slots;
    bool arena;
  };
  // Four slots for matches whose slots come from the game config rather than from custom rules.
  settings.config["game"]["NUMBER_OF_SUPER_POWERS"] = 4;
  std::vector<Case> cases;
  cases.push_back({"league", record(2, 1, false, "{}", "{}"), false, 4, false});
  cases.push_back({"team league", record(2, 19, false, "{}", "{}"), false, 4, true});
  cases.push_back({"friendly", record(2, 3, true, R"({"stadium":2})", "{}"), false, 4, true});
  // Rules without a "mode" do not make a friendly match custom, so its powerSlots 1 and stadium 2
  // are ignored: 4 slots, no arena.
  cases.push_back(
      {"friendly rules without mode", record(2, 3, true, "{}", R"({"stadium":2,"powerSlots":1})"), false, 4, false});
  // With a mode, the rules count: custom, and powerSlots 1 gives 1 slot.
  cases.push_back({"friend room", record(2, 3, true, "{}", R"({"mode":"normal","powerSlots":1})"), true, 1, false});
  // A room (roomId 9) counts as custom even with empty rules and then has 3 slots by default, not
  // the config's 4.
  cases.push_back({"room default slots", record(2, -1, false, "{}", "{}", 9), true, 3, false});
  cases.push_back({"room arena", record(2, -1, false, "{}", R"({"stadium":2})", 9), true, 3, true});
  // The match's own arena flag makes an arena in league 21 without any stadium option.
  PvpMatch arena = record(4, 21, false, "{}", "{}");
  arena.arena = 1;
  cases.push_back({"arena flag", std::move(arena), false, 4, true});
  for (const Case& c : cases) {
    EXPECT_EQ(hasCustomRules(c.match), c.custom) << c.name;
    EXPECT_EQ(powerSlotCount(settings, c.match), c.slots) << c.name;
    EXPECT_EQ(isArenaMatch(settings, c.match), c.arena) << c.name;
  }
}

TEST_F(MatchRules, ConfigByKindOfMatch) {
  struct Case {
    const char* name;
    PvpMatch match;
    // These members are merged over the server section's stored defaults before hostConfig runs,
    // then undone for the next case.
    const char* server;  // members set in the "server" section first
    int32_t length;
    float goalArea;
    bool fireball, bomb, goldenGoal, precise, keepers, arena;
    double warn, card, penalty, jumpDelay;
    float extraWidth;
  };
  std::vector<Case> cases;
  // An unknown league falls back to 90 seconds and no special mode. League 1 lasts 60 s, league 7
  // is fireball with golden goal, league 20 is bomb with golden goal, and league 13 has golden
  // goal alone.
  cases.push_back({"missing league", record(2, 987, false, "{}", "{}"), "{}", 90, 1.0f, false, false, false, false,
                   false, false, 6, 4, 71, 2, 0});
  cases.push_back({"league of 60 s", record(2, 1, false, "{}", "{}"), "{}", 60, 1.0f, false, false, false, false, false,
                   false, 6, 4, 71, 2, 0});
  cases.push_back({"fireball league", record(2, 7, false, "{}", "{}"), "{}", 90, 1.0f, true, false, true, false, false,
                   false, 6, 4, 71, 2, 0});
  cases.push_back({"bomb league", record(2, 20, false, "{}", "{}"), "{}", 90, 1.0f, false, true, true, false, false,
                   false, 6, 4, 71, 2, 0});
  cases.push_back({"target five", record(2, 13, false, "{}", "{}"), "{}", 90, 1.0f, false, false, true, false, false,
                   false, 6, 4, 71, 2, 0});
  // A friendly match takes time and goal area from its options, and fireball from league 7, but
  // not the golden goal.
  cases.push_back({"friendly mode 7", record(2, 7, true, R"({"time":120,"goalarea":1.5})", "{}"), "{}", 120, 1.5f, true,
                   false, false, false, false, false, 6, 4, 71, 2, 0});
  cases.push_back({"friendly mode 20", record(2, 20, true, "{}", "{}"), "{}", 90, 1.0f, false, true, false, false,
                   false, false, 6, 4, 71, 2, 0});
  // A warn time of 0.2 is raised to 0.5 and the card time 9 is kept. The league's 60 s length
  // stays.
  cases.push_back({"precise two seats", record(2, 1, false, "{}", "{}"),
                   R"({"matchPreciseSimulation":true,"matchWarnSeconds":0.2,"matchCardSeconds":9})", 60, 1.0f, false,
                   false, false, true, false, false, 0.5, 9, 71, 2, 0});
  // Four seats in league 18 give keepers, with warn 2 and card 1.5. Penalty area 250 and jump
  // delay 12 come from the server section.
  cases.push_back({"keepers", record(4, 18, false, "{}", "{}"),
                   R"({"matchPreciseSimulation":true,"matchKeeperPenaltyArea":250,"matchKeeperJumpDelay":12})", 90,
                   1.0f, false, false, true, false, true, false, 2, 1.5, 200, 10, 0});
  // Penalty area 0 is kept, jump delay -1 becomes 0, and keeper warn 0.1 rises to 0.5.
  cases.push_back({"keepers without area", record(4, 18, false, "{}", "{}"),
                   R"({"matchKeeperPenaltyArea":0,"matchKeeperJumpDelay":-1,"matchKeeperWarnSeconds":0.1})", 90, 1.0f,
                   false, false, true, false, true, false, 0.5, 1.5, 0, 0, 0});
  PvpMatch arena = record(4, 21, false, "{}", "{}");
  arena.arena = 1;
  // An arena match gets warn 2, card 1.5, penalty 150 and extra width 80.
  cases.push_back(
      {"arena", std::move(arena), "{}", 90, 1.0f, false, false, true, false, false, true, 2, 1.5, 150, 2, 80});
  // Custom rules win over options: time 45, not 30. A negative penalty area keeps the default 71,
  // and stadium 2 adds 80 to the width.
  cases.push_back({"custom rules",
                   record(2, 3, true, R"({"time":30})",
                          R"({"mode":"bomb","time":45,"goalArea":2,"warnSeconds":3,"penaltyArea":-5,"stadium":2})"),
                   "{}", 45, 2.0f, false, true, false, false, false, false, 3, 4, 71, 2, 80});
  // "timed": false gives a length of 0, and fireball here has no golden goal.
  cases.push_back({"custom untimed room", record(2, -1, false, "{}", R"({"timed":false,"mode":"fireball"})", 4), "{}",
                   0, 1.0f, true, false, false, false, false, false, 6, 4, 71, 2, 0});

  // The stored section is copied once so that each case starts from the same defaults.
  const Json serverDefaults = settings.config["server"];
  for (const Case& c : cases) {
    settings.config["server"] = serverDefaults;
    for (const Json::Member& m : parsed(c.server).members) settings.config["server"][m.first] = m.second;
    const match::Config config = hostConfig(settings, c.match);
    EXPECT_EQ(config.lengthSeconds, c.length) << c.name;
    EXPECT_EQ(config.goalArea, c.goalArea) << c.name;
    EXPECT_EQ(config.continuousPowershot, c.fireball) << c.name;
    EXPECT_EQ(config.bomb, c.bomb) << c.name;
    EXPECT_EQ(config.goldenGoal, c.goldenGoal) << c.name;
    EXPECT_EQ(config.preciseSimulation, c.precise) << c.name;
    EXPECT_EQ(config.keepers, c.keepers) << c.name;
    EXPECT_EQ(config.arena, c.arena) << c.name;
    EXPECT_EQ(config.warnSeconds, c.warn) << c.name;
    EXPECT_EQ(config.cardSeconds, c.card) << c.name;
    EXPECT_EQ(config.penaltyArea, c.penalty) << c.name;
    EXPECT_EQ(config.keeperJumpDelay, c.jumpDelay) << c.name;
    EXPECT_EQ(config.extraWidth, c.extraWidth) << c.name;
    // The seed is random, so only its low bit, set in every case, is checked.
    EXPECT_EQ(config.seed & 1u, 1u) << c.name;
    // Intro 3 s and countdown 4 s, in microseconds.
    EXPECT_EQ(config.introMicros, 3000000) << c.name;
    EXPECT_EQ(config.countdownMicros, 4000000) << c.name;
    // Outside friend rooms with a botLevel, the bot skill is level 7's.
    EXPECT_EQ(config.botSkill, skillScales(7)) << c.name;
  }
}

TEST_F(MatchRules, BotsOfAFriendRoomPlayAtTheRoomsLevel) {
  // Bots sit in seats 1 and 3. The rules' botLevel 3 sets their skill, and botSeats passes into
  // the config unchanged.
  PvpMatch room = record(4, 3, true, "{}", R"({"mode":"normal","botLevel":3})");
  room.botSeats = 0b1010;
  const match::Config config = hostConfig(settings, room);
  EXPECT_EQ(config.botSkill, skillScales(3));
  EXPECT_EQ(config.botSeats, 0b1010);
  room.rules = parsed(R"({"mode":"normal","botLevel":99})");
  // Level 99 gives the same scales as level 10.
  EXPECT_EQ(hostConfig(settings, room).botSkill, skillScales(10));
}

// The seats' skills and power-up slots, as the host set-up fills them.
class SeatSetUp : public MatchRules {
 protected:
  // The record gets a fresh id (101 first) and, for each listed user, that user's id and `items`
  // copies of "freeze". Seats past the list keep their defaults. The returned reference is the
  // table's stored record.
  PvpMatch& add(PvpMatch match, std::vector<int64_t> users, size_t items) {
    auto owned = std::make_unique<PvpMatch>(std::move(match));
    owned->id = ++lastId;
    for (size_t i = 0; i < users.size(); ++i) {
      owned->seats[i].userId = users[i];
      for (size_t n = 0; n < items; ++n) owned->seats[i].items.push(Json("freeze"));
    }
    return features->matches.insertMatch(std::move(owned));
  }
  uint64_t lastId = 100;
};

// The extra_power product is enabled in the config, and the boosted user holds it for an hour.
// Logs are turned off so that starting the host writes no files.
TEST_F(SeatSetUp, PowerUpSlotsOfEachSeat) {
  settings.config["server"]["matchLog"] = false;
  settings.config["server"]["matchInputLog"] = false;
  Json& products = settings.config["server"]["specialProducts"];
  for (Json& product : products.items) {
    if (product.get("name").asString("") == "extra_power") product["enabled"] = true;
  }
  User& plain = addUser("plain");
  User& boosted = addUser("boosted");
  boosted.state["specials"]["extra_power"] = nowSeconds() + 3600;

  struct Case {
    const char* name;
    PvpMatch match;
    size_t items;
    int32_t plainSlots, boostedSlots;
  };
  std::vector<Case> cases;
  // With 5 items a plain seat gets 3 slots and extra_power adds one (4). With 2 items both seats
  // get 2, so the item count caps the slots.
  cases.push_back({"league, five items", record(2, 1, false, "{}", "{}"), 5, 3, 4});
  cases.push_back({"league, two items", record(2, 1, false, "{}", "{}"), 2, 2, 2});
  // Custom powerSlots 3 applies to both seats, without the extra_power slot.
  cases.push_back({"custom rules", record(2, 3, true, "{}", R"({"mode":"normal","powerSlots":3})"), 5, 3, 3});
  PvpMatch random = record(2, 1, false, "{}", "{}");
  random.randomPower = 1;
  // Random power and no power-ups both leave every seat without slots.
  cases.push_back({"random power", std::move(random), 5, 0, 0});
  PvpMatch none = record(2, 1, false, "{}", "{}");
  none.noPowers = 1;
  cases.push_back({"no power-ups", std::move(none), 5, 0, 0});
  for (Case& c : cases) {
    PvpMatch& match = add(std::move(c.match), {plain.id, boosted.id}, c.items);
    features->matches.startHost(match);
    EXPECT_EQ(match.seats[0].powerUpsLeft, c.plainSlots) << c.name;
    EXPECT_EQ(match.seats[1].powerUpsLeft, c.boostedSlots) << c.name;
    // ASSERT because the next lines dereference the host. The host's per-seat counts must equal
    // the seats'.
    ASSERT_TRUE(match.host) << c.name;
    EXPECT_EQ(match.host->powerUpsLeft[0], c.plainSlots) << c.name;
    EXPECT_EQ(match.host->powerUpsLeft[1], c.boostedSlots) << c.name;
  }
}

TEST_F(SeatSetUp, CustomSkillsPerSeat) {
  settings.config["server"]["matchLog"] = false;
  settings.config["server"]["matchInputLog"] = false;
  // Each skills object fills the keys it names and leaves the rest at 1.0.
  const std::string rules =
      R"({"mode":"normal","skillsMode":"custom","skills":[{"scale":1.5,"kick":1.25},{"move":0.5,"jump":2}]})";
  const match::Skill first{1.5f, 1.25f, 1.0f, 1.0f};
  const match::Skill second{1.0f, 1.0f, 0.5f, 2.0f};
  struct Case {
    const char* name;
    PvpMatch match;
    std::vector<match::Skill> skills;
  };
  std::vector<Case> cases;
  // Two seats take the objects in order. A player room gives seat 1 the first object. Four seats
  // alternate first and second.
  cases.push_back({"two-seat friend match", record(2, 3, true, "{}", rules), {first, second}});
  cases.push_back({"player room", record(2, -1, false, "{}", rules, 5), {first, first}});
  cases.push_back({"four-seat friend room", record(4, 3, true, "{}", rules), {first, second, first, second}});
  // With one object, seat 1 gets default skills, so the array is not repeated.
  cases.push_back({"one skills object only",
                   record(2, 3, true, "{}", R"({"mode":"normal","skillsMode":"custom","skills":[{"kick":3}]})"),
                   {match::Skill{1, 3, 1, 1}, match::Skill{}}});
  for (Case& c : cases) {
    // Only seat 0 holds a user, named after the current lastId so that each case makes a new one.
    PvpMatch& match = add(std::move(c.match), {addUser(std::string("p") + std::to_string(lastId)).id, 0, 0, 0}, 0);
    features->matches.startHost(match);
    const match::Skill* got[4] = {&match.config.skill0, &match.config.skill1, &match.config.skill2,
                                  &match.config.skill3};
    // Only as many seats as the case lists are compared.
    for (size_t k = 0; k < c.skills.size(); ++k) EXPECT_EQ(*got[k], c.skills[k]) << c.name << " seat " << k;
  }
}

TEST_F(SeatSetUp, OwnSkillsFromThePlayLevels) {
  settings.config["server"]["matchLog"] = false;
  settings.config["server"]["matchInputLog"] = false;
  settings.config["game"]["features"]["skills"] = true;
  // The skills feature is on, with every configured level at 1.
  settings.config["game"]["skillLevels"] = parsed(R"({"kick":1,"move":1,"jump":1,"scale":1})");
  User& player = addUser("skilled");
  player.skills = parsed(R"({"kick":7,"move":3})");
  // The played kick level 5 is used over the owned 7. The move level 3 has no played value and is
  // used as owned. Scale has no level of the player's and stays 1.0.
  player.state["skillPlay"]["kick"] = 5;
  PvpMatch& match = add(record(2, 1, false, "{}", "{}"), {player.id, 0}, 0);
  features->matches.startHost(match);
  EXPECT_EQ(match.config.skill0.kick, skillScales(5).kick);
  EXPECT_EQ(match.config.skill0.move, skillScales(3).move);
  EXPECT_EQ(match.config.skill0.scale, 1.0f);
  // Nobody in seat 1: plain skills, no slots.
  EXPECT_EQ(match.config.skill1, match::Skill{});
  // The empty seat gets no power-up slots.
  EXPECT_EQ(match.seats[1].powerUpsLeft, 0);
}

}  // namespace
