// The rules that turn a match record and the settings into the simulation's
// settings: the kind of a match, its power-up slots and macro mode, the skill
// multipliers of each skill level, the host's input limits and the
// `match::Config` of a match start (all but the seats, which need the
// accounts: Matches::startHost fills them).
//
// A match is of the first kind that applies:
//   1. custom rules: a player-room match, or rules with a "mode" member
//      (friend rooms, friend matches with custom rules): `applyRoomRules`;
//   2. friendly: a friend match or friend-room match, from its options
//      ("time", "goalarea"; the league id is the friendly mode code);
//   3. league: everything else, from its league room (which may be missing).
//
// Everything here reads the settings at the moment it is asked and changes
// nothing; only `hostConfig` draws (the seed, from the process generator).
#pragma once

#include <cstdint>

#include "foundation/json.h"
#include "match/host.h"
#include "match/types.h"

struct PvpMatch;
struct Settings;

// Skill levels of the multiplier table.
constexpr int kSkillLevels = 10;
// The computer's skill level when nothing else is said.
constexpr int kDefaultBotSkillLevel = 7;

// A number of the settings or of a match's rules as a float member of the
// Config, held at the float range.
float configFloat(double value);
// The four multipliers at a skill level; a level outside 1..10 is taken as
// the nearer end.
match::Skill skillScales(int64_t level);

// A player-room match, or rules with a "mode" member.
bool hasCustomRules(const PvpMatch& match);
// Power-up slots of a seat before its own special: the rules' "powerSlots"
// (default 3) for custom rules, else the game's "NUMBER_OF_SUPER_POWERS"
// (default 3). Not clamped.
int64_t powerSlotCount(const Settings& settings, const PvpMatch& match);
// The same for a match still to be made, from its rules and room.
int64_t powerSlotCount(const Settings& settings, const Json& rules, int64_t roomId);
// 0 presses are checked; 1 "half" and 2 "on": macros allowed by a friendly
// match's rules ("macros"), with 2 also switching the jump and kick limits off.
int macrosMode(const PvpMatch& match);
// Played in the widened arena stadium: the match's arena flag, else the
// rules' "stadium" 2 (custom rules), the options' "stadium" 2 (friendly), or
// the team-match league.
bool isArenaMatch(const Settings& settings, const PvpMatch& match);
// The index 0..9 into the multiplier table of a robot profile's skill:
// "skill".<name>."level" (default 1) minus 1, within 0..9.
int skillTableIndex(const Json& profile, const char* skill);

// The host's limits from the "server" section:
//   tickRate   "matchTickRate" 30, within 20..128
//   inputRate  "matchCmdRate" 30, at most tickRate, then at least 20
//   inputDelayCapMs "matchInputDelayMs" 0 (0..200), opponentBehindMs
//   "matchOpponentBehindMs" 17 (0..100), jump "matchJumpMinGapMs" 0 (0..500),
//   "matchJumpBurst" 15 (0..100), "matchJumpRefillMs" 100 (0..5000), never
//   together; kick "matchKickMinGapMs" 0, "matchKickBurst" 30,
//   "matchKickRefillMs" 80 (same ranges), "matchKickTogether" true;
//   hostingFlag always 1.
match::HostLimits readHostLimits(const Json& serverSection);
// The limits a match runs with: under macro mode 2 no jump or kick limit.
match::HostLimits matchHostLimits(const Json& serverSection, const PvpMatch& match);

// The simulation settings of a match start, from fresh defaults, every member
// but the four seats' skills: by kind (custom rules, friendly options, the
// league room), the arena stadium, the precise simulation (never four
// seats), keepers or arena, the bots' level and seats, the time-wasting and
// penalty-area values (keepers and arena have their own; custom rules above
// 0 win), the keepers' jump delay (0..10) and a fresh odd seed.
match::Config hostConfig(const Settings& settings, const PvpMatch& match);
