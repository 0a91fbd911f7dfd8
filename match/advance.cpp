// The fixed-step loop: input pass, phase and clock pass, then the bodily
// physics and rules of one 1/60-s step in their fixed order.
//
// Step order in phases 2 and 3 (each piece lives in movement.cpp,
// contact.cpp or rules.cpp):
//    1. arena computer players steer; every slot moves, then its clone
//    2. keeper figures of side 0, then side 1 (keepers mode)
//    3. separation
//    4. ball flight
//    5. per slot: time-wasting rule, slot timers, kick and body contact
//    6. clone blocks, then keeper-figure blocks, side 0 then side 1
//    7. trapped ball
//    8. ball timers (powershot, ballfreeze, goal sizes, bomb, next bomb)
//    9. swings and hits of every slot
//   10. bounds clamp
//   11. goal pass (phase 2) or restart countdown (phase 3)
// Inputs are applied in time order across the seats, the lower seat first
// on equal times; an input stamped before the step's start is never applied.
#include <algorithm>

#include "match/rules.h"
#include "match/simulation.h"
#include "match/state.h"
#include "match/step.h"

namespace match {
namespace {

std::uint8_t u8(int v) { return static_cast<std::uint8_t>(v); }

// Applies one input entry of seat `seat`.
void applyInput(StepContext& step, int seat, const InputEvent& input) {
  State& s = step.state;
  const Config& config = step.config;
  const int side = seat & 1;
  int slot = side;
  if (step.arena) {
    const bool forwardLeft = (s.leftSeats >> side) & 1;
    const int keeperSeat = forwardLeft ? side : side + 2;
    if ((s.leftSeats >> seat) & 1) return;
    if (((config.botSeats >> seat) & 1) && seat == keeperSeat) return;
    slot = seat;
    if (input.powerUp) {
      if (seat == side + 2 * (forwardLeft ? 1 : 0)) {
        usePowerUp(step, slot, input.powerUp);
      } else {
        step.event(EventKind::PowerupRejected, u8(slot), input.powerUp);
      }
      return;
    }
  } else if (step.keepers) {
    if (seat != controllingSeat(s, side)) {
      if (input.powerUp) {
        step.event(EventKind::PowerupRejected, u8(side), input.powerUp);
      } else if ((s.phase == kPhasePlay || s.phase == kPhaseAfterGoal) && (input.actions & kActionJump)) {
        step.keeperJump[side] = 1;
      }
      return;
    }
  }
  if (input.powerUp) {
    usePowerUp(step, slot, input.powerUp);
    return;
  }

  PlayerState& p = s.players[slot];
  const bool frozen = p.frozenFor > 0;
  const bool stunned = p.stunnedFor > 0;
  p.keys = (frozen || stunned) ? 0 : (input.keys & 3);
  if ((s.phase != kPhasePlay && s.phase != kPhaseAfterGoal) || input.actions == 0 || stunned) return;
  if ((input.actions & kActionJump) && !frozen) {
    if (p.y == -45 || p.vy >= -4) {
      step.jump[slot] = 1;
    } else {
      p.jumpQueued = 1;
    }
  }
  const bool kick = input.actions & kActionKick;
  const bool lowKick = input.actions & kActionLowKick;
  if (kick) {
    step.kick[slot] = 1;
    p.kickPressed = 1;
  }
  if (lowKick) {
    step.lowKick[slot] = 1;
    p.lowKickPressed = 1;
  }
  if (kick || lowKick) step.event(EventKind::KickPress, u8(slot), u8((input.actions >> 3) & 3));
}

void inputPass(StepContext& step, const InputList* const inputs[kSeats], std::int64_t start, std::int64_t end) {
  std::size_t next[kSeats] = {};
  for (int seat = 0; seat < kSeats; ++seat) {
    if (!inputs[seat]) continue;
    next[seat] = firstAtOrAfter(*inputs[seat], start);
  }
  for (;;) {
    int best = -1;
    std::int64_t bestTime = end;
    for (int seat = 0; seat < kSeats; ++seat) {
      if (!inputs[seat] || next[seat] >= inputs[seat]->size()) continue;
      const std::int64_t t = (*inputs[seat])[next[seat]].time;
      if (t < bestTime) {
        best = seat;
        bestTime = t;
      }
    }
    if (best < 0) return;
    applyInput(step, best, (*inputs[best])[next[best]]);
    ++next[best];
  }
}

void physics(StepContext& step) {
  State& s = step.state;
  const int slots = step.slots;
  if (step.arena) {
    for (int slot = 0; slot < slots; ++slot) steerArenaComputer(step, slot);
  }
  for (int slot = 0; slot < slots; ++slot) {
    moveSlot(step, slot);
    moveClone(step, slot);
  }
  if (step.keepers) {
    moveKeeperFigure(step, 0);
    moveKeeperFigure(step, 1);
  }
  separatePlayers(step);
  flyBall(step);
  for (int slot = 0; slot < slots; ++slot) {
    timeWastingRule(step, slot);
    slotTimers(step, slot);
    contactSlot(step, slot);
  }
  cloneBlock(step, 0);
  cloneBlock(step, 1);
  if (step.keepers) {
    keeperBlock(step, 0);
    keeperBlock(step, 1);
  }
  releaseTrappedBall(step);
  ballTimers(step);
  for (int slot = 0; slot < slots; ++slot) swingAndHit(step, slot);
  clampToBounds(step);
  if (s.phase == kPhasePlay) {
    goalPass(step);
  } else if (s.phase == kPhaseAfterGoal) {
    restartCountdown(step);
  }
}

}  // namespace

std::size_t firstAtOrAfter(const InputList& list, std::int64_t t) {
  return static_cast<std::size_t>(
      std::lower_bound(list.begin(), list.end(), t, [](const InputEvent& x, std::int64_t v) { return x.time < v; }) -
      list.begin());
}

void advance(State& state, const Config& config, const InputList* const inputs[kSeats], std::int64_t until,
             std::vector<Event>* events) {
  if (config.preciseSimulation) {
    advancePrecise(state, config, inputs ? inputs[0] : nullptr, inputs ? inputs[1] : nullptr, until, events);
    return;
  }
  const InputList* none[kSeats] = {};
  if (!inputs) inputs = none;
  // state.time + 16 666 < until, written so that it cannot overflow.
  constexpr std::int64_t kLast = kStepMicros - 1;
  if (until < INT64_MIN + kLast) return;
  while (state.time < until - kLast) {
    const std::int64_t end = state.time + kStepMicros;
    if (state.phase == kPhaseEnded) {
      state.time = end;
      continue;
    }
    StepContext step(state, config, events, end);
    inputPass(step, inputs, state.time, end);
    if (clockPass(step)) physics(step);
    state.time = end;
  }
}

}  // namespace match
