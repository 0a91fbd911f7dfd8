/*
 * Tests how the fixture's seasons object keeps the per-season record in an account's
 * "seasonRecord" state. Its methods record a match outcome, read a stat back for the season the
 * clock names, number the months before a monthly start, warn about an unreadable start setting
 * and report the time left. Every case calls open(...) with a fresh account before it touches
 * seasons. It then reads that account back through user(1).
 */
#include <gtest/gtest.h>

#include "tests/progression/seasons_fixture.h"

namespace {

using SeasonRecords = SeasonsFixture;

// A positive outcome counts a win, a negative one a loss and zero a draw. A record of another
// season, or one that is not an object, is started afresh. A count stored as text, like "4", is
// read as a number and grows to 5. A season stored as "51" still counts as the current season and
// keeps its text form. A win count already at the int64 maximum stays there.
TEST_F(SeasonRecords, ResultsCountInTheRecordOfTheirSeason) {
  struct Case {
    const char* stored;  // "seasonRecord" before, "" for none
    int32_t outcome;
    const char* after;
  };
  const Case cases[] = {
      {"", 1, R"({"season":51,"win":1})"},
      {"", -3, R"({"season":51,"lose":1})"},
      {"", 0, R"({"season":51,"draw":1})"},
      {R"({"season":50,"win":7})", 1, R"({"season":51,"win":1})"},
      {R"({"season":51,"lose":1})", 2, R"({"season":51,"lose":1,"win":1})"},
      {R"({"season":51,"win":2,"draw":"4"})", 0, R"({"season":51,"win":2,"draw":5})"},
      {R"({"season":"51","win":2})", 1, R"({"season":"51","win":3})"},
      {R"([51])", 1, R"({"season":51,"win":1})"},
      {R"(51)", -1, R"({"season":51,"lose":1})"},
      {R"({"win":4})", 1, R"({"season":51,"win":1})"},
      {R"({"season":51,"win":9223372036854775807})", 1, R"({"season":51,"win":9223372036854775807})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " " + std::to_string(c.outcome));
    User player = account(1, "ada");
    player.win = 10;
    player.lose = 20;
    player.draw = 30;
    // An empty stored text leaves the key unset, so the account has no record at all.
    if (c.stored[0] != '\0') player.state["seasonRecord"] = parsed(c.stored);
    open("", "", {player});
    seasons->recordSeasonResult(user(1), c.outcome, kSeason51Sec);
    EXPECT_EQ(user(1).state.get("seasonRecord").dump(), c.after);
    // The all-time counters start at 10, 20 and 30, so exactly one of them grows by one in each
    // case.
    EXPECT_EQ(user(1).win, c.outcome > 0 ? 11 : 10);
    EXPECT_EQ(user(1).lose, c.outcome < 0 ? 21 : 20);
    EXPECT_EQ(user(1).draw, c.outcome == 0 ? 31 : 30);
  }
}

// A record of another season, an array or a string reads as 0. The name "season" gives the stored
// season number.
TEST_F(SeasonRecords, StatReadsOnlyTheCurrentSeason) {
  struct Case {
    const char* stored;
    const char* name;
    int64_t now;
    int64_t count;
  };
  const Case cases[] = {
      {R"({"season":51,"win":3,"lose":2})", "win", kSeason51Sec, 3},
      {R"({"season":51,"win":3,"lose":2})", "lose", kSeason51Sec, 2},
      {R"({"season":51,"win":3,"lose":2})", "draw", kSeason51Sec, 0},
      {R"({"season":51,"win":3,"lose":2})", "season", kSeason51Sec, 51},
      {R"({"season":50,"win":7})", "win", kSeason51Sec, 0},
      {R"({"season":50,"win":7})", "win", kSeason50Sec, 7},
      {R"({"season":51,"win":3})", "win", kSeason52Sec, 0},
      {R"([1,2])", "win", kSeason51Sec, 0},
      {R"("x")", "win", kSeason51Sec, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " " + c.name);
    User player = account(1, "ada");
    player.state["seasonRecord"] = parsed(c.stored);
    open("", "", {player});
    const std::string before = user(1).state.dump();
    EXPECT_EQ(seasons->seasonStat(user(1), c.name, c.now), c.count);
    // Reading must not write anything: the dumped state is the same before and after the call.
    EXPECT_EQ(user(1).state.dump(), before);
  }
}

// A moment before the monthly start falls in season 0, and results are still recorded under that
// season.
TEST_F(SeasonRecords, MonthlyBeforeTheStartIsSeasonZero) {
  open(R"("seasonPeriod":"monthly","seasonStart":"2026-01")", "", {account(1, "ada")});
  constexpr int64_t kDecember2025 = 1767225599;
  EXPECT_EQ(seasons->currentSeason(kDecember2025), 0);
  EXPECT_EQ(seasons->seasonStat(user(1), "win", kDecember2025), 0);
  seasons->recordSeasonResult(user(1), 1, kDecember2025);
  EXPECT_EQ(user(1).state.get("seasonRecord").dump(), R"({"season":0,"win":1})");
  EXPECT_EQ(seasons->seasonStat(user(1), "win", kDecember2025), 1);
}

// "2026" has no month and cannot be read. One text warns only once across repeated calls, since
// find equals rfind only when at most one WARN is logged. A new unreadable text warns once again,
// and a readable one logs nothing.
TEST_F(SeasonRecords, UnreadableStartWarnsOncePerText) {
  open(R"("seasonStart":"2026")", "", {});
  std::string log = capturedLog([&] {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(seasons->currentSeason(1767373200), 2);
  });
  EXPECT_EQ(log.find("WARN"), log.rfind("WARN"));
  EXPECT_NE(log.find("seasons: seasonStart \"2026\" cannot be read"), std::string::npos) << log;
  setSettings(R"("seasonStart":"1969-01")");
  log = capturedLog([&] {
    seasons->currentSeason(1767373200);
    seasons->currentSeason(1767373200);
  });
  EXPECT_EQ(log.find("WARN"), log.rfind("WARN"));
  EXPECT_NE(log.find("\"1969-01\""), std::string::npos) << log;
  setSettings(R"("seasonStart":"2026-01")");
  EXPECT_EQ(capturedLog([&] { seasons->currentSeason(1767373200); }), "");
}

// The totals are whole and independent, not remainders of each other: 3 days and 300 s give 3
// days, 72 hours and 4325 minutes. Fractions are dropped, so 90 s gives 1 minute.
TEST_F(SeasonRecords, TimeLeftInWholeTotals) {
  open("", "", {});
  struct Case {
    int64_t left;
    const char* reply;
  };
  const Case cases[] = {
      {90, R"({"status":"ok","result":{"season":51,"remainingDays":0,"remainingHours":0,"remainingMinutes":1}})"},
      {3 * 86400 + 300,
       R"({"status":"ok","result":{"season":51,"remainingDays":3,"remainingHours":72,"remainingMinutes":4325}})"},
      {1, R"({"status":"ok","result":{"season":51,"remainingDays":0,"remainingHours":0,"remainingMinutes":0}})"},
      {604800,
       R"({"status":"ok","result":{"season":51,"remainingDays":7,"remainingHours":168,"remainingMinutes":10080}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    EXPECT_EQ(seasons->seasonTimeLeft(kSeason52Sec - c.left).dump(), c.reply);
  }
  // With the season feature switched off, the reply is the error "off".
  setSettings("", R"("season":false)");
  EXPECT_EQ(seasons->seasonTimeLeft(kSeason51Sec).dump(), R"({"status":"error","error":"off"})");
}

}  // namespace
