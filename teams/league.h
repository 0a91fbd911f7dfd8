// The weekly team league: teams play matches in one league room
// (server.teamMatchRoom) and a weekly job closes each team week (Monday
// 00:00 UTC, `week`), sharing out the gold the wins brought in and paying
// the rank rewards into the members' team chests.
//
// What it keeps:
//   team "league"        {"week", "points", "win", "lose", "gold"}: the
//                        team's record of that week (wins bring points and
//                        gold; draws leave no trace)
//   user state           {"week", "lastCall", "bought", "played", "win",
//   "teamMatch"          "lose", "points", "gold"}: the player's week;
//                        "lastCall" (Unix seconds of the last call to the
//                        team) outlives the week
//   user state           [{"reward", "value"}] appended here, paid by
//   "teamChest"          command 8006 (bags.h)
//   meta "teamWeek"      the week the job last ran for (absent before the
//                        first run)
//   meta "teamSeasonBase" the week of the first run: team season 1
//   meta "teamTop5Old"   the first five league rows of the week closed last
//   meta "teamWeekClose" {"week", "kinds", "parts"}: what the close of
//                        "week" still pays (see startWeekClose), while it
//                        pays; its payouts' text is the concatenation of
//                        "parts" parts in "teamWeekPayouts" (below). A store
//                        of an earlier build holds the whole text in
//                        "payouts" instead; it is read as well
//   meta "teamWeekPayouts" (kept in rows) {"0": text, ..., "P-1": text}:
//                        the payouts in parts of kPayoutsPerPart accounts,
//                        each stored by the save after the slice that made
//                        it (no save writes the whole text)
//   user state           the week whose close paid the user: a close read
//   "teamWeekPaid"       back after a restart skips him
//
// The one rule that keeps the money right: a week is closed before any of
// its records is replaced. The tick runs the job within a second of Monday,
// but a match end or a season page in that second would reset a team's
// record first; so `weekLeague`, the only code that resets a team record,
// starts the close itself before it looks. A server that was down across
// one or more Mondays closes the stored week once at its first tick.
//
// A close works out everything it pays (the gold shares and the rank
// rewards per member, the top rows, the log lines) and stores it with the
// new week; from then on the teams' records may change. The working out
// runs in slices (CloseStart): a walk takes the closed week's figures and
// members of every team, later slices work from those alone, and the last
// stores the close and the new week together; until then the store stays
// at the old week, so a stop or a crash in the middle works it out afresh
// at the next start. A record of the closed week is replaced only through
// weekLeague, which works the close out whole first while the store is at
// the old week (a slice then finds the new week and stores nothing); the
// team code ends the walk at once (takeFigures) before a member joins or
// leaves or a team goes, so the walk sees every team as at one moment. The
// payments then go into the chests in slices (payWeekClose), each account
// stamped with the week as it is paid and saved with its chest, so a stop
// or a crash in the middle pays the rest, and nobody twice, after the
// restart.
//
// Counters read as 0 when missing or of another kind; sums saturate. Pure
// functions of the store and the settings with the time passed in (the
// command handlers and the operations other features call are members of
// Teams). Main thread only.
#pragma once

#include "foundation/json.h"
#include "teams/store.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class Database;
struct Settings;
struct User;

