// Custom match rules: the rules object that friend rooms (parties), friend
// matches and player rooms store and play by, made from whatever JSON a
// client sent.
//
// The rules object is always complete: these 28 members, in this order, each
// of its kind and inside its range, whatever the client sent (a value of
// another kind gives the default; numbers are clamped into their range):
//   "timed" bool true; "time" int 90 (15-900); "goalLimit" int 0 (0-20);
//   "matches" int 1 (1-10); "goldenGoal" bool false; "goalArea" double 1.0
//   (0.5-1.5); "stadium" int 1 (1-2); "ball" int 1 (1-5); "mode" "normal",
//   "fireball", "bomb", "randomPower" or "noPowers"; "bombMin" int 3 (1-30);
//   "bombMax" int 9 (bombMin-30); "gravity", "ballSpeed" double 1.0 (0.5-2);
//   "bounce" double 1.0 (0-1.3); "ballSize" double 1.0 (0.5-2); "powers"
//   texts, a subset of the eleven power-ups in their order (all by default);
//   "powerSlots" int 3 (0-5); "powerSeconds" double 10.0 (3-30);
//   "timeWasting", "hits" bool true; "warnSeconds", "cardSeconds" double 0.0
//   (0-30); "penaltyArea" double 0.0 (0-200); "players" "1v1", "2v2" or
//   "arena"; "botLevel" int 5 (1-10); "skillsMode" "own" or "custom";
//   "skills" two objects (one per side) of "scale", "kick", "move", "jump",
//   doubles 1.0 (0.5-2); "macros" "off", "half" or "on".
// An integer member takes a JSON integer or double (cut towards zero); a bool
// member only a JSON bool (0 and 1 are no bools); a text member only one of
// its choices, byte for byte (the first choice is the default).
//
// The operator switches the members of a tab (ruleTabs) off with
// "game"."playerRoomTabs".<tab> = false: the client's values of those members
// are ignored and the defaults stand. "players", "botLevel" and "macros"
// belong to no tab.
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/json.h"

struct Settings;

// One settings tab of the rules and the members it holds.
struct RuleTab {
  const char* name;
  std::vector<const char*> keys;
};

// The five tabs, in order: "match", "ball", "powers", "rules", "characters".
extern const std::array<RuleTab, 5> ruleTabs;

// The value as text (an integer in decimal) when it equals one of the
// choices, else the first choice.
std::string pickChoice(const Json& value, std::initializer_list<const char*> choices);

// The complete rules object (without "macros") from a client's rules; any
// value, null included, gives a complete object.
Json readRuleFields(const Json& rules);

// The rules object to store: the client's members of the tabs the operator
// leaves on, plus "players" and "botLevel", made complete; then "macros".
// For a player room both sides play with the first side's skills, "players"
// is "1v1" and "macros" is "off"; otherwise "macros" is the client's choice.
Json normalizeRules(const Settings& settings, const Json& clientRules, bool forPlayerRoom);
