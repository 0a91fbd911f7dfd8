// The precise two-player match: the 4000-us step loop, inputs applied at
// their own microsecond, kicks, hits, the bomb, the kick-off countdown and the
// end-of-step passes (separation, clone jumps, the stuck ball, timers,
// time wasting, goals, the clock and the restart).
//
// Step: inputs of seats 0 and 1 with state.time <= time < end are taken in
// time order (seat 0 first on equal times); before each, the bodies move
// continuously to its moment (precise_motion.cpp); after the last, to the end
// of the step; then the countdown (phases 0-1) or the end-of-step passes
// (phases 2-3) run with the event time of the step's end. Where a rule is the
// fixed-step one (power-ups, bomb arming, the blast) the fixed-step code
// serves, called with the event time of the present moment. Nothing here
// allocates apart from appending events.
#include <algorithm>
#include <cmath>

#include "match/det_math.h"
#include "match/power_ups.h"
#include "match/precise.h"
#include "match/rules.h"
#include "match/simulation.h"
#include "match/state.h"
#include "match/step.h"

namespace match {
namespace {

// Step holds references to one PreciseContext and to its state and config, and lives for a single
// call of advancePrecise. advancePrecise hands each input to applyEntry at that input's own
// moment, then calls countdown or endOfStep once at the step's end. PreciseContext's kick, hit,
// bomb and time-wasting rules are reached both from input handling and from the end-of-step
// passes, so a kick press can land at once or on a later step. All passes read and write the same
// State, so the order inside endOfStep decides which rule sees which positions.
constexpr double kTick = kPreciseStepSeconds;
constexpr double kPi = 0x1.921fb54442d18p+1;
constexpr double kUnitX = 38.0869;
constexpr double kUnitY = 38.25;
constexpr double kPressSeconds = 1.0 / 15;  // a kick press lands its swing this much later
constexpr double kStrongHitSeconds = 0.1;   // a press made within hit range punches this much later
constexpr double kKickCooldownSeconds = 1.0 / 12;
constexpr double kStuckSeconds = 0.016666666666666666;

double square(double v) { return v * v; }
std::uint8_t u8(int v) { return static_cast<std::uint8_t>(v); }

void clearPresses(PlayerState& p) {
  p.kickPressed = 0;
  p.lowKickPressed = 0;
  p.jumpQueued = 0;
}

// Runs a positive timer down by one step; true when it ended in this step.
bool runTimer(double& timer) {
  // Zero, negative or NaN timers are idle and never report an end; the 1e-9 tolerance ends a timer
  // left a rounding residue above zero on this step rather than one step later.
  if (!(timer > 0)) return false;
  timer -= kTick;
  if (timer <= 1e-9) {
    timer = 0;
    return true;
  }
  return false;
}

class Step {
 public:
  explicit Step(PreciseContext& c) : ctx(c), s(c.state), config(c.config) {}

  void applyEntry(int slot, const InputEvent& entry);
  void countdown();
  void endOfStep();

 private:
  PreciseContext& ctx;
  State& s;
  const Config& config;

