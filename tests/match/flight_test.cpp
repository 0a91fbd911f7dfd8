// Player movement, separation, bounds and ball flight of one step, driven
// piece by piece through a StepContext: tables of a start state and the
// expected position and speed after n steps.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "match/det_math.h"
#include "match/state.h"
#include "match/step.h"
#include "tests/match/field.h"

namespace {

using namespace match;
using matchtest::Field;

// Per-step speed factor of the ball at ballSpeed 1, given as an exact double; one flight step at
// normal speed must give exactly this product.
constexpr double kFriction = 0x1.fba50c98153eep-1;

TEST(BallFlight, FrictionConstantAtNormalSpeed) {
  // detExp gives a neighbouring double; the stored constant is the one used.
  EXPECT_EQ(kFriction, 0.9914936004303152);
  Field f;
  f.state.ballY = 50;
  f.state.ballVX = 4;
  f.fly(1);
  // One step with vx 4 from height 50: the speed is damped first, then x moves by the damped speed
  // times 0.6375, so ballX is 4 × kFriction × 0.6375 and not 4 × 0.6375.
  EXPECT_EQ(f.state.ballVX, 4 * kFriction);
  EXPECT_EQ(f.state.ballX, 4 * kFriction * 1.0 * 0.6375 / 1);

  Config fast;
  fast.ballSpeed = 1.5f;
  Field g(fast);
  g.state.ballY = 50;
  g.state.ballVX = 4;
  g.fly(1);
  // At ballSpeed 1.5 the factor comes from detExp with the exponent scaled by the speed, so the
  // faster ball loses more of its speed per step.
  EXPECT_EQ(g.state.ballVX, detExp(1.5 * -0.00854278547547585) * 4);
}

TEST(BallFlight, RestsOnTheGroundAndLandsOnce) {
  Field f;
  f.state.ballY = -60;
  f.state.ballOnGround = 1;
  // A ball already resting at y -60 with ballOnGround set stays put for thirty steps, gets no
  // vertical speed from gravity and raises no Ground event.
  f.fly(30);
  EXPECT_EQ(f.state.ballY, -60.0);
  EXPECT_EQ(f.state.ballVY, 0.0);
  EXPECT_EQ(f.count(EventKind::Ground), 0);

  // Dropped from the kick-off height: bounces while it lands faster than 2
  // per step, one Ground event per landing, then rests.
  Field drop;
  // The default Field starts the ball where the initial state puts it; 600 steps are enough for
  // the bounces to end.
  drop.fly(600);
  EXPECT_EQ(drop.state.ballY, -60.0);
  EXPECT_EQ(drop.state.ballVY, 0.0);
  EXPECT_EQ(drop.state.ballOnGround, 1);
  // Only a range is checked for the number of landings, at least three and at most twelve.
  const int landings = drop.count(EventKind::Ground);
  EXPECT_GE(landings, 3);
  EXPECT_LE(landings, 12);
}

TEST(BallFlight, WallsCeilingAndGoalMouth) {
  struct Case {
    const char* name;
    double x, y, vx, vy;
    double ex, ey, evx, evy;
    EventKind event;
  };
  // The expected vx after a wall hit is the damped speed, reversed and scaled, so every wall case
  // starts from 10 × kFriction.
  const double vx = 10 * kFriction;
  // In the wall cases the ball would pass x ±245 and is clamped there, and vy ends at -0.1275, one
  // step of gravity from 0. In the ceiling case x moves by 2 × kFriction × 0.6375, y is clamped to
  // 150, vx is scaled by 0.75, and vy after gravity is reversed and scaled by 0.75.
  const Case cases[] = {
      // Below the crossbar (37) the back wall keeps 40 %, at or above it 120 %.
      {"right wall low", 240, 0, 10, 0, 245, 0, -vx * 0.4, -0.1275, EventKind::Wall},
      {"right wall high", 240, 60, 10, 0, 245, 60, -vx * 1.2, -0.1275, EventKind::Wall},
      {"left wall low", -240, 0, -10, 0, -245, 0, vx * 0.4, -0.1275, EventKind::Wall},
      {"ceiling", 0, 149, 2, 5, 2 * kFriction * 0.6375, 150, 2 * kFriction * 0.75, (5 - 0.1275) * -0.75,
       EventKind::Ceiling},
      // Rising past the bar between its sample points and the wall: turned back.
      {"goal mouth", 243, 20, 0, 48, 243, 20, 0, -(48 - 0.1275), EventKind::Touch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Field f;
    f.state.ballX = c.x;
    f.state.ballY = c.y;
    f.state.ballVX = c.vx;
    f.state.ballVY = c.vy;
    // Touches start nonzero so the Wall cases can check that a wall hit clears them.
    f.state.players[0].touches = 4;
    f.fly(1);
    EXPECT_DOUBLE_EQ(f.state.ballX, c.ex);
    EXPECT_DOUBLE_EQ(f.state.ballY, c.ey);
    EXPECT_DOUBLE_EQ(f.state.ballVX, c.evx);
    EXPECT_DOUBLE_EQ(f.state.ballVY, c.evy);
    // Touch marks the goal-mouth case, which has no event count to check, so only its position and
    // speed are compared.
    if (c.event != EventKind::Touch) {
      EXPECT_EQ(f.count(c.event), 1);
    }
    if (c.event == EventKind::Wall) {
      EXPECT_EQ(f.state.players[0].touches, 0);
    }
    // No case may count as a post hit, not even the goal mouth, which turns the ball back without
    // a Post event.
    EXPECT_EQ(f.count(EventKind::Post), 0);
  }
}

TEST(BallFlight, BallDroppingOnACrossbarRollsTowardsTheField) {
  for (int side = 0; side < 2; ++side) {
    SCOPED_TRACE(side);
    // sign -1 puts the ball at the left crossbar, x -220.5, and +1 at the right one.
    const double sign = side == 1 ? 1 : -1;
    Field f;
    f.state.ballX = sign * 220.5;
    f.state.ballY = 48;
    f.state.ballVY = -3;
    // The ball falls at 3 per step from y 48 onto the bar. It must give at least one Post event, a
    // vx pointing back into the field, and a y still above the bar height 37.
    f.fly(1);
    EXPECT_GE(f.count(EventKind::Post), 1);
    EXPECT_LT(f.state.ballVX * sign, 0);  // away from the goal, into the field
    EXPECT_GT(f.state.ballY, 37);         // still above the bar
  }
}

TEST(BallFlight, BigBallHasItsOwnGroundWallAndSubSteps) {
  Config big;
  big.ballSize = 2.0f;
  Field f(big);
  // A ball of size 2 comes to rest at y -50 instead of -60.
  f.fly(600);
  EXPECT_EQ(f.state.ballY, -50.0);

  Field wall(big);
  wall.state.ballX = 230;
  wall.state.ballY = 0;
  wall.state.ballVX = 20;
  // From x 230 at vx 20 the big ball is clamped at 235 instead of 245, with exactly one Wall event
  // however the step is split.
  wall.fly(1);
  EXPECT_EQ(wall.state.ballX, 235.0);
  EXPECT_EQ(wall.count(EventKind::Wall), 1);
}

TEST(BallFlight, HostileBallSettingsStayBounded) {
  struct Case {
    float size, speed;
  };
  // Zero, negative, NaN, infinite and extreme sizes and speeds; the test only needs 120 flight
  // steps to return.
  const Case cases[] = {{0.0f, 1.0f},  {-3.0f, 1.0f}, {NAN, 1.0f},   {INFINITY, 1.0f}, {1.0f, 0.0f},
                        {1.0f, -2.0f}, {1.0f, NAN},   {1.0f, 1e30f}, {0.01f, 1e6f},    {0.1f, 40.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " " << c.speed);
    Config config;
    config.ballSize = c.size;
    config.ballSpeed = c.speed;
    Field f(config);
    f.state.ballVX = 30;
    f.state.ballVY = 12;
    f.fly(120);  // finishes: no unbounded sub-steps, no trap
  }
}

TEST(PlayerMovement, RunJumpLandAndQueuedJump) {
  Field f;
  PlayerState& p = f.state.players[0];
  p.x = 0;
  p.keys = kKeyRight;
  {
    StepContext s = f.step();
    s.jump[0] = 1;
    moveSlot(s, 0);
  }
  // The right key moves the player 2.5 from x 0. A jump from the ground lifts y by 6 to -39 and
  // leaves vy at 6 minus one step of gravity, 0.4.
  EXPECT_EQ(p.x, 2.5);
  EXPECT_EQ(p.y, -39.0);
  EXPECT_EQ(p.vy, 6 - 0.4);
  p.keys = kKeyLeft | kKeyRight;  // left wins
  p.reversedFor = 1;              // and is reversed
  {
    StepContext s = f.step();
    moveSlot(s, 0);
  }
  // Left beats right, but the reversal turns it back to the right, so x goes from 2.5 to 5.0.
  EXPECT_EQ(p.x, 5.0);
  // Falling back; a queued jump fires on landing.
  p.y = -44;
  p.vy = -5;
  p.jumpQueued = 1;
  {
    StepContext s = f.step();
    moveSlot(s, 0);
  }
  // From y -44 at vy -5 the player lands at the ground, -45. The queued jump then sets vy to a
  // full 6, with no gravity taken that step, and clears the queue flag.
  EXPECT_EQ(p.y, -45.0);
  EXPECT_EQ(p.vy, 6.0);
  EXPECT_EQ(p.jumpQueued, 0);

  // Skill changes speed, jump and gravity: J = 1.5 gives g = 1.25^2 x 0.4.
  Config skilled;
  skilled.skill1 = Skill{1, 1, 2.0f, 1.5f};
  Field g(skilled);
  PlayerState& q = g.state.players[1];
  q.keys = kKeyLeft;
  StepContext s = g.step();
  s.jump[1] = 1;
  moveSlot(s, 1);
  // Slot 1 starts at x 150 and runs left at 5 per step, twice the 2.5 above. Its jump speed is 6 ×
  // 1.5 = 9, and the scaled gravity is already taken on the jump step.
  EXPECT_EQ(q.x, 150 - 5.0);
  EXPECT_EQ(q.vy, 9 - 1.25 * 1.25 * 0.4);
}

TEST(PlayerMovement, FrozenPlayerStaysInTheAirAndStunnedDoesNotRun) {
  Field f;
  PlayerState& p = f.state.players[0];
  p.y = 10;
  p.vy = 3;
  p.frozenFor = 2;
  p.keys = kKeyRight;
  const double x = p.x;
  // frozenFor is 2, yet ten moveSlot calls change neither x nor y, so moveSlot alone does not
  // count it down.
  for (int i = 0; i < 10; ++i) {
    StepContext s = f.step();
    moveSlot(s, 0);
  }
  EXPECT_EQ(p.y, 10.0);
  EXPECT_EQ(p.x, x);

  p.frozenFor = 0;
  p.stunnedFor = 1;
  // While stunned the player neither runs nor jumps, but y still moves by its vy of 3, from 10 to
  // 13.
  StepContext s = f.step();
  s.jump[0] = 1;
  moveSlot(s, 0);
  EXPECT_EQ(p.x, x);
  EXPECT_EQ(p.y, 13.0);  // falls with its own speed, no jump
}

TEST(Separation, EqualPlayersGiveWayByStepParity) {
  struct Case {
    std::int64_t time;
    double x0, x1;
  };
  // The players at 0 and 10 must end 35 apart. With state.time 0, player 1 moves to 35; one step
  // later player 0 moves to -25 instead. Seven steps plus 5 µs acts like one step, so the parity
  // is that of whole steps.
  const Case cases[] = {{0, 0, 35}, {kStepMicros, -25, 10}, {2 * kStepMicros, 0, 35}, {kStepMicros * 7 + 5, -25, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    Field f;
    f.state.time = c.time;
    f.state.players[0].x = 0;
    f.state.players[1].x = 10;
    StepContext s = f.step();
    separatePlayers(s);
    EXPECT_DOUBLE_EQ(f.state.players[0].x, c.x0);
    EXPECT_DOUBLE_EQ(f.state.players[1].x, c.x1);
  }
  // A big player pushes further: (1 + 2.5) x 0.5 x 35.
  Field big;
  big.state.players[0].x = 0;
  big.state.players[1].x = 10;
  big.state.players[1].bigFor = 3;
  StepContext s = big.step();
  separatePlayers(s);
  // Only the big player's position is checked; it is pushed from player 0 at x 0.
  EXPECT_DOUBLE_EQ(big.state.players[1].x, 61.25);
}

TEST(Separation, ArenaKeepsAllFourApartInsideTheirBounds) {
  Config arena;
  arena.arena = 1;
  // The separation runs at four step times in a row, once for each.
  for (std::int64_t step = 0; step < 4; ++step) {
    SCOPED_TRACE(step);
    Field f(arena);
    f.state.time = step * kStepMicros;
    // All four players start 5 apart near x -100, overlapping.
    const double xs[] = {-100, -95, -90, -85};
    for (int i = 0; i < 4; ++i) f.state.players[i].x = xs[i];
    StepContext s = f.step();
    separatePlayers(s);
    for (int i = 0; i < 4; ++i) {
      // Each slot is checked against its own bounds for this step.
      const FieldBounds b = fieldBounds(s, i);
      EXPECT_GE(f.state.players[i].x, b.low);
      EXPECT_LE(f.state.players[i].x, b.high);
    }
    // The side-0 keeper (slot 2) may not pass the quarter line.
    EXPECT_LE(f.state.players[2].x, -110.5);
  }
}

TEST(FieldBoundsAndClamp, ClonesKeepersAndWidth) {
  struct Case {
    const char* name;
    float width;
    std::uint8_t keepers;
    bool clone0;
    double low, high;
  };
  // Players pushed out to ±1000 end at their bounds: ±230 plain. An extraWidth of 10.7 adds only
  // its whole part, 10, to each side. A clone of slot 0 pulls that side's low bound in to -190.
  // Keepers bring both bounds to ±190.
  const Case cases[] = {
      {"plain", 0, 0, false, -230, 230},
      {"wide, truncated", 10.7f, 0, false, -240, 240},
      {"clone of slot 0", 0, 0, true, -190, 230},
      {"keepers", 0, 1, false, -190, 190},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.extraWidth = c.width;
    config.keepers = c.keepers;
    Field f(config);
    f.state.players[0].cloneFor = c.clone0 ? 5 : 0;
    f.state.players[0].x = -1000;
    f.state.players[1].x = 1000;
    StepContext s = f.step();
    clampToBounds(s);
    EXPECT_EQ(f.state.players[0].x, c.low);
    EXPECT_EQ(f.state.players[1].x, c.high);
  }
}

TEST(Clone, WalksToItsPostAndJumpsAtACrossingBall) {
  Field f;
  PlayerState& p = f.state.players[0];
  p.cloneFor = 5;
  p.cloneX = -100;
  {
    StepContext s = f.step();
    // One step moves cloneX a fifth of the way from -100 to its post at -225.
    moveClone(s, 0);
  }
  EXPECT_DOUBLE_EQ(p.cloneX, -100 + (-225 - -100) * 0.2);
  p.cloneX = -225;
  f.state.ballX = -180;
  f.state.ballY = 10;
  f.state.ballVX = -8;
  StepContext s = f.step();
  // A ball at x -180, height 10, flying at -8 towards the post makes the clone jump with vertical
  // speed 6.
  moveClone(s, 0);
  EXPECT_EQ(p.cloneVY, 6.0);
}

TEST(KeeperFigure, HumanJumpsOnPressAndWaitsForTheDelay) {
  Config config;
  config.keepers = 1;
  Field f(config);
  PlayerState& k = f.state.players[1];
  {
    StepContext s = f.step();
    s.keeperJump[1] = 1;
    // A jump press on the ground takes keeperY to -39, the height a player reaches on its jump
    // step, and starts a wait of 2.
    moveKeeperFigure(s, 1);
  }
  EXPECT_EQ(k.keeperY, -39.0);
  EXPECT_EQ(k.keeperJumpWait, 2.0);
  // Back on the ground but the wait still runs: a press does nothing.
  k.keeperY = -45;
  k.keeperVY = 0;
  StepContext s = f.step();
  s.keeperJump[1] = 1;
  // keeperVY is zeroed, so y staying at -45 shows that the press was ignored while the wait runs.
  moveKeeperFigure(s, 1);
  EXPECT_EQ(k.keeperY, -45.0);
}

}  // namespace
