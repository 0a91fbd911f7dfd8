// Robot levels: the ladder's moves after each match, and the robot's levels
// and mistake rate for fixed random sequences. Expected draws are read from a
// copy of the generator, so the tests pin the order and number of draws.
#include "match/robot_level.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace {

Json parse(const std::string& text) {
  Json value;
  EXPECT_TRUE(Json::parse(text, value)) << text;
  return value;
}

uint32_t draw(std::mt19937& gen, uint32_t n) { return (gen() >> 1) % n; }

int sum(const int levels[4]) { return std::accumulate(levels, levels + 4, 0); }

// ---- the ladder ----

struct Match {
  int outcome;
  int64_t supporters;
  bool robot;
};

struct LadderCase {
  const char* name;
  const char* start;  // the whole state object
  std::vector<Match> matches;
  const char* robot;  // the "robot" object afterwards
};

TEST(RobotLadder, MovesAfterMatches) {
  const LadderCase cases[] = {
      {"beginner wins do not count as wins",
       R"({"robot":{"beginner":3}})",
       {{1, 0, true}, {1, 0, true}, {1, 0, true}},
       R"({"beginner":0,"lost":0})"},
      {"a win after the beginner rung counts",
       R"({"robot":{"beginner":1}})",
       {{1, 0, true}, {1, 0, true}, {1, 0, true}},
       R"({"beginner":0,"lost":0,"wins":2})"},
      {"five counted losses in a row restart the beginner rung",
       R"({})",
       {{-1, 50, false}, {-1, 50, false}, {-1, 50, false}, {-1, 50, false}, {-1, 50, false}},
       R"({"lost":0,"wins":0,"beginner":3})"},
      {"four counted losses",
       R"({})",
       {{-1, 99, false}, {-1, 99, false}, {-1, 99, false}, {-1, 99, false}},
       R"({"lost":4,"wins":0})"},
      {"losses with 100 supporters do not count",
       R"({"robot":{"lost":3}})",
       {{-1, 100, false}},
       R"({"lost":0,"wins":0})"},
      {"a win without a robot resets the streaks",
       R"({"robot":{"wins":4,"lost":2}})",
       {{1, 0, false}},
       R"({"wins":0,"lost":0})"},
      {"a draw without a robot only makes the object", R"({"x":1})", {{0, 0, false}}, R"({})"},
      {"a damaged robot member is replaced", R"({"robot":[1,2]})", {{0, 0, false}}, R"({})"},
      {"the last easy win opens the same rung",
       R"({"robot":{"easy":1}})",
       {{1, 500, true}},
       R"({"easy":0,"lost":0,"wins":1,"same":10})"},
      {"losses and draws leave easy",
       R"({"robot":{"easy":1}})",
       {{-1, 500, true}, {0, 500, true}},
       R"({"easy":1,"lost":0,"wins":0})"},
      {"the same rung counts every match",
       R"({"robot":{"same":2}})",
       {{0, 500, true}, {-1, 500, true}},
       R"({"same":0,"harder":true,"harderWins":0,"lost":0,"wins":0})"},
      {"harder wins count",
       R"({"robot":{"harder":true,"harderWins":14}})",
       {{1, 500, true}, {0, 500, true}, {-1, 500, true}, {1, 500, true}},
       R"({"harder":true,"harderWins":16,"lost":0,"wins":1})"},
      {"a beginner win also counts down easy",
       R"({"robot":{"beginner":2,"easy":5}})",
       {{1, 0, true}},
       R"({"beginner":1,"easy":4,"lost":0})"},
      {"counters as texts are read leniently",
       R"({"robot":{"easy":"1","wins":"x"}})",
       {{1, 0, true}},
       R"({"easy":0,"wins":1,"lost":0,"same":10})"},
      {"a state that is not an object", R"(7)", {{1, 0, true}}, R"({"lost":0,"wins":1})"},
  };
  for (const LadderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json state = parse(c.start);
    for (const Match& m : c.matches) updateRobotLevel(state, m.outcome, m.supporters, m.robot);
    const Json expected = parse(c.robot);
    const Json& robot = state.get("robot");
    // Same members with the same kinds and values, in any order.
    EXPECT_EQ(robot.size(), expected.size()) << robot.dump();
    for (const auto& [key, value] : expected.members) {
      EXPECT_EQ(robot.get(key), value) << key << " in " << robot.dump();
    }
  }
}

