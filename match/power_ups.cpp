// Power-up and event names: two fixed tables, looked up in their own order.
#include "match/power_ups.h"

#include <cstdint>

namespace match {
namespace {

// Indexed by kind; the lookup starts at 1, so entry 0 is never matched by a name.
constexpr const char* kPowerUpNames[kPowerUpKinds + 1] = {
    "",      "freeze",     "goallarge", "goalsmall", "movereverse", "playerup", "invisibility",
    "clone", "ballfreeze", "plustime",  "powershot", "explodeBall",
};

// Indexed by the numeric EventKind value.
constexpr const char* kEventNames[kEventKinds] = {
    "Touch",      "Miss",       "KickPress",  "Ground",       "Wall",     "Ceiling",
    "Post",       "Stuck",      "BallFreeze", "BallUnfreeze", "Powerup",  "PowerupRejected",
    "PowerupEnd", "Warning",    "Card",       "CardFreeze",   "IceCrack", "ComaIn",
    "ComaOut",    "Hit",        "BombArmed",  "Explode",      "Goal",     "Reset",
    "Kickoff",    "GoldenGoal", "Ended",
};

}  // namespace

// A linear, case-sensitive scan over kinds 1 to 11.
int powerUpKind(std::string_view name) {
  for (int kind = 1; kind <= kPowerUpKinds; ++kind) {
    if (name == kPowerUpNames[kind]) return kind;
  }
  return 0;
}

int powerUpKind(const char* name) { return name ? powerUpKind(std::string_view(name)) : 0; }

const char* powerUpName(int kind) {
  // The byte cast wraps: -1 becomes 255, past the table, and 256 becomes 0, the kPowerNone entry.
  auto k = static_cast<std::uint8_t>(kind);
  return k <= kPowerUpKinds ? kPowerUpNames[k] : "";
}

const char* eventName(EventKind kind) {
  auto k = static_cast<std::uint8_t>(kind);
  // Any value from kEventKinds up falls outside the table.
  return k < kEventKinds ? kEventNames[k] : "";
}

}  // namespace match
