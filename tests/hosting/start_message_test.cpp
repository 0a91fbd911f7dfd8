// The start message 5508: its members in order, by kind of match, the
// stands of players and robots, the host limits as the host runs them, the
// press-check settings or the macro mode, and the simulation settings.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/random.h"
#include "hosting/match_rules.h"
#include "hosting/start_message.h"
#include "tests/hosting/match_world.h"

namespace {

// Keys come back in stored order, so tests can compare the order of members and not only their
// presence.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const Json::Member& m : object.members) keys.push_back(m.first);
  return keys;
}

class StartMessage : public MatchWorld {
 protected:
  // The match and input logs are turned off. Every special product is made enabled and not
  // permanent, so stand items come only from what a player holds in their own state.
  void SetUp() override {
    MatchWorld::SetUp();
    settings.config["server"]["matchLog"] = false;
    settings.config["server"]["matchInputLog"] = false;
    // Every stadium product bought for a while, none for everyone.
    for (Json& product : settings.config["server"]["specialProducts"].items) {
      product["permanent"] = false;
      product["enabled"] = true;
    }
  }

  // The message of the match's start (the host set up first, as at a start).
  Json message(PvpMatch& match) {
    // startHost must run before buildStartJson, because the message reports the limits and press
    // checks of the host that was started.
    matches->startHost(match);
    return matches->buildStartJson(match);
  }
};

// A league match whose league id is absent from the settings must still give the two-seat members
// in the order of kTwoSeatStartKeys. It must also give the default 90-second time, one match, goal
// area 1, a ball from 1 to 5, and the built-in host limits.
TEST_F(StartMessage, MembersOfATwoSeatLeagueMatchInOrder) {
  PvpMatch& match = add({addUser("ann").id, addUser("bob").id});
  match.league = 987654;  // not in the settings
  match.seats[0].items = parsedJson(R"(["freeze","clone"])");
  const Json start = message(match);
  EXPECT_EQ(keysOf(start), kTwoSeatStartKeys);
  EXPECT_EQ(start.get("time").asString(""), "90");
  const std::string ball = start.get("ball").asString("");
  EXPECT_TRUE(ball == "1" || ball == "2" || ball == "3" || ball == "4" || ball == "5") << ball;
  EXPECT_EQ(start.get("matches").asString(""), "1");
  EXPECT_EQ(start.get("goalarea").asString(""), "1");
  EXPECT_EQ(start.get("p1items").dump(), R"(["freeze","clone"])");
  EXPECT_EQ(start.get("p2items").dump(), "[]");
  // The built-in host limits.
  EXPECT_EQ(start.get("tickrate").asInt(0), 64);
  EXPECT_EQ(start.get("cmdrate").asInt(0), 30);
  EXPECT_EQ(start.get("opponentbehind").asInt(0), 33);
  EXPECT_EQ(start.get("jumpburst").asInt(0), 15);
  EXPECT_EQ(start.get("kickrefill").asInt(0), 80);
  EXPECT_EQ(start.get("kicktogether").asInt(-1), 1);
  EXPECT_EQ(start.get("inputrecords").asInt(0), 1);

  // The sim object must list its settings in exactly this order. length, seed and powers mirror
  // match.config, and skills holds one entry per seat.
  const Json& sim = start.get("sim");
  const std::vector<std::string> simKeys = {"length",       "goalArea",    "continuousPowershot",
                                            "bomb",         "goldenGoal",  "bombMin",
                                            "bombMax",      "extraWidth",  "extraHeight",
                                            "seed",         "precise",     "ballGravity",
                                            "ballSpeed",    "ballBounce",  "ballSize",
                                            "goalLimit",    "timed",       "powers",
                                            "powerSeconds", "timeWasting", "warnSeconds",
                                            "cardSeconds",  "penaltyArea", "hits",
                                            "keepers",      "arena",       "keeperJumpDelay",
                                            "skills"};
  EXPECT_EQ(keysOf(sim), simKeys);
  EXPECT_EQ(sim.get("length").asInt(0), 90);
  EXPECT_EQ(sim.get("seed").asInt(0), static_cast<int64_t>(match.config.seed));
  EXPECT_EQ(sim.get("powers").asInt(0), 0xFFFF);
  EXPECT_EQ(sim.get("skills").size(), 2u);
  EXPECT_EQ(sim.get("skills").items[0].dump(), skillsJson(match.config.skill0).dump());
  // A default Skill serialises with all four fields at 1.0, which fixes skillsJson's output
  // format.
  EXPECT_EQ(skillsJson(match::Skill{}).dump(), R"({"scale":1.0,"kick":1.0,"move":1.0,"jump":1.0})");
}