TEST(RobotLadder, StartsSetTheirRung) {
  Json state = parse(R"({"robot":"damaged","other":1})");
  robotStartBeginner(state);
  EXPECT_EQ(state.get("robot"), parse(R"({"beginner":3})"));
  robotStartEasy(state);
  EXPECT_EQ(state.get("robot"), parse(R"({"beginner":3,"easy":10})"));
  EXPECT_EQ(state.get("other"), Json(1));
}

// ---- the robot's levels ----

TEST(RobotLevels, EasyRungAtTheLowestSumTakesOneDraw) {
  const Json state = parse(R"({"robot":{"easy":3}})");
  const int play[4] = {1, 1, 1, 1};
  std::mt19937 gen(7), expected(7);
  int robot[4];
  bool easy = false;
  chooseRobotLevel(state, play, gen, robot, easy);
  EXPECT_TRUE(easy);
  EXPECT_EQ(std::vector<int>(robot, robot + 4), (std::vector<int>{1, 1, 1, 1}));
  expected.discard(1);
  EXPECT_EQ(gen, expected);
}

TEST(RobotLevels, HarderWithSixtyWinsFillsEveryLevel) {
  const Json state = parse(R"({"robot":{"harder":true,"harderWins":60}})");
  const int play[4] = {10, 10, 10, 10};
  std::mt19937 gen(3);
  int robot[4];
  bool easy = true;
  chooseRobotLevel(state, play, gen, robot, easy);
  EXPECT_FALSE(easy);
  EXPECT_EQ(std::vector<int>(robot, robot + 4), (std::vector<int>{10, 10, 10, 10}));
}

// The robot's level sum on each rung, for many fixed sequences.
TEST(RobotLevels, LevelSumFollowsTheRung) {
  const int play[4] = {3, 6, 5, 6};  // sum 20
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    int robot[4];
    bool easy;
    {
      std::mt19937 gen(seed), peek(seed);
      chooseRobotLevel(parse(R"({"robot":{"same":4}})"), play, gen, robot, easy);
      EXPECT_EQ(sum(robot), 20 - 4 + int(draw(peek, 9)));
    }
    {
      std::mt19937 gen(seed), peek(seed);
      chooseRobotLevel(parse(R"({"robot":{"easy":4,"same":4}})"), play, gen, robot, easy);
      EXPECT_EQ(sum(robot), 20 - 1 - int(draw(peek, 10)));
      EXPECT_LE(robot[0], play[0]);  // scale never above the player's
    }
    {
      std::mt19937 gen(seed);
      chooseRobotLevel(parse(R"({"robot":{"harder":false,"harderWins":60}})"), play, gen, robot, easy);
      EXPECT_EQ(sum(robot), 20);
    }
    for (int level : robot) {
      EXPECT_GE(level, 1);
      EXPECT_LE(level, 10);
    }
    // A level above 4 is reached only while none is more than 3 below it.
    EXPECT_LE(*std::max_element(robot, robot + 4) - *std::min_element(robot, robot + 4), 4);
  }
}

TEST(RobotLevels, HarderAddsTwentyPercentPerFifteenWins) {
  const int play[4] = {5, 5, 5, 5};  // sum 20
  const struct {
    int harderWins;
    int sum;
  } cases[] = {{0, 24}, {14, 24}, {15, 28}, {29, 28}, {30, 32}, {45, 36}, {59, 36}, {60, 40}, {100000, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.harderWins);
    const Json state = parse(R"({"robot":{"harder":true,"harderWins":)" + std::to_string(c.harderWins) + "}}");
    std::mt19937 gen(11);
    int robot[4];
    bool easy;
    chooseRobotLevel(state, play, gen, robot, easy);
    EXPECT_EQ(sum(robot), c.sum);
  }
}

