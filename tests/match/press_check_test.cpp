// The press check: marked presses are refused, everything else passes, the
// settings are read with their defaults and clamps, and reach the games and
// the logs as they were read.
#include <gtest/gtest.h>

#include "match/press_check.h"

namespace {

// The actions are set only when the entry has an event; the verdict is stored even without a
// record.
match::InputEntry entry(bool hasEvent, std::uint8_t actions, bool hasRecord, std::uint8_t verdict) {
  match::InputEntry e;
  e.hasEvent = hasEvent;
  if (hasEvent) e.event.actions = actions;
  e.hasRecord = hasRecord;
  e.record.verdict = verdict;
  return e;
}

// A parse failure is reported but the possibly empty Json is still returned.
Json section(const char* text) {
  Json j;
  EXPECT_TRUE(Json::parse(text, j));
  return j;
}

TEST(PressCheck, RefusesOnlyMarkedPresses) {
  struct Case {
    const char* name;
    match::InputEntry entry;
    int allowed;
    std::uint8_t refused;
  };
  // Only a record with verdict 2 refuses, with or without an event; otherwise the event's actions
  // pass unchanged, and 0 when there is none.
  const Case cases[] = {
      {"no record", entry(true, 28, false, 2), 28, 0}, {"verdict 0", entry(true, 12, true, 0), 12, 0},
      {"verdict 1", entry(true, 8, true, 1), 8, 0},    {"verdict 3", entry(true, 4, true, 3), 4, 0},
      {"marked", entry(true, 28, true, 2), 0, 1},      {"marked, no event", entry(false, 0, true, 2), 0, 1},
      {"nothing", entry(false, 0, false, 0), 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh check per case, so no seat state carries over.
    auto check = makePressCheck(Json());
    EXPECT_EQ(check->check(1, c.entry), c.allowed) << c.name;
    EXPECT_EQ(check->seatState(1).refused, c.refused) << c.name;
  }
}

TEST(PressCheck, SeatStateFollowsTheSeatsLastEntry) {
  auto check = makePressCheck(Json());
  EXPECT_EQ(check->seatState(0), PressCheck::SeatState{});
  EXPECT_EQ(check->check(0, entry(true, 8, true, 2)), 0);
  // A refused entry leaves the seat's state at {1, 0, 0, 1}.
  EXPECT_EQ(check->seatState(0), (PressCheck::SeatState{1, 0, 0, 1}));
  EXPECT_EQ(check->seatState(0), (PressCheck::SeatState{1, 0, 0, 1}));  // asking does not change it
  EXPECT_EQ(check->seatState(1), PressCheck::SeatState{});              // the other seat untouched
  EXPECT_EQ(check->check(1, entry(true, 4, false, 0)), 4);
  // Seat 1's entry leaves seat 0's state alone.
  EXPECT_EQ(check->seatState(0).refused, 1);
  EXPECT_EQ(check->check(0, entry(true, 4, false, 0)), 4);
  // A passing entry puts the seat back to the default state.
  EXPECT_EQ(check->seatState(0), PressCheck::SeatState{});
}

TEST(PressCheck, SettingsDefaultsAndClamps) {
  struct Case {
    const char* json;
    std::int32_t spread;
  };
  // The spread defaults to 20, clamps to 0..2000, truncates 12.7, reads a numeric string, falls
  // back on text, reads true as 1 and clamps the largest 64-bit value.
  const Case cases[] = {
      {R"({})", 20},
      {R"({"matchQuickSpread":5000})", 2000},
      {R"({"matchQuickSpread":-3})", 0},
      {R"({"matchQuickSpread":12.7})", 12},
      {R"({"matchQuickSpread":"12"})", 12},
      {R"({"matchQuickSpread":"lots"})", 20},
      {R"({"matchQuickSpread":true})", 1},
      {R"({"matchQuickSpread":9223372036854775807})", 2000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MarkedPresses::Settings::read(section(c.json)).spread, c.spread) << c.json;
  }
  const auto s = MarkedPresses::Settings::read(section(
      R"({"matchQuickPlaces":100,"matchQuickPlaceRepeats":7,"matchQuickPlaceHoldMs":2000,"matchQuickPlaceGapMs":-1,)"
      R"("matchQuickFlags":false,"matchQuickKeyHoldMs":6,"matchQuickWindow":21,"matchQuickCount":1001,"matchQuickRelease":3})"));
  // Each field clamps on its own: places 100 to 64, hold 2000 to 1000, gap -1 to 0, count 1001 to
  // 1000; the rest pass as given.
  EXPECT_EQ(s.places, 64);
  EXPECT_EQ(s.placeRepeats, 7);
  EXPECT_EQ(s.placeHoldMs, 1000);
  EXPECT_EQ(s.placeGapMs, 0);
  EXPECT_EQ(s.flags, 0);
  EXPECT_EQ(s.keyHoldMs, 6);
  EXPECT_EQ(s.window, 21);
  EXPECT_EQ(s.count, 1000);
  EXPECT_EQ(s.release, 3);
}

TEST(PressCheck, ParameterLineAndGameSettings) {
  // The tab-separated fields follow "quick"; the second line shows window 7 and flags false taking
  // their places.
  EXPECT_EQ(makePressCheck(Json())->params(), "quick\t20\t18\t5\t20\t6\t20\t45\t90\t1\t5");
  EXPECT_EQ(makePressCheck(section(R"({"matchQuickFlags":false,"matchQuickWindow":7})"))->params(),
            "quick\t7\t18\t5\t20\t6\t20\t45\t90\t0\t5");

  Json out = section(R"({"mode":"league","quickcount":"old"})");
  // Overwrites the stale "quickcount", keeps "mode" and appends the other settings as read.
  pressCheckGameJson(section(R"({"matchQuickFlags":false})"), out);
  EXPECT_EQ(
      out.dump(),
      R"({"mode":"league","quickcount":18,"quickplaces":20,"quickplacerepeats":6,"quickspread":20,)"
      R"("quickplacehold":45,"quickplacegap":90,"quickflags":0,"quickkeyhold":5,"quickwindow":20,"quickrelease":5})");
  EXPECT_EQ(pressCheckDescription(), "press check: the games' marks (match.quick-*)");
  // Run only to see that it completes; nothing is checked.
  pressCheckSettingsChanged();
}

}  // namespace
