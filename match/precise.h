// The precise two-player simulation: 4000-us steps in which every input takes
// effect at its own microsecond and the bodies move along closed-form paths.
//
// A PreciseContext is the working record of one advancePrecise call. Its
// `elapsed` runs from 0 to 0.004 s inside each step; `advance` moves the State
// that far, finding the earliest contact on the way (a landing, the ball on
// the ground, a wall, the ceiling, a goal roof, a crossbar point, a player or
// a clone), moving everything to it, answering it and going on. Speeds in a
// precisely simulated State are units per second, kickCooldown is seconds,
// and preciseTimers[0..1] / preciseAux are the contact guards (match seconds
// of the last bounce; -1 never). Everything is double arithmetic in a fixed
// order through det_math, so the game client reaches the same bits.
#pragma once

#include <cstdint>
#include <vector>

#include "match/simulation.h"
#include "match/types.h"

namespace match {

// Contacts the sub-stepper searches for, numbered as the answers use them.
enum PreciseContact : int {
  kContactNone = 0,
  kContactLand0 = 1,       // slot 0 lands
  kContactLand1 = 2,       // slot 1 lands
  kContactCloneLand0 = 3,  // slot 0's clone lands
  kContactCloneLand1 = 4,  // slot 1's clone lands
  kContactGround = 5,      // the ball reaches its resting height
  kContactLeftWall = 6,
  kContactRightWall = 7,
  kContactCeiling = 8,
  kContactGoalRoof = 9,   // the ball rises into the roof of a goal
  kContactCrossbar = 10,  // the ball meets a crossbar point
  kContactBody0 = 11,     // the ball meets slot 0's body
  kContactBody1 = 12,
  kContactClone0 = 13,  // the ball meets slot 0's clone
  kContactClone1 = 14,
};

// Most events one `advance` call answers; the rest of its interval is then
// moved without looking for contacts, so a ball caught between two bodies
// cannot make an interval run unbounded.
inline constexpr int kMaxPreciseEvents = 64;
// Halvings of the interval that locate one contact (2^-30 of at most 4 ms).
inline constexpr int kPreciseHalvings = 30;
// A body or crossbar that bounced the ball this recently only pushes it out.
inline constexpr double kPreciseGuardSeconds = 0.016666665666666667;
// Length of one precise step, seconds.
inline constexpr double kPreciseStepSeconds = 0.004;

// Every moving body at one moment (index = slot).
struct PreciseBodies {
  double x[2];
  double y[2];
  double vy[2];
  double cloneX[2];
  double cloneY[2];
  double cloneVY[2];
  double ballX;
  double ballY;
  double ballVX;
  double ballVY;
};

// The crossbar of the goal on one side of the field: its height and the four
// points the ball can meet.
struct CrossbarPoints {
  double height;
  double x[4];
};

class PreciseContext {
 public:
  PreciseContext(State& state, const Config& config, std::vector<Event>* events);

  State& state;
  const Config& config;
  std::vector<Event>* events;  // may be null: then no events are made
  double elapsed = 0;          // seconds since the start of the current step

  // --- motion and continuous collision ---

  // Where everything is dt seconds after the present State (no events).
  PreciseBodies bodiesAt(double dt) const;
  // The present State as bodies, without any motion.
  PreciseBodies presentBodies() const;
  // Contact test of kind 5..14 (not 10) against `bodies`.
  bool touches(int kind, const PreciseBodies& bodies) const;
  // The ball centred at (bx, by) meets crossbar point `point` of the goal on
  // the side of bx.
  bool meetsCrossbar(int point, double bx, double by) const;
  CrossbarPoints crossbarPoints(double x) const;
  // Moves the State dt seconds forward, answering every contact on the way;
  // returns the number of contacts answered (at most kMaxPreciseEvents).
  int advance(double dt);
  // The answer to one contact; `point` is the crossbar point of kind 10.
  void answer(int kind, int point);
  // The ball bounces off slot `slot`'s player, or its clone.
  void bounceOffBody(int slot, bool clone);
  // Pushes the ball out of whatever it overlaps now.
  void resolveOverlaps();

  // --- match rules of a step ---

  void kick(int slot);
  void hit(int attacker, bool weak);
  void armBomb(int owner);
  void explodeBomb();
  void timeWasting(int slot);

  // Time of an event made now: state.time + round(elapsed in microseconds).
  std::int64_t eventTime() const;
  void event(EventKind kind, std::uint8_t player = kNoPlayer, std::uint8_t arg = 0) const;
  // Match seconds of the present moment.
  double nowSeconds() const;

  // Derived from the Config once.
  double width;       // W
  double height;      // H
  double sizeOffset;  // Z
  double ballSpeed;   // bs
  double gravity;     // g
  double bounce;      // e

  // Body of a slot's player or clone now: centre and squared radius.
  struct Circle {
    double x;
    double y;
    double radius2;
  };
  Circle playerBody(int slot, double x, double y) const;
  Circle cloneBody(int slot, double ballY) const;

  // Crossbar height of a slot's goal (double precision).
  double crossbar(int slot) const;
  // Body factor of a slot.
  double factor(int slot) const;
  const Skill& skill(int slot) const;
  // Vertical speed a kick-off or kick gives the ball before its own lift.
  double kickoffLift() const;

 private:
  bool guardActive(double guard) const;
  void moveTo(const PreciseBodies& bodies);
  void setBall(double x, double y);
  void placeOutside(const Circle& body, double cs, double h);
  void freeBall();
};

}  // namespace match
