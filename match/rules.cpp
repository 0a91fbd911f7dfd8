// The match rules of a fixed step: power-ups, the per-slot and ball timers,
// the time-wasting rule, bomb arming, the kick-off countdown and clock, goals
// and the restart after a goal.
//
// Every random draw of the simulation that is not an explosion's happens
// here, in the order the step gives; the number of draws is part of the
// lockstep contract, so a rule never draws "just in case".
#include "match/rules.h"

#include <utility>

#include "match/power_ups.h"
#include "match/simulation.h"
#include "match/state.h"

namespace match {
namespace {

// Applies the rules of one 1/60-second step to the State held by a StepContext, which also carries
// the Config, the event list, the event time and the field's width and mode flags. clockPass runs
// the kick-off countdown and match clock and tells the step whether physics runs. The timer passes
// count effects down and send their end events, timeWastingRule moves a seat through warning and
// card, and goalPass puts the match into the after-goal phase that restartCountdown later ends.
// Random values come only from nextRandom on the State, and freeze, armBomb and restartCountdown
// each take a fixed number of draws. kTick is one step in seconds.
constexpr double kTick = 1.0 / 60;
std::uint8_t u8(int v) { return static_cast<std::uint8_t>(v); }

// Runs a positive effect timer; true when it expired in this step.
bool runTimer(double& timer) {
  if (!(timer > 0)) return false;
  timer -= kTick;
  if (timer < 0.001) {
    timer = 0;
    return true;
  }
  return false;
}

// Always takes exactly one draw, for a power-up freeze and a card freeze alike. That draw gives 10
// to 15 shards, since r % 6 is 0..5. The seat's held keys are cleared.
void freeze(State& s, PlayerState& p, double seconds) {
  p.frozenFor = seconds;
  const std::uint32_t r = nextRandom(s);
  p.keys = 0;
  p.freezeShards = static_cast<std::int32_t>(r % 6 + 10);
}

// side ^ 1 is the other side. A tie counts as level, so when the score is tied the time-wasting
// rule judges both sides.
bool levelOrAhead(const State& s, int side) { return s.players[side].goals >= s.players[side ^ 1].goals; }

// Steps 4 and 5 of the time-wasting rule: towards the card, then the card.
// Returns true when the card was given.
bool towardsCard(StepContext& step, int slot, bool wasWarned) {
  PlayerState& p = step.state.players[slot];
  p.cardTime += kTick;
  if (!(p.cardTime > step.config.cardSeconds)) return false;
  p.warned = 0;
  p.areaTime = 0;
  p.cardTime = 0;
  p.cardDelay = 1.5;
  step.event(EventKind::Card, u8(slot));
  if (wasWarned) step.event(EventKind::Warning, u8(slot), 0);
  return true;
}

// Giving the warning also counts one step towards the card. With a cardSeconds below one step the
// card comes at once, and the Warning event with argument 1 is then not sent.
void giveWarning(StepContext& step, int slot, bool wasWarned) {
  step.state.players[slot].warned = 1;
  if (!towardsCard(step, slot, wasWarned)) step.event(EventKind::Warning, u8(slot), 1);
}

}  // namespace

void addEvent(std::vector<Event>* events, std::int64_t time, EventKind kind, std::uint8_t player, std::uint8_t arg) {
  if (!events) return;
  Event e;
  e.time = time;
  e.kind = kind;
  e.player = player;
  e.arg = arg;
  events->push_back(e);
}

// Takes a draw only when the range holds more than one value. With bombMin 5 and bombMax 10 the
// fuse is 5 plus the draw modulo 6, so 5 to 10 seconds. With equal bounds the fuse is that bound
// and no draw is taken. bombLeft counts down in ballTimers while bombFuse keeps the full length,
// and the event's argument holds only the fuse's low 8 bits.
void armBomb(StepContext& step, int side) {
  State& s = step.state;
  // A range given upside down is taken in order; 64-bit so no range overflows.
  std::int64_t low = step.config.bombMin;
  std::int64_t high = step.config.bombMax;
  if (low > high) std::swap(low, high);
  s.bombArmed = 1;
  s.bombOwner = static_cast<std::uint32_t>(side);
  std::int64_t fuse = low;
  if (high - low > 0) fuse += static_cast<std::int64_t>(nextRandom(s) % static_cast<std::uint64_t>(high - low + 1));
  s.bombLeft = static_cast<double>(fuse);
  s.bombFuse = static_cast<double>(fuse);
  step.event(EventKind::BombArmed, u8(side), static_cast<std::uint8_t>(fuse));
}

// In arena mode the freeze and the reverse land on the seat now playing the other side. The
// goal-size powers always change the goal of slot 0 or 1: large enlarges the opponent's goal, and
// small shrinks the user's own. Explode-ball is refused while a bomb is armed. The Powerup event
// comes after any events the effect itself adds.
void usePowerUp(StepContext& step, int user, int kind) {
  State& s = step.state;
  const Config& config = step.config;
  const int side = user & 1;
  const int other = side ^ 1;
  const int opponent = step.arena ? playingSeat(config, s, other) : other;
  const bool refused =
      s.phase != kPhasePlay || !config.allowsPowerUp(kind) || (kind == kPowerExplodeBall && s.bombArmed);
  if (refused) {
    step.event(EventKind::PowerupRejected, u8(user), u8(kind));
    return;
  }
  const double seconds = config.powerSeconds;
  PlayerState& u = s.players[user];
  switch (kind) {
    case kPowerFreeze:
      freeze(s, s.players[opponent], seconds);
      break;
    case kPowerGoalLarge:
      s.players[other].goalScale = 1.5f;
      s.players[other].goalSizeFor = seconds;
      break;
    case kPowerGoalSmall:
      s.players[side].goalScale = 0.5f;
      s.players[side].goalSizeFor = seconds;
      break;
    case kPowerMoveReverse:
      s.players[opponent].reversedFor = seconds;
      break;
    case kPowerPlayerUp:
      u.bigFor = seconds;
      // Player up also ends a freeze and a stun, and empties the hit meter the way a stun that
      // runs out does.
      u.frozenFor = 0;
      if (u.stunnedFor > 0) {
        u.stunnedFor = 0;
        u.hitMeter = 0;
        step.event(EventKind::ComaOut, u8(user), 0);
      }
      break;
    case kPowerInvisibility:
      u.invisibleFor = seconds;
      break;
    case kPowerClone:
      u.cloneFor = seconds;
      u.frozenFor = 0;
      u.cloneVY = 0;
      u.cloneX = u.x;
      u.cloneY = u.y;
      u.cloneBig = u.bigFor > 0;
      break;
    case kPowerBallFreeze:
      s.powershotFlying = 0;
      // The ball stays frozen for half the power's duration, and any powershot in flight is
      // cancelled.
      s.ballFrozenFor = seconds * 0.5;
      s.ballVX = 0;
      s.ballVY = 0;
      step.event(EventKind::BallFreeze, u8(user));
      break;
    case kPowerPlusTime:
      s.timeLeft += 30;
      break;
    case kPowerPowershot:
      u.powershotReady = 1;
      break;
    case kPowerExplodeBall:
      armBomb(step, side);
      break;
    default:
      break;
  }
  step.event(EventKind::Powerup, u8(user), u8(kind));
}

// During the intro and countdown only the countdown runs. The intro becomes the countdown once the
// time left is no more than countdownMicros, so with a 2 s intro and a 3 s countdown the switch
// comes 2 s in. At zero the ball is placed at rest at (0, 100) and play starts, yet the step still
// returns false, so physics first runs in the following step.
bool clockPass(StepContext& step) {
  State& s = step.state;
  const Config& config = step.config;
  if (s.phase == kPhaseIntro || s.phase == kPhaseCountdown) {
    s.countdown -= kTick;
    if (s.phase == kPhaseIntro && s.countdown <= static_cast<double>(config.countdownMicros) * 1e-6 + 1e-9) {
      s.phase = kPhaseCountdown;
    }
    if (s.countdown <= 1e-9) {
      s.phase = kPhasePlay;
      s.countdown = 0;
      s.ballX = 0;
      s.ballY = 100;
      s.ballVX = 0;
      s.ballVY = 0;
      s.kickoffs += 1;
      s.ballOnGround = 0;
      for (PlayerState& p : s.players) p.powershotReady = config.continuousPowershot;
      step.event(EventKind::Kickoff);
      if (config.bomb) armBomb(step, 0);
    }
    return false;
  }
  if (s.phase == kPhasePlay && config.timed) {
    s.timeLeft -= kTick;
    if (s.timeLeft < 0) {
      // A run-out in a tie with golden goal on starts overtime once. timeLeft becomes 10000, and
      // matchDecided then treats the next goal as final. A second run-out, an uneven score or
      // golden goal being off ends the match.
      if (config.goldenGoal && s.players[0].goals == s.players[1].goals && !s.overtime) {
        s.overtime = 1;
        s.timeLeft = 10000;
        step.event(EventKind::GoldenGoal);
      } else {
        s.timeLeft = 0;
        s.phase = kPhaseEnded;
        step.event(EventKind::Ended);
        return false;
      }
    }
  }
  // Physics also runs during the after-goal phase, while the restart countdown counts down.
  return s.phase == kPhasePlay || s.phase == kPhaseAfterGoal;
}

void powerUpTimers(PlayerState& p, int slot, const PowerUpEndOrder& order, TimerStep runDown,
                   std::vector<Event>* events, std::int64_t eventTime) {
  const auto ended = [&](double& timer, int kind) {
    if (runDown(timer)) addEvent(events, eventTime, EventKind::PowerupEnd, u8(slot), u8(kind));
  };
  for (const int kind : order) {
    switch (kind) {
      case kPowerFreeze:
        ended(p.frozenFor, kind);
        break;
      case kPowerPlayerUp:
        ended(p.bigFor, kind);
        break;
      case kPowerInvisibility:
        ended(p.invisibleFor, kind);
        break;
      case kPowerMoveReverse:
        ended(p.reversedFor, kind);
        break;
      default:
        break;
    }
  }
  if (runDown(p.stunnedFor)) {
    p.hitMeter = 0;
    addEvent(events, eventTime, EventKind::ComaOut, u8(slot), 0);
  }
  ended(p.cloneFor, kPowerClone);
}

// The hit meter drains 0.5 per step, so a meter of 30 empties in 60 steps, one second. hitCooldown
// is only counted down and may go below zero.
void slotTimers(StepContext& step, int slot) {
  State& s = step.state;
  PlayerState& p = s.players[slot];
  powerUpTimers(p, slot, kFixedStepEndOrder, runTimer, step.events, step.eventTime);
  if (p.hitMeter > 0) {
    p.hitMeter -= 0.5;
    if (p.hitMeter < 0) p.hitMeter = 0;
  }
  if (p.hitCooldown > 0) p.hitCooldown -= kTick;
  if (p.cardDelay > 0) {
    p.cardDelay -= kTick;
    if (p.cardDelay <= 1e-9) {
      // A cardDelay of -1 keeps this countdown from firing again. If the delay ends outside play,
      // the card's freeze is dropped.
      p.cardDelay = -1;
      if (s.phase == kPhasePlay) {
        freeze(s, p, 10);
        step.event(EventKind::CardFreeze, u8(slot));
      }
    }
  }
}

// A powershot stops counting as flying once the ball's speed falls under 5, which is a squared
// speed under 25. Both goal-size powers end with a PowerupEnd event that carries the goal-large
// kind. The fuse is checked before nextBombIn, so in one step a bomb can explode and a new one,
// owned by side 0, can be armed.
void ballTimers(StepContext& step) {
  State& s = step.state;
  if (s.ballVX * s.ballVX + s.ballVY * s.ballVY < 25) s.powershotFlying = 0;
  if (runTimer(s.ballFrozenFor)) step.event(EventKind::BallUnfreeze);
  for (int slot = 0; slot < 2; ++slot) {
    PlayerState& p = s.players[slot];
    if (runTimer(p.goalSizeFor)) {
      p.goalScale = step.config.goalArea;
      step.event(EventKind::PowerupEnd, u8(slot), kPowerGoalLarge);
    }
  }
  if (s.bombArmed) {
    if (s.bombLeft > 0) s.bombLeft -= kTick;
    if (s.bombLeft < 0.001) explodeBomb(step);
  }
  if (runTimer(s.nextBombIn)) armBomb(step, 0);
}

// Only the seat now playing its side is judged, using the x positions of both sides' playing
// seats. The cases are checked in order. A freeze withdraws a warning. A trailing side stops
// building warning time, though a warned seat there still moves towards the card. A level or
// leading seat builds areaTime while wasting and is warned once it passes warnSeconds. A warned
// seat either heads for the card or, when out of the area, lets areaTime fall.
void timeWastingRule(StepContext& step, int slot) {
  State& s = step.state;
  const Config& config = step.config;
  if (!config.timeWasting) return;
  const int side = slot & 1;
  if (playingSeat(config, s, side) != slot) return;
  PlayerState& p = s.players[slot];
  const double x0 = s.players[playingSeat(config, s, 0)].x;
  const double x1 = s.players[playingSeat(config, s, 1)].x;
  const bool wasting = wastesTime(config, s.wasteOffset, side, x0, x1);
  const bool ahead = levelOrAhead(s, side);
  const bool wasWarned = p.warned != 0;

  if (p.frozenFor > 0 && wasWarned) {
    p.warned = 0;
    // areaTime starts again at one step if the seat is still wasting while level or ahead, and at
    // zero otherwise.
    p.areaTime = ahead && wasting ? kTick : 0;
    step.event(EventKind::Warning, u8(slot), 0);
    // With a warnSeconds below one step, the new warning has to come in this same step, as the
    // unwarned branch would give it.
    if (ahead && wasting && config.warnSeconds < kTick) giveWarning(step, slot, wasWarned);
    return;
  }
  if (!ahead) {
    if (wasWarned && wasting) towardsCard(step, slot, wasWarned);
    return;
  }
  if (!wasWarned) {
    if (wasting) {
      p.areaTime += kTick;
      if (p.areaTime > config.warnSeconds) giveWarning(step, slot, wasWarned);
    } else if (p.areaTime > 0) {
      p.areaTime -= kTick;
    }
    return;
  }
  if (wasting) {
    if (p.areaTime > 0) p.areaTime -= kTick;
    towardsCard(step, slot, wasWarned);
  } else {
    p.areaTime -= kTick;
    // The warning is lifted once areaTime drops below half of warnSeconds. With warnSeconds 6 and
    // areaTime just over 6 at the warning, that takes about 3 s, or 180 steps, out of the area.
    // cardTime is not reset here.
    if (p.areaTime < 0.5 * config.warnSeconds) {
      p.warned = 0;
      step.event(EventKind::Warning, u8(slot), 0);
    }
  }
}

// A goal needs the ball beyond a goal line, 221 past the width, and below that goal's crossbar.
// The right goal uses slot 1's crossbar and counts for side 0. lastGoal is 2 after a side-0 goal
// and 1 after a side-1 goal. A deciding goal sets timeLeft to 0, and the 2 s after-goal countdown
// still runs before restartCountdown ends the match.
void goalPass(StepContext& step) {
  State& s = step.state;
  const Config& config = step.config;
  int scorer = -1;
  if (s.ballX > step.width + 221 && s.ballY < static_cast<double>(crossbarHeight(s, 1))) {
    scorer = 0;
  } else if (s.ballX < -221 - step.width && s.ballY < static_cast<double>(crossbarHeight(s, 0))) {
    scorer = 1;
  }
  if (scorer < 0) return;
  s.lastGoal = scorer == 0 ? 2 : 1;
  s.players[scorer].goals += 1;
  s.phase = kPhaseAfterGoal;
  s.countdown = 2.0;
  s.bombArmed = 0;
  if (matchDecided(config, s)) s.timeLeft = 0;
  step.event(EventKind::Goal, u8(scorer));
}

void restartCountdown(StepContext& step) {
  State& s = step.state;
  const Config& config = step.config;
  // The countdown keeps running until one more step would bring it to about zero, which from 2.0 s
  // takes roughly 120 steps.
  if (s.countdown - kTick > 1e-9) {
    s.countdown -= kTick;
    return;
  }
  if (matchDecided(config, s)) {
    s.phase = kPhaseEnded;
    s.countdown = 0;
    s.timeLeft = 0;
    step.event(EventKind::Ended);
    return;
  }
  if (step.keepers) {
    // In keepers mode the side that conceded swaps which of its two seats controls the field
    // player, unless its keeper is a computer, and that side's held keys are cleared. After a
    // side-0 goal, lastGoal is 2 and side 1 has conceded.
    const int conceded = s.lastGoal == 2 ? 1 : 0;
    if (!((s.botKeeperBits >> conceded) & 1)) {
      s.swapBits ^= static_cast<std::uint8_t>(1 << conceded);
      s.players[conceded].keys = 0;
    }
  }
  s.phase = kPhasePlay;
  s.countdown = 0;
  s.ballVY = 0;
  s.ballX = 0;
  s.ballY = 100;
  s.ballOnGround = 0;
  s.powershotFlying = 0;
  // Both draws are always taken, even when r2 goes unused. r1 sets a kick-off speed from 2.5 to
  // 4.0: r1 % 101 = 50 gives 3.25. The ball moves towards positive x after a side-0 goal and
  // towards negative x after a side-1 goal.
  const std::uint32_t r1 = nextRandom(s);
  const std::uint32_t r2 = nextRandom(s);
  s.ballVX = (static_cast<double>(r1 % 101) / 100.0 * 1.5 + 2.5) * (s.lastGoal == 2 ? 1 : -1);
  s.ballFrozenFor = 0;
  s.ballHeldFor = 0;
  s.kickoffs += 1;

  const double w = step.width;
  if (step.arena) {
    // In arena mode each side's near spot, w/2 + 90 from the centre, goes to its playing seat and
    // the far spot, w + 190, to its other seat. Bit 0 of leftSeats swaps seats 0 and 2, and bit 1
    // swaps seats 1 and 3.
    const double near = w * 0.5 + 90;
    const double far = w + 190;
    const bool swap0 = s.leftSeats & 1;
    const bool swap1 = (s.leftSeats >> 1) & 1;
    s.players[swap0 ? 2 : 0].x = -near;
    s.players[swap0 ? 0 : 2].x = -far;
    s.players[swap1 ? 3 : 1].x = near;
    s.players[swap1 ? 1 : 3].x = far;
  } else {
    s.players[1].x = w + 150;
    s.players[0].x = -150 - w;
    // Outside arena and keepers modes, the waste offset is drawn again from r2 as 0 to 60.
    if (!step.keepers) s.wasteOffset = r2 % 61;
  }

  // Only the first step.slots players are reset. Their timers, cards, keeper state and goal scale
  // all go back to their start values, so no effect lasts past the restart.
  for (int slot = 0; slot < step.slots; ++slot) {
    PlayerState& p = s.players[slot];
    p.kickPressed = p.lowKickPressed = p.jumpQueued = 0;
    p.y = -45;
    p.vy = 0;
    p.goalScale = config.goalArea;
    p.touches = 0;
    p.warned = 0;
    p.areaTime = p.cardTime = 0;
    p.cardDelay = -1;
    p.hitMeter = p.hitCooldown = 0;
    p.kickCooldown = 0;
    p.frozenFor = p.bigFor = p.invisibleFor = p.reversedFor = p.stunnedFor = p.goalSizeFor = p.cloneFor = 0;
    p.keeperY = -45;
    p.keeperVY = p.keeperStunnedFor = p.keeperJumpWait = 0;
    if (config.continuousPowershot) p.powershotReady = 1;
  }
  // Any armed or scheduled bomb is cleared, and bomb mode then arms a fresh one owned by side 0.
  s.bombArmed = 0;
  s.nextBombIn = 0;
  step.event(EventKind::Reset);
  if (config.bomb) armBomb(step, 0);
}

}  // namespace match