// A friendly match takes time, ball and series from options; a series below 1 becomes 1, and
// missing values fall back to 90, 1 and 1. Custom rules override options for time and ball, but
// the series still comes from options. A player room takes its time from rules. The league case
// must give 60 whatever the options say and draws its ball, so its ball is not compared.
TEST_F(StartMessage, TimeBallAndSeriesByKindOfMatch) {
  struct Case {
    const char* name;
    bool friendly;
    const char* options;
    const char* rules;
    int64_t roomId;
    const char* time;
    const char* ball;  // "" when drawn
    const char* series;
  };
  const Case cases[] = {
      {"friendly", true, R"({"time":120,"ball":3,"matches":3})", "{}", 0, "120", "3", "3"},
      {"friendly defaults", true, "{}", "{}", 0, "90", "1", "1"},
      {"friendly series below 1", true, R"({"matches":-2})", "{}", 0, "90", "1", "1"},
      {"custom rules", true, R"({"time":120,"ball":3,"matches":2})", R"({"mode":"normal","time":45,"ball":4})", 0, "45",
       "4", "2"},
      {"player room", false, "{}", R"({"time":30})", 7, "30", "1", "1"},
      {"league of 60 s", false, R"({"time":120,"ball":3,"matches":3})", "{}", 0, "60", "", "1"},
  };
  for (const Case& c : cases) {
    // Every case gets a new user from the fixture's counter, paired with an empty second seat.
    PvpMatch& match = add({addUser(std::string("u") + std::to_string(++made)).id, 0});
    match.friendly = c.friendly;
    match.options = parsedJson(c.options);
    match.rules = parsedJson(c.rules);
    match.roomId = c.roomId;
    const Json start = message(match);
    EXPECT_EQ(start.get("time").asString(""), c.time) << c.name;
    // An empty ball text marks a drawn ball, so no value is compared.
    if (*c.ball != '\0') {
      EXPECT_EQ(start.get("ball").asString(""), c.ball) << c.name;
    }
    EXPECT_EQ(start.get("matches").asString(""), c.series) << c.name;
  }
}

// The goal area is sent as text without trailing zeros (1.0 gives "1", 0.75 gives "0.75") and as a
// plain number inside sim.
TEST_F(StartMessage, GoalAreaTextAndValue) {
  struct Case {
    double goalArea;
    const char* text;
  };
  const Case cases[] = {{1.5, "1.5"}, {1.0, "1"}, {0.75, "0.75"}, {2.0, "2"}};
  for (const Case& c : cases) {
    PvpMatch& match = add({0, 0});
    match.friendly = 1;
    match.options["goalarea"] = c.goalArea;
    const Json start = message(match);
    EXPECT_EQ(start.get("goalarea").asString(""), c.text);
    EXPECT_EQ(start.get("sim").get("goalArea").asDouble(0), c.goalArea);
  }
}

// A player with no specials shows no stand items: false flags, an empty name tag, jersey 0, and
// supporters divided by ten (1234 gives 123.4). A player holding every special until an hour from
// now shows all four flags, their own name as tag, and jersey 1.
TEST_F(StartMessage, StandOfAPlayerFromItsSpecialProducts) {
  User& plain = addUser("plain");
  plain.supporters = 1234;
  User& fan = addUser("fan");
  const int64_t later = nowSeconds() + 3600;
  for (const char* special :
       {"stadiumDrum", "stadiumTourch", "stadiumFlag", "stadiumBanner", "stadiumNameTag", "stadiumJersey"})
    fan.state["specials"][special] = later;
  PvpMatch& match = add({plain.id, fan.id});
  Json start = message(match);
  EXPECT_EQ(start.get("p1supporters").asDouble(0), 123.4);
  for (const char* flag : {"p1_stadiumDrum", "p1_stadiumTourch", "p1_stadiumFlag", "p1_stadiumBanner"})
    EXPECT_FALSE(start.get(flag).asBool(true)) << flag;
  EXPECT_EQ(start.get("p1_stadiumNameTag").asString("?"), "");
  EXPECT_EQ(start.get("p1_stadiumJersey").asInt(-1), 0);
  for (const char* flag : {"p2_stadiumDrum", "p2_stadiumTourch", "p2_stadiumFlag", "p2_stadiumBanner"})
    EXPECT_TRUE(start.get(flag).asBool(false)) << flag;
  EXPECT_EQ(start.get("p2_stadiumNameTag").asString(""), "fan");
  EXPECT_EQ(start.get("p2_stadiumJersey").asInt(-1), 1);  // no colour stored: 1
  // After a colour is stored, a rebuilt message sends that colour (6) in place of 1.
  fan.state["specials"]["stadiumJersey_color"] = 6;
  EXPECT_EQ(message(match).get("p2_stadiumJersey").asInt(-1), 6);
}

