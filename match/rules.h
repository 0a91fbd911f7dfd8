// The rule pieces of a fixed step (power-ups, timers, time wasting, clock,
// goals, restart), called by the step loop in its order.
#pragma once

#include "match/step.h"

namespace match {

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
