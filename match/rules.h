// The rule pieces of a fixed step (power-ups, timers, time wasting, clock,
// goals, restart), called by the step loop in its order.
#pragma once

#include "match/power_ups.h"
#include "match/step.h"

#include <array>
#include <cstdint>
#include <vector>

namespace match {

// The order in which a step ends a seat's timed powers when several end in
// the same step. The two simulations end them in different orders, and a
// match's events are part of what its clients are sent and its replay holds
// (a replay played again must give the same events), so each keeps its own:
// changing either would change the events of matches already recorded.
using PowerUpEndOrder = std::array<int, 4>;  // power-up kinds: freeze, player up, invisibility, move reverse
constexpr PowerUpEndOrder kFixedStepEndOrder = {kPowerInvisibility, kPowerFreeze, kPowerMoveReverse, kPowerPlayerUp};
constexpr PowerUpEndOrder kPreciseEndOrder = {kPowerFreeze, kPowerPlayerUp, kPowerInvisibility, kPowerMoveReverse};

// Runs a timer down by one step of a simulation; true when it ended in that
// step. Each simulation has its own: its step's length and when a timer
// counts as run out.
using TimerStep = bool (*)(double& timer);

// The timers that both simulations run for a seat in each step: its four
// timed powers in the given order, then its coma (the hit meter empties when
// it ends), then its clone; each that ends adds its event at eventTime.
void powerUpTimers(PlayerState& p, int slot, const PowerUpEndOrder& order, TimerStep runDown,
                   std::vector<Event>* events, std::int64_t eventTime);

// Power-up kind `kind` used by slot `user`; refused with an event when the
// phase, the Config or the mode forbids it.
void usePowerUp(StepContext& step, int user, int kind);
// Kick-off countdown and match clock; true when the step goes on to physics.
bool clockPass(StepContext& step);
void slotTimers(StepContext& step, int slot);
void ballTimers(StepContext& step);
void timeWastingRule(StepContext& step, int slot);
void goalPass(StepContext& step);
void restartCountdown(StepContext& step);

}  // namespace match
