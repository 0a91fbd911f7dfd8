// Bodies acting on the ball and on each other in one fixed step: kicks and
// powershots, body touches with the juggling limit, clone and keeper-figure
// blocks, the trapped-ball release, swings, punches and hits, the bomb's
// explosion and the computer players of arena mode.
//
// Each piece runs at its place in the step order (step.cpp) and reads the
// per-step press flags from the StepContext. Arithmetic is double in the
// written order; the only angles, roots and exponentials are det_math's.
#include <algorithm>
#include <cmath>

#include "match/det_math.h"
#include "match/power_ups.h"
#include "match/state.h"
#include "match/step.h"

namespace match {
namespace {

constexpr double kPi = 0x1.921fb54442d18p+1;
// Height of a body standing on the ground; any other y counts as airborne in the touch code below.
constexpr double kGround = -45;

double square(double v) { return v * v; }
// Limits a velocity component to [-10, 10].
double clampSpeed(double v) { return std::max(-10.0, std::min(v, 10.0)); }
std::uint8_t u8(int v) { return static_cast<std::uint8_t>(v); }

// A player's body circle and kick reach for this step.
struct Body {
  double x;
  double cy;       // centre height of the body
  double radius2;  // squared body radius (0: no body this step)
  double reach2;   // squared kick reach around (x, cy - 10)
};

// The squared radius grows linearly with the player's scale. Before adjustForBallSize, scale 2
// gives 1800 (radius about 42.4), and the centre rises (2 - 1) * 15 = 15 above p.y. A frozen
// player's squared radius is 15% larger.
Body bodyOf(const StepContext& step, int slot) {
  const PlayerState& p = step.state.players[slot];
  const double f = playerScale(step.config, step.state, slot);
  double r2 = 900 * f;
  if (p.frozenFor > 0) r2 = r2 * 1.15;
  return Body{p.x, (f - 1) * 0.5 * 30 + p.y, adjustForBallSize(r2, step.sizeOffset),
              adjustForBallSize(2500 * f, step.sizeOffset)};
}

// Side 0 faces +x and side 1 faces -x, so "in front" flips with the side.
bool ballInFront(const State& s, int side, double x) { return side == 0 ? s.ballX > x : s.ballX < x; }

bool ballInReach(const State& s, const Body& body) {
  return square(body.cy - 10 - s.ballY) + square(body.x - s.ballX) < body.reach2;
}

// Before a side touches the ball: the other side's bomb goes off (outside
// bomb mode) and a ballfreeze ends.
void touchPrelude(StepContext& step, int side) {
  State& s = step.state;
  // In bomb mode touches never set the bomb off here.
  if (!step.config.bomb && s.bombArmed && s.bombOwner != static_cast<std::uint32_t>(side)) explodeBomb(step);
  if (s.ballFrozenFor > 0) {
    s.ballFrozenFor = 0;
    step.event(EventKind::BallUnfreeze);
  }
}

// Puts the ball on the rim of a body circle centred at (x, cy), out of the
// ground when the rim lies below it; gives the direction (s, c) pushed along.
void pushOutOfBody(StepContext& step, double x, double cy, double radius2, double* sn, double* cs) {
  State& s = step.state;
  detSinCos(detAtan2(cy - s.ballY, x - s.ballX), sn, cs);
  const double r = detSqrt(radius2);
  s.ballX = x - *cs * r;
  s.ballY = cy - *sn * r;
  const double ground = -60 + step.sizeOffset;
  if (s.ballY < ground) {
    const double q = radius2 - square(cy - ground);
    const double d = q > 0 ? detSqrt(q) : 0;
    const double nx = *cs > 0 ? x - d : x + d;
    if (std::fabs(nx) <= 245 + step.width - step.sizeOffset) {
      s.ballX = nx;
      s.ballY = ground;
    }
  }
}

// Clears the juggling counter of every player in the array, so the next vertical juggle starts
// from zero.
void resetTouches(State& s) {
  for (PlayerState& p : s.players) p.touches = 0;
}

void kick(StepContext& step, int slot, bool kickPress, bool lowPress) {
  State& s = step.state;
  PlayerState& p = s.players[slot];
  const int side = slot & 1;
  const int opponent = side ^ 1;
  // Side 0 shoots at the goal on +x.
  const double goalLine = side == 0 ? 221 + step.width : -221 - step.width;
  const double strength = slotSkill(step.config, s, slot).kick;

  touchPrelude(step, side);
  // Five steps of cooldown, counted down by contactSlot.
  p.kickCooldown = 5;
  resetTouches(s);

  double sn, cs;
  if (p.powershotReady) {
    // With continuous powershots the ready flag stays set; otherwise this kick uses it up.
    p.powershotReady = step.config.continuousPowershot;
    s.powershotFlying = 1;
    // A normal press aims at the opponent's crossbar height, a low press at -30.
    const double aim = kickPress ? static_cast<double>(crossbarHeight(s, opponent)) : -30;
    detSinCos(detAtan2(aim - s.ballY, goalLine - s.ballX), &sn, &cs);
    s.ballVX = cs * 20 * strength;
    s.ballVY = sn * 20 * strength;
    step.event(EventKind::Touch, u8(slot), kTouchPowershot);
    return;
  }
  // A low kick aims at -65; otherwise the aim is 15 below the opponent goal's scaled bar height
  // (goalScale * 120 - 83).
  const double aim = lowPress ? -65 : (static_cast<double>(s.players[opponent].goalScale) * 120 - 83) - 15;
  const double bend = strength * 180 * strength;
  // A zero kick strength (a broken skill) kicks straight rather than dividing by zero.
  const double curve = bend != 0 ? (s.ballX - goalLine) * kPi * 0.04 / bend : 0;
  // The curve turns the shot upward more the farther the ball is from the goal line. For side 0,
  // width 0, strength 1 and ballX 21, curve = -200 * pi * 0.04 / 180, about -0.14, so the angle
  // rises by about 8 degrees. For side 1 the sign flips along with the direction.
  detSinCos(detAtan2(aim - s.ballY, goalLine - s.ballX) - curve, &sn, &cs);
  s.ballVX = cs * 12 * strength;
  s.ballVY = sn * 12 * strength;
  // A low kick may rise at most 1 per step.
  if (lowPress && s.ballVY > 1) s.ballVY = 1;
  step.event(EventKind::Touch, u8(slot), kTouchKick);
}

// The ball leaves the body along the contact normal with its incoming speed, 1.75 times that if
// the player is airborne.
void bodyTouch(StepContext& step, int slot, const Body& body) {
  State& s = step.state;
  PlayerState& p = s.players[slot];
  const int side = slot & 1;
  touchPrelude(step, side);

  double sn, cs;
  pushOutOfBody(step, body.x, body.cy, body.radius2, &sn, &cs);
  const double speed = detSqrt(s.ballVX * s.ballVX + s.ballVY * s.ballVY);
  double vx = -cs * speed;
  double vy = -sn * speed;
  const bool inAir = p.y != kGround;
  if (inAir) {
    vx = vx * 1.75;
    vy = vy * 1.75;
  }

  // Sideways or downward rebounds, and those rising at most 3, are only clamped; the juggling rule
  // applies only to faster upward ones.
  if (vy <= 3) {
    vx = clampSpeed(vx);
    vy = clampSpeed(vy);
  } else {
    int t = p.touches;
    const bool ownHalf = side == 0 ? s.ballX < 0 : s.ballX > 0;
    // A near-vertical bounce in the player's own half counts as a juggle. The opponents' counters
    // reset, and this player's rises by 2 while below 12.
    if (std::fabs(vx) < 1.5 && ownHalf) {
      s.players[side ^ 1].touches = 0;
      s.players[(side ^ 1) + 2].touches = 0;
      if (t < 12) {
        t += 2;
        p.touches = t;
      }
    }
    // Past 5 the ball is pushed sideways and its rise is damped before clamping. At t = 6, vx is
    // scaled by 1.0 and vy by 29/30; at t = 12, vx by 5.8 and vy by 23/30.
    if (t > 5) {
      vx = vx * ((t - 5) * 0.8 + 0.2);
      vy = vy * (1 - (t - 5) / 30.0);
      vx = clampSpeed(vx);
      vy = clampSpeed(vy);
    } else {
      vx = clampSpeed(vx);
      // vy is above 3 here, so only the upper bound matters.
      vy = std::min(vy, 10.0);
    }
  }
  s.ballVX = vx;
  s.ballVY = vy;
  step.event(EventKind::Touch, u8(slot), inAir ? kTouchBodyAir : kTouchBodyGround);

  // The punch countdown that swingAndHit runs is armed when an airborne, unfrozen player meets the
  // ball ahead of and above the body. The body centre must be above ground height, and no
  // countdown may be running.
  const bool farInFront = side == 0 ? s.ballX > p.x + 10 : s.ballX < p.x - 10;
  if (inAir && !(p.frozenFor > 0) && body.cy > kGround && farInFront && s.ballY > body.cy - 10 && p.swingHits == 0) {
    p.swingHits = 11;
  }
}

// Victims of slot `attacker`'s hits: the other side's slot, or both of its
// slots in arena mode.
int victimsOf(const StepContext& step, int attacker, int (&victims)[2]) {
  const int other = (attacker & 1) ^ 1;
  victims[0] = other;
  victims[1] = other + 2;
  return step.arena ? 2 : 1;
}

// inHittingRange takes the side-0 slot first, so a side-1 attacker's arguments are swapped.
bool inRange(const StepContext& step, int attacker, int victim) {
  return (attacker & 1) == 0 ? inHittingRange(step.config, step.state, attacker, victim)
                             : inHittingRange(step.config, step.state, victim, attacker);
}

bool opponentInRange(const StepContext& step, int attacker) {
  int victims[2];
  const int count = victimsOf(step, attacker, victims);
  for (int i = 0; i < count; ++i) {
    if (inRange(step, attacker, victims[i])) return true;
  }
  return false;
}

// The Hit event fires once when any victim is in range, even if all of them are immune. Stunned,
// big or cooling-down victims are skipped. The others get a 0.2 cooldown and meter: 45 per punch
// and 30 per swing, times 1.25 from a big attacker. Above 100 the victim is stunned: three punches
// (135), four swings (120) or two big punches (112.5).
void tryHit(StepContext& step, int attacker, bool punch) {
  if (!step.config.hits) return;
  State& s = step.state;
  int victims[2];
  const int count = victimsOf(step, attacker, victims);
  bool inRangeNow[2] = {false, false};
  bool any = false;
  for (int i = 0; i < count; ++i) {
    inRangeNow[i] = inRange(step, attacker, victims[i]);
    any = any || inRangeNow[i];
  }
  if (!any) return;
  step.event(EventKind::Hit, u8(attacker), punch ? 1 : 0);
  const bool big = s.players[attacker].bigFor > 0;
  for (int i = 0; i < count; ++i) {
    if (!inRangeNow[i]) continue;
    PlayerState& v = s.players[victims[i]];
    if (v.stunnedFor > 0 || v.bigFor > 0 || v.hitCooldown > 0) continue;
    v.hitCooldown = 0.2;
    v.hitMeter += punch ? (big ? 56.25 : 45) : (big ? 37.5 : 30);
    if (v.hitMeter > 100) {
      v.keys = 0;
      v.hitMeter = 100;
      v.stunnedFor = 2;
      step.event(EventKind::ComaIn, u8(victims[i]));
    }
  }
}

}  // namespace

// A kick press takes precedence. Its flags are consumed whether it hits or misses, and the step
// ends there, as it does after a body touch. Only a step with neither counts the cooldown down, so
// five such steps pass before the next kick.
void contactSlot(StepContext& step, int slot) {
  State& s = step.state;
  PlayerState& p = s.players[slot];
  const int side = slot & 1;
  const Body body = bodyOf(step, slot);

  if (p.kickCooldown < 0.1 && !(p.frozenFor > 0) && (p.kickPressed || p.lowKickPressed)) {
    const bool kickPress = p.kickPressed != 0;
    const bool lowPress = p.lowKickPressed != 0;
    p.kickPressed = 0;
    p.lowKickPressed = 0;
    if (ballInFront(s, side, body.x) && ballInReach(s, body)) {
      kick(step, slot, kickPress, lowPress);
    } else {
      step.event(EventKind::Miss, u8(slot));
    }
    return;
  }
  if (square(s.ballX - body.x) + square(s.ballY - body.cy) < body.radius2) {
    bodyTouch(step, slot, body);
    return;
  }
  if (p.kickCooldown > 0) p.kickCooldown -= 1.0;
}

void cloneBlock(StepContext& step, int side) {
  State& s = step.state;
  const PlayerState& p = s.players[side];
  // A clone blocks only during play.
  if (!(p.cloneFor > 0) || s.phase != kPhasePlay) return;
  const Skill& skill = slotSkill(step.config, s, side);
  const double stand = keeperFigureX(step.config, side);
  const double scale = p.cloneBig ? static_cast<double>(skill.scale) + 1.5 : static_cast<double>(skill.scale);
  const double r2 = adjustForBallSize(scale * 900, step.sizeOffset);
  if (step.sizeOffset != 0 && r2 <= 0) return;
  // The goal scale is capped at 1, so scale 1 or more puts the bar at 120 - 83 = 37.
  const double bar = std::min(static_cast<double>(p.goalScale), 1.0) * 120 - 83;
  if (!(225 + square(s.ballX - stand) < r2 && s.ballY < bar)) return;

  double sn, cs;
  // The -15 matches the 225 = 15 squared in the test above. The clone acts as a column: both the
  // test and the rebound direction depend only on horizontal distance.
  detSinCos(detAtan2(-15, stand - s.ballX), &sn, &cs);
  const double r = detSqrt(r2);
  s.ballX = stand - cs * r;
  s.ballY = s.ballY - 15 - sn * r;
  const double speed = detSqrt(s.ballVX * s.ballVX + s.ballVY * s.ballVY);
  s.ballVX = clampSpeed(-cs * speed);
  s.ballVY = clampSpeed(-sn * speed);
  // The ball is kept inside the goal line, and its horizontal speed is sent away from the defended
  // goal, which lies on +x for side 1.
  const double line = 220 + step.width;
  if (side == 1) {
    s.ballX = std::min(s.ballX, line);
    s.ballVX = -std::fabs(s.ballVX);
  } else {
    s.ballX = std::max(s.ballX, -line);
    s.ballVX = std::fabs(s.ballVX);
  }
  step.event(EventKind::Touch, u8(side), kTouchCloneBlock);
}

// Unlike the clone, the keeper figure also blocks after a goal. It is a full circle centred at
// keeperY raised by (scale - 1) * 15.
void keeperBlock(StepContext& step, int side) {
  State& s = step.state;
  if (!step.keepers || (s.phase != kPhasePlay && s.phase != kPhaseAfterGoal)) return;
  const PlayerState& k = s.players[side];
  const Skill& skill = keeperFigureSkill(step.config, s, side);
  const double scale = skill.scale;
  const double stand = keeperFigureX(step.config, side);
  const double r2 = adjustForBallSize(scale * 900, step.sizeOffset);
  const double cy = (scale - 1) * 0.5 * 30 + k.keeperY;
  if (!(square(s.ballX - stand) + square(s.ballY - cy) < r2)) return;

  touchPrelude(step, side);
  double sn, cs;
  pushOutOfBody(step, stand, cy, r2, &sn, &cs);
  const double speed = detSqrt(s.ballVX * s.ballVX + s.ballVY * s.ballVY);
  const bool inAir = k.keeperY != kGround;
  s.ballVX = -cs * speed;
  s.ballVY = -sn * speed;
  if (inAir) {
    s.ballVX = s.ballVX * 1.75;
    s.ballVY = s.ballVY * 1.75;
  }
  // During play the rebound is made to leave the goal. For side 1, a vx above 1 is mirrored and
  // one in (-1, 1] becomes -1; side 0 gets at least 1 away from its goal. After a goal the
  // reflected direction stands.
  if (s.phase == kPhasePlay) {
    const double line = 220 + step.width;
    if (side == 1) {
      s.ballX = std::min(s.ballX, line);
      if (s.ballVX > 1) {
        s.ballVX = -s.ballVX;
      } else if (s.ballVX > -1) {
        s.ballVX = -1;
      }
    } else {
      s.ballX = std::max(s.ballX, -line);
      s.ballVX = std::max(1.0, std::fabs(s.ballVX));
    }
  }
  s.ballVX = clampSpeed(s.ballVX);
  s.ballVY = clampSpeed(s.ballVY);
  // A keeper touch ends all juggling counts.
  resetTouches(s);
  step.event(EventKind::Touch, u8(side), inAir ? kTouchKeeperAir : kTouchKeeperGround);
}

void releaseTrappedBall(StepContext& step) {
  State& s = step.state;
  const Config& config = step.config;
  struct Holder {
    double x, y, f;
  };
  // Field players come first, then the keeper figures, so the pair loop below never pairs the two
  // keepers.
  Holder bodies[kSlots + 2];
  int count = 0;
  for (int slot = 0; slot < step.slots; ++slot) {
    bodies[count++] = {s.players[slot].x, s.players[slot].y, playerScale(config, s, slot)};
  }
  const int players = count;
  if (step.keepers) {
    for (int side = 0; side < 2; ++side) {
      bodies[count++] = {keeperFigureX(config, side), s.players[side].keeperY,
                         static_cast<double>(keeperFigureSkill(config, s, side).scale)};
    }
  }

  bool held = false;
  if (s.ballY < -20) {
    for (int i = 0; i < players && !held; ++i) {
      for (int j = i + 1; j < count && !held; ++j) {
        const Holder& a = bodies[i];
        const Holder& b = bodies[j];
        const bool between = (a.x < s.ballX && s.ballX < b.x) || (b.x < s.ballX && s.ballX < a.x);
        // The distance limit is (fa + fb) * 1800. With both scales 1 that is 3600, so the centres
        // are less than 60 apart, as two touching radius-30 bodies would be.
        held = between && a.y < -40 && b.y < -40 && square(a.x - b.x) + square(a.y - b.y) < (a.f + b.f) * 1800;
      }
    }
  }
  // Not trapped this step: the timer starts over.
  if (!held) {
    s.ballHeldFor = 0;
    return;
  }
  // The timer is already running only if the previous step was trapped too, so the ball is freed
  // on the second trapped step in a row. An armed bomb goes off, and the ball is lifted to y 10,
  // moving straight up at 5.
  if (s.ballHeldFor > 0) {
    s.ballHeldFor = 0;
    explodeBomb(step);
    s.ballOnGround = 0;
    s.ballY = 10;
    s.ballVX = 0;
    s.ballVY = 5;
    step.event(EventKind::Stuck);
  }
  s.ballHeldFor += 1.0 / 60;
}

void swingAndHit(StepContext& step, int slot) {
  State& s = step.state;
  PlayerState& p = s.players[slot];
  const int side = slot & 1;
  const bool frozen = p.frozenFor > 0;
  const double lean = frozen ? 0 : moveDirection(p);

  if (!p.swinging) {
    const double a = p.stunnedFor > 0 ? p.swingAngle : p.swingAngle + 4 * lean;
    // At rest the angle relaxes 15% per step toward zero, leaning with the movement unless
    // stunned: 20 with no movement becomes 17.
    p.swingAngle = a - a * 0.15;
  } else {
    // A swing turns 15 per step, negative for side 0, and ends past 50 either way. From 0 that
    // takes four steps (-15, -30, -45, -60). Each end cracks a frozen player's ice, thawing it
    // when the shards run out, and tries a swing hit.
    p.swingAngle += side == 0 ? -15 : 15;
    if (p.swingAngle < -50 || p.swingAngle > 50) {
      p.swinging = 0;
      if (p.frozenFor > 0) {
        step.event(EventKind::IceCrack, u8(slot));
        p.freezeShards -= 1;
        if (p.freezeShards < 1) {
          p.frozenFor = 0;
          step.event(EventKind::PowerupEnd, u8(slot), kPowerFreeze);
        }
      }
      tryHit(step, slot, false);
    }
  }

  bool swingStarted = false;
  // trunc(swingAngle) within [-29, 29], without converting the double.
  if (p.swingAngle > -30 && p.swingAngle < 30) {
    // A kick press with an opponent in range arms the punch countdown instead of swinging, while a
    // low kick always swings. These are the step's press flags, not p.kickPressed.
    if (step.kick[slot]) {
      if (opponentInRange(step, slot)) {
        if (p.swingHits == 0) p.swingHits = 11;
      } else {
        p.swinging = 1;
        p.swingHits = 0;
        swingStarted = true;
      }
    } else if (step.lowKick[slot]) {
      p.swinging = 1;
      p.swingHits = 0;
      swingStarted = true;
    }
  }
  if (swingStarted) return;

  // Swinging cancels the countdown. From 11 it lands the punch at 5, then runs out to 0. An angle
  // at or below -30 cancels it, and above 5 this applies only to side 0. Armed in this call, it
  // drops to 10 at once, so the punch lands five steps later.
  if (p.swinging) {
    p.swingHits = 0;
  } else if (p.swingHits >= 6) {
    if (side == 0 && p.swingAngle <= -30) {
      p.swingHits = 0;
    } else {
      p.swingHits -= 1;
      if (p.swingHits == 5) tryHit(step, slot, true);
    }
  } else if (p.swingHits >= 1) {
    if (p.swingAngle <= -30) {
      p.swingHits = 0;
    } else {
      p.swingHits -= 1;
    }
  }
}

// Everything within 100 of the ball (squared 10000) is caught. Players lose any freeze and their
// keys, are stunned for 2 and get a full meter. Keeper figures, tested at their own x and keeperY,
// get a keeper stun reported with argument 1.
void explodeBomb(StepContext& step) {
  State& s = step.state;
  if (!s.bombArmed) return;
  s.bombArmed = 0;
  if (s.ballFrozenFor > 0) {
    s.ballFrozenFor = 0;
    step.event(EventKind::BallUnfreeze);
  }
  step.event(EventKind::Explode, u8(static_cast<int>(s.bombOwner)));
  for (int slot = 0; slot < step.slots; ++slot) {
    PlayerState& p = s.players[slot];
    if (!(square(p.x - s.ballX) + square(p.y - s.ballY) < 10000)) continue;
    p.frozenFor = 0;
    p.keys = 0;
    p.stunnedFor = 2;
    p.hitMeter = 100;
    step.event(EventKind::ComaIn, u8(slot));
  }
  if (step.keepers) {
    for (int side = 0; side < 2; ++side) {
      PlayerState& k = s.players[side];
      if (!(square(keeperFigureX(step.config, side) - s.ballX) + square(k.keeperY - s.ballY) < 10000)) continue;
      k.keeperStunnedFor = 2;
      step.event(EventKind::ComaIn, u8(side), 1);
    }
  }
  // In bomb mode the next bomb comes in 3 to 6, from the two low bits of the random draw.
  if (step.config.bomb) s.nextBombIn = (nextRandom(s) & 3) + 3;
}

// Keys are cleared before the phase and stun checks, so a steered seat stands still outside play
// and while frozen or stunned.
void steerArenaComputer(StepContext& step, int slot) {
  State& s = step.state;
  const Config& config = step.config;
  const bool left = (s.leftSeats >> slot) & 1;
  const bool botKeeper = ((config.botSeats >> slot) & 1) && isArenaKeeperSlot(config, s, slot);
  if (!left && !botKeeper) return;
  PlayerState& p = s.players[slot];
  p.keys = 0;
  if (s.phase != kPhasePlay && s.phase != kPhaseAfterGoal) return;
  if (p.frozenFor > 0 || p.stunnedFor > 0) return;

  const int side = slot & 1;
  // own is +1 for side 0, which defends -x.
  const double own = side == 0 ? 1 : -1;
  const double f = playerScale(config, s, slot);
  // With width 0 this is 70.5. The player chases when the ball is that deep in its own half, now
  // or moved by ballSpeed * 0.6375 * 12 times its vx.
  const double line = (step.width + 221) * 0.5 - 40;
  double target = arenaKeeperStartX(config, side);
  if (s.phase == kPhasePlay &&
      (-s.ballX * own > line || -(step.ballSpeed * 0.6375 * s.ballVX * 24 * 0.5 + s.ballX) * own > line)) {
    // The target stands f * 17.5 + 6 behind the ball on the own-goal side: 23.5 at scale 1.
    target = s.ballX - (f * 17.5 + 6) * own;
  }
  const bool reversed = p.reversedFor > 0;
  // Within 3 of the target no key is held; reversed controls swap the keys.
  if (target - p.x > 3) {
    p.keys = reversed ? kKeyLeft : kKeyRight;
  } else if (p.x - target > 3) {
    p.keys = reversed ? kKeyRight : kKeyLeft;
  }
  if (p.y == kGround && trajectoryTest(step, side, p.x, slotSkill(config, s, slot), false)) step.jump[slot] = 1;
  if (s.phase == kPhasePlay && p.kickCooldown < 0.1) {
    const Body body = bodyOf(step, slot);
    if (ballInFront(s, side, p.x) && ballInReach(s, body)) {
      // Both flags are set: contactSlot consumes p.kickPressed for the kick, and swingAndHit reads
      // step.kick.
      p.kickPressed = 1;
      step.kick[slot] = 1;
      step.event(EventKind::KickPress, u8(slot), 1);
    }
  }
}

}  // namespace match
