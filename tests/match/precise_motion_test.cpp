// Closed-form motion, the contact kinds, the guards and the bounds of the
// precise sub-stepper, each from a constructed State: bodies are placed, an
// interval is advanced, and the result is compared with the motion formulas
// (evaluated here with the standard library) or with the expected answer.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "match/precise.h"
#include "match/state.h"

namespace {

using namespace match;

// kBallGravity is the ball's fall rate at ball speed 1 and gravity 1; the tests scale it by speed
// squared times gravity. kDecay, times the ball speed, is the rate k in the horizontal factor
// exp(-k t).
constexpr double kBallGravity = 292.6125;
constexpr double kDecay = 0.512567128528574;

// Copies the config with preciseSimulation set, so every Scene runs the precise sub-stepper.
Config precise(Config c = Config{}) {
  c.preciseSimulation = 1;
  return c;
}

// A match in play: players standing at -150 and 150, the ball resting on the
// ground at the centre, no contact anywhere.
struct Scene {
  Config config;
  State state;
  std::vector<Event> events;
  // ctx is declared after config, state and events, so those members are built before ctx is given
  // them.
  PreciseContext ctx;

  // The ball is placed at ballSizeOffset(config) - 60, which is the ground height for its size,
  // with no vertical speed. The time 20,000,000 us is 20 s, so guard stamps taken now read at
  // least 20.0.
  explicit Scene(Config c = Config{}) : config(precise(c)), state(initialState(config)), ctx(state, config, &events) {
    state.phase = kPhasePlay;
    state.time = 20000000;
    state.ballY = ballSizeOffset(config) - 60;
    state.ballVY = 0;
  }
  // ctx is given this Scene's own state, config and the address of its events. Copying is deleted
  // so no ctx can act on another Scene's members.
  Scene(const Scene&) = delete;