// The robot's crowd: six draws of the process generator in order (after the
// league match's ball), each below a share of the supporters / 10 when that
// is above 10.
TEST_F(StartMessage, RobotCrowdWithFixedDraws) {
  struct Case {
    int64_t supporters;
    uint32_t seed;
  };
  const Case cases[] = {{100, 1}, {100, 77}, {1000, 1}, {1000, 2}, {1000, 3}, {1000, 4}, {1000, 5}, {1000, 6}};
  int withItems = 0;
  for (const Case& c : cases) {
    // Each case uses its own robot id, so robot entries from earlier cases do not mix in.
    const int64_t robotId = 900000 + c.seed;
    robots[robotId] = parsedJson(R"({"user":{"username":"robo","supporters":)" + std::to_string(c.supporters) +
                                 R"(},"device":"ANDROID"})");
    PvpMatch& match = add({addUser(std::string("h") + std::to_string(++made)).id, robotId});
    match.robotSeat = 1;
    matches->startHost(match);

    // The process generator and a local std::mt19937 get the same seed, so the local copy repeats
    // every draw buildStartJson makes.
    rng().seed(c.seed);
    std::mt19937 replay(c.seed);
    const Json start = matches->buildStartJson(match);
    // The first draw is spent on the ball, which is drawn before the crowd.
    replay();  // the ball
    // f is supporters / 10 when that exceeds 10, else 0. With 100 supporters x is exactly 10, so f
    // is 0 and every test "draw % 100 < 0" fails. With 1000, f is 100, so the drum appears when
    // the draw mod 100 is below 45.
    const double x = static_cast<double>(c.supporters) / 10.0;
    const double f = x > 10 ? x : 0;
    const bool drum = replay() % 100 < f * 0.45;
    const bool torch = replay() % 100 < f * 0.35;
    const bool flag = replay() % 100 < f * 0.4;
    const bool banner = replay() % 100 < f * 0.5;
    const bool tag = replay() % 100 < f * 0.2;
    // The jersey takes one draw against a share out of 20. Only when that passes does a second
    // draw pick a colour from 1 to 10; otherwise the jersey is 0.
    const int64_t jersey = replay() % 20 < f * 0.35 ? replay() % 10 + 1 : 0;
    const std::string label = std::to_string(c.supporters) + " seed " + std::to_string(c.seed);
    EXPECT_EQ(start.get("p2supporters").asDouble(0), x) << label;
    // Each asBool default is the opposite of the expected value, so a missing member fails the
    // check.
    EXPECT_EQ(start.get("p2_stadiumDrum").asBool(!drum), drum) << label;
    EXPECT_EQ(start.get("p2_stadiumTourch").asBool(!torch), torch) << label;
    EXPECT_EQ(start.get("p2_stadiumFlag").asBool(!flag), flag) << label;
    EXPECT_EQ(start.get("p2_stadiumBanner").asBool(!banner), banner) << label;
    EXPECT_EQ(start.get("p2_stadiumNameTag").asString("?"), tag ? "robo" : "") << label;
    EXPECT_EQ(start.get("p2_stadiumJersey").asInt(-1), jersey) << label;
    if (c.supporters <= 100) {
      EXPECT_FALSE(drum || torch || flag || banner || tag || jersey != 0) << label;
    } else {
      withItems += drum + torch + flag + banner + tag + (jersey != 0);
    }
  }
  // Across the six 1000-supporter seeds at least one item must appear, so a crowd that is never
  // drawn fails.
  EXPECT_GT(withItems, 0);
}

