// The save after a slice of a weekly job (the season rollover, the close of
// the team week), as the job's timer makes it, in a pass where much else
// changed too: more than kMarkedSaveAccounts other accounts, and a match
// result between the accounts of the lowest and the highest id, whose
// entries users.db held. The program is then taken as killed right after
// that save: the store opened again from what users.db holds (the held
// entries come back to whoever still holds them there) must show the
// result on both sides, never on one side only.
#include "foundation/clock.h"
#include "foundation/files.h"
#include "progression/season_clock.h"
#include "progression/seasons.h"
#include "teams/league.h"
#include "teams/teams.h"
#include "tests/client/server_fixture.h"
#include "tests/program/weekly_seed.h"
#include "tests/settings/test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

constexpr int64_t kAccounts = 400;
constexpr int64_t kTeamSize = 10;
constexpr int64_t kOthers = 200;  // accounts 2..201 changed in the pass, more than a marked save's share
constexpr int64_t kGold = 1000;
constexpr int64_t kEntry = 100;  // what the match held of each side
static_assert(kOthers > static_cast<int64_t>(kMarkedSaveAccounts));

// Accounts 1..kAccounts with i points in the season before the current one,
// in teams of ten that played in the week before the current one.
std::string seed(int64_t season, int64_t week) {
  return weeklySeedText({.season = season,
                         .week = week,
                         .accounts = kAccounts,
                         .teamSize = kTeamSize,
                         .gold = kGold,
                         .seasonWins = [](int64_t) { return int64_t{1}; },
                         .teamPoints = [](int64_t team) { return team; },
                         .teamGold = [](int64_t team) { return 100 + team; }});
}

struct Job {
  const char* name;
  std::function<void(TestServer&)> start;  // begun and stored, as the tick begins it
  std::function<void(TestServer&)> slice;  // one slice, as the job's timer runs it
  const char* stamp;                       // what the slice stamps on each account it changes
};

int64_t stamped(Database& database, const char* stamp) {
  int64_t count = 0;
  for (int64_t id = 1; id <= kAccounts; ++id) count += database.findUser(id)->state.has(stamp) ? 1 : 0;
  return count;
}

TEST(WeeklyJobSaves, AMatchResultBesideAJobsSliceIsStoredOnBothSidesOrNeither) {
  const Job jobs[] = {
      {"season rollover",
       [](TestServer& world) {
         capturedLog([&] { world.features->seasons.seasonRolloverHook(nowMillis()); });
         ASSERT_TRUE(world.features->seasons.rolloverRunning());
       },
       [](TestServer& world) { world.features->seasons.rolloverSlice(INT64_MAX); }, "seasonRolled"},
      {"team week close",
       [](TestServer& world) {
         capturedLog([&] { ASSERT_TRUE(teams::startWeekClose(world.database, world.settings, nowSeconds())); });
       },
       [](TestServer& world) {
         teams::CloseCursor cursor;
         capturedLog([&] { teams::payWeekClose(world.database, cursor, teams::kCloseSliceAccounts); });
       },
       "teamWeekPaid"},
  };
  Settings clockSettings;
  clockSettings.config = builtinConfig();
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.name);
    TestServer world;
    ASSERT_TRUE(writeFileAtomic(world.dir.file("users.json"),
                                seed(seasonClock(clockSettings, nowSeconds()).number, teams::week(nowSeconds()))));
    capturedLog([&] { world.start(); });
    Database& database = world.database;
    User& winner = *database.findUser(1);
    User& loser = *database.findUser(kAccounts);
    // A match under way: its entries are held, and users.db holds them.
    for (User* side : {&winner, &loser}) {
      side->gold -= kEntry;
      side->heldGold = kEntry;
      database.markDirty(*side);
    }
    ASSERT_NO_FATAL_FAILURE(job.start(world));
    ASSERT_TRUE(database.save(false));

    // One pass: the job's slice, other accounts' changes, and the result.
    job.slice(world);
    const int64_t changedByJob = stamped(database, job.stamp);
    ASSERT_GT(changedByJob, 0);
    for (int64_t id = 2; id < 2 + kOthers; ++id) {
      User& other = *database.findUser(id);
      other.diamond += 1;
      database.markDirty(other);
    }
    winner.gold += 2 * kEntry;
    winner.heldGold = 0;
    winner.win += 1;
    loser.heldGold = 0;
    loser.lose += 1;
    database.markDirty(winner);
    database.markDirty(loser);
    // The next pass: the job's save.
    bool saveDue = true;
    capturedLog([&] { database.saveJobSlice(true, saveDue, steadyMicros()); });

    // Killed now: what a new start reads.
    Database after;
    bool opened = false;
    capturedLog([&] { opened = after.open(world.dir.path()); });
    ASSERT_TRUE(opened);
    const User& storedWinner = *after.findUser(winner.id);
    const User& storedLoser = *after.findUser(loser.id);
    const bool winnerPaid = storedWinner.gold == kGold + kEntry && storedWinner.win == 1;
    const bool loserCharged = storedLoser.gold == kGold - kEntry && storedLoser.lose == 1;
    const bool neither =
        storedWinner.gold == kGold && storedWinner.win == 0 && storedLoser.gold == kGold && storedLoser.lose == 0;
    EXPECT_TRUE((winnerPaid && loserCharged) || neither)
        << "winner: gold " << storedWinner.gold << ", win " << storedWinner.win << "; loser: gold " << storedLoser.gold
        << ", lose " << storedLoser.lose;
    // The save succeeded: the result is stored, and so is every other
    // change of the pass and every account the slice changed.
    EXPECT_TRUE(winnerPaid && loserCharged);
    int64_t othersStored = 0;
    for (int64_t id = 2; id < 2 + kOthers; ++id) othersStored += after.findUser(id)->diamond == 1 ? 1 : 0;
    EXPECT_EQ(othersStored, kOthers);
    EXPECT_EQ(stamped(after, job.stamp), changedByJob);
  }
}

}  // namespace
