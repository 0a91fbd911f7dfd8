// The time-wasting rule of one slot in one step: a table of the slot's
// standing (warned, wasting, level or behind, frozen) and counters, and what
// the step makes of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "match/rules.h"
#include "match/state.h"
#include "tests/match/field.h"

namespace {

using namespace match;
using matchtest::Field;

// One step at 60 steps per second, the plain step length.
constexpr double kTick = 1.0 / 60;

TEST(TimeWasting, OneStepOfTheRule) {
  struct Case {
    const char* name;
    bool warned, wasting, behind, frozen;
    double areaTime, cardTime;
    bool warnedAfter;
    double areaAfter, cardAfter;
    std::vector<std::pair<EventKind, int>> events;  // kind and arg
  };
  // The rows pin the thresholds. areaTime passing 6 warns and starts cardTime. cardTime passing 4
  // gives a card that clears the warning and both timers. A warning goes when areaTime drops from
  // 3.01 to about 2.993 but stays when it drops from 4.
  const Case cases[] = {
      {"counts towards the warning", false, true, false, false, 1, 0, false, 1 + kTick, 0, {}},
      {"warning", false, true, false, false, 5.99, 0, true, 5.99 + kTick, kTick, {{EventKind::Warning, 1}}},
      {"leaving the area", false, false, false, false, 1, 0, false, 1 - kTick, 0, {}},
      {"nothing to count", false, false, false, false, 0, 0, false, 0, 0, {}},
      {"warned and still wasting", true, true, false, false, 2, 1, true, 2 - kTick, 1 + kTick, {}},
      {"card", true, true, false, false, 2, 3.99, false, 0, 0, {{EventKind::Card, 0}, {EventKind::Warning, 0}}},
      {"warning withdrawn", true, false, false, false, 3.01, 0, false, 3.01 - kTick, 0, {{EventKind::Warning, 0}}},
      {"warning stands", true, false, false, false, 4, 0, true, 4 - kTick, 0, {}},
      {"behind and warned", true, true, true, false, 2, 1, true, 2, 1 + kTick, {}},
      {"behind, not warned", false, true, true, false, 1, 0, false, 1, 0, {}},
      {"frozen with a warning, wasting", true, true, false, true, 2, 1, false, kTick, 1, {{EventKind::Warning, 0}}},
      {"frozen with a warning, not wasting", true, false, false, true, 2, 1, false, 0, 1, {{EventKind::Warning, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Field f;
    ASSERT_EQ(f.state.wasteOffset, 17u);  // side 0 wastes left of -133 with the opponent right of -100
    PlayerState& p = f.state.players[0];
    // -200 lies past the -133 bound and -100 does not; the opponent at 150 is right of -100 in
    // both cases.
    p.x = c.wasting ? -200 : -100;
    f.state.players[1].x = 150;
    // One goal for the opponent puts slot 0 behind: areaTime then holds still, while a warned
    // slot's cardTime still grows.
    f.state.players[1].goals = c.behind ? 1 : 0;
    p.warned = c.warned;
    // A frozen slot loses its warning, and areaTime restarts from 0, gaining one tick only while
    // wasting; cardTime keeps its value.
    p.frozenFor = c.frozen ? 5 : 0;
    p.areaTime = c.areaTime;
    p.cardTime = c.cardTime;
    StepContext s = f.step();
    timeWastingRule(s, 0);
    EXPECT_EQ(p.warned, c.warnedAfter);
    EXPECT_DOUBLE_EQ(p.areaTime, c.areaAfter);
    EXPECT_DOUBLE_EQ(p.cardTime, c.cardAfter);
    std::vector<std::pair<EventKind, int>> got;
    for (const Event& e : f.events) {
      EXPECT_EQ(e.player, 0);
      got.emplace_back(e.kind, e.arg);
    }
    EXPECT_EQ(got, c.events);
    // Only the card sets cardDelay, to 1.5.
    if (c.name == std::string("card")) {
      EXPECT_EQ(p.cardDelay, 1.5);
    }
  }
}

// In the arena only the slot that plays side 0 is counted: slot 0, now keeping, stays at 0 though
// it stands in the area.
TEST(TimeWasting, OnlyTheSlotThatPlaysASide) {
  Config config;
  config.arena = 1;
  Field f(config);
  f.state.leftSeats = 1;  // side 0's forward left: slot 2 plays side 0
  f.state.players[0].x = -230;
  f.state.players[2].x = -230;
  f.state.players[1].x = 100;
  f.state.players[3].x = 200;
  StepContext s = f.step();
  timeWastingRule(s, 0);
  EXPECT_EQ(f.state.players[0].areaTime, 0.0);
  timeWastingRule(s, 2);
  EXPECT_DOUBLE_EQ(f.state.players[2].areaTime, kTick);
}

}  // namespace