namespace teams {

// What the match end reports of one player's counted result.
struct TeamMatchResult {
  int64_t leagueId = -1;  // "leagueId" of the match's room, -1 when it has none
  int32_t outcome = 0;    // 1 win, 0 draw, -1 loss
  int64_t scored = 0;     // goals of the player's side
  int64_t conceded = 0;   // goals against it
  int64_t gold = 0;       // the gold prize of the result
  int64_t points = 0;     // the league points of the result, never below 0
};

// Settings of the league, read at every call.
// server.teamMatchRoom.leagueId, default 19.
int64_t teamLeagueId(const Settings& settings);
// game.teamBeginMatchCount: team matches per player and week, default 20.
int64_t weekMatchCount(const Settings& settings);
// server.teamMatch.increaseMatchCount: matches in the weekly pack, default 5.
int64_t packMatchCount(const Settings& settings);
// game.diamondToIncreaseMatchCount: the pack's price, default 10, not below 0.
int64_t packPrice(const Settings& settings);
// game.diamondToPlayMatch: diamonds per team-league search, default 0, not
// below 0.
int64_t matchPrice(const Settings& settings);
// server.teamMatch.callCooldownSeconds, default 3600, not below 0.
int64_t callCooldownSeconds(const Settings& settings);
// server.teamMatch.rewards: the rank tiers [{"rankLimit", "rewardType",
// "rewardValue"}]; a tier covers the ranks up to its limit that no earlier
// one covers.
const Json& rewardTiers(const Settings& settings);

// The team's "league" record of the week of nowSec, by reference; an older
// week is first closed by the weekly job when it has not been (see above),
// then the record is replaced by {"week": current week}.
Json& weekLeague(Database& database, const Settings& settings, Team& team, int64_t nowSec);
// The user's "teamMatch" record of the week of nowSec, by reference; a
// record of another week is replaced by {"week", "lastCall"} (its
// "lastCall" kept). Does not flag the user.
Json& userWeek(User& user, int64_t nowSec);
// Team matches the user has left this week: the weekly matches, plus the
// pack when bought, minus those played; never below 0.
int64_t matchesLeft(const Settings& settings, User& user, int64_t nowSec);
// The team's league counter ("points", "win", "lose", "gold") of week w, 0
// when its record is of another week. Only reads.
int64_t weekPoints(const Team& team, int64_t w, std::string_view counter);
// The league order of week w: for the week of nowSec every team, for any
// other week the teams that won or lost in it; more points first, then more
// wins, then more supporters, then creation order. Pointers into "teams",
// valid until "teams" next changes.
std::vector<Team*> weekRanking(Database& database, int64_t w, int64_t nowSec);
// The row that shows a team in a league table, with the given rank:
// {"teamId", "name", "rank", "flagIndex" (icon, default 1), "point", "win",
// "lose" (of the week of nowSec), "supporter"}.
Json leagueRow(Database& database, const Team& team, int64_t rank, int64_t nowSec);

// The weekly job's start, whole: nothing while "teamWeek" is the week of
// nowSec. Otherwise it pays out a close still stored, stores
// "teamSeasonBase" when absent, starts the close of the week in "teamWeek"
// when there is one (gold shares and rank rewards worked out into
// "teamWeekClose", "teamTop5Old", one INFO line per rewarded team) and
// stores the current week. The first run pays nothing. True while a close
// waits to be paid. (CloseStart's begin and every slice at once.)
bool startWeekClose(Database& database, const Settings& settings, int64_t nowSec);
// The start of a close worked out in slices (see the top of this file).
class CloseStart {
 public:
  CloseStart();
  ~CloseStart();
  CloseStart(const CloseStart&) = delete;
  CloseStart& operator=(const CloseStart&) = delete;

  // Nothing while a start runs or "teamWeek" is the week of nowSec.
  // Otherwise pays out a close still stored, and on the first run stores
  // "teamSeasonBase" and the week (nothing to close); else starts the close
  // of the week in "teamWeek", whose first slices walk the teams. True
  // while a start runs.
  bool begin(Database& database, int64_t nowSec);
  // Ends the walk over the teams at once (nothing when none runs): called
  // before a team's members change or a team is removed.
  void takeFigures(Database& database, const Settings& settings);
  // Works the running start out until budgetUs of steady time passed
  // (looking at the clock every kCloseStartUnits teams or payouts, so a
  // small store is whole in one slice); the last slice stores what
  // startWeekClose stores. True when no start runs any more: it ended here,
  // none ran, or the store's week changed under it (a close worked out
  // whole), when it ends storing nothing.
  bool slice(Database& database, const Settings& settings, int64_t budgetUs);
  bool running() const { return state_ != nullptr; }

 private:
  struct State;
  std::unique_ptr<State> state_;
};
// Teams or payouts a start's slice works between two looks at the clock.
constexpr size_t kCloseStartUnits = 64;

// Accounts whose payouts make one stored part (about 20 KB of text).
constexpr size_t kPayoutsPerPart = 1024;
// Where the payments of a stored close stand: the week it closes, and the
// part and byte of its next payout. A cursor of another week starts at the
// first.
struct CloseCursor {
  int64_t week = 0;
  size_t part = 0;
  size_t at = 0;
};
// Pays the stored close from the cursor on: at most maxAccounts accounts,
// stopping once budgetUs of steady time passed; advances the cursor. True
// when nothing is left to pay (the stored close is then gone).
bool payWeekClose(Database& database, CloseCursor& cursor, size_t maxAccounts, int64_t budgetUs = INT64_MAX);
// The whole weekly job at once: startWeekClose, then every payment.
void weeklyTick(Database& database, const Settings& settings, int64_t nowSec);

}  // namespace teams
