// The daily mission kinds and the draw of a day's three missions: the
// constant kind table, the name tables missions take their details from,
// the pools by group, the pick of three kinds by mission level, and the
// building of one mission with its target and the gold it pays.
//
// Nothing here keeps state or reads settings: the caller (social::Missions)
// says which kinds the settings offer today and which leagues are open. All
// randomness comes from random32 (tests seed rng()); a random element of a
// list of n is the element at random32() % n.
//
// A mission, as stored in the day's "list" (members in this order):
//   {"id": kind, "param1": the amount to reach, "param2": the detail text
//    (a league, a power-up, a goal area) or "", "goal": the progress that
//    completes it (1 for one-match kinds and kinds whose range is one value,
//    else param1), "progress": 0.., "rewardCollected": false/true}
#pragma once

#include "foundation/json.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace social {

struct MissionKind {
  int32_t id = 0;          // the kind number stored in a mission's "id"
  int32_t group = 0;       // 0: never offered; 1, 2, 3: the pool it is drawn from
  int32_t min = 0;         // target at mission level 0
  int32_t max = 0;         // target at mission level 60
  bool oneMatch = false;   // the target must be reached by one single report
  int64_t rewardLow = 0;   // gold at mission level 0
  int64_t rewardHigh = 0;  // gold at mission level 60
};

constexpr size_t kMissionKindCount = 28;

// The kinds other features report by name (the id stored in a mission's
// "id"; what each counts is in mission_progress.cpp).
constexpr int32_t kMissionGoalUnderPowerUp = 16;  // a goal under a power-up effect, the effect as detail
constexpr int32_t kMissionGoal = 18;              // a goal
constexpr int32_t kMissionKnockOut = 19;          // an opponent knocked out
constexpr int32_t kMissionFirstEmote = 22;        // the first emote of a match
constexpr int64_t kMaxMissionLevel = 60;
constexpr size_t kMissionsPerDay = 3;

// Ids 0 to 27 in order.
extern const std::array<MissionKind, kMissionKindCount> missionKinds;
// The kind of that id, or null for an id outside the table.
const MissionKind* findMissionKind(int64_t id);

// A league a mission can name, with its id.
struct NamedLeague {
  const char* name;
  int64_t leagueId;
};

// Power-up effects kind 16 counts goals under.
extern const std::array<const char*, 6> missionPowerNames;
// Item leagues (kind 12, and kind 25's names): "Random Item", "Fire Ball", "Bomb".
extern const std::array<NamedLeague, 3> itemLeagueNames;
// Tier leagues kind 17 may name, in the order of rising level: "Star",
// "Fantastic", "Legend".
extern const std::array<NamedLeague, 3> tierLeagueNames;
// Every tier league a win is counted for: "Amateur", "Star", "Legend",
// "Champions", "Fantastic".
extern const std::array<NamedLeague, 5> tierLeagueIds;
// The modes of a friendly match kind 25 counts: "Arena", "Fire Ball",
// "Brim", "Random Item", "Bomb".
extern const std::array<NamedLeague, 5> friendlyModeNames;
// The goal areas (percent) kind 24 asks for.
extern const std::array<const char*, 4> missionGoalAreas;

// The name of the league id in the table, or null.
template <size_t N>
const char* leagueName(const std::array<NamedLeague, N>& table, int64_t leagueId) {
  for (const NamedLeague& league : table)
    if (league.leagueId == leagueId) return league.name;
  return nullptr;
}

// What the settings offer today, for the kinds that need a feature or an
// open league.
struct MissionOffers {
  bool timedBag = true;                  // kind 4
  bool social = true;                    // kinds 5, 9, 24, 25 (and 27)
  bool wheel = true;                     // kinds 11, 23
  bool team = true;                      // kind 26 (and 27)
  std::vector<std::string> itemLeagues;  // the open ones of itemLeagueNames, in table order (kind 12)
  std::vector<std::string> tierLeagues;  // the open ones of tierLeagueNames, in table order (kind 17)
};

// The kinds that may be drawn, by group (pools[0] is group 1). Kinds of group
// 0, kinds whose condition fails, and kinds 0 to 17 that stand in previous
// (the last list drawn, an array of kind ids) are left out.
using MissionPools = std::array<std::vector<int32_t>, 3>;
MissionPools missionPools(const Json& previous, const MissionOffers& offers);

// Three distinct kinds for the level: the first two from the groups the
// level band names, the third from any pool (no group 3 at level 4 or
// less); where a pick cannot be made, three drawn from all pools at once.
// False, with out unspecified, when the pools hold fewer than three kinds.
bool pickMissionKinds(const MissionPools& pools, int64_t level, std::array<int32_t, 3>& out);
// Two of the kinds 2, 17 and 26, or both 9 and 27: a draw that is drawn
// again (at most ten draws; the tenth stands).
bool clashingKinds(const std::array<int32_t, 3>& kinds);
// Up to ten picks until one does not clash; false when no pick is possible.
bool drawMissionKinds(const MissionPools& pools, int64_t level, std::array<int32_t, 3>& out);

// The target range of a kind: its min and max, except kind 8, whose range
// follows the player's supporters (a tenth clamped to 10..800, three tenths
// clamped to 500..2500, in single precision).
struct MissionRange {
  int32_t lo = 0;
  int32_t hi = 0;
};
MissionRange missionRange(const MissionKind& kind, int64_t supporters);
// lo + (hi - lo) * level / 60 in single precision, truncated, then rounded
// down: above 1000 to a multiple of 100, from 101 to 1000 to a multiple of 10.
int32_t missionAmount(MissionRange range, int64_t level);
// The rounding of missionAmount alone.
int32_t roundMissionAmount(int32_t amount);

// A new mission of the kind for a player of that level and supporters
// (draws its random target and detail where the kind has them).
Json buildMission(const MissionKind& kind, int64_t level, int64_t supporters, const MissionOffers& offers);

// The gold a done mission of the kind pays at the level: rewardLow plus the
// level's share of the range (double precision, truncated), rounded down to
// a multiple of 250; 0 for a kind outside the table.
int64_t missionGold(int64_t kind, int64_t level);

}  // namespace social