  void powerUp(int slot, int kind);
  void separate();
  void cloneJumps();
  void stuckBall();
  void slotTimers(int slot);
  void bombTimers();
  void goalCheck();
  void clock();
  void restart();
};

void Step::powerUp(int slot, int kind) {
  // accepted is judged on the state before usePowerUp runs and only gates the extra freeze
  // clean-up below.
  const bool accepted =
      s.phase == kPhasePlay && config.allowsPowerUp(kind) && !(kind == kPowerExplodeBall && s.bombArmed);
  StepContext step(s, config, ctx.events, ctx.eventTime());
  usePowerUp(step, slot, kind);
  // A freeze here also drops the victim's pending presses and vertical speed.
  if (accepted && kind == kPowerFreeze) {
    // slot ^ 1 is the other of the two seats: 0 gives 1, 1 gives 0.
    PlayerState& victim = s.players[slot ^ 1];
    clearPresses(victim);
    victim.vy = 0;
  }
}

void Step::applyEntry(int slot, const InputEvent& entry) {
  if (entry.powerUp) {
    powerUp(slot, entry.powerUp);
    return;
  }
  PlayerState& p = s.players[slot];
  const bool frozen = p.frozenFor > 0;
  const bool stunned = p.stunnedFor > 0;
  // Keys keep only their low two bits, and a frozen or stunned player holds none; this runs in
  // every phase, before the phase check.
  p.keys = (frozen || stunned) ? 0 : (entry.keys & 3);
  // Outside play and after-goal only the keys are recorded; jumps and kicks are dropped.
  if (s.phase != kPhasePlay && s.phase != kPhaseAfterGoal) return;

  const bool kickBits = (entry.actions & (kActionKick | kActionLowKick)) != 0;
  if ((entry.actions & kActionJump) && !frozen) {
    if (stunned) return;
    const double jump = ctx.skill(slot).jump;
    // j halves the skill's distance from 1: jump 1.4 gives j 1.2, so a standing jump starts at
    // (0.2*1.44 + 8.4)*60 = 521.28.
    const double j = 1 + (jump - 1) * 0.5;
    // Only a player standing on the ground takes off now; one falling faster than the threshold
    // (-228 at jump 1) queues the jump, and one rising or falling slower gets nothing.
    if (p.y == -45 && p.vy == 0) {
      p.vy = (0.2 * (j * j) + 6 * jump) * 60;
    } else if (p.vy < (0.2 * (j * j) - 4) * 60) {
      p.jumpQueued = 1;
    }
    // A jump without kick bits ends here; with them it goes on to the kick handling below.
    if (!kickBits) return;
  }
  if (!kickBits || stunned) return;
  const bool kick = (entry.actions & kActionKick) != 0;
  if (kick) p.kickPressed = 1;
  if (entry.actions & kActionLowKick) p.lowKickPressed = 1;
  // The event's extra byte is bits 3 and 4 of the actions, shifted down.
  ctx.event(EventKind::KickPress, u8(slot), u8((entry.actions >> 3) & 3));
  double* timers = p.preciseTimers;
  // A new swing timer starts only when neither the press timer (index 2) nor the strong-hit timer
  // (index 3) runs; -1 marks idle. A kick within hit range arms the strong hit, anything else the
  // press timer, and slotTimers fires them.
  if (timers[2] < 0 && timers[3] < 0) {
    if (kick && inHittingRange(config, s, 0, 1)) {
      timers[3] = kStrongHitSeconds;
    } else {
      timers[2] = kPressSeconds;
    }
  }
  // The kick is tried at once; a miss clears the pressed flags, but a cooldown or freeze leaves
  // them set, so slotTimers retries each step.
  ctx.kick(slot);
}

void Step::countdown() {
  s.countdown -= kTick;
  // The configured countdown length is in microseconds, turned into seconds here; intro becomes
  // countdown once the remaining time reaches it.
  if (s.phase == kPhaseIntro && s.countdown <= static_cast<double>(config.countdownMicros) * 1e-6 + 1e-9) {
    s.phase = kPhaseCountdown;
  }
  // At zero, play starts with the ball at x 0, y 100 carrying the kickoff lift, and both players'
  // powershot readiness set from the config.
  if (!(s.countdown <= 1e-9)) return;
  s.phase = kPhasePlay;
  s.countdown = 0;
  s.ballX = 0;
  s.ballY = 100;
  s.ballVX = 0;
  s.ballVY = ctx.kickoffLift();
  s.kickoffs += 1;
  s.players[0].powershotReady = config.continuousPowershot;
  s.players[1].powershotReady = config.continuousPowershot;
  ctx.event(EventKind::Kickoff);
  // A bomb match arms its first bomb at kick-off, with owner 0.
  if (config.bomb) ctx.armBomb(0);
}

void Step::separate() {
  PlayerState& p0 = s.players[0];
  PlayerState& p1 = s.players[1];
  // The left wall follows slot 0's clone and the right wall slot 1's; a clone brings that wall 40
  // units nearer the centre, and trunc drops the fraction: width 12.5 without clones gives -242
  // and 242.
  const double left = std::trunc((p0.cloneFor > 0 ? -190 : -230) - ctx.width);
  const double right = std::trunc(ctx.width + (p1.cloneFor > 0 ? 190 : 230));
  const auto clamp = [&](double x) { return std::max(left, std::min(x, right)); };
  // size is the distance the centres must keep, the mean of both factors times 35; 35 with both
  // factors 1.
  const double size = (ctx.factor(0) + ctx.factor(1)) * 0.5 * 35;
  const double dy = p1.y - p0.y;
  // Bodies collide only when their vertical distance is under size; overlap is the horizontal
  // distance needed on a circle of that radius less the present one. With size 35 and dy 21 the
  // need is sqrt(1225 - 441) = 28, so at 20 apart each moves 4.
  const bool close = dy * dy < size * size;
  // Slot 0 gives way to the left unless it stands right of slot 1.
  const double away0 = p0.x <= p1.x ? -1.0 : 1.0;
  if (close) {
    const double overlap = detSqrt(size * size - dy * dy) - std::fabs(p1.x - p0.x);
    if (overlap > 0) {
      p0.x = p0.x + away0 * (overlap / 2);
      p1.x = p1.x - away0 * (overlap / 2);
    }
  }
  p0.x = clamp(p0.x);
  p1.x = clamp(p1.x);
  if (!close) return;
  // Clamping to a wall can undo part of the push; the remainder goes wholly to slot 0 unless slot
  // 0 sits on a wall, then to slot 1.
  const double rest = detSqrt(size * size - dy * dy) - std::fabs(p1.x - p0.x);
  if (!(rest > 1e-9)) return;
  if (p0.x != left && p0.x != right) {
    p0.x = clamp(p0.x + away0 * rest);
  } else {
    p1.x = clamp(p1.x - away0 * rest);
  }
}

void Step::cloneJumps() {
  const double bs = ctx.ballSpeed;
  // The predicted ball spot: velocity divided by ball speed and unit size, times 8 horizontally
  // and 4 vertically, added to the position.
  const double aheadX = s.ballVX / (bs * kUnitX) * 8 + s.ballX;
  const double aheadY = s.ballVY / (bs * kUnitY) * 4 + s.ballY;
  for (int slot = 0; slot < 2; ++slot) {
    PlayerState& p = s.players[slot];
    // Only a clone standing on the ground, of a player whose clone is active and whose goal scale
    // exceeds 0.5, can jump.
    if (!(p.cloneFor > 0) || !(p.goalScale > 0.5f) || p.cloneY != -45 || p.cloneVY != 0) continue;
    const bool crossing = slot == 0 ? p.cloneX + 20 < s.ballX && aheadX < p.cloneX + 20
                                    : p.cloneX - 20 > s.ballX && aheadX > p.cloneX - 20;
    if (crossing && -10 < aheadY && aheadY < 35) p.cloneVY = 372;
  }
}

void Step::stuckBall() {
  const PlayerState& p0 = s.players[0];
  const PlayerState& p1 = s.players[1];
  const bool between = std::min(p0.x, p1.x) < s.ballX && s.ballX < std::max(p0.x, p1.x);
  // Held: ball low (below -20), both players near the ground, ball strictly between them, and
  // their squared distance under 1800 times the summed factors, 3600 with both at 1, so under 60
  // units apart.
  const bool held = s.ballY < -20 && p0.y < -40 && p1.y < -40 && between &&
                    (ctx.factor(0) + ctx.factor(1)) * 1800 > square(p0.x - p1.x) + square(p0.y - p1.y);
  if (!held) {
    s.ballHeldFor = 0;
    return;
  }
  const double heldFor = s.ballHeldFor + kTick;
  // The hold must outlast kStuckSeconds and any step not held resets it; at 4 ms steps that takes
  // five steps, since 0.016 is not over it but 0.020 is.
  if (!(heldFor > kStuckSeconds)) {
    s.ballHeldFor = heldFor;
    return;
  }
  s.ballHeldFor = 0;
  // The bomb goes off before the ball moves, so it is judged at the stuck ball's spot; then the
  // ball rises from y 10 with the kickoff lift plus five units of ball speed.
  ctx.explodeBomb();
  s.ballY = 10;
  s.ballVX = 0;
  s.ballVY = ctx.kickoffLift() + ctx.ballSpeed * kUnitY * 5;
  ctx.event(EventKind::Stuck);
}

void Step::slotTimers(int slot) {
  PlayerState& p = s.players[slot];
  // The precise step's own order of the powers' ends (see PowerUpEndOrder);
  // the goal size ends here too, where the fixed step ends it with the ball.
  powerUpTimers(p, slot, kPreciseEndOrder, runTimer, ctx.events, ctx.eventTime());
  if (runTimer(p.goalSizeFor)) {
    p.goalScale = config.goalArea;
    ctx.event(EventKind::PowerupEnd, u8(slot), kPowerGoalLarge);
  }
  // cardDelay runs from the card set in timeWasting, with -1 as idle; at its end the player
  // freezes with 10 to 15 shards, drawn from the shared random stream.
  if (p.cardDelay > 0) {
    p.cardDelay -= kTick;
    if (p.cardDelay <= 1e-9) {
      p.cardDelay = -1;
      p.frozenFor = 10;
      const std::uint32_t r = nextRandom(s);
      p.vy = 0;
      p.keys = 0;
      clearPresses(p);
      p.freezeShards = static_cast<std::int32_t>(r % 6 + 10);
      ctx.event(EventKind::CardFreeze, u8(slot));
    }
  }
  // When the press timer ends, a frozen player's swing cracks the ice instead of hitting, and the
  // freeze ends with the last shard; otherwise it lands a weak hit.
  double& press = p.preciseTimers[2];
  if (press > 0) {
    press -= kTick;
    if (press <= 0) {
      press = -1;
      if (p.frozenFor > 0) {
        ctx.event(EventKind::IceCrack, u8(slot));
        p.freezeShards -= 1;
        if (p.freezeShards <= 0) {
          p.frozenFor = 0;
          ctx.event(EventKind::PowerupEnd, u8(slot), kPowerFreeze);
        }
      } else {
        ctx.hit(slot, true);
      }
    }
  }
  // The strong-hit timer ends in a full-strength hit, frozen or not.
  double& strong = p.preciseTimers[3];
  if (strong > 0) {
    strong -= kTick;
    if (strong <= 0) {
      strong = -1;
      ctx.hit(slot, false);
    }
  }
  if (p.hitCooldown > 0) p.hitCooldown -= kTick;
  // The hit meter drains 0.12 per step while not stunned, never below zero: 30 per second at 4 ms
  // steps.
  if (p.hitMeter > 0 && !(p.stunnedFor > 0)) p.hitMeter = std::max(0.0, p.hitMeter - 0.12);
  if (p.kickCooldown > 0) {
    p.kickCooldown -= kTick;
    if (p.kickCooldown < 1e-9) p.kickCooldown = 0;
  }
  // Retries a press left pending, for example one made during the kick cooldown, once the cooldown
  // has run out.
  ctx.kick(slot);
}

void Step::bombTimers() {
  if (s.bombArmed) {
    s.bombLeft -= kTick;
    // The 0.001 margin keeps rounding residue from delaying the blast by a step; while a bomb is
    // armed the re-arm countdown waits.
    if (s.bombLeft < 0.001) ctx.explodeBomb();
  } else if (s.nextBombIn > 0) {
    s.nextBombIn -= kTick;
    if (s.nextBombIn < 0.001) {
      s.nextBombIn = 0;
      ctx.armBomb(0);
    }
  }
}

void Step::goalCheck() {
  int scorer = -1;
  // Slot 0 scores past the right goal line, 221 + width, under slot 1's crossbar; slot 1 mirrors
  // it. lastGoal stores 2 for slot 0 and 1 for slot 1, which restart reads for the ball's
  // direction.
  if (s.ballX > 221 + ctx.width && s.ballY < ctx.crossbar(1)) {
    scorer = 0;
  } else if (s.ballX < -(221 + ctx.width) && s.ballY < ctx.crossbar(0)) {
    scorer = 1;
  }
  if (scorer < 0) return;
  s.lastGoal = scorer == 0 ? 2 : 1;
  s.players[scorer].goals += 1;
  s.phase = kPhaseAfterGoal;
  // The after-goal phase lasts two seconds before endOfStep ends the match or restarts; a decided
  // match has its clock zeroed at once.
  s.countdown = 2;
  s.bombArmed = 0;
  if (matchDecided(config, s)) s.timeLeft = 0;
  ctx.event(EventKind::Goal, u8(scorer));
}

void Step::clock() {
  if (s.phase != kPhasePlay || !config.timed) return;
  s.timeLeft -= kTick;
  if (!(s.timeLeft < 0)) return;
  // A tied golden-goal match gets a single overtime of 10000 seconds; a second time-out, or any
  // untied one, ends the match.
  if (config.goldenGoal && s.players[0].goals == s.players[1].goals && !s.overtime) {
    s.overtime = 1;
    s.timeLeft = 10000;
    ctx.event(EventKind::GoldenGoal);
    return;
  }
  s.timeLeft = 0;
  s.phase = kPhaseEnded;
  ctx.event(EventKind::Ended);
}

void Step::restart() {
  const double bs = ctx.ballSpeed;
  const double w = ctx.width;
  s.phase = kPhasePlay;
  s.ballX = 0;
  s.ballY = 100;
  s.countdown = 0;
  s.ballVY = ctx.kickoffLift();
  s.ballHeldFor = 0;
  s.powershotFlying = 0;
  s.kickoffs += 1;
  const std::uint32_t r1 = nextRandom(s);
  const std::uint32_t r2 = nextRandom(s);
  // The ball leaves at 2.5 to 4 units of ball speed in 101 even steps: r1 % 101 = 50 gives 3.25;
  // after slot 0's goal it heads towards positive x.
  const double towards = s.lastGoal == 2 ? 1.0 : -1.0;
  s.ballVX = (static_cast<double>(r1 % 101) / 100 * 1.5 + 2.5) * towards * bs * kUnitX;
  s.preciseAux = -1;
  s.ballFrozenFor = 0;
  // r2 is drawn either way, so the random stream always advances by two draws per restart.
  if (!keepersMode(config)) s.wasteOffset = r2 % 61;
  for (int slot = 0; slot < 2; ++slot) {
    PlayerState& p = s.players[slot];
    p.x = slot == 0 ? -(150 + w) : 150 + w;
    p.y = -45;
    p.vy = 0;
    clearPresses(p);
    p.kickCooldown = 0;
    p.frozenFor = p.bigFor = p.invisibleFor = p.reversedFor = p.stunnedFor = p.goalSizeFor = p.cloneFor = 0;
    p.goalScale = config.goalArea;
    if (config.continuousPowershot) p.powershotReady = 1;
    p.touches = 0;
    p.warned = 0;
    p.areaTime = p.cardTime = 0;
    p.cardDelay = -1;
    p.hitMeter = p.hitCooldown = 0;
    for (double& t : p.preciseTimers) t = -1;
  }
  // nextBombIn 0 stops the re-arm countdown; a bomb match arms a fresh bomb right after the reset
  // event.
  s.bombArmed = 0;
  s.nextBombIn = 0;
  ctx.event(EventKind::Reset);
  if (config.bomb) ctx.armBomb(0);
}

void Step::endOfStep() {
  separate();
  cloneJumps();
  stuckBall();
  // The powershot flag clears once the ball's speed falls under five units of ball speed, compared
  // squared to avoid a square root.
  if (square(s.ballVX) + square(s.ballVY) < square(ctx.ballSpeed * kUnitY * 5)) s.powershotFlying = 0;
  if (s.ballFrozenFor > 0) {
    s.ballFrozenFor -= kTick;
    if (s.ballFrozenFor < 0.001) {
      s.ballFrozenFor = 0;
      ctx.event(EventKind::BallUnfreeze);
    }
  }
  // Slot 0's timers and kick retry run before slot 1's, so on the same step slot 0's hit or kick
  // acts first.
  slotTimers(0);
  slotTimers(1);
  bombTimers();
  if (s.phase == kPhaseAfterGoal) {
    s.countdown -= kTick;
    // While the after-goal countdown runs, time wasting, the goal check and the clock are skipped.
    if (!(s.countdown <= 1e-9)) return;
    if (matchDecided(config, s)) {
      s.phase = kPhaseEnded;
      s.timeLeft = 0;
      ctx.event(EventKind::Ended);
      return;
    }
    restart();  // and the restarted play has its first rule pass in this step
  }
  ctx.timeWasting(0);
  ctx.timeWasting(1);
  // The clock runs only in play, so the step that scores a goal, now after-goal, does not take
  // time off.
  goalCheck();
  clock();
}

}  // namespace

void PreciseContext::kick(int slot) {
  State& s = state;
  PlayerState& p = s.players[slot];
  if (!p.kickPressed && !p.lowKickPressed) return;
  if (!(p.kickCooldown <= 1e-9) || p.frozenFor > 0) return;
  if (s.phase != kPhasePlay && s.phase != kPhaseAfterGoal) return;

  const double f = factor(slot);
  const bool inFront = slot == 0 ? p.x < s.ballX : p.x > s.ballX;
  // Squared reach is 2500 times the factor (50 units at factor 1), adjusted for ball size; dy
  // measures from 10 below the player's y, raised 15 per unit of factor above 1.
  const double reach2 = adjustForBallSize(2500 * f, sizeOffset);
  const double dy = (f - 1) * 15 + p.y - 10 - s.ballY;
  if (!inFront || !(reach2 > dy * dy + square(p.x - s.ballX))) {
    event(EventKind::Miss, u8(slot));
    p.kickPressed = 0;
    p.lowKickPressed = 0;
    return;
  }
  if (s.ballFrozenFor > 0) {
    s.ballFrozenFor = 0;
    event(EventKind::BallUnfreeze);
  }
  if (!config.bomb && s.bombArmed && s.bombOwner != static_cast<std::uint32_t>(slot)) explodeBomb();
  p.kickCooldown = kKickCooldownSeconds;
  // Any landed kick resets both players' touch counts.
  s.players[0].touches = 0;
  s.players[1].touches = 0;
  const double target = slot == 0 ? 221 + width : -(221 + width);
  const double strength = skill(slot).kick;
  const int other = slot ^ 1;

  double w, v, sn, cs;
  const bool powershot = p.powershotReady != 0;
  // A powershot flies straight at the other goal's crossbar, or at -30 for a low kick, at 20 times
  // the strength; readiness stays only with continuous powershots.
  if (powershot) {
    p.powershotReady = config.continuousPowershot;
    s.powershotFlying = 1;
    const double aim = p.kickPressed ? crossbar(other) : -30;
    detSinCos(detAtan2(aim - s.ballY, target - s.ballX), &sn, &cs);
    w = cs * 20 * strength;
    v = sn * 20 * strength;
  } else {
    // A normal kick aims 15 under the crossbar, or at -65 when low, and bends by an angle that
    // grows with distance to the target and shrinks with strength squared: ballX 0, target 233 and
    // strength 1 add about 0.163 radians. A low kick's rise is capped at 1.
    const double aim = p.lowKickPressed ? -65 : crossbar(other) - 15;
    const double bend = 180 * (strength * strength);
    // A zero kick strength (a broken skill) kicks straight rather than dividing by zero.
    const double curve = bend != 0 ? (s.ballX - target) * kPi * 0.04 / bend : 0;
    detSinCos(detAtan2(aim - s.ballY, target - s.ballX) - curve, &sn, &cs);
    w = cs * 12 * strength;
    v = sn * 12 * strength;
    if (p.lowKickPressed && v > 1) v = 1;
  }
  // Both components scale by ball speed and unit size; the vertical one also gets the kickoff
  // lift.
  s.ballVX = w * kUnitX * ballSpeed;
  s.ballVY = kickoffLift() + ballSpeed * kUnitY * v;
  event(EventKind::Touch, u8(slot), powershot ? kTouchPowershot : kTouchKick);
  p.kickPressed = 0;
  p.lowKickPressed = 0;
}

void PreciseContext::hit(int attacker, bool weak) {
  State& s = state;
  const int victimSlot = attacker ^ 1;
  PlayerState& victim = s.players[victimSlot];
  // A stunned, big or just-hit victim is immune. Each hit adds 30 weak or 45 strong, times 1.25
  // from a big attacker, and blocks further hits for 0.2 s; strong hits run the meter 45, 90, then
  // 135, which stuns.
  if (!config.hits || !inHittingRange(config, s, 0, 1)) return;
  if (victim.stunnedFor > 0 || victim.bigFor > 0 || victim.hitCooldown > 0) return;
  victim.hitCooldown = 0.2;
  double damage = weak ? 30 : 45;
  if (s.players[attacker].bigFor > 0) damage = damage * 1.25;
  victim.hitMeter += damage;
  event(EventKind::Hit, u8(attacker), weak ? 0 : 1);
  if (!(victim.hitMeter > 100)) return;
  // A stun clears the victim's keys and pending presses, ends any freeze and caps the meter at
  // 100.
  victim.keys = 0;
  clearPresses(victim);
  victim.frozenFor = 0;
  victim.stunnedFor = 2;
  victim.hitMeter = 100;
  event(EventKind::ComaIn, u8(victimSlot));
}

void PreciseContext::armBomb(int owner) {
  StepContext step(state, config, events, eventTime());
  match::armBomb(step, owner);
}

void PreciseContext::explodeBomb() {
  if (!state.bombArmed) return;
  // Players within 100 units of the ball (squared 10000) are judged caught from positions taken
  // before the blast.
  bool caught[2];
  for (int slot = 0; slot < 2; ++slot) {
    const PlayerState& p = state.players[slot];
    caught[slot] = square(p.x - state.ballX) + square(p.y - state.ballY) < 10000;
  }
  StepContext step(state, config, events, eventTime());
  match::explodeBomb(step);
  // A player knocked out here also loses the presses it had pending.
  for (int slot = 0; slot < 2; ++slot) {
    if (caught[slot]) clearPresses(state.players[slot]);
  }
}

void PreciseContext::timeWasting(int slot) {
  if (!config.timeWasting) return;
  State& s = state;
  PlayerState& p = s.players[slot];
  // Only a player level or ahead is counted as wasting time.
  const bool applies = s.players[slot].goals >= s.players[slot ^ 1].goals;
  const bool inArea = wastesTime(config, s.wasteOffset, slot, s.players[0].x, s.players[1].x);
  const bool wasWarned = p.warned != 0;

  // A card clears the warning and both counters, starts the 1.5 s delay that slotTimers turns into
  // a freeze, and withdraws any standing warning.
  const auto card = [&] {
    p.warned = 0;
    p.areaTime = 0;
    p.cardTime = 0;
    p.cardDelay = 1.5;
    event(EventKind::Card, u8(slot));
    if (wasWarned) event(EventKind::Warning, u8(slot), 0);
  };
  const auto towardsCard = [&] {
    p.cardTime += kTick;
    if (p.cardTime > config.cardSeconds) card();
  };
  const auto warningPath = [&] {
    p.cardTime += kTick;
    p.warned = 1;
    if (p.cardTime > config.cardSeconds) {
      card();
    } else if (!wasWarned) {
      event(EventKind::Warning, u8(slot), 1);
    }
  };

  // A frozen warned player loses the warning; still in the area, the count restarts at one step,
  // and a warning threshold under one step sends it straight back to the warning path.
  if (p.frozenFor > 0 && wasWarned) {
    p.warned = 0;
    p.areaTime = 0;
    if (applies && inArea) {
      p.areaTime = kTick;
      if (config.warnSeconds < kTick) {
        warningPath();
        return;
      }
    }
    event(EventKind::Warning, u8(slot), 0);
    return;
  }
  // A player behind keeps counting towards a card only while warned and in the area.
  if (!applies) {
    if (wasWarned && inArea) towardsCard();
    return;
  }
  // Unwarned: area time rises inside the area and drains outside; passing warnSeconds starts the
  // warning.
  if (!wasWarned) {
    if (inArea) {
      p.areaTime += kTick;
      if (p.areaTime > config.warnSeconds) warningPath();
    } else if (p.areaTime > 0) {
      p.areaTime -= kTick;
    }
    return;
  }
  // Warned but outside: the warning lifts once area time falls under half of warnSeconds.
  if (!inArea) {
    p.areaTime -= kTick;
    if (p.areaTime < 0.5 * config.warnSeconds) {
      p.warned = 0;
      event(EventKind::Warning, u8(slot), 0);
    }
    return;
  }
  // Warned and inside: area time drains while card time climbs towards cardSeconds.
  if (p.areaTime > 0) p.areaTime -= kTick;
  towardsCard();
}

void advancePrecise(State& state, const Config& config, const InputList* seat0, const InputList* seat1,
                    std::int64_t until, std::vector<Event>* events) {
  constexpr std::int64_t kLast = kPreciseStepMicros - 1;
  // Keeps until - kLast from overflowing when until lies near INT64_MIN.
  if (until < INT64_MIN + kLast) return;
  // A step runs only if its end does not pass until: from time 0 with until 10000, steps end at
  // 4000 and 8000.
  const std::int64_t last = until - kLast;  // a step runs while state.time < last
  // Two players only: a Config that also asks for arena or keepers mode is
  // played as a plain two-player match.
  Config twoPlayers = config;
  twoPlayers.arena = 0;
  twoPlayers.keepers = 0;
  PreciseContext ctx(state, twoPlayers, events);
  Step step(ctx);
  while (state.time < last) {
    if (state.phase == kPhaseEnded) {
      // Only the time moves on; jump there in one go.
      const std::uint64_t gap = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(state.time);
      // Rounds up to whole steps, so time lands on the same step boundary that running step by
      // step would reach.
      const std::uint64_t steps = (gap + kPreciseStepMicros - 1) / kPreciseStepMicros;
      // The sum lies in [time, until]; unsigned arithmetic keeps it defined.
      state.time = static_cast<std::int64_t>(static_cast<std::uint64_t>(state.time) + steps * kPreciseStepMicros);
      return;
    }
    const std::int64_t end = state.time + kPreciseStepMicros;
    // Each seat's list is entered at its first input at or after the step's start; a null list
    // counts as empty.
    std::size_t next0 = seat0 ? firstAtOrAfter(*seat0, state.time) : 0;
    std::size_t next1 = seat1 ? firstAtOrAfter(*seat1, state.time) : 0;
    ctx.elapsed = 0;
    for (;;) {
      const InputEvent* e0 = seat0 && next0 < seat0->size() && (*seat0)[next0].time < end ? &(*seat0)[next0] : nullptr;
      const InputEvent* e1 = seat1 && next1 < seat1->size() && (*seat1)[next1].time < end ? &(*seat1)[next1] : nullptr;
      if (!e0 && !e1) break;
      const int seat = e1 && (!e0 || e1->time < e0->time) ? 1 : 0;
      const InputEvent& entry = seat ? *e1 : *e0;
      if (seat) {
        ++next1;
      } else {
        ++next0;
      }
      // dt is the input's offset into the step less the time already moved; inputs at the same
      // microsecond get dt 0 and move nothing.
      const double dt = static_cast<double>(entry.time - state.time) * 1e-6 - ctx.elapsed;
      if (dt > 0) ctx.advance(dt);
      step.applyEntry(seat, entry);
    }
    if (ctx.elapsed < kPreciseStepSeconds) ctx.advance(kPreciseStepSeconds - ctx.elapsed);
    // Events of the closing passes carry the step's end time.
    ctx.elapsed = kPreciseStepSeconds;
    if (state.phase == kPhaseIntro || state.phase == kPhaseCountdown) {
      step.countdown();
    } else if (state.phase == kPhasePlay || state.phase == kPhaseAfterGoal) {
      step.endOfStep();
    }
    state.time = end;
  }
}

}  // namespace match
