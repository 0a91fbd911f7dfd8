// Bodies and ball in one fixed step: players, clones and keeper figures move,
// players are kept apart, the ball flies with friction, sub-steps, walls,
// ceiling, crossbars and the goal mouth, and players are clamped to the field.
//
// Everything is double arithmetic in the written order (single precision only
// where a crossbar height is computed); angles, roots and exponentials come
// from det_math. Values from a hostile Config never divide by zero, never make
// a sub-step count below one and never make a step run unbounded.
#include <algorithm>
#include <cmath>

#include "match/det_math.h"
#include "match/simulation.h"
#include "match/state.h"
#include "match/step.h"

namespace match {
namespace {

// Keeper timers count down by this many seconds per step; a remainder under 0.001 snaps to zero so
// rounding cannot keep a timer alive an extra step.
constexpr double kTick = 1.0 / 60;
// Jumps start only when y equals this exactly, so every landing writes it rather than leaving y
// below.
constexpr double kGround = -45;
// Friction of the ball per step at normal ball speed: detExp(-0.00854278547547585)
// rounded the way the game has always used it.
constexpr double kFriction = 0x1.fba50c98153eep-1;
// Away from ballSpeed 1 the per-step friction is detExp(ballSpeed times this), so doubling the
// speed doubles the exponent.
constexpr double kFrictionRate = -0.00854278547547585;
// More sub-steps than this only happen with a broken Config (a tiny ball or an
// absurd speed); such a flight step is skipped as an overflowing count is.
constexpr double kMaxSubSteps = 4096;

double square(double v) { return v * v; }

// Insertion sort of slot indices by x, ties by index; safe for any x (NaN).
void sortByX(const State& state, int (&order)[kSlots], int count) {
  for (int i = 0; i < count; ++i) order[i] = i;
  for (int i = 1; i < count; ++i) {
    const int slot = order[i];
    int j = i;
    // Strict < keeps ties in slot order and is false for NaN, so a NaN entry stays put and the
    // loop ends.
    while (j > 0 && state.players[slot].x < state.players[order[j - 1]].x) {
      order[j] = order[j - 1];
      --j;
    }
    order[j] = slot;
  }
}

// A NaN x fails both comparisons and comes out as b.low.
double clampTo(double x, const FieldBounds& b) { return std::max(b.low, std::min(x, b.high)); }

}  // namespace

double moveDirection(const PlayerState& p) {
  double d = 0;
  if (p.keys & kKeyLeft) {
    d = -1;
  } else if (p.keys & kKeyRight) {
    d = 1;
  }
  if (p.reversedFor > 0) d = -d;
  return d;
}

StepContext::StepContext(State& s, const Config& c, std::vector<Event>* e, std::int64_t time)
    : state(s),
      config(c),
      events(e),
      eventTime(time),
      width(c.extraWidth),
      sizeOffset(ballSizeOffset(c)),
      ballRadius(10 + sizeOffset),
      ballSpeed(c.ballSpeed),
      gravity(c.gravity),
      bounce(c.bounce),
      slots(playerCount(c)),
      keepers(keepersMode(c)),
      arena(arenaMode(c)) {}

void StepContext::event(EventKind kind, std::uint8_t player, std::uint8_t arg) const {
  addEvent(events, eventTime, kind, player, arg);
}

std::int64_t StepContext::stepNumber() const { return state.time / kStepMicros; }

// Per-step fall acceleration: jump 1 gives 0.4, and jump 2 gives 1.5 squared times 0.4, or 0.9.
double bodyGravity(double jump) {
  const double t = 1 + (jump - 1) * 0.5;
  return t * t * 0.4;
}

// Grows the radius, not its square: r2 900 with offset 5 gives 35 squared, 1225; a radius at or
// below zero gives 0.
double adjustForBallSize(double r2, double sizeOffset) {
  if (sizeOffset == 0) return r2;
  const double r = detSqrt(r2) + sizeOffset;
  return r > 0 ? r * r : 0;
}

// Limits are 230 per side, or 190 when that side's clone is out or keepers play, widened by width
// and truncated: width 10.5 without clones gives -240 to 240.
FieldBounds fieldBounds(const StepContext& step, int slot) {
  const State& s = step.state;
  const double w = step.width;
  const double inner0 = (s.players[0].cloneFor > 0 || step.keepers) ? 190 : 230;
  const double inner1 = (s.players[1].cloneFor > 0 || step.keepers) ? 190 : 230;
  FieldBounds b{std::trunc(-inner0 - w), std::trunc(inner1 + w)};
  // Arena keeper slots stay in their half: an even slot's upper limit becomes -(w + 221) / 2,
  // which is -110.5 at width 0; odd slots get the mirror.
  if (step.arena && isArenaKeeperSlot(step.config, s, slot)) {
    if ((slot & 1) == 0) {
      b.high = -(w + 221) * 0.5;
    } else {
      b.low = (w + 221) * 0.5;
    }
  }
  return b;
}

// Predicts when and how high the ball passes x0 heading toward `side`, and says jump if that is no
// later than a jump started now reaches that height, plus one step.
bool trajectoryTest(const StepContext& step, int side, double x0, const Skill& skill, bool belowBar) {
  const State& s = step.state;
  if (s.phase != kPhasePlay || s.ballFrozenFor > 0) return false;
  const double b = side == 1 ? 1 : -1;
  const double k = 0.6375 * step.ballSpeed;
  const double e = s.ballVX * k * b;
  if (e < 0.2) return false;
  double t = (x0 - s.ballX) * b;
  if (t < 0) return false;
  t = t / e;
  // t is the number of steps until the ball reaches x0; approaches slower than 0.2 per step,
  // receding balls and balls more than 24 steps away never cause a jump.
  if (t > 24) return false;
  // The t(t - 1) / 2 term matches flyBall, which moves the ball before taking gravity off.
  const double h = (s.ballVY * t - step.ballSpeed * 0.1275 * step.gravity * t * (t - 1) * 0.5) * k + s.ballY;
  const double scale = skill.scale;
  const double q = detSqrt(adjustForBallSize(scale * 900, step.sizeOffset));
  const double m = h - ((scale - 1) * 0.5 * 30 - 45 + 0.7 * q);
  if (m <= 0) return false;
  if (belowBar && h > static_cast<double>(crossbarHeight(s, side)) + q) return false;
  const double jump = skill.jump;
  double v = 6 * jump;
  const double g = bodyGravity(jump);
  // Below the apex v^2 / 2g, v becomes g times the rise time to m: jump 1 (v 6, g 0.4) with m 20
  // gives about 1.53, a rise of 3.8 steps, so t up to about 4.8 passes; above the apex the apex
  // time is used.
  if (m < v * v / (g * 2)) v = v - detSqrt(v * v - g * 2 * m);
  return t <= v / g + 1;
}

void moveSlot(StepContext& step, int slot) {
  PlayerState& p = step.state.players[slot];
  // A frozen player keeps its height and speed; only a position below ground is lifted.
  if (p.frozenFor > 0) {
    if (p.y < kGround) p.y = kGround;
    return;
  }
  const Skill& skill = slotSkill(step.config, step.state, slot);
  const double jump = skill.jump;
  double v = p.vy;
  if (p.stunnedFor <= 0) {
    const double d = moveDirection(p);
    p.x += d * 2.5 * static_cast<double>(skill.move);
    // Moves 2.5 per step times the move skill; a jump needs exact ground height and no stun.
    if (step.jump[slot] && p.y == kGround) v = jump * 6;
  }
  p.y += v;
  if (p.y > kGround) {
    p.vy = v - bodyGravity(jump);
  } else {
    p.y = kGround;
    p.vy = 0;
    // A queued jump is spent on the landing step and launches at once.
    if (p.jumpQueued) {
      p.jumpQueued = 0;
      p.vy = jump * 6;
    }
  }
}

void moveClone(StepContext& step, int slot) {
  State& s = step.state;
  PlayerState& p = s.players[slot];
  if (slot > 1 || !(p.cloneFor > 0)) return;
  const double target = slot == 0 ? -225 - step.width : step.width + 225;
  // Closes a fifth of the gap to its stand each step: 100 away becomes 80.
  p.cloneX = (target - p.cloneX) * 0.2 + p.cloneX;
  const double c = p.cloneY + p.cloneVY;
  if (c > kGround) {
    p.cloneY = c;
    p.cloneVY -= 0.4;
  } else {
    p.cloneY = kGround;
    p.cloneVY = 0;
  }
  if (s.phase == kPhasePlay && p.goalScale > 0.5f && p.cloneY == kGround && p.cloneVY == 0) {
    const double ahead = s.ballX + 8 * s.ballVX;
    const bool crossing = slot == 0 ? (p.cloneX + 20 < s.ballX && ahead < p.cloneX + 20)
                                    : (s.ballX < p.cloneX - 20 && p.cloneX - 20 < ahead);
    const double height = s.ballY + 4 * s.ballVY;
    if (crossing && -10 < height && height < 35) p.cloneVY = 6;
  }
}

void moveKeeperFigure(StepContext& step, int side) {
  State& s = step.state;
  PlayerState& k = s.players[side];
  // The wait is over if it was zero or reaches zero now, so a jump may start in the step the wait
  // ends.
  bool waitOver = k.keeperJumpWait == 0;
  if (k.keeperJumpWait > 0) {
    k.keeperJumpWait -= kTick;
    if (k.keeperJumpWait < 0.001) {
      k.keeperJumpWait = 0;
      waitOver = true;
    }
  }
  // Read before the countdown, so the step in which the stun ends still blocks a jump; ComaOut is
  // sent once, on reaching zero.
  const bool stunned = k.keeperStunnedFor > 0;
  if (stunned) {
    k.keeperStunnedFor -= kTick;
    if (k.keeperStunnedFor < 0.001) {
      k.keeperStunnedFor = 0;
      step.event(EventKind::ComaOut, static_cast<std::uint8_t>(side), 1);
    }
  }
  const Skill& skill = keeperFigureSkill(step.config, s, side);
  const double jump = skill.jump;
  if (k.keeperY == kGround && waitOver && !stunned) {
    // A computer keeper jumps on the prediction, limited to balls under its bar; other keepers
    // follow keeperJump. Each jump restarts the wait.
    const bool jumps = isComputerKeeper(step.config, s, side)
                           ? trajectoryTest(step, side, keeperFigureX(step.config, side), skill, true)
                           : step.keeperJump[side] != 0;
    if (jumps) {
      k.keeperVY = jump * 6;
      k.keeperJumpWait = step.config.keeperJumpDelay;
    }
  }
  const double y = k.keeperY + k.keeperVY;
  if (y > kGround) {
    k.keeperY = y;
    k.keeperVY -= bodyGravity(jump);
  } else {
    k.keeperY = kGround;
    k.keeperVY = 0;
  }
}

void separatePlayers(StepContext& step) {
  State& s = step.state;
  const Config& config = step.config;
  const bool even = (step.stepNumber() & 1) == 0;
  if (!step.arena) {
    PlayerState& p0 = s.players[0];
    PlayerState& p1 = s.players[1];
    const double f0 = playerScale(config, s, 0);
    // The minimum distance is the mean scale times 35: two scale-1 players keep 35 apart.
    const double d = (playerScale(config, s, 1) + f0) * 0.5 * 35;
    if (square(p0.x - p1.x) + square(p0.y - p1.y) < d * d) {
      double sn, cs;
      detSinCos(detAtan2(p1.y - p0.y, p1.x - p0.x), &sn, &cs);
      // Even steps move slot 1 and odd steps slot 0, so neither always gives way; only x changes.
      if (even) {
        p1.x = d * cs + p0.x;
      } else {
        p0.x = p1.x - d * cs;
      }
    }
    // Players are pushed horizontally out of both keeper figures, which never move.
    if (step.keepers) {
      for (int slot = 0; slot < 2; ++slot) {
        PlayerState& p = s.players[slot];
        const double f = playerScale(config, s, slot);
        for (int side = 0; side < 2; ++side) {
          const double stand = keeperFigureX(config, side);
          const double keeperY = s.players[side].keeperY;
          const double reach = (f + static_cast<double>(keeperFigureSkill(config, s, side).scale)) * 0.5 * 35;
          if (square(p.x - stand) + square(p.y - keeperY) < reach * reach) {
            p.x = reach * detCos(detAtan2(p.y - keeperY, p.x - stand)) + stand;
          }
        }
      }
    }
    return;
  }

  FieldBounds bounds[kSlots];
  double factor[kSlots];
  for (int slot = 0; slot < kSlots; ++slot) {
    bounds[slot] = fieldBounds(step, slot);
    factor[slot] = playerScale(config, s, slot);
  }
  const std::int64_t parity = step.stepNumber() & 1;
  // Four passes, re-sorted by x each time; the direction alternates with pass number and step
  // parity, so no slot always goes first.
  for (int n = 4; n >= 1; --n) {
    int sorted[kSlots];
    sortByX(s, sorted, kSlots);
    int order[kSlots];
    const bool ascending = parity == (n & 1);
    for (int k = 0; k < kSlots; ++k) order[k] = ascending ? sorted[k] : sorted[kSlots - 1 - k];
    for (int a = 0; a < kSlots; ++a) {
      const int i = order[a];
      for (int b = a + 1; b < kSlots; ++b) {
        const int j = order[b];
        PlayerState& pi = s.players[i];
        PlayerState& pj = s.players[j];
        const double d = (factor[j] + factor[i]) * 0.5 * 35;
        if (!(square(pi.x - pj.x) + square(pi.y - pj.y) < d * d)) continue;
        double sn, cs;
        detSinCos(detAtan2(pj.y - pi.y, pj.x - pi.x), &sn, &cs);
        const double wanted = pi.x + d * cs;
        pj.x = clampTo(wanted, bounds[j]);
        // The later slot moves to distance d; if its bounds cut it short, the earlier slot is
        // pushed back from the clamped spot, also clamped.
        if (pj.x != wanted) pi.x = clampTo(pj.x - d * cs, bounds[i]);
      }
    }
  }
}

void flyBall(StepContext& step) {
  State& s = step.state;
  if (s.ballFrozenFor > 0) return;
  const double bs = step.ballSpeed;
  const double z = step.sizeOffset;
  const double w = step.width;
  const double radius = step.ballRadius;

  if (step.config.ballSpeed == 1.0f) {
    s.ballVX = s.ballVX * kFriction;
  } else {
    s.ballVX = detExp(bs * kFrictionRate) * s.ballVX;
  }

  int n = 1;
  // Only a non-default speed or size splits the step: travel u 20 with radius 10 gives limit 9,
  // 2.2 parts, and n 3.
  if (step.config.ballSpeed != 1.0f || step.config.ballSize != 1.0f) {
    const double u = bs * 0.6375 * detSqrt(s.ballVX * s.ballVX + s.ballVY * s.ballVY);
    const double limit = radius * 0.9;
    if (limit > 0 && u > limit) {
      const double parts = u / limit;
      if (!(parts < kMaxSubSteps)) return;  // overflowing count (also NaN and infinity)
      n = static_cast<int>(parts) + 1;
    }
  }

  const double ground = -60 + z;
  const double wall = 245 + w - z;
  const double ceiling = static_cast<double>(static_cast<float>(step.config.extraHeight + 150.0f)) - z;
  for (int i = 0; i < n; ++i) {
    const double ox = s.ballX;
    const double oy = s.ballY;
    s.ballX += s.ballVX * bs * 0.6375 / n;
    s.ballY += s.ballVY * bs * 0.6375 / n;

    if (s.ballY > ground) {
      s.ballOnGround = 0;
      // Gravity comes off once per step, in the last sub-step.
      if (i == n - 1) s.ballVY -= bs * 0.1275 * step.gravity;
    } else {
      s.ballY = ground;
      // ballOnGround makes the touch reset and the Ground event happen once per landing.
      if (!s.ballOnGround) {
        s.ballOnGround = 1;
        for (PlayerState& p : s.players) p.touches = 0;
        step.event(EventKind::Ground);
      }
      // A ball falling at 2 or faster rebounds at 0.75 times bounce; a slower one stops.
      s.ballVY = s.ballVY <= -2 ? s.ballVY * -0.75 * step.bounce : 0;
    }

    if (s.ballX > wall || s.ballX < -wall) {
      const int side = s.ballX > wall ? 1 : 0;
      for (PlayerState& p : s.players) p.touches = 0;
      step.event(EventKind::Wall);
      s.ballX = side == 1 ? wall : -wall;
      // At or above the crossbar the ball comes back 1.2 times as fast, below it 0.4 times; the
      // ceiling is checked only when no wall was hit.
      s.ballVX = s.ballY >= static_cast<double>(crossbarHeight(s, side)) ? -s.ballVX * 1.2 : -s.ballVX * 0.4;
    } else if (s.ballY > ceiling) {
      step.event(EventKind::Ceiling);
      s.ballY = ceiling;
      s.ballVX = s.ballVX * 0.75;
      s.ballVY = std::min(-1.0, step.bounce * -0.75 * s.ballVY);
    }

    double bar = 0;
    // Only near a goal and below 120: at offset 0 there are four points 10 apart from 210 + w,
    // otherwise the single bar point nearest the ball.
    if (s.ballY < 120 && std::fabs(s.ballX) > 180 + w) {
      const bool right = s.ballX >= 0;
      bar = crossbarHeight(s, right ? 1 : 0);
      const double sign = right ? 1 : -1;
      const int points = z == 0 ? 4 : 1;
      for (int k = 0; k < points; ++k) {
        const double px =
            z == 0 ? sign * ((210 + 10 * k) + w) : sign * std::max(w + 210, std::min(std::fabs(s.ballX), w + 240));
        if (!(square(s.ballY - bar) + square(s.ballX - px) < radius * radius)) continue;
        step.event(EventKind::Post);
        double a = detAtan2(bar - s.ballY, px - s.ballX);
        // Between -1.832 and -1.309 rad the point is almost straight below the ball; the angle is
        // turned 0.2617 rad, in the direction set by the ball's side.
        if (-1.832 < a && a < -1.309) a = s.ballX < 0 ? a - 0.2617 : a + 0.2617;
        double sn, cs;
        detSinCos(a, &sn, &cs);
        // The ball is set one radius from the point; its speed keeps its size and goes back along
        // that line.
        s.ballX = px - cs * radius;
        s.ballY = bar - sn * radius;
        const double speed = detSqrt(s.ballVX * s.ballVX + s.ballVY * s.ballVY);
        s.ballVX = -cs * speed;
        s.ballVY = -sn * speed;
      }
    }

    // A ball that began the sub-step inside a goal below the bar and ended at or above it returns
    // to its old height with vy reversed.
    if (std::fabs(ox) > 210 + w && oy < bar && bar <= s.ballY) {
      s.ballY = oy;
      s.ballVY = -s.ballVY;
    }
  }
}

void clampToBounds(StepContext& step) {
  for (int slot = 0; slot < step.slots; ++slot) {
    PlayerState& p = step.state.players[slot];
    p.x = clampTo(p.x, fieldBounds(step, slot));
  }
}

}  // namespace match