  PlayerState& p(int slot) { return state.players[slot]; }
  // Counts the recorded events of one kind.
  int count(EventKind kind) const {
    int n = 0;
    for (const Event& e : events) n += e.kind == kind;
    return n;
  }
  // Lists the event kinds in order, for comparison with a case's expected sequence.
  std::vector<EventKind> kinds() const {
    std::vector<EventKind> out;
    for (const Event& e : events) out.push_back(e.kind);
    return out;
  }
};

// --- closed-form motion ---

struct RunCase {
  const char* name;
  std::uint8_t keys;
  bool reversed, stunned, frozen;
  float move;
  double speed;  // expected horizontal speed at move skill 1, units per second
};

// Speed is 150 units/s times move skill, signed by direction. Left wins when both keys are held,
// reversal flips the sign, and stunned, frozen or no keys give 0. Example: move 1.2 gives x = -100
// + 150 * 1.2 * 0.1 = -82.
TEST(PreciseMotion, PlayerRunsAtItsSkillSpeed) {
  const RunCase cases[] = {
      {"right", kKeyRight, false, false, false, 1.0f, 150},
      {"left", kKeyLeft, false, false, false, 1.0f, -150},
      {"left wins over right", kKeyLeft | kKeyRight, false, false, false, 1.0f, -150},
      {"reversed", kKeyRight, true, false, false, 1.0f, -150},
      {"fast skill", kKeyRight, false, false, false, 1.2f, 150},
      {"stunned stands", kKeyRight, false, true, false, 1.0f, 0},
      {"frozen stands", kKeyRight, false, false, true, 1.0f, 0},
      {"no keys", 0, false, false, false, 1.0f, 0},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.skill0.move = c.move;
    Scene s(config);
    s.p(0).x = -100;
    s.p(0).keys = c.keys;
    if (c.reversed) s.p(0).reversedFor = 1;
    if (c.stunned) s.p(0).stunnedFor = 1;
    if (c.frozen) s.p(0).frozenFor = 1;
    // bodiesAt predicts positions dt ahead from the present state without advancing it. Later
    // tests rely on this when they call it several times on one scene.
    const PreciseBodies b = s.ctx.bodiesAt(0.1);
    EXPECT_NEAR(b.x[0], -100 + c.speed * static_cast<double>(c.move) * 0.1, 1e-12);
    EXPECT_EQ(b.x[1], 150);  // slot 1 has no keys
  }
}

// The player starts at -180 running left for a whole second and stops at the bound. A clone moves
// the bound in to -190. Extra width pushes the bound out and is truncated towards zero: -230 -
// 12.75 = -242.75 gives -242, and -190.5 gives -190.
TEST(PreciseMotion, PlayersStayInsideTheSideBounds) {
  struct Case {
    const char* name;
    float width;
    bool clone;
    double bound;
  } cases[] = {
      {"plain field", 0, false, -230},
      {"clone guards the goal", 0, true, -190},
      {"bound truncated towards zero", 0.5f, true, -190},
      {"wider field", 12.75f, false, -242},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.extraWidth = c.width;
    Scene s(config);
    s.p(0).x = -180;
    s.p(0).keys = kKeyLeft;
    if (c.clone) s.p(0).cloneFor = 5;
    EXPECT_EQ(s.ctx.bodiesAt(1.0).x[0], c.bound);
  }
}

TEST(PreciseMotion, JumpFollowsTheParabolaAndStandsOnTheGround) {
  for (const float jump : {1.0f, 1.5f, 0.6f}) {
    SCOPED_TRACE(jump);
    // The jump skill is halved around 1 before scaling gravity: jump 1.5 gives j = 1.25 and
    // gravity 1.5625 * 1440 = 2250; jump 0.6 gives j = 0.8 and gravity 921.6.
    const double j = 1 + (static_cast<double>(jump) - 1) / 2;
    const struct { double gravity; } c{j * j * 1440};
    Config config;
    config.skill1.jump = jump;
    Scene s(config);
    s.p(1).vy = 372;
    // The player stands at -45 and jumps at 372. At 1440 it lands after 2 * 372 / 1440, about 0.52
    // s, so all three times are in the air. The else branch covers any time past landing.
    for (double dt : {0.01, 0.1, 0.2}) {
      const PreciseBodies b = s.ctx.bodiesAt(dt);
      const double y = -45 + 372 * dt - c.gravity * dt * dt / 2;
      if (y > -45) {
        EXPECT_NEAR(b.y[1], y, 1e-9);
        EXPECT_NEAR(b.vy[1], 372 - c.gravity * dt, 1e-9);
      } else {
        EXPECT_EQ(b.y[1], -45);
        EXPECT_EQ(b.vy[1], 0);
      }
    }
    // Long after the jump the player stands again.
    EXPECT_EQ(s.ctx.bodiesAt(5).y[1], -45);
    EXPECT_EQ(s.ctx.bodiesAt(5).vy[1], 0);
  }
}

TEST(PreciseMotion, FrozenPlayerHangsInTheAir) {
  Scene s;
  s.p(0).y = 20;
  s.p(0).vy = -100;
  s.p(0).frozenFor = 1;
  const PreciseBodies b = s.ctx.bodiesAt(0.5);
  EXPECT_EQ(b.y[0], 20);
  EXPECT_EQ(b.vy[0], -100);
  // advance returns the number of contacts it found; a frozen player in the air yields none and
  // keeps y.
  EXPECT_EQ(s.ctx.advance(0.5), 0);  // and never lands while frozen
  EXPECT_EQ(s.p(0).y, 20);
}

TEST(PreciseMotion, CloneSlidesToItsStandByAFifthPerSixtieth) {
  Scene s;
  s.p(0).cloneFor = 5;
  s.p(0).cloneX = 0;
  s.p(0).cloneY = 0;
  s.p(0).cloneVY = 0;
  // Slot 0's clone stand is at -225. In one sixtieth the clone closes a fifth of the gap from 0,
  // reaching -45. It also falls from rest under 1440: y = -1440 * (1/60)^2 / 2 = -0.2, vy = -24.
  const PreciseBodies b = s.ctx.bodiesAt(1.0 / 60);
  EXPECT_NEAR(b.cloneX[0], -225 + 225 * 0.8, 1e-7);
  EXPECT_NEAR(b.cloneY[0], -720.0 / 3600, 1e-12);
  EXPECT_NEAR(b.cloneVY[0], -1440.0 / 60, 1e-12);
  // Without a clone nothing of it moves.
  EXPECT_EQ(b.cloneX[1], s.p(1).cloneX);
}

TEST(PreciseMotion, BallDecaysHorizontallyAndFallsUnderScaledGravity) {
  struct Case {
    float speed, gravity;
  } cases[] = {{1.0f, 1.0f}, {1.5f, 0.8f}, {0.7f, 1.3f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    Config config;
    config.ballSpeed = c.speed;
    config.gravity = c.gravity;
    Scene s(config);
    s.state.ballX = -20;
    s.state.ballY = 80;
    s.state.ballVX = 300;
    s.state.ballVY = 120;
    // For speed 1.5 and gravity 0.8, a = 292.6125 * 2.25 * 0.8, about 526.7. x follows x0 + v0 (1
    // - e^(-k t)) / k.
    const double k = static_cast<double>(c.speed) * kDecay;
    const double a = kBallGravity * c.speed * c.speed * c.gravity;
    for (double dt : {0.0005, 0.004, 0.05}) {
      const PreciseBodies b = s.ctx.bodiesAt(dt);
      EXPECT_NEAR(b.ballX, -20 + 300 * (1 - std::exp(-k * dt)) / k, 1e-10);
      EXPECT_NEAR(b.ballVX, 300 * std::exp(-k * dt), 1e-10);
      EXPECT_NEAR(b.ballY, 80 + 120 * dt - a * dt * dt / 2, 1e-10);
      EXPECT_NEAR(b.ballVY, 120 - a * dt, 1e-10);
    }
  }
}

// 8 * 0.0005 equals the whole 0.004. With no contact in the interval, the closed-form paths make
// both results agree to 1e-11.
TEST(PreciseMotion, PathsDoNotDependOnHowTheIntervalIsCut) {
  Scene whole;
  Scene pieces;
  for (Scene* s : {&whole, &pieces}) {
    s->state.ballX = 0;
    s->state.ballY = 100;
    s->state.ballVX = 200;
    s->p(0).vy = 372;
    s->p(0).keys = kKeyRight;
  }
  whole.ctx.advance(0.004);
  for (int i = 0; i < 8; ++i) pieces.ctx.advance(0.0005);
  EXPECT_NEAR(whole.state.ballX, pieces.state.ballX, 1e-11);
  EXPECT_NEAR(whole.state.ballY, pieces.state.ballY, 1e-11);
  EXPECT_NEAR(whole.state.ballVX, pieces.state.ballVX, 1e-11);
  EXPECT_NEAR(whole.p(0).y, pieces.p(0).y, 1e-11);
  EXPECT_NEAR(whole.p(0).x, pieces.p(0).x, 1e-11);
}

TEST(PreciseMotion, NothingMovesOutsidePlayOrWhileTheBallIsFrozen) {
  Scene s;
  s.state.ballY = 50;
  s.state.ballVX = 100;
  s.p(0).keys = kKeyRight;
  // In the countdown neither the ball nor the players move.
  s.state.phase = kPhaseCountdown;
  PreciseBodies b = s.ctx.bodiesAt(0.5);
  EXPECT_EQ(b.ballY, 50);
  EXPECT_EQ(b.x[0], -150);
  // After a goal with the ball frozen, only the ball stays put.
  s.state.phase = kPhaseAfterGoal;
  s.state.ballFrozenFor = 1;
  b = s.ctx.bodiesAt(0.5);
  EXPECT_EQ(b.ballY, 50);
  EXPECT_EQ(b.ballX, 0);
  EXPECT_GT(b.x[0], -150);  // players still move in the pause after a goal
}

// 250 * 0.004 is one second of rest. A ball exactly at -60 does not count as touching the ground
// (see TestsAtTheBoundaries), so no Ground event arises.
TEST(PreciseMotion, RestingBallStaysWithoutGroundEvents) {
  for (float size : {1.0f, 2.0f}) {
    SCOPED_TRACE(size);
    Config config;
    config.ballSize = size;
    Scene s(config);
    for (int i = 0; i < 250; ++i) s.ctx.advance(0.004);
    EXPECT_EQ(s.state.ballY, ballSizeOffset(s.config) - 60);
    EXPECT_EQ(s.state.ballVY, 0);
    EXPECT_EQ(s.count(EventKind::Ground), 0);
  }
}

// --- contact kinds ---

struct ContactCase {
  const char* name;
  std::function<void(Scene&)> setup;
  double dt;
  std::vector<EventKind> events;  // events of the interval, in order
  // Runs only when the events match, so it may index events[0].
  std::function<void(Scene&)> check;
};

TEST(PreciseContacts, EachKindIsFoundAndAnswered) {
  const double c = 37;  // crossbar height of a normal goal
  const ContactCase cases[] = {
      {"slot 0 lands",
       [](Scene& s) { s.p(0).y = -30; },
       0.2,
       {},
       [](Scene& s) {
         // The player falls from -30 to the ground at -45 within 0.2 s. A player landing records
         // no event.
         EXPECT_EQ(s.p(0).y, -45);
         EXPECT_EQ(s.p(0).vy, 0);
       }},
      {"slot 1 lands and does its queued jump at once",
       [](Scene& s) {
         s.p(1).y = -40;
         s.p(1).vy = -300;
         s.p(1).jumpQueued = 1;
       },
       0.1,
       {},
       [](Scene& s) {
         // Landing after t = (vy + sqrt(vy^2 + 2G(y + 45))) / G, then up at 372.
         const double t = (-300 + std::sqrt(300.0 * 300 + 2 * 1440 * 5)) / 1440;
         EXPECT_EQ(s.p(1).jumpQueued, 0);
         // t comes to about 0.016 s, so vy is about 372 - 1440 * 0.084, roughly 251.
         EXPECT_NEAR(s.p(1).vy, 372 - 1440 * (0.1 - t), 1e-6);
         EXPECT_GT(s.p(1).y, -45);
       }},
      {"clone lands",
       [](Scene& s) {
         s.p(1).cloneFor = 5;
         s.p(1).cloneX = 225;
         s.p(1).cloneY = -10;
       },
       0.3,
       {},
       [](Scene& s) {
         EXPECT_EQ(s.p(1).cloneY, -45);
         EXPECT_EQ(s.p(1).cloneVY, 0);
       }},
      {"fast ball rebounds from the ground",
       [](Scene& s) {
         // The ball falls from -50 at 200 and meets the ground at -60 after about 0.048 s,
         // bouncing back up.
         s.state.ballY = -50;
         s.state.ballVY = -200;
       },
       0.06,
       {EventKind::Ground},
       [](Scene& s) {
         EXPECT_GT(s.state.ballVY, 0);
         EXPECT_EQ(s.p(0).touches, 0);
       }},
      {"slow ball stops on the ground",
       [](Scene& s) {
         s.state.ballY = -59;
         s.state.ballVY = -10;
         // The ground contact resets slot 0's touches from 4 to 0. The slow ball comes to rest at
         // -60 instead of bouncing.
         s.p(0).touches = 4;
       },
       0.1,
       {EventKind::Ground},
       [](Scene& s) {
         EXPECT_EQ(s.state.ballY, -60);
         EXPECT_EQ(s.state.ballVY, 0);
         EXPECT_EQ(s.p(0).touches, 0);
       }},
      {"left wall below the bar keeps 40 %",
       [](Scene& s) {
         // The ball meets the left wall at -245, below the bar at 37, and leaves at about 0.4 *
         // 400 = 160.
         s.state.ballX = -240;
         s.state.ballY = 0;
         s.state.ballVX = -400;
         s.state.ballFrozenFor = 0;
       },
       0.02,
       {EventKind::Wall},
       [](Scene& s) {
         EXPECT_GT(s.state.ballVX, 0);
         EXPECT_NEAR(s.state.ballVX, 0.4 * 400, 2);
       }},
      {"right wall above the bar leaves with 120 %",
       [c](Scene& s) {
         s.state.ballX = 240;
         // At y = 97, well above the bar at 37, the wall returns the ball at about 1.2 * 400 =
         // 480.
         s.state.ballY = c + 60;
         s.state.ballVX = 400;
       },
       0.02,
       {EventKind::Wall},
       [](Scene& s) {
         EXPECT_LT(s.state.ballVX, 0);
         EXPECT_NEAR(s.state.ballVX, -1.2 * 400, 6);
       }},
      {"ceiling",
       [](Scene& s) {
         // The ceiling lies at 150 (see the boundary test). It turns the ball downward at 38.25 or
         // faster and leaves 75 of the 100 horizontal speed.
         s.state.ballY = 145;
         s.state.ballVY = 400;
         s.state.ballVX = 100;
       },
       0.02,
       {EventKind::Ceiling},
       [](Scene& s) {
         EXPECT_LE(s.state.ballVY, -38.25);
         EXPECT_LT(s.state.ballY, 150);
         EXPECT_NEAR(s.state.ballVX, 75, 1);
       }},
      {"goal roof turns a rising ball back down, silently",
       [](Scene& s) {
         s.state.preciseAux = s.ctx.nowSeconds();  // the crossbar points are guarded
         // Under the roof at 37, a ball rising at 1200 is turned down with no event.
         s.state.ballX = 225;
         s.state.ballY = 27;
         s.state.ballVY = 1200;
       },
       0.012,
       {},
       [c](Scene& s) {
         EXPECT_LT(s.state.ballVY, 0);
         EXPECT_LT(s.state.ballY, c);
       }},
      {"ball dropped on a crossbar point rolls off towards the field",
       [](Scene& s) {
         // The ball falls onto the crossbar point at -220, height 37. The Post contact sends it
         // towards the field and stamps preciseAux with the present time, which is at least 20 s.
         s.state.ballX = -220;
         s.state.ballY = 60;
         s.state.ballVY = -100;
       },
       0.12,
       {EventKind::Post},
       [](Scene& s) {
         EXPECT_GT(s.state.ballVX, 0);  // towards the centre, not straight up
         EXPECT_GT(s.state.ballX, -220);
         EXPECT_GE(s.state.preciseAux, 20.0);
       }},
      {"ball runs into a standing player",
       [](Scene& s) {
         // The standing player is at (-100, -45) and the ball moves left at 600 into it. The touch
         // reverses the ball and stamps preciseTimers[0].
         s.p(0).x = -100;
         s.state.ballX = -40;
         s.state.ballY = -40;
         s.state.ballVY = 0;
         s.state.ballVX = -600;
       },
       0.06,
       {EventKind::Touch},
       [](Scene& s) {
         EXPECT_EQ(s.events[0].player, 0);
         EXPECT_EQ(s.events[0].arg, kTouchBodyGround);
         EXPECT_GT(s.state.ballVX, 0);
         EXPECT_GE(s.p(0).preciseTimers[0], 20.0);
       }},
      {"header by a player in the air",
       [](Scene& s) {
         // Player 1 rises from y 0 while the ball moves right into it, so the touch is recorded as
         // in the air.
         s.p(1).x = 100;
         s.p(1).y = 0;
         s.p(1).vy = 200;
         s.state.ballX = 40;
         s.state.ballY = 20;
         s.state.ballVX = 600;
         s.state.ballVY = 200;
       },
       0.1,
       {EventKind::Touch},
       [](Scene& s) {
         EXPECT_EQ(s.events[0].player, 1);
         EXPECT_EQ(s.events[0].arg, kTouchBodyAir);
         EXPECT_LT(s.state.ballVX, 0);
       }},
      {"slot 0's clone blocks",
       [](Scene& s) {
         // Slot 0's clone, at its stand -225, meets the ball flying left at 900. The block stamps
         // preciseTimers[1].
         s.p(0).cloneFor = 5;
         s.p(0).cloneX = -225;
         s.state.ballX = -170;
         s.state.ballY = 0;
         s.state.ballVX = -900;
         s.state.ballVY = 100;
       },
       0.06,
       {EventKind::Touch},
       [](Scene& s) {
         EXPECT_EQ(s.events[0].player, 0);
         EXPECT_EQ(s.events[0].arg, kTouchCloneBlock);
         EXPECT_GT(s.state.ballVX, 0);
         EXPECT_GE(s.p(0).preciseTimers[1], 20.0);
       }},
      {"slot 1's clone does not block above its goal",
       [](Scene& s) {
         // At y 100 the ball is above slot 1's goal and passes the clone, ending beyond x 190.
         s.p(1).cloneFor = 5;
         s.p(1).cloneX = 225;
         s.state.ballX = 170;
         s.state.ballY = 100;
         s.state.ballVX = 900;
         s.state.ballVY = 0;
       },
       0.03,
       {},
       [](Scene& s) { EXPECT_GT(s.state.ballX, 190); }},
      {"slot 1's clone blocks below its bar",
       [](Scene& s) {
         s.p(1).cloneFor = 5;
         s.p(1).cloneX = 225;
         s.state.ballX = 170;
         s.state.ballY = 0;
         s.state.ballVX = 900;
         s.state.ballVY = 100;
       },
       0.06,
       {EventKind::Touch},
       [](Scene& s) {
         EXPECT_EQ(s.events[0].player, 1);
         EXPECT_EQ(s.events[0].arg, kTouchCloneBlock);
         EXPECT_LT(s.state.ballVX, 0);
       }},
  };
  for (const ContactCase& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case starts from a fresh Scene.
    Scene s;
    k.setup(s);
    s.ctx.advance(k.dt);
    EXPECT_EQ(s.kinds(), k.events);
    if (s.kinds() == k.events) k.check(s);
  }
}

// Every boundary is strict: the ground counts only below -60, the right wall beyond 245 and the
// ceiling beyond 150. A ball at 245.5 does not touch the left wall.
TEST(PreciseContacts, TestsAtTheBoundaries) {
  Scene s;
  PreciseBodies b = s.ctx.presentBodies();
  b.ballY = -60;
  EXPECT_FALSE(s.ctx.touches(kContactGround, b));
  b.ballY = std::nextafter(-60.0, -100.0);
  EXPECT_TRUE(s.ctx.touches(kContactGround, b));
  b.ballX = 245;
  EXPECT_FALSE(s.ctx.touches(kContactRightWall, b));
  b.ballX = 245.5;
  EXPECT_TRUE(s.ctx.touches(kContactRightWall, b));
  EXPECT_FALSE(s.ctx.touches(kContactLeftWall, b));
  b.ballY = 150;
  EXPECT_FALSE(s.ctx.touches(kContactCeiling, b));
  b.ballY = 150.25;
  EXPECT_TRUE(s.ctx.touches(kContactCeiling, b));
}

TEST(PreciseContacts, CrossbarPointsFollowTheBallSizeAndSide) {
  Scene normal;
  // A normal goal's points sit at height 37. For a ball at -215 they spread from -210 out to -240.
  CrossbarPoints p = normal.ctx.crossbarPoints(-215);
  EXPECT_EQ(p.height, 37);
  EXPECT_EQ(p.x[0], -210);
  EXPECT_EQ(p.x[3], -240);
  // Raising slot 1's goalScale to 1.5 raises the height to 97.
  normal.p(1).goalScale = 1.5f;
  p = normal.ctx.crossbarPoints(0);
  EXPECT_EQ(p.height, 97);
  EXPECT_EQ(p.x[2], 230);

  Config big;
  big.ballSize = 2.0f;
  Scene s(big);
  // With ballSize 2 all four points coincide at the ball's x, capped at 240: 226.5 stays 226.5,
  // and 300 gives 240.
  p = s.ctx.crossbarPoints(226.5);
  for (double x : p.x) EXPECT_EQ(x, 226.5);
  p = s.ctx.crossbarPoints(300);
  for (double x : p.x) EXPECT_EQ(x, 240);
}

// --- guards ---

TEST(PreciseGuards, SecondContactWithinASixtiethPushesOutWithoutATouch) {
  Scene s;
  s.p(0).x = -100;
  s.state.ballX = -40;
  s.state.ballY = -40;
  s.state.ballVX = -600;
  s.ctx.advance(0.06);
  ASSERT_EQ(s.count(EventKind::Touch), 1);
  // Put the ball back inside the body right away, moving into it.
  s.state.ballX = -95;
  s.state.ballY = -30;
  s.state.ballVX = -100;
  s.state.ballVY = 0;
  const double vx = s.state.ballVX;
  // The touch guard stamped moments ago suppresses a second touch. The ball is only pushed out to
  // 30 * (1 + 1e-9) from the player's point (x, -45), and its speed is left as it was.
  s.ctx.resolveOverlaps();
  EXPECT_EQ(s.count(EventKind::Touch), 1);
  EXPECT_EQ(s.state.ballVX, vx);  // the speed is kept
  const double d = std::hypot(s.state.ballX + 100, s.state.ballY + 45);
  EXPECT_NEAR(d, 30 * 1.000000001, 1e-9);
  // Once the guard is older than a sixtieth the body bounces it again.
  s.state.time += 17000;
  s.state.ballX = -95;
  s.state.ballY = -30;
  s.ctx.resolveOverlaps();
  EXPECT_EQ(s.count(EventKind::Touch), 2);
}

TEST(PreciseGuards, CrossbarGuardPushesOutAndRemovesTheSpeedIntoThePoint) {
  Scene s;
  s.state.preciseAux = s.ctx.nowSeconds();
  s.state.ballX = -220;
  s.state.ballY = 42;  // 5 above point -220 at height 37
  s.state.ballVX = 30;
  s.state.ballVY = -200;
  // With the crossbar guard fresh, the ball 5 above the point is pushed out to 10 * (1 + 1e-9)
  // above it. Only the speed into the point, here all vertical, is removed.
  s.ctx.resolveOverlaps();
  EXPECT_EQ(s.count(EventKind::Post), 0);
  EXPECT_NEAR(s.state.ballY, 37 + 10 * 1.000000001, 1e-9);
  EXPECT_EQ(s.state.ballVY, 0);
  EXPECT_EQ(s.state.ballVX, 30);
}

TEST(PreciseGuards, SixtyFourEventsEndTheSearchAndTheBallStaysInside) {
  // A tiny field and a very fast ball above the bars: it rebounds from wall to
  // wall faster and faster, far more often than the cap allows.
  Config config;
  // Walls at 245 - 180 = 65 on each side. Above the bars each rebound leaves with 120 %, so the
  // crossings come faster and faster.
  config.extraWidth = -180;
  Scene s(config);
  s.p(0).x = -40;
  s.p(1).x = 40;
  s.state.ballX = 0;
  s.state.ballY = 120;
  s.state.ballVY = 0;
  s.state.ballVX = 200000;
  EXPECT_EQ(s.ctx.advance(0.004), kMaxPreciseEvents);
  // The unsearched rest of the interval crossed a wall once more; the final
  // overlap resolution answers it and puts the ball back.
  EXPECT_EQ(s.count(EventKind::Wall), kMaxPreciseEvents + 1);
  const double wall = 245 - 180;
  EXPECT_LE(std::fabs(s.state.ballX), wall);
  // The whole interval is consumed even though the search stopped at the cap.
  EXPECT_NEAR(s.ctx.elapsed, 0.004, 1e-15);
}

TEST(PreciseGuards, HalvingsLocateTheContactWithinTheirResolution) {
  // The ground contact is found 30 halvings into [0, d]: never before the true
  // moment and at most d / 2^30 after it. The moment is read back from the
  // speed at the end of the interval.
  Scene s;
  s.state.ballY = -50;
  s.state.ballVY = -200;
  const double a = kBallGravity;
  const double truth = (-200 + std::sqrt(200.0 * 200 + 2 * a * 10)) / a;
  const double d = 0.06;
  ASSERT_EQ(s.ctx.advance(d), 1);
  // vy(end) = 0.75 (200 + a m) - a (d - m)
  const double m = (s.state.ballVY + a * d - 150) / (1.75 * a);
  EXPECT_GE(m, truth - 1e-12);
  // d / 2^30 is about 5.6e-11 s, against a true moment near 0.048 s.
  EXPECT_LE(m, truth + d / (1 << 30) + 1e-12);
}

TEST(PreciseGuards, OverlapResolutionKeepsTheBallInTheField) {
  Scene s;
  s.state.ballX = 260;
  s.state.ballY = -70;
  s.state.ballVX = 100;
  // The ball lies beyond both the right wall and the ground. It is put back at (245, -60) with its
  // horizontal speed reversed and one Wall event.
  s.ctx.resolveOverlaps();
  EXPECT_EQ(s.state.ballX, 245);
  EXPECT_EQ(s.state.ballY, -60);
  EXPECT_LT(s.state.ballVX, 0);
  EXPECT_EQ(s.count(EventKind::Wall), 1);
  // Moving away from the wall already: put back, no event.
  s.state.ballX = 260;
  s.state.ballVX = -100;
  s.ctx.resolveOverlaps();
  EXPECT_EQ(s.state.ballX, 245);
  EXPECT_EQ(s.count(EventKind::Wall), 1);
}

TEST(PreciseGuards, HostileSettingsKeepTheIntervalBounded) {
  struct Case {
    const char* name;
    Config config;
  };
  std::vector<Case> cases;
  Config nan;
  nan.ballSpeed = std::nanf("");
  cases.push_back({"NaN ball speed", nan});
  Config zero;
  zero.skill0.jump = -1;  // no gravity for the player
  // Jump skill -1 gives j = 1 + (-2) / 2 = 0, so the player's gravity is 0 * 1440.
  cases.push_back({"jump skill -1", zero});
  Config huge;
  huge.ballSize = 1e6f;
  cases.push_back({"huge ball", huge});
  Config tiny;
  tiny.ballSize = -3;
  cases.push_back({"negative ball size", tiny});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s(c.config);
    s.p(0).y = 0;
    s.state.ballY = 50;
    s.state.ballVX = 300;
    // Whatever the settings, advance reports at most the cap.
    EXPECT_LE(s.ctx.advance(0.004), kMaxPreciseEvents);
    // The event time never falls before the interval's start, even with NaN speeds.
    EXPECT_GE(s.ctx.eventTime(), s.state.time);
  }
}

}  // namespace
