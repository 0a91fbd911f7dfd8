// Closed-form motion and continuous collision of the precise simulation.
//
// Between two moments of a step every body follows an exact path in the
// elapsed time: players and clones fall under constant gravity, clones slide
// exponentially towards their stand, the ball decays horizontally and falls.
// `advance` finds the earliest contact inside the interval (landings in
// closed form; other contacts by a fixed number of halvings of the interval,
// counted only when the contact begins inside it), moves everything there,
// answers it and repeats. The rule that keeps it bounded: at most
// kMaxPreciseEvents answers per call, each with a fixed number of searches;
// after that the rest of the interval is moved without looking.
#include <algorithm>
#include <cmath>

#include "match/det_math.h"
#include "match/precise.h"
#include "match/simulation.h"
#include "match/state.h"
#include "match/step.h"

namespace match {
namespace {

constexpr double kGround = -45;                      // players and clones stand here
constexpr double kCloneSlide = -13.388613078852588;  // a factor of 0.8 per 1/60 s
constexpr double kBallDecay = 0.512567128528574;     // ball friction per second at speed 1
// Equals 0.1275 × 0.6375 × 3600; times ballSpeed squared and gravity, it is the ball's fall
// acceleration per second squared.
constexpr double kBallGravity = 292.6125;
// Equals 0.4 × 3600; jumpGravity scales it by the jump skill the way bodyGravity does.
constexpr double kBodyGravity = 1440;
// 150 is 2.5 × 60, per second, multiplied by the direction and the move skill.
constexpr double kPlayerSpeed = 150;
// The ball is placed this factor beyond the touched radius, so the strict < contact tests read no
// overlap afterwards.
constexpr double kRimFactor = 1.000000001;  // puts the ball just outside what it touched
constexpr double kHeaderBoost = 1.75;
// Per-step units of the fixed simulation to per-second units.
constexpr double kUnitX = 38.0869;
constexpr double kUnitY = 38.25;

double square(double v) { return v * v; }
std::uint8_t u8(int v) { return static_cast<std::uint8_t>(v); }
// A symmetric clamp; a NaN v comes out as -limit.
double clampTo(double v, double limit) { return std::max(-limit, std::min(v, limit)); }

// (1 - e^-F) / F as its series up to F^12/13!.
double decaySeries(double f) {
  // Horner form of the series; at f 0 it is exactly 1, so the ball moves vx·dt without dividing by
  // f.
  double s = 1 - f / 13;
  for (int n = 12; n >= 2; --n) s = 1 - f / n * s;
  return s;
}

// Free fall from (y, vy) under gravity g for dt seconds, standing at `ground`.
void fall(double y, double vy, double g, double dt, double ground, double* outY, double* outVY) {
  // Reaching ground inside dt stops the body at ground with zero speed; advance finds the landing
  // moment itself through landingTime.
  double ny = y + vy * dt - g * (dt * dt) / 2;
  double nvy = vy - g * dt;
  if (ny < ground) {
    ny = ground;
    nvy = 0;
  }
  *outY = ny;
  *outVY = nvy;
}

// Seconds until a body at height y with speed vy lands at -45 under gravity g.
double landingTime(double y, double vy, double g) { return (vy + detSqrt(vy * vy + 2 * g * (y + 45))) / g; }

// detExp(x), skipping the polynomial at x = 0, where it is exactly 1: every
// search starts from the bodies at dt = 0.
double expOrOne(double x) { return x == 0 ? 1.0 : detExp(x); }

double jumpGravity(const Skill& skill) {
  // Same shape as bodyGravity, per second squared: jump 1 gives 1440.
  const double j = 1 + (static_cast<double>(skill.jump) - 1) * 0.5;
  return j * j * kBodyGravity;
}

// Outside these phases nothing moves, and advance skips straight to its target.
bool inPlay(const State& s) { return s.phase == kPhasePlay || s.phase == kPhaseAfterGoal; }

}  // namespace

PreciseContext::PreciseContext(State& s, const Config& c, std::vector<Event>* e)
    : state(s),
      config(c),
      events(e),
      width(c.extraWidth),
      height(c.extraHeight),
      sizeOffset(ballSizeOffset(c)),
      ballSpeed(c.ballSpeed),
      gravity(c.gravity),
      bounce(c.bounce) {}

std::int64_t PreciseContext::eventTime() const {
  // Rounds to the nearest microsecond by adding 0.5 and truncating, so 1.2345678 ms becomes 1235
  // µs.
  double micros = elapsed * 1000000 + 0.5;
  // elapsed stays inside one interval; a broken one still gives a sane time.
  if (!(micros >= 0)) micros = 0;
  if (micros > 1e12) micros = 1e12;
  const std::int64_t offset = static_cast<std::int64_t>(micros);
  std::int64_t time;
  // On overflow the event keeps state.time.
  if (__builtin_add_overflow(state.time, offset, &time)) time = state.time;
  return time;
}

void PreciseContext::event(EventKind kind, std::uint8_t player, std::uint8_t arg) const {
  if (events) addEvent(events, eventTime(), kind, player, arg);
}

double PreciseContext::nowSeconds() const { return static_cast<double>(state.time) * 1e-6 + elapsed; }

const Skill& PreciseContext::skill(int slot) const { return slotSkill(config, state, slot); }

double PreciseContext::factor(int slot) const { return playerScale(config, state, slot); }

double PreciseContext::crossbar(int slot) const {
  // goalScale 1 gives 37, and 1.5 gives 97.
  return 120 * static_cast<double>(state.players[slot].goalScale) - 83;
}

// This is the ball's fall acceleration from bodiesAt, divided by 120.
double PreciseContext::kickoffLift() const { return kBallGravity * (ballSpeed * ballSpeed) * gravity / 120; }

PreciseContext::Circle PreciseContext::playerBody(int slot, double x, double y) const {
  const double f = factor(slot);
  double r2 = 900 * f;
  // A frozen player's squared radius grows by 15 %, and larger players sit higher: factor 2 lifts
  // the centre by 15.
  if (state.players[slot].frozenFor > 0) r2 = r2 * 1.15;
  return Circle{x, y + (f - 1) * 15, adjustForBallSize(r2, sizeOffset)};
}

PreciseContext::Circle PreciseContext::cloneBody(int slot, double ballY) const {
  double f = skill(slot).scale;
  // cloneBig adds 1.5 to the scale; the circle sits at the keeper stand, 15 below the ball, so
  // only the horizontal distance varies in the test.
  if (state.players[slot].cloneBig) f = f + 1.5;
  return Circle{keeperFigureX(config, slot), ballY - 15, adjustForBallSize(900 * f, sizeOffset)};
}

PreciseBodies PreciseContext::presentBodies() const {
  PreciseBodies b;
  for (int s = 0; s < 2; ++s) {
    const PlayerState& p = state.players[s];
    b.x[s] = p.x;
    b.y[s] = p.y;
    b.vy[s] = p.vy;
    b.cloneX[s] = p.cloneX;
    b.cloneY[s] = p.cloneY;
    b.cloneVY[s] = p.cloneVY;
  }
  b.ballX = state.ballX;
  b.ballY = state.ballY;
  b.ballVX = state.ballVX;
  b.ballVY = state.ballVY;
  return b;
}

PreciseBodies PreciseContext::bodiesAt(double dt) const {
  PreciseBodies b = presentBodies();
  if (!inPlay(state)) return b;
  // The same side limits as the fixed step's fieldBounds without keepers or arena.
  const double left = std::trunc((state.players[0].cloneFor > 0 ? -190 : -230) - width);
  const double right = std::trunc((state.players[1].cloneFor > 0 ? 190 : 230) + width);

  for (int s = 0; s < 2; ++s) {
    const PlayerState& p = state.players[s];
    const Skill& k = skill(s);
    // A frozen player keeps its position and vertical speed for the whole interval.
    if (!(p.frozenFor > 0)) {
      const double u = p.stunnedFor > 0 ? 0.0 : moveDirection(p) * kPlayerSpeed * static_cast<double>(k.move);
      b.x[s] = std::max(left, std::min(p.x + u * dt, right));
      // Only an airborne or rising body falls; a standing one keeps y and vy.
      if (p.y > kGround || p.vy > 0) fall(p.y, p.vy, jumpGravity(k), dt, kGround, &b.y[s], &b.vy[s]);
    }
    if (p.cloneFor > 0) {
      const double stand = keeperFigureX(config, s);
      // Clone x slides exponentially toward its stand; the gap shrinks but never changes sign.
      b.cloneX[s] = stand + (p.cloneX - stand) * expOrOne(kCloneSlide * dt);
      if (p.cloneY > kGround || p.cloneVY > 0) {
        fall(p.cloneY, p.cloneVY, kBodyGravity, dt, kGround, &b.cloneY[s], &b.cloneVY[s]);
      }
    }
  }

  if (!(state.ballFrozenFor > 0)) {
    const double f = ballSpeed * kBallDecay * dt;
    b.ballX = state.ballX + state.ballVX * dt * decaySeries(f);
    b.ballVX = state.ballVX * expOrOne(-f);
    const double rest = sizeOffset - 60;
    // A ball resting, or falling at or below rest height, is held there; otherwise it follows a
    // parabola that may dip below rest inside dt, and the ground search finds that crossing.
    if (state.ballY <= rest && state.ballVY <= 0) {
      b.ballY = rest;
      b.ballVY = 0;
    } else {
      const double a = kBallGravity * (ballSpeed * ballSpeed) * gravity;
      b.ballVY = state.ballVY - a * dt;
      b.ballY = state.ballY + state.ballVY * dt - a * (dt * dt) / 2;
    }
  }
  return b;
}

CrossbarPoints PreciseContext::crossbarPoints(double x) const {
  const int side = x >= 0 ? 1 : 0;
  const double sign = side ? 1.0 : -1.0;
  CrossbarPoints points;
  points.height = crossbar(side);
  // At offset 0 the four points are 210, 220, 230 and 240 past width; otherwise all four are the
  // bar point nearest x, so the four tests repeat one point.
  if (sizeOffset == 0) {
    for (int i = 0; i < 4; ++i) points.x[i] = sign * (210 + width + 10 * i);
  } else {
    const double nearest = std::max(210 + width, std::min(std::fabs(x), 240 + width));
    for (double& px : points.x) px = sign * nearest;
  }
  return points;
}

bool PreciseContext::meetsCrossbar(int point, double bx, double by) const {
  // The negated tests make NaN coordinates report no contact.
  if (!(by < 120) || !(std::fabs(bx) > 180 + width)) return false;
  const CrossbarPoints points = crossbarPoints(bx);
  return square(bx - points.x[point]) + square(by - points.height) < square(10 + sizeOffset);
}

bool PreciseContext::touches(int kind, const PreciseBodies& b) const {
  const double wall = 245 + width - sizeOffset;
  switch (kind) {
    case kContactGround:
      // Strictly below rest, so a ball placed exactly at rest does not touch.
      return b.ballY < sizeOffset - 60;
    case kContactLeftWall:
      return b.ballX < -wall;
    case kContactRightWall:
      return b.ballX > wall;
    case kContactCeiling:
      return b.ballY > 150 + height - sizeOffset;
    case kContactGoalRoof: {
      // Uses the present ball for the start and `b` for the end: the roof is met when the ball
      // crosses from below the bar to at or above it.
      if (!(std::fabs(state.ballX) > 210 + width)) return false;
      const double bar = crossbar(state.ballX >= 0 ? 1 : 0);
      return state.ballY < bar && b.ballY >= bar;
    }
    case kContactBody0:
    case kContactBody1: {
      const int s = kind - kContactBody0;
      const Circle body = playerBody(s, b.x[s], b.y[s]);
      return square(b.ballX - body.x) + square(b.ballY - body.y) < body.radius2;
    }
    case kContactClone0:
    case kContactClone1: {
      const int s = kind - kContactClone0;
      const PlayerState& p = state.players[s];
      if (!(p.cloneFor > 0)) return false;
      // Clones only block below a bar whose scale is capped at 1.
      if (!(b.ballY < 120 * std::min(static_cast<double>(p.goalScale), 1.0) - 83)) return false;
      const Circle body = cloneBody(s, b.ballY);
      // The fixed 15 squared is the vertical gap, since cloneBody puts the centre 15 below the
      // ball.
      return square(b.ballX - body.x) + 15.0 * 15.0 < body.radius2;
    }
    default:
      return false;
  }
}

bool PreciseContext::guardActive(double guard) const {
  // A negative guard means never; otherwise it holds for kPreciseGuardSeconds after the bounce
  // that stamped it.
  return guard >= 0 && nowSeconds() - guard < kPreciseGuardSeconds;
}

void PreciseContext::moveTo(const PreciseBodies& b) {
  for (int s = 0; s < 2; ++s) {
    PlayerState& p = state.players[s];
    p.x = b.x[s];
    p.y = b.y[s];
    p.vy = b.vy[s];
    p.cloneX = b.cloneX[s];
    p.cloneY = b.cloneY[s];
    p.cloneVY = b.cloneVY[s];
  }
  state.ballX = b.ballX;
  state.ballY = b.ballY;
  state.ballVX = b.ballVX;
  state.ballVY = b.ballVY;
}

int PreciseContext::advance(double dt) {
  const double target = elapsed + dt;
  int answered = 0;
  // A remainder of 1e-12 s or less counts as done, so floating-point residue cannot keep the loop
  // going.
  while (target - elapsed > 1e-12) {
    // Overlaps are cleared first, so a contact already holding at the start is not searched for;
    // consider rejects those.
    resolveOverlaps();
    if (!inPlay(state)) {
      elapsed = target;
      break;
    }
    double d = target - elapsed;
    int kind = kContactNone;
    int point = 0;
    for (int s = 0; s < 2; ++s) {
      const PlayerState& p = state.players[s];
      if (!(p.frozenFor > 0) && (p.y > kGround || p.vy > 0)) {
        const double t = landingTime(p.y, p.vy, jumpGravity(skill(s)));
        // Landings are solved exactly; the earliest one below d wins, and a negative time is
        // treated as 0.
        if (d > t) {
          d = std::max(t, 0.0);
          kind = kContactLand0 + s;
        }
      }
      if (p.cloneFor > 0 && (p.cloneY > kGround || p.cloneVY > 0)) {
        const double t = landingTime(p.cloneY, p.cloneVY, kBodyGravity);
        if (d > t) {
          d = std::max(t, 0.0);
          kind = kContactCloneLand0 + s;
        }
      }
    }

    const PreciseBodies start = bodiesAt(0);
    PreciseBodies atD = bodiesAt(d);
    // Replaces the candidate with a contact that begins inside [0, d].
    const auto consider = [&](int contact, int index, auto&& holds) {
      // Only a contact that holds at d but not at 0 is searched; 30 halvings leave high within d /
      // 2^30 after the contact begins.
      if (!holds(atD) || holds(start)) return;
      double low = 0;
      double high = d;
      for (int i = 0; i < kPreciseHalvings; ++i) {
        const double mid = (low + high) / 2;
        if (holds(bodiesAt(mid))) {
          high = mid;
        } else {
          low = mid;
        }
      }
      // A later contact replaces the candidate only if it is strictly earlier or there is none, so
      // ties go to landings and to earlier entries of kOrder; atD is recomputed so later tests use
      // the shorter interval.
      if (high < d || kind == kContactNone) {
        d = high;
        kind = contact;
        point = index;
        atD = bodiesAt(d);
      }
    };

    static constexpr int kOrder[] = {kContactGround,  kContactLeftWall, kContactRightWall,
                                     kContactCeiling, kContactGoalRoof, kContactBody0,
                                     kContactBody1,   kContactClone0,   kContactClone1};
    for (const int contact : kOrder) {
      // A body or clone that bounced the ball within the guard time is skipped here;
      // resolveOverlaps only pushes the ball out of it.
      if (contact >= kContactBody0) {
        const int s = (contact - kContactBody0) & 1;
        const double guard = state.players[s].preciseTimers[contact >= kContactClone0 ? 1 : 0];
        if (guardActive(guard)) continue;
      }
      consider(contact, 0, [&](const PreciseBodies& b) { return touches(contact, b); });
    }
    if (!guardActive(state.preciseAux)) {
      for (int i = 0; i < 4; ++i) {
        // Every crossbar point needs the ball below 120, so once the ball is not below 120 at d,
        // none can start.
        if (!(atD.ballY < 120)) break;
        consider(kContactCrossbar, i, [&](const PreciseBodies& b) { return meetsCrossbar(i, b.ballX, b.ballY); });
      }
    }

    // With no contact, atD is the target moment, so moving there ends the interval.
    moveTo(atD);
    if (kind == kContactNone) {
      elapsed = target;
      break;
    }
    elapsed += d;
    answer(kind, point);
    if (++answered == kMaxPreciseEvents) {
      moveTo(bodiesAt(target - elapsed));
      elapsed = target;
      break;
    }
  }
  // Runs once more so a final overlap is pushed out before returning.
  resolveOverlaps();
  return answered;
}

void PreciseContext::setBall(double x, double y) {
  state.ballX = x;
  state.ballY = y;
}

void PreciseContext::freeBall() {
  if (state.ballFrozenFor > 0) {
    state.ballFrozenFor = 0;
    event(EventKind::BallUnfreeze);
  }
}

// Puts the ball at distance h from the body's centre on the side given by
// cs; a ball left below its resting height goes to the body's foot instead,
// when that point is inside the walls.
void PreciseContext::placeOutside(const Circle& body, double cs, double h) {
  const double rest = sizeOffset - 60;
  // Only for a ball left below rest height; t is the half-width of the circle at that height, and
  // the foot goes on the ball's side, opposite cs.
  if (!(state.ballY < rest)) return;
  const double t = detSqrt(h * h - square(body.y - rest));
  const double foot = cs > 0 ? body.x - t : body.x + t;
  if (std::fabs(foot) <= 245 + width - sizeOffset) setBall(foot, rest);
}

void PreciseContext::answer(int kind, int point) {
  State& s = state;
  switch (kind) {
    case kContactLand0:
    case kContactLand1: {
      const int slot = kind - kContactLand0;
      PlayerState& p = s.players[slot];
      p.y = kGround;
      p.vy = 0;
      if (p.jumpQueued) {
        p.jumpQueued = 0;
        if (!(p.frozenFor > 0) && !(p.stunnedFor > 0)) {
          const double jump = skill(slot).jump;
          const double j = 1 + (jump - 1) * 0.5;
          // The queued jump speed in per-second units is 60 × (6 × jump + 0.2 j²), which is 372
          // for jump 1.
          p.vy = (0.2 * (j * j) + 6 * jump) * 60;
        }
      }
      break;
    }
    case kContactCloneLand0:
    case kContactCloneLand1: {
      PlayerState& p = s.players[kind - kContactCloneLand0];
      p.cloneY = kGround;
      p.cloneVY = 0;
      break;
    }
    case kContactGround:
      s.ballY = sizeOffset - 60;
      // Bounces only when falling faster than two per-step units: 76.5 per second at ballSpeed 1.
      s.ballVY = s.ballVY > -2 * kUnitY * ballSpeed ? 0.0 : s.ballVY * -0.75 * bounce;
      s.players[0].touches = 0;
      s.players[1].touches = 0;
      event(EventKind::Ground);
      break;
    case kContactLeftWall:
    case kContactRightWall: {
      const int side = kind == kContactLeftWall ? 0 : 1;
      const double wall = 245 + width - sizeOffset;
      s.ballX = side ? wall : -wall;
      s.players[0].touches = 0;
      s.players[1].touches = 0;
      // Below the crossbar the rebound keeps 0.4 of the speed; at or above it, 1.2.
      s.ballVX = s.ballY < crossbar(side) ? -s.ballVX * 0.4 : -s.ballVX * 1.2;
      event(EventKind::Wall);
      break;
    }
    case kContactCeiling:
      s.ballY = 150 + height - sizeOffset;
      s.ballVX = s.ballVX * 0.75;
      // At least kUnitY times speed downward, which is 38.25 per second at ballSpeed 1.
      s.ballVY = std::min(-kUnitY * ballSpeed, -0.75 * bounce * s.ballVY);
      event(EventKind::Ceiling);
      break;
    case kContactGoalRoof:
      // Sets the ball just under the bar, moving down with its upward speed reversed.
      s.ballY = crossbar(s.ballX >= 0 ? 1 : 0) - 1e-6;
      s.ballVY = -s.ballVY;
      break;
    case kContactCrossbar: {
      const CrossbarPoints points = crossbarPoints(s.ballX);
      const double px = points.x[point & 3];
      double a = detAtan2(points.height - s.ballY, px - s.ballX);
      // A ball almost straight above the point rolls off towards the field.
      if (-1.832 < a && a < -1.309) a = s.ballX < 0 ? a - 0.2617 : a + 0.2617;
      double sn, cs;
      detSinCos(a, &sn, &cs);
      const double r = 10 + sizeOffset;
      setBall(px - cs * r * kRimFactor, points.height - sn * r * kRimFactor);
      const double v = detSqrt(s.ballVX * s.ballVX + s.ballVY * s.ballVY);
      s.ballVX = -cs * v;
      s.ballVY = -sn * v;
      // Stamps the crossbar guard; advance skips crossbar searches for the guard time.
      s.preciseAux = nowSeconds();
      event(EventKind::Post);
      break;
    }
    case kContactBody0:
    case kContactBody1:
      bounceOffBody(kind - kContactBody0, false);
      break;
    case kContactClone0:
    case kContactClone1:
      bounceOffBody(kind - kContactClone0, true);
      break;
    default:
      break;
  }
}

void PreciseContext::bounceOffBody(int slot, bool clone) {
  State& s = state;
  PlayerState& p = s.players[slot];
  const Circle body = clone ? cloneBody(slot, s.ballY) : playerBody(slot, p.x, p.y);
  double sn, cs;
  // The angle runs from the ball to the body's centre; the ball is set just outside along that
  // line and its speed is sent back along it.
  detSinCos(detAtan2(body.y - s.ballY, body.x - s.ballX), &sn, &cs);
  const double h = detSqrt(body.radius2) * kRimFactor;
  setBall(body.x - cs * h, body.y - sn * h);
  placeOutside(body, cs, h);

  const double v = detSqrt(s.ballVX * s.ballVX + s.ballVY * s.ballVY);
  double w = -cs * v;
  double u = -sn * v;
  // A header is a player contact while not at exact ground height; its bounce is 1.75 times
  // faster.
  const bool header = !clone && p.y != kGround;
  if (!clone) {
    if (header) {
      w = w * kHeaderBoost;
      u = u * kHeaderBoost;
    }
    // Strong upward bounces count touches: a near-vertical one in the player's own half adds 2, up
    // to 13, and clears the opponent's count; above 5, t 7 gives over 2, horizontal speed times
    // 1.8 and vertical speed times 28/30.
    if (u > 3 * kUnitY * ballSpeed) {
      std::int32_t t = p.touches;
      const bool ownHalf = slot == 0 ? s.ballX < 0 : s.ballX > 0;
      if (std::fabs(w) < 1.5 * kUnitX * ballSpeed && ownHalf) {
        s.players[slot ^ 1].touches = 0;
        if (t <= 11) {
          t += 2;
          p.touches = t;
        }
      }
      if (t > 5) {
        const double over = static_cast<double>(t) - 5;
        w = w * (0.8 * over + 0.2);
        u = u * (1 - over / 30);
      }
    }
  }
  // Each axis is capped at 10 units times speed, which is 382.5 per second vertically at ballSpeed
  // 1.
  s.ballVX = clampTo(w, 10 * kUnitX * ballSpeed);
  s.ballVY = clampTo(u, 10 * kUnitY * ballSpeed);

  // Stamps the body's guard and unfreezes the ball; a player touch with config.bomb off explodes a
  // bomb owned by the other slot.
  p.preciseTimers[clone ? 1 : 0] = nowSeconds();
  freeBall();
  if (!clone && !config.bomb && s.bombArmed && s.bombOwner != static_cast<std::uint32_t>(slot)) explodeBomb();
  event(EventKind::Touch, u8(slot), clone ? kTouchCloneBlock : header ? kTouchBodyAir : kTouchBodyGround);
}

void PreciseContext::resolveOverlaps() {
  State& s = state;
  if (!inPlay(s)) return;
  const PreciseBodies before = presentBodies();
  // Overlaps are decided from the state before any push, so each flagged body is handled even if
  // an earlier push already freed the ball.
  static constexpr int kBodies[] = {kContactBody0, kContactClone0, kContactBody1, kContactClone1};
  bool overlapping[4];
  for (int i = 0; i < 4; ++i) overlapping[i] = touches(kBodies[i], before);

  for (int i = 0; i < 4; ++i) {
    if (!overlapping[i]) continue;
    const int slot = i >> 1;
    const bool clone = (i & 1) != 0;
    PlayerState& p = s.players[slot];
    // An unguarded body gives a full bounce; a guarded one only pushes the ball out along the
    // normal, keeping its speed.
    if (!guardActive(p.preciseTimers[clone ? 1 : 0])) {
      bounceOffBody(slot, clone);
      continue;
    }
    const Circle body = clone ? cloneBody(slot, s.ballY) : playerBody(slot, p.x, p.y);
    double nx = s.ballX - body.x;
    double ny = s.ballY - body.y;
    const double distance = detSqrt(nx * nx + ny * ny);
    if (distance <= 1e-9) {
      // Coincident centres push toward +x for slot 0 and toward -x for slot 1.
      nx = slot == 0 ? 1.0 : -1.0;
      ny = 0;
    } else {
      nx = nx / distance;
      ny = ny / distance;
    }
    const double h = detSqrt(body.radius2) * kRimFactor;
    setBall(body.x + nx * h, body.y + ny * h);
    placeOutside(body, -nx, h);
    freeBall();
  }

  if (s.ballY < 120 && std::fabs(s.ballX) > 180 + width) {
    for (int i = 0; i < 4; ++i) {
      if (!meetsCrossbar(i, s.ballX, s.ballY)) continue;
      // Bar points follow the same scheme: an unguarded point gets a full answer, while a guarded
      // one pushes the ball out and removes only the inward part of its speed, straight up when
      // centres coincide.
      if (!guardActive(s.preciseAux)) {
        answer(kContactCrossbar, i);
        continue;
      }
      const CrossbarPoints points = crossbarPoints(s.ballX);
      double nx = s.ballX - points.x[i];
      double ny = s.ballY - points.height;
      const double distance = detSqrt(nx * nx + ny * ny);
      if (distance <= 1e-9) {
        nx = 0;
        ny = 1;
      } else {
        nx = nx / distance;
        ny = ny / distance;
      }
      const double r = (10 + sizeOffset) * kRimFactor;
      setBall(points.x[i] + nx * r, points.height + ny * r);
      const double into = s.ballVX * nx + s.ballVY * ny;
      if (into < 0) {
        s.ballVX = s.ballVX - into * nx;
        s.ballVY = s.ballVY - into * ny;
      }
    }
  }

  const double wall = 245 + width - sizeOffset;
  if (s.ballX > wall) {
    s.ballX = wall;
    // The wall is answered only if the ball still moves outward; otherwise the ball is only
    // clamped.
    if (s.ballVX > 0) answer(kContactRightWall, 0);
  } else if (s.ballX < -wall) {
    s.ballX = -wall;
    if (s.ballVX < 0) answer(kContactLeftWall, 0);
  }
  // The ball is lifted to rest height without touching its vertical speed.
  if (s.ballY < sizeOffset - 60) s.ballY = sizeOffset - 60;
}

}  // namespace match
