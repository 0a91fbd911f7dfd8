// Ball contact, blocks, the trapped ball, swings and hits, and the bomb, each
// driven through its own piece of the step.
#include <gtest/gtest.h>

#include <cmath>

#include "match/det_math.h"
#include "match/state.h"
#include "match/step.h"
#include "tests/match/field.h"

namespace {

using namespace match;
using matchtest::Field;

// Slot 0 stands at x 0, slot 1 at x 150; the ball where the case puts it.
Field kickField(double ballX, double ballY) {
  Field f;
  f.state.players[0].x = 0;
  f.state.ballX = ballX;
  f.state.ballY = ballY;
  return f;
}

// Builds a fresh step context from the field and runs only the contact pass for one slot, so each
// call is one contact pass with no movement or physics around it. The tests then read the outcome
// from the field's state and through f.count.
void contact(Field& f, int slot) {
  StepContext s = f.step();
  contactSlot(s, slot);
}

// Ball speed is the length of the velocity vector, taken with detSqrt from the match code. The
// kick cases compare it to 1e-12.
double speed(const State& s) { return detSqrt(s.ballVX * s.ballVX + s.ballVY * s.ballVY); }

TEST(Kick, InFrontAndInReachOrAMiss) {
  struct Case {
    const char* name;
    int slot;
    double ballX, ballY;
    bool low, powershot;
    EventKind kind;
    int arg;
    double ballSpeed;
  };
  // Slot 0 stands at x 0, so a ball at 20 is in front and in reach, at -20 it is behind, and at 60
  // it is too far. Slot 1 faces left, so 130 is 20 in front of it and 170 is behind. A ballSpeed
  // of -1 means the low kick's speed is not pinned.
  const Case cases[] = {
      {"in front, in reach", 0, 20, -50, false, false, EventKind::Touch, kTouchKick, 12},
      {"behind", 0, -20, -50, false, false, EventKind::Miss, 0, 0},
      {"in front, too far", 0, 60, -50, false, false, EventKind::Miss, 0, 0},
      {"slot 1 facing left", 1, 130, -50, false, false, EventKind::Touch, kTouchKick, 12},
      {"slot 1, ball behind it", 1, 170, -50, false, false, EventKind::Miss, 0, 0},
      {"powershot", 0, 20, -50, false, true, EventKind::Touch, kTouchPowershot, 20},
      {"low kick", 0, 20, -50, true, false, EventKind::Touch, kTouchKick, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Field f = kickField(c.ballX, c.ballY);
    PlayerState& p = f.state.players[c.slot];
    (c.low ? p.lowKickPressed : p.kickPressed) = 1;
    p.powershotReady = c.powershot;
    contact(f, c.slot);
    EXPECT_EQ(f.count(c.kind, c.slot, c.arg), 1);
    EXPECT_EQ(p.kickPressed, 0);
    EXPECT_EQ(p.lowKickPressed, 0);
    // A miss must leave the ball still, and it is not expected to start a cooldown.
    if (c.kind == EventKind::Miss) {
      EXPECT_EQ(f.state.ballVX, 0.0);
      continue;
    }
    EXPECT_EQ(p.kickCooldown, 5.0);
    EXPECT_GT(f.state.ballVX * (c.slot == 0 ? 1 : -1), 0);  // towards the opponent's goal
    if (c.ballSpeed > 0) {
      EXPECT_NEAR(speed(f.state), c.ballSpeed, 1e-12);
    }
    // Only the low kick's vertical velocity is bounded, to at most 1.
    if (c.low) {
      EXPECT_LE(f.state.ballVY, 1.0);
    }
    if (c.powershot) {
      EXPECT_EQ(p.powershotReady, 0);
      EXPECT_EQ(f.state.powershotFlying, 1);
    }
  }
}

// With continuousPowershot on, a powershot kick still emits kTouchPowershot but leaves
// powershotReady at 1. In the table case it drops to 0.
TEST(Kick, ContinuousPowershotStaysReady) {
  Config config;
  config.continuousPowershot = 1;
  Field f(config);
  f.state.players[0].x = 0;
  f.state.ballX = 20;
  f.state.ballY = -50;
  f.state.players[0].powershotReady = 1;
  f.state.players[0].kickPressed = 1;
  contact(f, 0);
  EXPECT_EQ(f.count(EventKind::Touch, 0, kTouchPowershot), 1);
  EXPECT_EQ(f.state.players[0].powershotReady, 1);
}

TEST(Kick, NextKickOnlyAfterFiveStepsWithoutContact) {
  // In reach of the kick but outside the body.
  Field f = kickField(40, -50);
  PlayerState& p = f.state.players[0];
  p.kickPressed = 1;
  contact(f, 0);
  // Exactly one touch is required before the loop, so the loop starts with a cooldown of 5.0.
  ASSERT_EQ(f.count(EventKind::Touch), 1);
  for (int i = 0; i < 5; ++i) {
    // The ball is put back and stopped each pass because the first kick sent it away.
    f.state.ballX = 40;
    f.state.ballY = -50;
    f.state.ballVX = f.state.ballVY = 0;
    p.kickPressed = 1;  // a press pending through the cooldown
    contact(f, 0);
    // The running total stays at 1, so during the cooldown a pending press yields neither a Touch
    // nor a Miss.
    EXPECT_EQ(f.count(EventKind::Touch) + f.count(EventKind::Miss), 1) << i;
  }
  // Five passes bring the 5.0 cooldown to near zero, not exactly zero, hence the tolerance.
  EXPECT_LT(p.kickCooldown, 0.1);
  contact(f, 0);
  EXPECT_EQ(f.count(EventKind::Touch, 0, kTouchKick), 2);
}

TEST(Kick, OtherSidesBombGoesOffFirst) {
  struct Case {
    std::uint8_t bombMode;
    std::uint32_t owner;
    bool explodes;
  };
  // Default mode with the opponent's bomb explodes. Default mode with the kicker's own bomb does
  // not, and bomb mode 1 does not either.
  const Case cases[] = {{0, 1, true}, {0, 0, false}, {1, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.bombMode) << " " << c.owner);
    Config config;
    config.bomb = c.bombMode;
    Field f(config);
    f.state.players[0].x = 0;
    f.state.ballX = 20;
    f.state.ballY = -50;
    f.state.bombArmed = 1;
    f.state.bombOwner = c.owner;
    f.state.players[0].kickPressed = 1;
    contact(f, 0);
    EXPECT_EQ(f.count(EventKind::Explode), c.explodes ? 1 : 0);
    EXPECT_EQ(f.state.bombArmed, c.explodes ? 0 : 1);
    if (c.explodes) {
      EXPECT_EQ(f.count(EventKind::ComaIn, 0, 0), 1);  // the kicker stood next to it
      // The explosion must be the first event recorded, ahead of the kick's touch.
      EXPECT_EQ(f.events.front().kind, EventKind::Explode);
    }
  }
}

TEST(BodyTouch, HeaderPushesTheBallOutAndCountsJuggling) {
  struct Case {
    const char* name;
    int touchesBefore;
    int touchesAfter;
    double vy;
  };
  // A ball dropping at 4 per step on the head in the own half bounces up.
  const Case cases[] = {
      {"first touch", 0, 2, 4},
      {"limit not yet", 2, 4, 4},
      {"over the limit damps", 10, 12, 4 * (1 - 7 / 30.0)},
      {"at the cap", 12, 12, 4 * (1 - 7 / 30.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Field f;
    f.state.players[0].x = -50;
    f.state.players[0].touches = c.touchesBefore;
    // The other player's count is set to 7 only so the check below can see a header reset it to 0.
    f.state.players[1].touches = 7;
    f.state.ballX = -50;
    f.state.ballY = -20;
    f.state.ballVY = -4;
    contact(f, 0);
    EXPECT_EQ(f.count(EventKind::Touch, 0, kTouchBodyGround), 1);
    // The ball starts at -20 and the header pushes it out to -15.
    EXPECT_NEAR(f.state.ballY, -15, 1e-9);
    EXPECT_EQ(f.state.players[0].touches, c.touchesAfter);
    EXPECT_EQ(f.state.players[1].touches, 0);
    EXPECT_NEAR(f.state.ballVY, c.vy, 1e-12);
  }
}

TEST(BodyTouch, InTheAirFasterAndAHeaderStartsAPunch) {
  Field f;
  PlayerState& p = f.state.players[0];
  p.x = 0;
  p.y = -20;  // jumping; body centre -20
  f.state.ballX = 25;
  f.state.ballY = -5;
  f.state.ballVX = -3;
  contact(f, 0);
  EXPECT_EQ(f.count(EventKind::Touch, 0, kTouchBodyAir), 1);
  // A ball arriving at speed 3 leaves an airborne body at 3 * 1.75 = 5.25. The airborne header
  // also sets swingHits to 11.
  EXPECT_NEAR(speed(f.state), 3 * 1.75, 1e-12);
  EXPECT_EQ(p.swingHits, 11);
}

TEST(TrappedBall, PoppedUpInTheSecondStep) {
  Field f;
  // The two players are 40 apart with the ball between them on the ground, and the bomb is armed
  // to check the release sets it off.
  f.state.players[0].x = -20;
  f.state.players[1].x = 20;
  f.state.ballX = 0;
  f.state.ballY = -50;
  f.state.ballVX = 0.5;
  f.state.bombArmed = 1;
  {
    StepContext s = f.step();
    releaseTrappedBall(s);
  }
  EXPECT_EQ(f.count(EventKind::Stuck), 0);
  // The first pass only adds 1/60 to ballHeldFor. The second pass releases the ball.
  EXPECT_DOUBLE_EQ(f.state.ballHeldFor, 1.0 / 60);
  {
    StepContext s = f.step();
    releaseTrappedBall(s);
  }
  EXPECT_EQ(f.count(EventKind::Stuck), 1);
  EXPECT_EQ(f.count(EventKind::Explode), 1);
  // On release the ball is placed at y 10 with vx 0 and vy 5.
  EXPECT_EQ(f.state.ballY, 10.0);
  EXPECT_EQ(f.state.ballVX, 0.0);
  EXPECT_EQ(f.state.ballVY, 5.0);

  // Players too far apart, or one of them in the air, hold nothing.
  Field apart;
  // At 80 apart the players hold nothing, and a held time of 0.5 is reset to 0.
  apart.state.players[0].x = -40;
  apart.state.players[1].x = 40;
  apart.state.ballY = -50;
  apart.state.ballHeldFor = 0.5;
  StepContext s = apart.step();
  releaseTrappedBall(s);
  EXPECT_EQ(apart.state.ballHeldFor, 0.0);
}

TEST(Swings, FrozenPlayerBreaksTheIceWithItsSwings) {
  Field f;
  PlayerState& p = f.state.players[0];
  p.frozenFor = 100;
  // Each swing that breaks ice emits one IceCrack, so 12 shards give 12 events. A single
  // PowerupEnd with arg 1 closes the freeze.
  p.freezeShards = 12;
  // The 400-step bound only stops the loop if the ice never breaks.
  for (int i = 0; i < 400 && p.frozenFor > 0; ++i) {
    StepContext s = f.step();
    s.lowKick[0] = 1;
    swingAndHit(s, 0);
  }
  EXPECT_EQ(p.frozenFor, 0.0);
  EXPECT_EQ(f.count(EventKind::IceCrack), 12);
  EXPECT_EQ(f.count(EventKind::PowerupEnd, 0, 1), 1);
}

TEST(Swings, PunchLandsWhenTheCountReachesFive) {
  struct Case {
    const char* name;
    std::uint8_t hits;
    double meterBefore;
    bool attackerBig, victimBig;
    int hitEvents;
    double meterAfter;
    bool knockedOut;
  };
  // A punch adds 45 to the meter. A big attacker adds 56.25, which is 45 * 1.25. A big victim
  // still yields the Hit event but keeps its meter at 0. From 60, a punch would reach 105; the
  // meter is capped at 100 and the victim is knocked out.
  const Case cases[] = {
      {"punch", 1, 0, false, false, 1, 45, false},
      {"big attacker", 1, 0, true, false, 1, 56.25, false},
      {"big victim cannot be hit", 1, 0, false, true, 1, 0, false},
      {"knock-out", 1, 60, false, false, 1, 100, true},
      {"hits off", 0, 0, false, false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.hits = c.hits;
    Field f(config);
    f.state.players[0].x = 0;
    f.state.players[1].x = 30;
    f.state.players[1].keys = kKeyLeft;
    f.state.players[0].bigFor = c.attackerBig ? 5 : 0;
    f.state.players[1].bigFor = c.victimBig ? 5 : 0;
    // When the attacker is big, the victim is moved to x 50 instead of 30.
    if (c.attackerBig) f.state.players[1].x = 50;  // keep the reach of the bigger pair
    f.state.players[1].hitMeter = c.meterBefore;
    for (int i = 0; i < 8; ++i) {
      StepContext s = f.step();
      // The kick is pressed only in the first of the 8 steps. The Hit must not appear during steps
      // 0 to 4, so it lands in one of the later steps.
      s.kick[0] = i == 0;
      swingAndHit(s, 0);
      if (i < 5) {
        EXPECT_EQ(f.count(EventKind::Hit), 0) << i;
      }
    }
    EXPECT_EQ(f.count(EventKind::Hit, 0, 1), c.hitEvents);
    EXPECT_EQ(f.state.players[1].hitMeter, c.meterAfter);
    EXPECT_EQ(f.count(EventKind::ComaIn, 1, 0), c.knockedOut ? 1 : 0);
    if (c.knockedOut) {
      // A knock-out stuns the victim for 2.0 and clears its held keys.
      EXPECT_EQ(f.state.players[1].stunnedFor, 2.0);
      EXPECT_EQ(f.state.players[1].keys, 0);
    }
    EXPECT_EQ(f.state.players[0].swinging, 0);
  }
}

TEST(Swings, KickPressWithoutAnOpponentInRangeSwings) {
  Field f;
  StepContext s = f.step();
  s.kick[0] = 1;
  swingAndHit(s, 0);
  EXPECT_EQ(f.state.players[0].swinging, 1);
  // Six more steps end the swing, and no Hit is produced.
  for (int i = 0; i < 6; ++i) {
    StepContext next = f.step();
    swingAndHit(next, 0);
  }
  EXPECT_EQ(f.state.players[0].swinging, 0);
  EXPECT_EQ(f.count(EventKind::Hit), 0);
}

TEST(Bomb, ExplosionStunsPlayersNearTheBall) {
  for (std::uint8_t bombMode : {0, 1}) {
    SCOPED_TRACE(int(bombMode));
    Config config;
    config.bomb = bombMode;
    Field f(config);
    f.state.bombArmed = 1;
    f.state.bombOwner = 1;
    f.state.ballX = 100;
    f.state.ballY = -45;
    // Both freezes are set so the explosion can be seen clearing them: a BallUnfreeze event for
    // the ball, and frozenFor 0 for slot 1.
    f.state.ballFrozenFor = 3;
    f.state.players[1].frozenFor = 4;
    // The generator state is saved so bomb mode's draw can be recomputed below.
    const std::uint32_t rng = f.state.rng;
    StepContext s = f.step();
    explodeBomb(s);
    EXPECT_EQ(f.state.bombArmed, 0);
    EXPECT_EQ(f.count(EventKind::Explode, 1, 0), 1);
    EXPECT_EQ(f.count(EventKind::BallUnfreeze), 1);
    EXPECT_EQ(f.count(EventKind::ComaIn, 1, 0), 1);
    // Only slot 1 is expected to be stunned, not slot 0.
    EXPECT_EQ(f.count(EventKind::ComaIn, 0, 0), 0);
    EXPECT_EQ(f.state.players[1].stunnedFor, 2.0);
    EXPECT_EQ(f.state.players[1].frozenFor, 0.0);
    EXPECT_EQ(f.state.players[1].hitMeter, 100.0);
    if (bombMode) {
      // Bomb mode schedules the next bomb from one xorshift32 draw: (r & 3) + 3, so from 3 to 6
      // steps.
      EXPECT_EQ(f.state.nextBombIn, double((xorshift32(rng) & 3) + 3));
    } else {
      EXPECT_EQ(f.state.rng, rng);  // no draw outside bomb mode
      EXPECT_EQ(f.state.nextBombIn, 0.0);
    }
    explodeBomb(s);  // nothing armed: nothing happens
    EXPECT_EQ(f.count(EventKind::Explode), 1);
  }
}

TEST(Bomb, KeeperFiguresAreStunnedToo) {
  Config config;
  config.keepers = 1;
  Field f(config);
  f.state.bombArmed = 1;
  // The ball is placed by side 1's goal. A ComaIn with arg 1 marks a keeper figure, and side 0's
  // keeper stays unstunned.
  f.state.ballX = 200;
  f.state.ballY = -30;
  StepContext s = f.step();
  explodeBomb(s);
  EXPECT_EQ(f.count(EventKind::ComaIn, 1, 1), 1);
  EXPECT_EQ(f.state.players[1].keeperStunnedFor, 2.0);
  EXPECT_EQ(f.state.players[0].keeperStunnedFor, 0.0);
}

TEST(Bomb, ArmingDrawsTheFuseAndOrdersAReversedRange) {
  struct Case {
    std::int32_t low, high;
    bool draws;
  };
  // Cases: an ordinary range draws. A one-value range like 5..5 needs no draw and leaves rng
  // alone. A reversed 9..3 is treated as 3..9. The full int32 range still draws and stays inside
  // its bounds.
  const Case cases[] = {{3, 9, true}, {5, 5, false}, {9, 3, true}, {INT32_MIN, INT32_MAX, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << ".." << c.high);
    Config config;
    config.bombMin = c.low;
    config.bombMax = c.high;
    Field f(config);
    const std::uint32_t rng = f.state.rng;
    StepContext s = f.step();
    armBomb(s, 1);
    EXPECT_EQ(f.state.bombArmed, 1);
    EXPECT_EQ(f.state.bombOwner, 1u);
    EXPECT_EQ(f.state.rng != rng, c.draws);
    const double lo = std::min(c.low, c.high), hi = std::max(c.low, c.high);
    EXPECT_GE(f.state.bombFuse, lo);
    EXPECT_LE(f.state.bombFuse, hi);
    // bombLeft must start equal to the drawn fuse, and arming emits exactly one BombArmed event.
    EXPECT_EQ(f.state.bombLeft, f.state.bombFuse);
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0].kind, EventKind::BombArmed);
  }
  Config config;
  Field f(config);
  // The draw is computed ahead from the field's rng. With the default config, the fuse is 3 + r %
  // 7, from 3 to 9, and the event's arg carries the same value.
  const std::uint32_t r = xorshift32(f.state.rng);
  StepContext s = f.step();
  armBomb(s, 0);
  EXPECT_EQ(f.state.bombFuse, 3.0 + r % 7);
  EXPECT_EQ(f.events[0].arg, 3 + r % 7);
}

TEST(Blocks, CloneBlocksALowBallIntoItsGoal) {
  Field f;
  PlayerState& p = f.state.players[0];
  p.cloneFor = 5;
  p.cloneX = -225;
  // The ball at -215 is moving at -8 towards the clone at -225. The block must turn it positive
  // and keep it at -220 or beyond.
  f.state.ballX = -215;
  f.state.ballY = 0;
  f.state.ballVX = -8;
  StepContext s = f.step();
  cloneBlock(s, 0);
  EXPECT_EQ(f.count(EventKind::Touch, 0, kTouchCloneBlock), 1);
  EXPECT_GT(f.state.ballVX, 0);
  EXPECT_GE(f.state.ballX, -220);
  // Above the bar (or outside play) nothing happens.
  Field high;
  high.state.players[0].cloneFor = 5;
  high.state.ballX = -215;
  high.state.ballY = 40;
  StepContext t = high.step();
  cloneBlock(t, 0);
  EXPECT_EQ(high.count(EventKind::Touch), 0);
}

TEST(Blocks, KeeperFigureSendsTheBallBackOut) {
  struct Case {
    int side;
    double ballX, keeperY;
    int arg;
  };
  // Each side's keeper turns the ball back with at least speed 1 and keeps it inside ±220. A
  // keeper at y -30 counts as an air touch.
  const Case cases[] = {
      {1, 215, -45, kTouchKeeperGround}, {0, -215, -45, kTouchKeeperGround}, {1, 215, -30, kTouchKeeperAir}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.side << " " << c.keeperY);
    Config config;
    config.keepers = 1;
    Field f(config);
    f.state.players[c.side].keeperY = c.keeperY;
    f.state.ballX = c.ballX;
    f.state.ballY = -40;
    f.state.ballVX = c.side == 1 ? 5 : -5;
    // Slot 0's touches are expected to drop to 0 whichever side's keeper blocks.
    f.state.players[0].touches = 3;
    StepContext s = f.step();
    keeperBlock(s, c.side);
    EXPECT_EQ(f.count(EventKind::Touch, c.side, c.arg), 1);
    if (c.side == 1) {
      EXPECT_LE(f.state.ballVX, -1);
      EXPECT_LE(f.state.ballX, 220);
    } else {
      EXPECT_GE(f.state.ballVX, 1);
      EXPECT_GE(f.state.ballX, -220);
    }
    EXPECT_EQ(f.state.players[0].touches, 0);
  }
}

TEST(ArenaComputer, KeeperWalksHomeAndKicksAClearance) {
  Config config;
  config.arena = 1;
  // botSeats is a bitmask, so 1 << 2 marks seat 2.
  config.botSeats = 1 << 2;  // seat 2 keeps side 0's goal
  Field f(config);
  f.state.players[2].x = -150;
  f.state.ballX = 100;
  {
    StepContext s = f.step();
    steerArenaComputer(s, 2);
  }
  EXPECT_EQ(f.state.players[2].keys, kKeyLeft);  // towards -190

  f.state.players[2].x = -190;
  // At home, with the ball close in front of it, the keeper presses kick on the step context and
  // emits KickPress with arg 1.
  f.state.ballX = -170;
  f.state.ballY = -50;
  StepContext s = f.step();
  steerArenaComputer(s, 2);
  EXPECT_EQ(s.kick[2], 1);
  EXPECT_EQ(f.count(EventKind::KickPress, 2, 1), 1);

  // A human forward is not steered.
  StepContext t = f.step();
  // The keys are set after the step context is built, and steering must leave a human seat's keys
  // unchanged.
  f.state.players[0].keys = kKeyRight;
  steerArenaComputer(t, 0);
  EXPECT_EQ(f.state.players[0].keys, kKeyRight);
}

}  // namespace
