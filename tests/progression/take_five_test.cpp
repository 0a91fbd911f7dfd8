// Target 5 with the time given: rooms, the season wins a new run needs,
// starts and settlements of runs, the continue price, the three commands'
// replies, and a random walk over all of them that checks the money.
#include "progression/take_five.h"
#include "progression/season_clock.h"
#include "tests/client/server_fixture.h"
#include "tests/settings/test_util.h"

#include <limits>
#include <random>
#include <string>

namespace {

// Tests the Target 5 feature: progression::TakeFive, continuePrice and the command handlers, each
// checked on a TestServer or ServerFixture whose settings config is rewritten before the calls.
// Table-driven cases set a player's gold, diamonds and "takeFive" state record, then call
// startTakeFiveRun, takeFiveAfterMatch, continuePrice or a command. They compare the returned
// text, balances, captured log lines and the record's dump() against literals, so key order in the
// expected JSON strings must match the dump exactly. TakeFiveRuns supplies one player and the
// season number of kNow. TakeFiveCommands adds a logged-in session and switches the feature on so
// commands 7201, 7202 and 400 reach their handlers.
constexpr int64_t kNow = 1800000000;
// Used both as an extreme setting and as the value that saturating sums must stop at instead of
// overflowing.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// takeFiveRoom returns a pointer into the config's "takeFiveRooms" array, so the cases pin which
// element matched: the first with the id, skipping non-objects, with a missing "leagueId" matching
// id 0 and a non-array list matching nothing.
TEST(TakeFiveRoom, FirstRoomOfTheId) {
  struct Case {
    const char* server;
    int64_t id;
    int index;  // index in "takeFiveRooms", -1 = none
  };
  const Case cases[] = {
      {R"({"takeFiveRooms":[{"leagueId":13},{"leagueId":14},{"leagueId":15}]})", 15, 2},
      {R"({"takeFiveRooms":[{"leagueId":13},{"leagueId":14},{"leagueId":15}]})", 16, -1},
      {R"({"takeFiveRooms":[{"leagueId":4,"a":1},{"leagueId":4,"a":2}]})", 4, 0},
      {R"({"takeFiveRooms":[{"name_en":"no id"}]})", 0, 0},
      {R"({"takeFiveRooms":[7,{"leagueId":7}]})", 7, 1},
      // A disabled room still counts: its runs settle.
      {R"({"takeFiveRooms":[{"leagueId":9,"enabled":false}]})", 9, 0},
      // Only the Target 5 list counts, whatever the other lists hold.
      {R"({"seasonRooms":[{"leagueId":4}],"teamMatchRoom":{"leagueId":4}})", 4, -1},
      {R"({"seasonRooms":[{"leagueId":4}],"takeFiveRooms":[{"leagueId":4}]})", 4, 0},
      {R"({"takeFiveRooms":{"leagueId":4}})", 4, -1},
      {R"({})", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    TestServer t;
    t.start();
    // Each case wraps its server text as {"server": ...} and swaps the whole config in after
    // start(), so the lookup must read the settings at call time rather than a copy taken at
    // start.
    t.settings.config = parsed(std::string(R"({"server":)") + c.server + "}");
    const Json* room = t.features->takeFive.takeFiveRoom(c.id);
    if (c.index < 0) {
      EXPECT_EQ(room, nullptr);
    } else {
      // Comparing addresses, not contents, proves the returned pointer is the stored element
      // itself; in the duplicate-id case index 0 shows the first room wins.
      EXPECT_EQ(room, &t.settings.server().get("takeFiveRooms").items[c.index]);
    }
  }
}

// The built-in config holds rooms 13 to 15 only, and room 15's entry is 10000.
TEST(TakeFiveRoom, BuiltInRooms) {
  TestServer t;
  t.start();
  t.settings.config = builtinConfig();
  const progression::TakeFive& takeFive = t.features->takeFive;
  for (int64_t id : {13, 14, 15}) EXPECT_NE(takeFive.takeFiveRoom(id), nullptr) << id;
  for (int64_t id : {0, 7, 12, 16, 19}) EXPECT_EQ(takeFive.takeFiveRoom(id), nullptr) << id;
  EXPECT_EQ(takeFive.takeFiveRoom(15)->get("entryPrice").asInt(0), 10000);
}

// One player over the built-in settings with the rooms replaced: 13 (500),
// 14 (2500), 16 (free), 17 twice (100, then 900), 18 (a negative entry)
// and 19 (disabled).
class TakeFiveRuns : public ServerFixture {
 protected:
  void SetUp() override {
    start();
    // Only server.takeFiveRooms is replaced, so every other setting, such as the season-win
    // requirement, stays built-in.
    settings.config["server"]["takeFiveRooms"] = parsed(R"([
        {"leagueId":13,"entryPrice":500,"price":16000},
        {"leagueId":14,"entryPrice":2500,"price":80000},
        {"leagueId":16,"entryPrice":0},
        {"leagueId":17,"entryPrice":100},{"leagueId":17,"entryPrice":900},
        {"leagueId":18,"entryPrice":-300},
        {"leagueId":19,"entryPrice":500,"enabled":false}])");
    // The season that kNow falls in; seasonWins writes either it or the one before, so the tests
    // never depend on the real clock.
    season = seasonClock(settings, kNow).number;
    player = &addUser("runner");
  }
  progression::TakeFive& takeFive() { return features->takeFive; }
  // Returns "" for a missing record so it compares directly with the cases' "" meaning no run; a
  // record that is not an object still dumps, as in "7".
  std::string run() const { return player->state.has("takeFive") ? player->state.get("takeFive").dump() : ""; }
  // An empty string erases the record rather than storing an empty value, matching run()'s "" for
  // none.
  void setRun(const std::string& json) {
    if (json.empty()) {
      player->state.erase("takeFive");
    } else {
      player->state["takeFive"] = parsed(json);
    }
  }
  // The user's season record: wins in the current season, or in the one
  // before when old.
  void seasonWins(int64_t wins, bool old = false) {
    // The record shape the wins check reads: {"season":N,"win":W}, where only a matching season
    // counts.
    player->state["seasonRecord"] =
        parsed(R"({"season":)" + std::to_string(old ? season - 1 : season) + R"(,"win":)" + std::to_string(wins) + "}");
  }
  int64_t season = 0;
  User* player = nullptr;
};

// Each case starts from its own gold and record. Example "another room replaces the run": 5000
// gold, room 14's entry 2500, leaves 2500 and a step 1 run holding 2500. A free start charges
// nothing yet still puts the entry into the run. An active, not lost run in the same room is kept
// without charge or log. A step of 0, a lost run or a non-object record starts afresh. A negative
// entry counts as 0. With two rooms for id 17 the first entry, 100, takes 1000 down to 900.
TEST_F(TakeFiveRuns, Starts) {
  const struct {
    const char* name;
    int64_t gold;
    const char* before;  // the run before ("" none)
    int64_t league;
    bool free;
    bool started;
    int64_t goldAfter;
    const char* after;  // the run after ("" none); nullptr = as before
    const char* log;    // the log line's text after "user <id>: " ("" none)
  } cases[] = {
      {"a start charges", 1000, "", 13, false, true, 500, R"({"leagueId":13,"step":1,"gold":500,"lost":false})",
       "Target 5 run in league 13 (entry 500)"},
      {"exactly the entry", 500, "", 13, false, true, 0, R"({"leagueId":13,"step":1,"gold":500,"lost":false})",
       "Target 5 run in league 13 (entry 500)"},
      {"too little gold", 499, "", 13, false, false, 499, nullptr, ""},
      {"the same room again is free, even with too little gold", 100,
       R"({"leagueId":13,"step":3,"gold":2000,"lost":false})", 13, false, true, 100, nullptr, ""},
      {"another room replaces the run", 5000, R"({"leagueId":13,"step":3,"gold":2000,"lost":false})", 14, false, true,
       2500, R"({"leagueId":14,"step":1,"gold":2500,"lost":false})", "Target 5 run in league 14 (entry 2500)"},
      {"another room without the gold keeps the run", 2000, R"({"leagueId":13,"step":3,"gold":2000,"lost":false})", 14,
       false, false, 2000, nullptr, ""},
      {"after a loss the same room starts afresh", 1000, R"({"leagueId":13,"step":3,"gold":2000,"lost":true})", 13,
       false, true, 500, R"({"leagueId":13,"step":1,"gold":500,"lost":false})",
       "Target 5 run in league 13 (entry 500)"},
      {"a lost run stays without the gold", 400, R"({"leagueId":13,"step":3,"gold":2000,"lost":true})", 13, false,
       false, 400, nullptr, ""},
      {"a free start keeps the gold and gives the run the entry", 100, "", 13, true, true, 100,
       R"({"leagueId":13,"step":1,"gold":500,"lost":false})", "Target 5 run in league 13 (entry 500, free)"},
      {"entry 0", 0, "", 16, false, true, 0, R"({"leagueId":16,"step":1,"gold":0,"lost":false})",
       "Target 5 run in league 16 (entry 0)"},
      {"a negative entry counts as 0", 0, "", 18, false, true, 0, R"({"leagueId":18,"step":1,"gold":0,"lost":false})",
       "Target 5 run in league 18 (entry 0)"},
      {"two rooms with one id: the first counts", 1000, "", 17, false, true, 900,
       R"({"leagueId":17,"step":1,"gold":100,"lost":false})", "Target 5 run in league 17 (entry 100)"},
      {"no Target 5 room", 1000000, "", 1, false, false, 1000000, nullptr, ""},
      {"no Target 5 room, free", 0, R"({"leagueId":13,"step":2,"gold":1000,"lost":true})", 15, true, false, 0, nullptr,
       ""},
      {"a step of 0 is no active run", 1000, R"({"leagueId":13,"step":0,"gold":2000,"lost":false})", 13, false, true,
       500, R"({"leagueId":13,"step":1,"gold":500,"lost":false})", "Target 5 run in league 13 (entry 500)"},
      {"a damaged record is replaced", 1000, "7", 13, false, true, 500,
       R"({"leagueId":13,"step":1,"gold":500,"lost":false})", "Target 5 run in league 13 (entry 500)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    player->gold = c.gold;
    setRun(c.before);
    bool started = false;
    const std::string log =
        capturedLog([&] { started = takeFive().startTakeFiveRun(*player, c.league, c.free, kNow); });
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(player->gold, c.goldAfter);
    // A null "after" means the record must be byte-for-byte what the case put there, including a
    // refused start leaving an old run in place.
    EXPECT_EQ(run(), c.after == nullptr ? std::string(c.before) : std::string(c.after));
    if (*c.log == '\0') {
      EXPECT_EQ(log, "");
    } else {
      // Searched as a substring because other lines may be logged too; the exact prefix and
      // trailing newline pin the format.
      EXPECT_NE(log.find("[INFO] user " + std::to_string(player->id) + ": " + c.log + "\n"), std::string::npos) << log;
    }
  }
}

// Needed wins are the setting minus this season's wins, never below 0. Example: setting 3 with 2
// wins now needs 1. The same 2 wins recorded last season count as none, so 3 are needed, and a
// negative setting needs 0. Setting kMax with -5 wins stays at kMax rather than overflowing.
TEST_F(TakeFiveRuns, SeasonWinsForANewRun) {
  const struct {
    int64_t setting;
    const char* record;  // "" none, "old" last season's, else this season's wins
    int64_t wins;
    int64_t needed;
  } cases[] = {
      {3, "now", 2, 1}, {3, "old", 2, 3},  {3, "now", 3, 0}, {3, "now", 5, 0},        {3, "", 0, 3},
      {0, "", 0, 0},    {-2, "now", 0, 0}, {-2, "", 0, 0},   {kMax, "now", -5, kMax}, {1, "now", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.setting) + " " + c.record + " " + std::to_string(c.wins));
    settings.config["server"]["takeFiveSeasonWins"] = c.setting;
    player->state.erase("seasonRecord");
    if (*c.record != '\0') seasonWins(c.wins, std::string(c.record) == "old");
    EXPECT_EQ(takeFive().takeFiveWinsNeeded(*player, kNow), c.needed);
    player->gold = 1000;
    player->state.erase("takeFive");
    // The start succeeds only when nothing is needed, and then charges room 13's 500 from the 1000
    // set above.
    capturedLog([&] { EXPECT_EQ(takeFive().startTakeFiveRun(*player, 13, false, kNow), c.needed == 0); });
    EXPECT_EQ(player->gold, c.needed == 0 ? 500 : 1000);
  }
  // An active run, its settlement and a continue never ask for season wins.
  settings.config["server"]["takeFiveSeasonWins"] = 3;
  player->state.erase("seasonRecord");
  setRun(R"({"leagueId":13,"step":2,"gold":1000,"lost":false})");
  EXPECT_TRUE(takeFive().startTakeFiveRun(*player, 13, false, kNow));
  // A win adds the opponent's run gold: 1000 + 1000 = 2000 at step 3.
  EXPECT_EQ(takeFive().takeFiveAfterMatch(*player, 1, 1000), ", Target 5 step 3 with 2000 gold");
}

// The one-argument overload uses the real clock, so the record is written for
// features->seasons.currentSeason() and the profile's count must agree with TakeFive's.
TEST_F(TakeFiveRuns, WinsNeededInTheProfile) {
  settings.config["server"]["takeFiveSeasonWins"] = 3;
  player->state["seasonRecord"] =
      parsed(R"({"season":)" + std::to_string(features->seasons.currentSeason()) + R"(,"win":2})");
  const int64_t needed = takeFive().takeFiveWinsNeeded(*player);
  EXPECT_EQ(accounts().takeFiveWinsNeeded(*player), needed);
  // If the season turns between writing the record and the check, the 2 wins belong to the old
  // season and 3 are needed.
  EXPECT_TRUE(needed == 1 || needed == 3) << needed;  // 3 when a season ended just now
}

// A win moves one step and adds the opponent's gold, with negative gold adding nothing and the sum
// saturating at kMax. Any positive outcome is a win and any negative one a loss. A loss marks the
// run lost and keeps its step and gold. A win at step 5 or beyond removes the record and pays the
// run gold to the player: 8000 + 8000 = 16000. A negative sum pays 0. Draws, lost runs and missing
// or non-object records change nothing and return "".
TEST_F(TakeFiveRuns, Settlements) {
  const struct {
    const char* name;
    const char* before;  // "" none
    int32_t outcome;
    int64_t opponentGold;
    const char* text;
    const char* after;  // nullptr: as before
    int64_t payout;
  } cases[] = {
      {"a win", R"({"leagueId":13,"step":1,"gold":500,"lost":false})", 1, 500, ", Target 5 step 2 with 1000 gold",
       R"({"leagueId":13,"step":2,"gold":1000,"lost":false})", 0},
      {"a loss at step 3 keeps step 3 and 2000", R"({"leagueId":13,"step":3,"gold":2000,"lost":false})", -1, 2000,
       ", Target 5 lost at step 3", R"({"leagueId":13,"step":3,"gold":2000,"lost":true})", 0},
      {"a draw", R"({"leagueId":13,"step":3,"gold":2000,"lost":false})", 0, 2000, "", nullptr, 0},
      {"a lost run is untouched by a win", R"({"leagueId":13,"step":3,"gold":2000,"lost":true})", 1, 2000, "", nullptr,
       0},
      {"a lost run is untouched by a loss", R"({"leagueId":13,"step":3,"gold":2000,"lost":true})", -1, 2000, "",
       nullptr, 0},
      {"a lost run is untouched by a draw", R"({"leagueId":13,"step":3,"gold":2000,"lost":true})", 0, 2000, "", nullptr,
       0},
      {"no run", "", 1, 500, "", nullptr, 0},
      {"no run object", "[1]", 1, 500, "", nullptr, 0},
      {"a negative opponent gold adds nothing", R"({"leagueId":13,"step":2,"gold":1000,"lost":false})", 5, -700,
       ", Target 5 step 3 with 1000 gold", R"({"leagueId":13,"step":3,"gold":1000,"lost":false})", 0},
      {"an opponent without a run", R"({"leagueId":13,"step":4,"gold":1000,"lost":false})", 1, 0,
       ", Target 5 step 5 with 1000 gold", R"({"leagueId":13,"step":5,"gold":1000,"lost":false})", 0},
      {"a disabled room still settles", R"({"leagueId":19,"step":1,"gold":500,"lost":false})", 1, 500,
       ", Target 5 step 2 with 1000 gold", R"({"leagueId":19,"step":2,"gold":1000,"lost":false})", 0},
      {"a removed room still settles", R"({"leagueId":99,"step":1,"gold":500,"lost":false})", -3, 500,
       ", Target 5 lost at step 1", R"({"leagueId":99,"step":1,"gold":500,"lost":true})", 0},
      {"the fifth win pays out", R"({"leagueId":13,"step":5,"gold":8000,"lost":false})", 1, 8000,
       ", Target 5 won: +16000 gold", "", 16000},
      {"run gold saturates", R"({"leagueId":13,"step":2,"gold":9223372036854775800,"lost":false})", 1, 1000,
       ", Target 5 step 3 with 9223372036854775807 gold",
       R"({"leagueId":13,"step":3,"gold":9223372036854775807,"lost":false})", 0},
      {"the payout saturates", R"({"leagueId":13,"step":5,"gold":9223372036854775000,"lost":false})", 1, 0,
       ", Target 5 won: +9223372036854775000 gold", "", kMax - 1000},
      {"a damaged negative run gold pays nothing", R"({"leagueId":13,"step":5,"gold":-5000,"lost":false})", 1, 100,
       ", Target 5 won: +0 gold", "", 0},
      {"a damaged largest step is past the last", R"({"leagueId":13,"step":9223372036854775807,"gold":10})", 1, 0,
       ", Target 5 won: +10 gold", "", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    player->gold = 1000;
    setRun(c.before);
    EXPECT_EQ(takeFive().takeFiveAfterMatch(*player, c.outcome, c.opponentGold), c.text);
    EXPECT_EQ(run(), c.after == nullptr ? std::string(c.before) : std::string(c.after));
    // kMax - 1000 marks the saturating payout: 1000 + 9223372036854775000 exceeds kMax, so the
    // balance stops at kMax while the text reports the full run gold.
    EXPECT_EQ(player->gold, c.payout == kMax - 1000 ? kMax : 1000 + c.payout);
  }
}

// The 500-entry run against opponents with the same run gold, to +16000.
TEST_F(TakeFiveRuns, FiveWinsPayOnce) {
  player->gold = 500;
  capturedLog([&] { ASSERT_TRUE(takeFive().startTakeFiveRun(*player, 13, false, kNow)); });
  EXPECT_EQ(player->gold, 0);
  const char* const texts[] = {
      ", Target 5 step 2 with 1000 gold", ", Target 5 step 3 with 2000 gold", ", Target 5 step 4 with 4000 gold",
      ", Target 5 step 5 with 8000 gold", ", Target 5 won: +16000 gold",
  };
  for (const char* text : texts) {
    ASSERT_NE(progression::TakeFive::activeTakeFive(*player), nullptr) << text;
    EXPECT_EQ(player->gold, 0);
    // takeFiveGold is read before the call, so the opponent's gold equals the run's own gold at
    // each step.
    EXPECT_EQ(takeFive().takeFiveAfterMatch(*player, 1, progression::TakeFive::takeFiveGold(*player)), text);
  }
  EXPECT_EQ(player->gold, 16000);
  EXPECT_EQ(progression::TakeFive::activeTakeFive(*player), nullptr);
  EXPECT_FALSE(player->state.has("takeFive"));
  // With the record gone, a further win neither pays again nor creates a run.
  EXPECT_EQ(takeFive().takeFiveAfterMatch(*player, 1, 16000), "");
  EXPECT_EQ(player->gold, 16000);
}

// A loser settled first still leaves the winner its whole run gold.
TEST_F(TakeFiveRuns, LoserFirstThenWinner) {
  User& other = addUser("rival");
  setRun(R"({"leagueId":13,"step":2,"gold":1000,"lost":false})");
  other.state["takeFive"] = parsed(R"({"leagueId":13,"step":3,"gold":2000,"lost":false})");
  EXPECT_EQ(takeFive().takeFiveAfterMatch(other, -1, progression::TakeFive::takeFiveGold(*player)),
            ", Target 5 lost at step 3");
  EXPECT_EQ(takeFive().takeFiveAfterMatch(*player, 1, progression::TakeFive::takeFiveGold(other)),
            ", Target 5 step 3 with 3000 gold");
}

// activeTakeFive is null for a lost run, a step of 0, no record or a non-object record; a missing
// "lost" counts as not lost. takeFiveGold still reads a lost run's gold and gives 0 when there is
// none. addTakeFiveFields appends tfStep and tfGold only for an active run.
TEST_F(TakeFiveRuns, RunViews) {
  const struct {
    const char* run;  // "" none
    bool active;
    int64_t gold;
    const char* fields;  // what addTakeFiveFields adds to {"a":1}
  } cases[] = {
      {R"({"leagueId":13,"step":3,"gold":2000,"lost":false})", true, 2000, R"({"a":1,"tfStep":3,"tfGold":2000})"},
      {R"({"leagueId":13,"step":3,"gold":2000})", true, 2000, R"({"a":1,"tfStep":3,"tfGold":2000})"},
      {R"({"leagueId":13,"step":3,"gold":2000,"lost":true})", false, 2000, R"({"a":1})"},
      {R"({"leagueId":13,"step":0,"gold":2000,"lost":false})", false, 2000, R"({"a":1})"},
      {R"({"leagueId":13,"step":1})", true, 0, R"({"a":1,"tfStep":1,"tfGold":0})"},
      {"", false, 0, R"({"a":1})"},
      {"12", false, 0, R"({"a":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    setRun(c.run);
    EXPECT_EQ(progression::TakeFive::activeTakeFive(*player) != nullptr, c.active);
    EXPECT_EQ(progression::TakeFive::takeFiveGold(*player), c.gold);
    Json out = parsed(R"({"a":1})");
    accounts().addTakeFiveFields(*player, out);
    EXPECT_EQ(out.dump(), c.fields);
  }
}

// Prices are checked against the built-in settings only through these literal tables; they assert
// results, not a formula.
TEST(TakeFiveContinue, Prices) {
  Settings settings;
  settings.config = builtinConfig();
  // The built-in rooms' runs whose gold doubled at each win, steps 1 to 5.
  const struct {
    int64_t entry;
    int64_t diamonds[5];
  } rooms[] = {
      {500, {2, 4, 10, 27, 80}},
      {2500, {9, 20, 50, 134, 400}},
      {10000, {34, 80, 200, 534, 1600}},
  };
  for (const auto& room : rooms) {
    int64_t gold = room.entry;
    // Gold doubles per step, as a run that wins every match against an equal opponent.
    for (int64_t step = 1; step <= 5; ++step, gold *= 2) {
      EXPECT_EQ(progression::continuePrice(settings, gold, step), room.diamonds[step - 1])
          << room.entry << " at step " << step;
    }
  }

  // An absent, 100.0 or non-number multiplier prices like 100, and 0, -4 and 0.001 all give the
  // same price, twice the 0.02 price. Zero gold costs 0 at any step. Step 7 with gold prices at
  // kMax, steps beyond 7 at 0, and oversized results clamp to kMax.
  const struct {
    const char* multiply;  // "" absent
    int64_t gold, step, diamonds;
  } cases[] = {
      {"100", 4000, 4, 27},
      {"", 4000, 4, 27},
      {"100.0", 4000, 4, 27},
      {"\"abc\"", 4000, 4, 27},
      {"0", 3, 5, 300},
      {"-4", 3, 5, 300},
      {"0.001", 3, 5, 300},
      {"0.02", 3, 5, 150},
      {"1e300", 1000000, 1, 1},
      {"100", 0, 1, 0},
      {"100", 0, 5, 0},
      {"100", -500, 3, 0},      // a damaged run's negative gold
      {"100", 1000, 9, 0},      // past step 7 the factor is negative
      {"100", 1000, 7, kMax},   // a factor of 0: no price pays
      {"100", 0, 7, 0},         // 0 / 0
      {"0.01", kMax, 5, kMax},  // beyond the range
      {"100", 1000, std::numeric_limits<int64_t>::min(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.multiply) + " " + std::to_string(c.gold) + " at step " + std::to_string(c.step));
    if (*c.multiply == '\0') {
      settings.config["game"].erase("takeFiveContinueMultiply");
    } else {
      settings.config["game"]["takeFiveContinueMultiply"] = parsed(c.multiply);
    }
    EXPECT_EQ(progression::continuePrice(settings, c.gold, c.step), c.diamonds);
  }
}

// The commands' replies, as the handlers send them.
class TakeFiveCommands : public TakeFiveRuns {
 protected:
  // call sends the request, then onlyReply returns the single reply for that command, so an extra
  // or missing reply fails the test.
  std::string ask(Session& session, int32_t command, const std::string& request = "{}") {
    call(session, command, request);
    return onlyReply(session, command);
  }
  void SetUp() override {
    TakeFiveRuns::SetUp();
    // The feature flag gates the handlers; RoomListWithoutLogin turns it off to get the "off"
    // error.
    settings.config["game"]["features"]["takeFive"] = true;
    session = &addSession(player->id);
  }
  Session* session = nullptr;
};

// Command 7201 answers guests and leaves them open. It skips non-objects and rooms with "enabled"
// false, but lists a non-boolean "enabled". A missing length becomes "90", length and entryPrice
// go out as strings, a negative or missing entry is "0", and a missing price is 0.
TEST_F(TakeFiveCommands, RoomListWithoutLogin) {
  settings.config["server"]["takeFiveRooms"] = parsed(R"([
      {"leagueId":13,"entryPrice":500,"price":16000,"length":90,"enabled":false},
      {"leagueId":14,"entryPrice":2500,"price":80000,"length":120},
      "no room",
      {"leagueId":15,"entryPrice":-10,"enabled":true},
      {"leagueId":16,"enabled":"no"}])");
  Session& guest = addSession();
  EXPECT_EQ(ask(guest, 7201),
            R"({"status":"ok","result":{"leagues":[{"leagueId":14,"length":"120","entryPrice":"2500","price":80000},)"
            R"({"leagueId":15,"length":"90","entryPrice":"0","price":0},)"
            R"({"leagueId":16,"length":"90","entryPrice":"0","price":0}]}})");
  EXPECT_FALSE(guest.closing);
  // An empty list, a lone object or null all give an empty "leagues" array rather than an error.
  for (const char* rooms : {"[]", R"({"leagueId":13})", "null"}) {
    settings.config["server"]["takeFiveRooms"] = parsed(rooms);
    EXPECT_EQ(ask(guest, 7201), R"({"status":"ok","result":{"leagues":[]}})") << rooms;
  }
  settings.config["game"]["features"]["takeFive"] = false;
  EXPECT_EQ(ask(guest, 7201), R"({"status":"error","error":"off"})");
}

// Command 7202 reports only an active run in a configured room. Disabled room 19 still answers,
// while room 15 is absent from this fixture's list and so reads as no run.
TEST_F(TakeFiveCommands, OwnRun) {
  const struct {
    const char* run;
    const char* reply;
  } cases[] = {
      {R"({"leagueId":14,"step":3,"gold":10000,"lost":false})",
       R"({"status":"ok","result":{"leagueId":14,"tfStep":3,"tfGold":10000}})"},
      {R"({"leagueId":19,"step":2,"gold":1000,"lost":false})",
       R"({"status":"ok","result":{"leagueId":19,"tfStep":2,"tfGold":1000}})"},
      {R"({"leagueId":14,"step":3,"gold":10000,"lost":true})", R"({"status":"error","error":"no run"})"},
      {R"({"leagueId":15,"step":3,"gold":10000,"lost":false})", R"({"status":"error","error":"no run"})"},
      {"", R"({"status":"error","error":"no run"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    setRun(c.run);
    EXPECT_EQ(ask(*session, 7202), c.reply);
  }
  Session& guest = addSession();
  EXPECT_EQ(ask(guest, 7202), R"({"status":"error","error":"not logged in"})");
  // Unlike the room list, this command closes a session that is not logged in.
  EXPECT_TRUE(guest.closing);
}

// Command 400 reads "leagueID" with a capital D; "leagueId" is not read, and a non-object request
// gives nothing to continue. It also refuses an active run, another room, or a room missing from
// the list. Only a lost run in the requested room reaches the price check: step 4 at 4000 gold
// costs 27, so 26 is too few. The string "13" is read as 13. Refusals are localized by session
// language and leave the record and diamonds untouched.
TEST_F(TakeFiveCommands, ContinueRefused) {
  const struct {
    const char* run;
    const char* request;
    int64_t diamonds;
    bool tooFewDiamonds;  // else: nothing to continue
  } cases[] = {
      {R"({"leagueId":13,"step":3,"gold":2000,"lost":false})", R"({"leagueID":13})", 100, false},
      {R"({"leagueId":13,"step":3,"gold":2000,"lost":true})", R"({"leagueId":13})", 100, false},
      {R"({"leagueId":13,"step":3,"gold":2000,"lost":true})", R"({"leagueID":14})", 100, false},
      {R"({"leagueId":15,"step":3,"gold":2000,"lost":true})", R"({"leagueID":15})", 100, false},
      {"", R"({"leagueID":13})", 100, false},
      {R"({"leagueId":13,"step":3,"gold":2000,"lost":true})", "[13]", 100, false},
      {R"({"leagueId":13,"step":4,"gold":4000,"lost":true})", R"({"leagueID":13})", 26, true},
      {R"({"leagueId":13,"step":4,"gold":4000,"lost":true})", R"({"leagueID":"13"})", -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.run) + " " + c.request);
    for (const char* language : {"EN", "TR"}) {
      const bool turkish = std::string(language) == "TR";
      const char* text = c.tooFewDiamonds ? (turkish ? "Yeterli elmasınız yok." : "You don't have enough diamond.")
                                          : (turkish ? "Devam edilecek maç yok." : "There is no match to continue.");
      session->language = language;
      setRun(c.run);
      player->diamond = c.diamonds;
      EXPECT_EQ(ask(*session, 400, c.request), std::string(R"({"status":"error","error":")") + text + "\"}");
      EXPECT_EQ(run(), c.run);
      EXPECT_EQ(player->diamond, c.diamonds);
    }
  }
}

TEST_F(TakeFiveCommands, ContinuePaid) {
  const struct {
    const char* run;
    const char* request;
    int64_t diamonds;
    const char* reply;
    int64_t cost;
  } cases[] = {
      {R"({"leagueId":13,"step":4,"gold":4000,"lost":true})", R"({"leagueID":13})", 27,
       R"({"diamond":0,"tfStep":4,"tfGold":4000})", 27},
      {R"({"leagueId":14,"step":5,"gold":40000,"lost":true})", R"({"leagueID":14,"leagueId":99})", 1000,
       R"({"diamond":600,"tfStep":5,"tfGold":40000})", 400},
      {R"({"leagueId":13,"step":2,"gold":0,"lost":true})", R"({"leagueID":13})", 0,
       R"({"diamond":0,"tfStep":2,"tfGold":0})", 0},
      // The step plays no part in the test; absent, it prices as step 1.
      {R"({"leagueId":13,"gold":900,"lost":true})", R"({"leagueID":13})", 5, R"({"diamond":2,"tfStep":0,"tfGold":900})",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    setRun(c.run);
    player->diamond = c.diamonds;
    std::string reply;
    const std::string log = capturedLog([&] { reply = ask(*session, 400, c.request); });
    EXPECT_EQ(reply, std::string(R"({"status":"ok","result":)") + c.reply + "}");
    EXPECT_EQ(player->diamond, c.diamonds - c.cost);
    // Defaulting to true makes a missing "lost" key fail, so the handler must write false
    // explicitly.
    EXPECT_FALSE(player->state.get("takeFive").get("lost").asBool(true));
    EXPECT_NE(
        log.find(": Target 5 goes on at step " + std::to_string(player->state.get("takeFive").get("step").asInt(0)) +
                 " for " + std::to_string(c.cost) + " diamonds\n"),
        std::string::npos)
        << log;
  }
}

// With a room of league id 0, a request without "leagueID" reads as 0.
TEST_F(TakeFiveCommands, ContinueOfLeagueZero) {
  settings.config["server"]["takeFiveRooms"].push(parsed(R"({"leagueId":0,"entryPrice":300})"));
  setRun(R"({"leagueId":0,"step":1,"gold":300,"lost":true})");
  player->diamond = 1;
  capturedLog([&] {
    EXPECT_EQ(ask(*session, 400, R"({"leagueId":13})"),
              R"({"status":"ok","result":{"diamond":0,"tfStep":1,"tfGold":300}})");
  });
}

// After a continue the run shows again and the next search charges nothing.
TEST_F(TakeFiveCommands, ContinueThenSearch) {
  setRun(R"({"leagueId":13,"step":3,"gold":2000,"lost":false})");
  player->gold = 0;
  player->diamond = 10;
  EXPECT_EQ(takeFive().takeFiveAfterMatch(*player, -1, 2000), ", Target 5 lost at step 3");
  EXPECT_EQ(ask(*session, 7202), R"({"status":"error","error":"no run"})");
  capturedLog([&] { EXPECT_NE(ask(*session, 400, R"({"leagueID":13})").find(R"("status":"ok")"), std::string::npos); });
  EXPECT_EQ(player->diamond, 0);
  EXPECT_EQ(ask(*session, 7202), R"({"status":"ok","result":{"leagueId":13,"tfStep":3,"tfGold":2000}})");
  EXPECT_TRUE(takeFive().startTakeFiveRun(*player, 13, false, kNow));
  EXPECT_EQ(run(), R"({"leagueId":13,"step":3,"gold":2000,"lost":false})");
  EXPECT_EQ(player->gold, 0);
}

// Random starts, results and continues between two players: no balance goes
// negative, gold rises only by a payout, and a run pays only at its fifth
// win, once.
TEST_F(TakeFiveCommands, MoneyOverRandomPlay) {
  User& other = addUser("rival");
  User* players[2] = {player, &other};
  Session* sessions[2] = {session, &addSession(other.id)};
  std::mt19937_64 random(20240611);
  const auto pick = [&](int64_t n) { return static_cast<int64_t>(random() % static_cast<uint64_t>(n)); };
  int64_t payouts = 0;
  capturedLog([&] {
    for (int round = 0; round < 4000; ++round) {
      const int64_t who = pick(2);
      User& user = *players[who];
      if (pick(50) == 0) {
        user.gold += pick(20000);
        user.diamond += pick(300);
      }
      switch (pick(3)) {
        case 0: {
          const int64_t leagues[] = {13, 14, 16, 17, 18, 19, 99};
          const int64_t gold = user.gold;
          const bool free = pick(4) == 0;
          const Json before = user.state.get("takeFive");
          const bool started = takeFive().startTakeFiveRun(user, leagues[pick(7)], free, kNow);
          // A start may charge but never adds gold; a refused one must leave the record unchanged.
          EXPECT_LE(user.gold, gold);
          if (!started) {
            EXPECT_EQ(user.state.get("takeFive").dump(), before.dump());
          }
          break;
        }
        case 1: {
          // Both players are settled for one match, the chosen player first with the drawn outcome
          // and the other with its negation, so a loser settled first still passes on its gold.
          const int32_t outcome = static_cast<int32_t>(pick(3)) - 1;
          // Seat 0 first: the loser's gold stays for the winner.
          for (int64_t seat = 0; seat < 2; ++seat) {
            User& settled = *players[(who + seat) % 2];
            const User& opponent = *players[(who + seat + 1) % 2];
            const int64_t gold = settled.gold;
            const Json before = settled.state.get("takeFive");
            const int32_t mine = seat == 0 ? outcome : -outcome;
            const std::string text =
                takeFive().takeFiveAfterMatch(settled, mine, progression::TakeFive::takeFiveGold(opponent));
            // A prefix test: rfind at position 0 matches only text starting with the payout
            // marker.
            if (text.rfind(", Target 5 won: +", 0) == 0) {
              ++payouts;
              EXPECT_EQ(before.get("step").asInt(0), 5);
              EXPECT_FALSE(before.get("lost").asBool(true));
              EXPECT_GT(mine, 0);
              EXPECT_FALSE(settled.state.has("takeFive"));
              EXPECT_GE(settled.gold, gold);
            } else {
              // Any settlement other than a payout must leave the balance as it was.
              EXPECT_EQ(settled.gold, gold) << text;
            }
          }
          break;
        }
        default: {
          const int64_t gold = user.gold;
          const int64_t diamond = user.diamond;
          const int64_t league = user.state.get("takeFive").get("leagueId").asInt(0);
          // Mostly the user's own league, read from the record or 0 when there is none; one time
          // in four it asks for 14 to hit the wrong-room path. A continue may spend diamonds but
          // never touches gold.
          ask(*sessions[who], 400, R"({"leagueID":)" + std::to_string(pick(4) == 0 ? 14 : league) + "}");
          EXPECT_EQ(user.gold, gold);
          EXPECT_LE(user.diamond, diamond);
          break;
        }
      }
      // After every round neither player's balances may go negative, and any run record must hold
      // non-negative gold and a step from 1 to 5.
      for (const User* p : players) {
        ASSERT_GE(p->gold, 0) << round;
        ASSERT_GE(p->diamond, 0) << round;
        const Json& run = p->state.get("takeFive");
        if (run.type == Json::Object) {
          EXPECT_GE(run.get("gold").asInt(-1), 0);
          EXPECT_GE(run.get("step").asInt(0), 1);
          EXPECT_LE(run.get("step").asInt(0), 5);
        }
      }
    }
  });
  // Guards against a seed or setup in which no run ever reaches its fifth win, which would leave
  // the payout checks untested.
  EXPECT_GT(payouts, 0);  // the walk reaches the fifth win
}

}  // namespace