// With at most two points to place nothing blocks a try, so each placing try
// raises the skill it drew: the redraw rules show in which skills grow.
TEST(RobotLevels, RedrawRulesOnAFixedSequence) {
  struct Case {
    const char* rung;
    const char* robot;
    int play[4];
    // The points to place, from the draws taken before the tries; -1 when
    // the sequence gives too many points for this test.
    int (*points)(std::mt19937& peek);
    bool (*redraw)(uint32_t skill);  // which first draws are drawn again
  };
  const Case cases[] = {
      // Sum 5 and 0 harder wins: target 5 + trunc(100 x 0.01) = 6. A draw
      // other than scale is drawn again.
      {"harder",
       R"({"harder":true})",
       {2, 1, 1, 1},
       [](std::mt19937&) { return 2; },
       [](uint32_t k) { return k != 0; }},
      // Sum 10: target 9 - d; for d of 3 or more too few points to bring
      // scale to the player's 4. A scale draw is drawn again.
      {"easy",
       R"({"easy":2})",
       {4, 2, 2, 2},
       [](std::mt19937& peek) {
         const int d = int(draw(peek, 10));
         return d >= 3 ? std::max(9 - d, 4) - 4 : -1;
       },
       [](uint32_t k) { return k == 0; }},
      // Sum 8: target 4 + d; nothing is drawn again.
      {"same",
       R"({"same":1})",
       {2, 2, 2, 2},
       [](std::mt19937& peek) {
         const int d = int(draw(peek, 9));
         return d <= 2 ? d : -1;
       },
       [](uint32_t) { return false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rung);
    const Json state = parse(std::string(R"({"robot":)") + c.robot + "}");
    for (uint32_t seed = 1; seed <= 100; ++seed) {
      SCOPED_TRACE(seed);
      std::mt19937 gen(seed), peek(seed);
      const int points = c.points(peek);
      if (points < 0) continue;
      int expected[4] = {1, 1, 1, 1};
      for (int placed = 0; placed < points; ++placed) {
        uint32_t k = draw(peek, 4);
        if (c.redraw(k)) k = draw(peek, 4);
        ++expected[k];
      }
      int robot[4];
      bool easy;
      chooseRobotLevel(state, c.play, gen, robot, easy);
      EXPECT_EQ(std::vector<int>(robot, robot + 4), std::vector<int>(expected, expected + 4));
      EXPECT_EQ(gen, peek);
    }
  }
}

TEST(RobotLevels, EasyScaleCapAndSpreadLimitEndTheTries) {
  // Scale held at 1 keeps the others at most 5 (never more than 3 above
  // it once above 4), so the sum can never reach the target: the tries run
  // out and the levels stay within the rules.
  const int play[4] = {1, 10, 10, 10};
  std::mt19937 gen(5);
  int robot[4];
  bool easy;
  chooseRobotLevel(parse(R"({"robot":{"easy":1}})"), play, gen, robot, easy);
  EXPECT_EQ(std::vector<int>(robot, robot + 4), (std::vector<int>{1, 5, 5, 5}));
}

// ---- the mistake rate ----

TEST(RobotMistakes, BeginnerAlwaysErrsWithoutDrawing) {
  std::mt19937 gen(9), untouched(9);
  bool beginner = false;
  EXPECT_EQ(
      robotMistakeFrequency(parse(R"({"robot":{"beginner":2,"wins":5}})"), Json(), 1000, true, 0.5f, gen, beginner),
      1.0f);
  EXPECT_TRUE(beginner);
  EXPECT_EQ(gen, untouched);
}

TEST(RobotMistakes, RateForFixedSequences) {
  struct Case {
    const char* name;
    const char* robot;
    const char* game;
    int64_t supporters;
    bool easy;
    float skillFactor;
    float base;  // the supporter-based rate before the jitter
    float (*finish)(float jittered);
  };
  const auto same = [](float m) { return m; };
  const Case cases[] = {
      {"no supporters", "{}", "{}", 0, false, 1.0f, 1.0f, same},
      {"half way", "{}", "{}", 350, false, 1.0f, 1.25f / 3.0f, same},
      {"at the cap", "{}", "{}", 700, false, 1.0f, 0.0f, same},
      {"above the cap", "{}", "{}", 5000, false, 1.0f, 0.0f, same},
      {"lower maximum", "{}", R"({"mistakeFrequencyMax":40})", 0, false, 1.0f, 0.4f, same},
      {"cap of 0 acts as 1", "{}", R"({"mistakeFrequencyMaxFans":0})", 1, false, 1.0f, 0.0f, same},
      {"negative cap acts as 1", "{}", R"({"mistakeFrequencyMaxFans":-50})", 0, false, 1.0f, 1.0f, same},
      {"easy goes half way to 1", "{}", "{}", 700, true, 1.0f, 0.0f, [](float m) { return m + (1.0f - m) * 0.5f; }},
      {"wins lower it", R"({"wins":4})", "{}", 0, false, 1.0f, 1.0f, [](float m) { return std::max(m - 0.1f, 0.0f); }},
      {"skill factor scales it", "{}", "{}", 0, false, 0.5f, 1.0f, [](float m) { return m * 0.5f; }},
      {"skill factor above 1 does not raise it", "{}", "{}", 0, false, 1.4f, 1.0f, same},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json state = parse(std::string(R"({"robot":)") + c.robot + "}");
    for (uint32_t seed = 1; seed <= 50; ++seed) {
      std::mt19937 gen(seed), peek(seed);
      const float jittered = std::clamp(c.base + float(draw(peek, 200)) * 0.001f - 0.1f, 0.0f, 1.0f);
      bool beginner = true;
      const float rate =
          robotMistakeFrequency(state, parse(c.game), c.supporters, c.easy, c.skillFactor, gen, beginner);
      EXPECT_FALSE(beginner);
      EXPECT_NEAR(rate, c.finish(jittered), 1e-6f) << "seed " << seed;
      EXPECT_EQ(gen, peek);  // exactly one draw
    }
  }
}

TEST(RobotMistakes, SettingsOutOfRangeStillGiveARate) {
  for (const double fans : {HUGE_VAL, -HUGE_VAL, 1e300}) {
    for (const double pct : {100.0, HUGE_VAL, -50.0}) {
      SCOPED_TRACE(std::to_string(fans) + " " + std::to_string(pct));
      Json game;
      game["mistakeFrequencyMaxFans"] = Json(fans);
      game["mistakeFrequencyMax"] = Json(pct);
      std::mt19937 gen(1);
      bool beginner;
      const float rate = robotMistakeFrequency(Json(), game, 10, false, 1.0f, gen, beginner);
      EXPECT_GE(rate, 0.0f);
      EXPECT_LE(rate, 1.0f);
    }
  }
}

TEST(RobotMistakes, SkillFactorOfTargetFiveRooms) {
  EXPECT_NEAR(robotSkillFactor(13, 1), 1.00556f, 1e-5f);
  EXPECT_NEAR(robotSkillFactor(15, 5), 0.36111f, 1e-5f);
  EXPECT_NEAR(robotSkillFactor(14, 6), 0.35f, 1e-6f);
  EXPECT_NEAR(robotSkillFactor(13, 15), -0.55f, 1e-5f);
  EXPECT_EQ(robotSkillFactor(12, 1), 1.0f);
  EXPECT_EQ(robotSkillFactor(1, 5), 1.0f);
}

}  // namespace
