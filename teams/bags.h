// Team bags: weekly team goals that the members' matches fill, up to three a
// week one after the other, each paid once to every member who was in the
// team when it filled. The team chest (the rewards of the weekly team
// league, kept per player) is paid by command 8006 beside them (chest.cpp).
//
// The team's "bags" object, the record of the current week:
//   {"week": the team week it belongs to,
//    "index": 0-based number of the bag being filled, 3 once all three are,
//    "step": progress of that bag,
//    "users": {user id in decimal: what that member added to that bag},
//    "done": [finished bag in the order they filled]}
// A finished bag: {"type": bag number 1-3, "at": Unix seconds it filled,
//                  "collected": [user ids that took its reward, in order]}.
// The record of an older week is replaced by an empty one at its first use
// (weekBags), so rewards nobody took by the end of the week are gone.
//
// Bag i is configured by element i of server.teamBags: "mission" (13 matches
// played, 19 wins, 25 league points, 28 wins without conceding; anything
// else counts nothing), "goal" (at least 1), "userMax" (most one member
// adds to the bag), "reward" and "value" (what each member is paid, read
// when it is taken). A team with fewer members than
// game.clanBagOpenUserCount makes no progress.
//
// Pure functions of the store and the settings, with the time passed in.
// Main thread only.
#pragma once

#include "foundation/json.h"
#include "teams/store.h"

#include <cstdint>

struct Settings;

namespace teams {

// The number of bags a week has.
constexpr int64_t kBagsPerWeek = 3;

// Mission codes of a bag: what one match adds before the member cap.
enum BagMission : int64_t {
  kMatchesPlayedMission = 13,   // 1 for every match
  kWinsMission = 19,            // 1 for a win
  kPointsMission = 25,          // the league points of the result
  kCleanSheetWinsMission = 28,  // 1 for a win without a goal conceded
};

// The team's bag record of the week of nowSec, by reference; a record of
// another week (or none) is first replaced by the empty record {"week",
// "index": 0, "step": 0, "users": {}, "done": []}.
Json& weekBags(Team& team, int64_t nowSec);
// Element index of server.teamBags, or a shared empty object (every key at
// its default) when there is none.
const Json& bagSettings(const Settings& settings, int64_t index);
// The user may take the finished bag's reward now: he has not taken it and
// is a member who joined no later than the second it filled.
bool canCollectBag(const Json& bag, const Team& team, int64_t userId);
// The bag step of a member's finished match: the outcome (1 win, 0 draw, -1
// loss), the goals the member's side conceded and the league points of the
// result. Adds to the open bag what its mission counts, up to the member's
// cap; a bag that reaches its goal is finished (progress beyond the goal is
// dropped) and the next one opens. Does not flag the store: the caller
// does.
void advanceBag(const Settings& settings, Team& team, int64_t userId, int32_t outcome, int64_t conceded, int64_t points,
                int64_t nowSec);

}  // namespace teams
