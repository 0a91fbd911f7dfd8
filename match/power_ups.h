// The power-up vocabulary and the names of event kinds.
//
// Power-up names are the exact strings of the catalogue, the room rules and
// the match logs; the kind numbers travel in inputs, events and snapshots.
// Lookups are pure and total: an unknown name is kind 0, an unknown kind has
// the empty name.
#pragma once

#include <string_view>

#include "match/types.h"

namespace match {

enum PowerUp : std::uint8_t {
  kPowerNone = 0,
  kPowerFreeze = 1,        // freezes the opponent
  kPowerGoalLarge = 2,     // enlarges the opponent's goal
  kPowerGoalSmall = 3,     // shrinks the user's own goal
  kPowerMoveReverse = 4,   // reverses the opponent's move keys
  kPowerPlayerUp = 5,      // makes the user big
  kPowerInvisibility = 6,  // makes the user invisible
  kPowerClone = 7,         // a clone guards the user's goal
  kPowerBallFreeze = 8,    // stops the ball
  kPowerPlusTime = 9,      // adds 30 s to the clock
  kPowerPowershot = 10,    // the next kick is a powershot
  kPowerExplodeBall = 11,  // arms a bomb on the ball
};
inline constexpr int kPowerUpKinds = 11;

// Kind 1..11 of an exact (case-sensitive) power-up name; 0 for anything else,
// including a null pointer.
int powerUpKind(const char* name);
int powerUpKind(std::string_view name);

// Name of a power-up kind (taken as an unsigned byte); "" for 0 and above 11.
const char* powerUpName(int kind);

// Name of an event kind as the match logs print it; "" for an unknown kind.
const char* eventName(EventKind kind);

}  // namespace match