// A four-seat match adds seatItems and seats (user ids as strings). In sim it sets keepers true,
// arena false, four skills, bot from skillScales(7) and bots 0, and p3supporters is absent. A
// friendly arena room with botLevel 2 and mask 0b1010 carries arena true, bot from skillScales(2)
// and that mask. A two-seat match has none of these four members.
TEST_F(StartMessage, FourSeatsCarryEverySeat) {
  PvpMatch& keepers = add({addUser("k0").id, addUser("k1").id, addUser("k2").id, addUser("k3").id});
  keepers.seats[2].items = parsedJson(R"(["freeze"])");
  Json start = message(keepers);
  EXPECT_EQ(start.get("seatItems").dump(), R"([[],[],["freeze"],[]])");
  EXPECT_EQ(start.get("seats").dump(), "[\"" + std::to_string(keepers.seats[0].userId) + "\",\"" +
                                           std::to_string(keepers.seats[1].userId) + "\",\"" +
                                           std::to_string(keepers.seats[2].userId) + "\",\"" +
                                           std::to_string(keepers.seats[3].userId) + "\"]");
  const Json& sim = start.get("sim");
  EXPECT_TRUE(sim.get("keepers").asBool(false));
  EXPECT_FALSE(sim.get("arena").asBool(true));
  EXPECT_EQ(sim.get("skills").size(), 4u);
  EXPECT_EQ(sim.get("bot").dump(), skillsJson(skillScales(7)).dump());
  EXPECT_EQ(sim.get("bots").asInt(-1), 0);
  EXPECT_FALSE(start.has("p3supporters"));

  PvpMatch& room = add({addUser("r0").id, 0, addUser("r2").id, 0});
  room.arena = 1;
  room.friendly = 1;
  room.rules = parsedJson(R"({"mode":"normal","botLevel":2})");
  room.botSeats = 0b1010;
  start = message(room);
  EXPECT_TRUE(start.get("sim").get("arena").asBool(false));
  EXPECT_EQ(start.get("sim").get("bot").dump(), skillsJson(skillScales(2)).dump());
  EXPECT_EQ(start.get("sim").get("bots").asInt(-1), 0b1010);

  PvpMatch& two = add({addUser("t0").id, addUser("t1").id});
  start = message(two);
  EXPECT_FALSE(start.has("seatItems"));
  EXPECT_FALSE(start.has("seats"));
  EXPECT_FALSE(start.get("sim").has("bot"));
  EXPECT_FALSE(start.get("sim").has("bots"));
}

// In a friendly match, macros "on" or "half" are sent and replace the members quickplaces and
// quickrelease. "on" also sets jumpburst, kickburst, jumprefill and kicktogether to 0, while
// "half" keeps 15, 30, 100 and 1. With no macros, or outside a friendly match, no macros member is
// sent and the press check stays.
TEST_F(StartMessage, MacrosReplaceThePressCheck) {
  struct Case {
    bool friendly;
    const char* macros;
    const char* sent;  // "" when absent
    bool pressMembers;
    int64_t jumpBurst;
  };
  const Case cases[] = {
      {true, "on", "on", false, 0},
      {true, "half", "half", false, 15},
      {true, "", "", true, 15},
      {false, "on", "", true, 15},
  };
  for (const Case& c : cases) {
    PvpMatch& match = add({addUser(std::string("m") + std::to_string(++made)).id, 0});
    match.friendly = c.friendly;
    match.rules = parsedJson(std::string(R"({"mode":"normal","macros":")") + c.macros + "\"}");
    const Json start = message(match);
    EXPECT_EQ(start.get("macros").asString(""), c.sent) << c.macros;
    EXPECT_EQ(start.has("macros"), *c.sent != '\0') << c.macros;
    EXPECT_EQ(start.has("quickplaces"), c.pressMembers) << c.macros;
    EXPECT_EQ(start.has("quickrelease"), c.pressMembers) << c.macros;
    EXPECT_EQ(start.get("jumpburst").asInt(-1), c.jumpBurst) << c.macros;
    const bool off = c.jumpBurst == 0;
    EXPECT_EQ(start.get("kickburst").asInt(-1), off ? 0 : 30) << c.macros;
    EXPECT_EQ(start.get("jumprefill").asInt(-1), off ? 0 : 100) << c.macros;
    EXPECT_EQ(start.get("kicktogether").asInt(-1), off ? 0 : 1) << c.macros;
    // The host runs with the limits the message names.
    EXPECT_EQ(match.host->limits.jump.burst, c.jumpBurst) << c.macros;
    EXPECT_EQ(match.pressChecks[0] != nullptr, c.pressMembers) << c.macros;
  }
}

}  // namespace
