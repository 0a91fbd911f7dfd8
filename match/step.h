// The pieces of one fixed simulation step and the context they share.
//
// A StepContext lives for one step: it holds the State, the Config, the event
// vector, the step's event time (its end time), the per-step flags that the
// input pass sets, and a few values derived from the Config once per step.
// The pieces are called in the step order that step.cpp writes down; each
// changes only the State and appends events through the context.
#pragma once

#include <cstdint>
#include <vector>

#include "match/types.h"

namespace match {

struct StepContext {
  StepContext(State& state, const Config& config, std::vector<Event>* events, std::int64_t eventTime);

  State& state;
  const Config& config;
  std::vector<Event>* events;
  std::int64_t eventTime;  // end time of the step; the time of its events

  // Set by the input pass for this step only.
  std::uint8_t jump[kSlots] = {};
  std::uint8_t kick[kSlots] = {};
  std::uint8_t lowKick[kSlots] = {};
  std::uint8_t keeperJump[2] = {};  // keepers mode: the side's keeper seat pressed jump

  // Derived from the Config.
  double width;       // extraWidth
  double sizeOffset;  // ball size offset Z
  double ballRadius;  // 10 + Z
  double ballSpeed;
  double gravity;
  double bounce;
  int slots;     // player slots on the field
  bool keepers;  // keepers mode (never with arena)
  bool arena;

  void event(EventKind kind, std::uint8_t player = kNoPlayer, std::uint8_t arg = 0) const;
  // Number of the step by its start time; separation alternates with it.
  std::int64_t stepNumber() const;
};

// Inclusive x range a slot may stand in.
struct FieldBounds {
  double low;
  double high;
};
FieldBounds fieldBounds(const StepContext& step, int slot);

// Direction a player's keys move it: -1 left, +1 right, 0; reversed by movereverse.
double moveDirection(const PlayerState& player);
// Gravity of a body with jump skill `jump`, per step.
double bodyGravity(double jump);
// Squared radius r2 adjusted for the ball size: (sqrt(r2) + Z)^2, or 0 when
// that radius is not positive; unchanged when Z is 0.
double adjustForBallSize(double r2, double sizeOffset);
// Whether a body standing at x0 for `side`, jumping with `skill`, can meet the
// ball in flight; with `belowBar`, only a ball that would pass under the bar.
bool trajectoryTest(const StepContext& step, int side, double x0, const Skill& skill, bool belowBar);

// Movement and flight.
void moveSlot(StepContext& step, int slot);
void moveClone(StepContext& step, int slot);
void moveKeeperFigure(StepContext& step, int side);
void separatePlayers(StepContext& step);
void flyBall(StepContext& step);
void clampToBounds(StepContext& step);

// Contact, blocks, hits and the bomb.
void steerArenaComputer(StepContext& step, int slot);
void contactSlot(StepContext& step, int slot);
void cloneBlock(StepContext& step, int side);
void keeperBlock(StepContext& step, int side);
void releaseTrappedBall(StepContext& step);
void swingAndHit(StepContext& step, int slot);
void explodeBomb(StepContext& step);

// Rules.
void armBomb(StepContext& step, int side);

}  // namespace match
