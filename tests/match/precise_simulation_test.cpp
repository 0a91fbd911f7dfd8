// The precise two-player match through match::advance: input order and
// timing, kicks, jumps, power-ups, freezes, hits, the bomb, the stuck ball,
// time wasting, goals, golden goal, restarts, whole scripted matches and the
// promise that one call and many small calls give the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "match/power_ups.h"
#include "match/precise.h"
#include "match/simulation.h"
#include "match/state.h"
#include "tests/match/state_text.h"

// Counts heap allocations while `gCounting` is set (the no-allocation test).
namespace {
// Set only around the single advance call in StepsDoNotAllocate, so gtest's own allocations before
// and after that call are not counted.
std::atomic<bool> gCounting{false};
// Never reset, so a zero at the end means nothing was allocated in any counting window of the run.
std::atomic<long> gAllocations{0};
}  // namespace

// Kept out of line: inlined into a caller, g++ would pair the free() below
// with the new-expression and warn.
__attribute__((noinline)) void* operator new(std::size_t size) {
  // Relaxed ordering is enough because only the total is read, not its order relative to other
  // memory.
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, so a zero-byte request asks for 1 byte; a null result from a real
  // request becomes std::bad_alloc, as operator new requires.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both the plain and the sized delete are replaced, so every block from the replaced new goes back
// to free.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace match;

// One simulation step; the step-loop cases pin it at 4000 µs, and later tests use it both as the
// run increment and as the slack for events that fall inside a step.
constexpr std::int64_t kStep = kPreciseStepMicros;
// The stuck-ball test compares against this with exact equality, so the expression must stay the
// same double.
constexpr double kLift = 292.6125 / 120;  // kick-off speed upwards at ball speed 1, gravity 1

// Every Match goes through this, so each test here runs in precise mode whatever else its config
// sets.
Config precise(Config c = Config{}) {
  c.preciseSimulation = 1;
  return c;
}

// Held key bits plus one-shot actions at an exact microsecond; the remaining fields keep their
// defaults.
InputEvent keys(std::int64_t time, std::uint8_t k, std::uint8_t actions = 0) {
  InputEvent e;
  e.time = time;
  e.keys = k;
  e.actions = actions;
  return e;
}
// Only the power-up kind is set; it is narrowed to a byte unchecked, which lets the "unknown kind"
// case pass 12 through.
InputEvent power(std::int64_t time, int kind) {
  InputEvent e;
  e.time = time;
  e.powerUp = static_cast<std::uint8_t>(kind);
  return e;
}

// A precise match; `play()` skips to play with the players at their start
// and the ball resting far from both.
struct Match {
  Config config;
  State state;
  // One list per seat; the tests only fill seats 0 and 1.
  InputList seats[kSeats];
  // Appended to by every run, so counts and indexes cover all runs since the Match was built.
  std::vector<Event> events;

  // config is declared before state, so it is set (with precise mode) before initialState reads
  // it.
  explicit Match(Config c = Config{}) : config(precise(c)), state(initialState(config)) {}

  // Jumps straight into play without intro or countdown; the players keep their initialState
  // places (x -150 and 150, as the restart test shows), and the ball rests at (0, -60), out of
  // everyone's reach.
  Match& play(std::int64_t time = 20000000) {
    state.phase = kPhasePlay;
    state.countdown = 0;
    state.time = time;
    state.ballX = 0;
    state.ballY = -60;
    state.ballVX = 0;
    state.ballVY = 0;
    return *this;
  }
  PlayerState& p(int slot) { return state.players[slot]; }
  void run(std::int64_t until) {
    // All four lists are passed, though only two ever hold inputs.
    const InputList* lists[kSeats] = {&seats[0], &seats[1], &seats[2], &seats[3]};
    advance(state, config, lists, until, &events);
  }
  // state.time after a run is the last whole step, not the target (12345 stops at 12000), so
  // runFor(kStep) from a step-aligned time always runs exactly one step.
  void runFor(std::int64_t micros) { run(state.time + micros); }
  // Returns a copy in recorded order, so indexes such as [0] mean the earliest event of that kind.
  std::vector<Event> of(EventKind kind) const {
    std::vector<Event> out;
    for (const Event& e : events) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }
  int count(EventKind kind) const { return static_cast<int>(of(kind).size()); }
};

// Expected event for EXPECT_EQ; player and arg are narrowed to bytes like the real fields.
Event ev(std::int64_t time, EventKind kind, int player = kNoPlayer, int arg = 0) {
  Event e;
  e.time = time;
  e.kind = kind;
  e.player = static_cast<std::uint8_t>(player);
  e.arg = static_cast<std::uint8_t>(arg);
  return e;
}

// --- the step loop ---

TEST(PreciseSteps, AdvanceStepsInFourMillisecondsUpToTheTarget) {
  struct Case {
    std::int64_t until;
    std::int64_t time;
  } cases[] = {{0, 0}, {3999, 0}, {4000, 4000}, {4001, 4000}, {12345, 12000}, {-5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.until);
    Match m;
    m.run(c.until);
    EXPECT_EQ(m.state.time, c.time);
  }
}

TEST(PreciseSteps, KickOffAfterIntroAndCountdown) {
  Match m;
  m.run(6000000);
  EXPECT_EQ(m.state.phase, kPhaseCountdown);
  EXPECT_EQ(countdownNumber(m.config, m.state), 1);
  m.run(8000000);
  ASSERT_EQ(m.count(EventKind::Kickoff), 1);
  const Event kickoff = m.of(EventKind::Kickoff)[0];
  // The default intro and countdown put the kick-off within one step of 7 s.
  EXPECT_NEAR(static_cast<double>(kickoff.time), 7000000, kStep);
  EXPECT_EQ(m.state.phase, kPhasePlay);
  EXPECT_EQ(m.state.kickoffs, 1);
  EXPECT_EQ(m.state.ballX, 0);  // dropped straight from the centre
}

TEST(PreciseSteps, KickOffLiftsTheBallAtScaledSpeed) {
  Config c;
  c.ballSpeed = 1.5f;
  c.gravity = 0.5f;
  // No intro and a one-step countdown put the kick-off in the first step, which ends at 4000.
  c.introMicros = 0;
  c.countdownMicros = 4000;
  Match m(c);
  m.run(4000);
  ASSERT_EQ(m.state.phase, kPhasePlay);
  // 292.6125 × 2.25 × 0.5 / 120 = 2.7432421875; exact equality needs the same order of operations,
  // and the kick-off is checked before any flight step has run.
  EXPECT_EQ(m.state.ballVY, 292.6125 * (1.5 * 1.5) * 0.5 / 120);
  EXPECT_EQ(m.state.ballY, 100);
}

TEST(PreciseSteps, EnteredInputsTakeEffectAtTheirOwnMicrosecond) {
  Match m;
  m.play(1000000);
  // The press falls 1234 µs into the step that starts at 1 000 000.
  m.seats[0].push_back(keys(1001234, 0, kActionKick));
  m.runFor(kStep);
  ASSERT_EQ(m.count(EventKind::KickPress), 1);
  EXPECT_EQ(m.of(EventKind::KickPress)[0].time, 1001234);
  // The ball rests at (0, -60), far from slot 0, so the press is a miss, logged at the same
  // microsecond.
  EXPECT_EQ(m.of(EventKind::Miss)[0].time, 1001234);
}

TEST(PreciseSteps, RunningStartsAtTheInputsMoment) {
  Match m;
  m.play(1000000);
  // Slot 1 starts at x 150; the press comes 1 ms before the step ends at 1 004 000.
  m.seats[1].push_back(keys(1003000, kKeyLeft));
  m.runFor(kStep);
  // 1 ms of running at 150 per second.
  EXPECT_NEAR(m.p(1).x, 150 - 0.15, 1e-9);
}

TEST(PreciseSteps, SeatZeroFirstOnEqualTimes) {
  Match m;
  m.play(1000000);
  // Seat 1's entry is pushed first; ordering is by time and then by seat, not by the order of
  // entry.
  m.seats[1].push_back(power(1002000, kPowerPlusTime));
  m.seats[0].push_back(power(1002000, kPowerPowershot));
  m.runFor(kStep);
  const std::vector<Event> used = m.of(EventKind::Powerup);
  ASSERT_EQ(used.size(), 2u);
  EXPECT_EQ(used[0], ev(1002000, EventKind::Powerup, 0, kPowerPowershot));
  EXPECT_EQ(used[1], ev(1002000, EventKind::Powerup, 1, kPowerPlusTime));
}

TEST(PreciseSteps, LateAndFutureInputs) {
  Match m;
  m.play(1000000);
  m.seats[0].push_back(keys(996000, kKeyRight));  // before the state's time: never applied
  m.seats[0].push_back(keys(1004000, kKeyLeft));  // at the end of the step: the next step's
  m.runFor(kStep);
  EXPECT_EQ(m.p(0).keys, 0);
  // Slot 0 is still at its start of -150, so the stale right press moved nothing.
  EXPECT_EQ(m.p(0).x, -150);
  m.runFor(kStep);
  EXPECT_EQ(m.p(0).keys, kKeyLeft);
}

TEST(PreciseSteps, EndedMatchOnlyMovesTheClock) {
  Match m;
  m.play();
  m.state.phase = kPhaseEnded;
  m.seats[0].push_back(keys(m.state.time + 100, kKeyRight, kActionKick));
  const State before = m.state;
  // The extra microsecond is dropped: 10^12 is a whole number of 4000-µs steps, so the clock lands
  // exactly 10^12 later.
  m.run(m.state.time + 1000000000001);
  EXPECT_EQ(m.state.time, before.time + 1000000000000);
  EXPECT_TRUE(m.events.empty());
  EXPECT_EQ(m.p(0).keys, 0);
}

// --- inputs: jumps, kicks, presses ---

TEST(PreciseInputs, JumpFromTheGroundOrQueuedWhileFallingFast) {
  struct Case {
    const char* name;
    double y, vy;
    float skill;
    double expectVy;  // right after the entry
    bool queued;
  } cases[] = {
      {"standing", -45, 0, 1.0f, 372, false},
      {"strong jumper", -45, 0, 1.5f, (0.2 * 1.25 * 1.25 + 6 * 1.5) * 60, false},
      {"falling fast queues", 0, -300, 1.0f, -300, true},
      {"rising cannot jump again", 0, 100, 1.0f, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.skill0.jump = c.skill;
    Match m(config);
    m.play(1000000);
    m.p(0).y = c.y;
    m.p(0).vy = c.vy;
    m.seats[0].push_back(keys(1000000, 0, kActionJump));
    m.runFor(kStep);
    // One step of flight after the entry at the step's start.
    const double j = 1 + (static_cast<double>(c.skill) - 1) * 0.5;
    EXPECT_NEAR(m.p(0).vy, c.expectVy - j * j * 1440 * 0.004, 1e-9);
    const auto& copy = m.state;
    // Falling at -300 keeps the speed and queues the jump; rising at 100 neither jumps nor queues.
    EXPECT_EQ(copy.players[0].jumpQueued, c.queued ? 1 : 0);
  }
}

TEST(PreciseInputs, StunnedIgnoresJumpAndKickFrozenKeepsTheKickPress) {
  Match m;
  m.play(1000000);
  m.p(0).stunnedFor = 1;
  m.p(1).frozenFor = 1;
  m.seats[0].push_back(keys(1000000, kKeyRight, kActionJump | kActionKick));
  m.seats[1].push_back(keys(1000000, kKeyLeft, kActionJump | kActionKick));
  m.runFor(kStep);
  EXPECT_EQ(m.p(0).keys, 0);
  // -45 is the height players stand at, so neither slot left the ground.
  EXPECT_EQ(m.p(0).y, -45);
  EXPECT_EQ(m.p(0).kickPressed, 0);
  EXPECT_EQ(m.p(1).keys, 0);
  EXPECT_EQ(m.p(1).y, -45);
  EXPECT_EQ(m.p(1).kickPressed, 1);  // pending until the freeze ends
  ASSERT_EQ(m.count(EventKind::KickPress), 1);
  // Only the frozen slot logs a press; the stunned one drops it without an event.
  EXPECT_EQ(m.of(EventKind::KickPress)[0].player, 1);
}

// Slot 0 with the ball in front and in reach, at ball speed `bs`.
Match kickScene(float bs = 1.0f) {
  Config c;
  c.ballSpeed = bs;
  Match m(c);
  m.play(1000000);
  m.p(0).x = -100;
  m.state.ballX = -65;
  m.state.ballY = -55;
  return m;
}

TEST(PreciseKicks, KickAimsAtTheOpponentsGoal) {
  Match m = kickScene();
  m.seats[0].push_back(keys(1000000, 0, kActionKick));
  m.runFor(kStep);
  ASSERT_EQ(m.count(EventKind::Touch), 1);
  EXPECT_EQ(m.of(EventKind::Touch)[0], ev(1000000, EventKind::Touch, 0, kTouchKick));
  // Aim at the crossbar height less 15 at x = 221, bent by the distance.
  const double a = std::atan2(22 - -55, 221 - -65) - (-65 - 221) * M_PI * 0.04 / 180;
  // Speed 12 × 38.0869 along the bent aim, reduced by one step's exponential factor, since the
  // kick happens at the step's start and the ball then flies the whole 4 ms.
  EXPECT_NEAR(m.state.ballVX, std::cos(a) * 12 * 38.0869 * std::exp(-0.512567128528574 * 0.004), 1e-6);
  EXPECT_GT(m.state.ballVY, 0);
  EXPECT_EQ(m.p(0).kickPressed, 0);
  // A 1/12 s cooldown, already 4 ms spent in the same step.
  EXPECT_NEAR(m.p(0).kickCooldown, 1.0 / 12 - 0.004, 1e-12);
}

TEST(PreciseKicks, LowKickAndPowershot) {
  {
    Match m = kickScene();
    m.seats[0].push_back(keys(1000000, 0, kActionLowKick));
    m.runFor(kStep);
    ASSERT_EQ(m.count(EventKind::Touch), 1);
    // Low kicks rise at most 1 per step on top of the lift.
    EXPECT_LE(m.state.ballVY, kLift + 38.25);
  }
  {
    Match m = kickScene();
    m.p(0).powershotReady = 1;
    m.seats[0].push_back(keys(1000000, 0, kActionKick));
    m.runFor(kStep);
    EXPECT_EQ(m.of(EventKind::Touch)[0].arg, kTouchPowershot);
    EXPECT_EQ(m.state.powershotFlying, 1);
    EXPECT_EQ(m.p(0).powershotReady, 0);
    const double a = std::atan2(37 - -55, 221 - -65);
    // The powershot aims at height 37 without the bend and kicks at 20 instead of 12, with the
    // same one-step factor.
    EXPECT_NEAR(m.state.ballVX, std::cos(a) * 20 * 38.0869 * std::exp(-0.512567128528574 * 0.004), 1e-6);
  }
  {
    Config c;
    c.continuousPowershot = 1;
    Match m(c);
    m.play(1000000);
    // kickScene takes only a ball speed, so its slot-0 placement is copied into this other config.
    m.p(0) = kickScene().p(0);
    m.state.ballX = -65;
    m.state.ballY = -55;
    m.p(0).powershotReady = 1;
    m.seats[0].push_back(keys(1000000, 0, kActionKick));
    m.runFor(kStep);
    EXPECT_EQ(m.of(EventKind::Touch)[0].arg, kTouchPowershot);
    EXPECT_EQ(m.p(0).powershotReady, 1);  // stays ready for the next kick
  }
}

TEST(PreciseKicks, BallBehindIsAMissAndUsesThePress) {
  Match m = kickScene();
  m.state.ballX = -130;
  m.seats[0].push_back(keys(1000000, 0, kActionKick));
  // Five steps give a kept press four more chances; a single Miss shows the press was used up at
  // once.
  m.runFor(5 * kStep);
  EXPECT_EQ(m.count(EventKind::Miss), 1);
  EXPECT_EQ(m.count(EventKind::Touch), 0);
  EXPECT_EQ(m.p(0).kickPressed, 0);
}

TEST(PreciseKicks, PressDuringCooldownIsKeptUntilItEnds) {
  Match m = kickScene(0.001f);  // the ball hardly moves after the first kick
  m.seats[0].push_back(keys(1000000, 0, kActionKick));
  // 20 ms after the first kick, inside the 1/12 s cooldown, so the press has to wait.
  m.seats[0].push_back(keys(1020000, 0, kActionKick));
  m.runFor(40 * kStep);
  const std::vector<Event> touches = m.of(EventKind::Touch);
  ASSERT_EQ(touches.size(), 2u);
  EXPECT_EQ(m.count(EventKind::Miss), 0);
  // The cooldown of 1/12 s ends in the step that closes at 1 084 000.
  EXPECT_EQ(touches[1].time, 1084000);
}

TEST(PreciseKicks, KickByTheOtherSideSetsOffTheBomb) {
  Match m = kickScene();
  m.state.bombArmed = 1;
  m.state.bombOwner = 1;
  m.state.bombLeft = 5;
  m.seats[0].push_back(keys(1000000, 0, kActionKick));
  m.runFor(kStep);
  ASSERT_EQ(m.count(EventKind::Explode), 1);
  EXPECT_EQ(m.state.bombArmed, 0);
  // Slot 0 stood within 100 of the ball: knocked out before its own kick.
  EXPECT_EQ(m.count(EventKind::ComaIn), 1);
  // Exactly 2 s of stun less the one 4-ms step that already ran.
  EXPECT_EQ(m.p(0).stunnedFor, 2 - 0.004);
}

// --- power-ups ---

TEST(PrecisePowerUps, EffectsAndRefusals) {
  struct Case {
    const char* name;
    int kind;
    std::uint8_t phase;
    bool accepted;
  } cases[] = {
      {"freeze", kPowerFreeze, kPhasePlay, true},
      {"goal large", kPowerGoalLarge, kPhasePlay, true},
      {"ballfreeze", kPowerBallFreeze, kPhasePlay, true},
      {"after a goal", kPowerPlusTime, kPhaseAfterGoal, false},
      {"during the countdown", kPowerPowershot, kPhaseCountdown, false},
      {"unknown kind", 12, kPhasePlay, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Match m;
    m.play(1000000);
    m.state.phase = c.phase;
    // Set in every case so the countdown phase is mid-countdown rather than at its end.
    m.state.countdown = 1;
    // Slot 1, the freeze's victim, has a pending press and is rising from y 0, so the freeze can
    // be seen dropping the press and stopping the rise.
    m.p(1).kickPressed = 1;
    m.p(1).vy = 100;
    m.p(1).y = 0;
    m.seats[0].push_back(power(1001000, c.kind));
    m.runFor(kStep);
    EXPECT_EQ(m.count(EventKind::Powerup), c.accepted ? 1 : 0);
    EXPECT_EQ(m.count(EventKind::PowerupRejected), c.accepted ? 0 : 1);
    if (c.accepted && c.kind == kPowerFreeze) {
      EXPECT_GT(m.p(1).frozenFor, 9.9);
      EXPECT_EQ(m.p(1).kickPressed, 0);  // the victim's presses are dropped
      EXPECT_EQ(m.p(1).vy, 0);
      EXPECT_EQ(m.p(1).y, 0.001 * 100 - 720 * 0.001 * 0.001);  // it rose for 1 ms, then hangs
      EXPECT_GE(m.p(1).freezeShards, 10);
      EXPECT_LE(m.p(1).freezeShards, 15);
    }
    if (c.accepted && c.kind == kPowerGoalLarge) {
      // Goal large grows the opponent's goal; the next test shows goal small shrinking the user's
      // own.
      EXPECT_EQ(m.p(1).goalScale, 1.5f);
    }
  }
}

TEST(PrecisePowerUps, GoalSmallEndsLikeGoalLarge) {
  Match m;
  m.play(1000000);
  m.seats[0].push_back(power(1000000, kPowerGoalSmall));
  m.runFor(kStep);
  EXPECT_EQ(m.p(0).goalScale, 0.5f);
  m.runFor(10 * 1000000);
  const std::vector<Event> ends = m.of(EventKind::PowerupEnd);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].player, 0);
  // The end event carries kPowerGoalLarge although goal small was used.
  EXPECT_EQ(ends[0].arg, kPowerGoalLarge);
  // Ten seconds after the use at 1 s.
  EXPECT_NEAR(static_cast<double>(ends[0].time), 11000000, kStep);
  EXPECT_EQ(m.p(0).goalScale, 1.0f);
}

TEST(PrecisePowerUps, FrozenPlayerBreaksFreeWithSpacedPresses) {
  Match m;
  m.play(1000000);
  m.seats[1].push_back(power(1000000, kPowerFreeze));
  m.runFor(kStep);
  const int shards = m.p(0).freezeShards;
  ASSERT_GE(shards, 10);
  // Each press cracks the ice 1/15 s later; a press while that timer runs
  // does not count.
  std::int64_t t = 1100000;
  // Pairs 100 ms apart, the second press 20 ms after the first, inside the 1/15 s timer; when the
  // loop ends t lies one spacing past the last pair.
  for (int i = 0; i < shards; ++i, t += 100000) {
    m.seats[0].push_back(keys(t, 0, kActionKick));
    m.seats[0].push_back(keys(t + 20000, 0, kActionKick));
  }
  m.run(t);
  EXPECT_EQ(m.count(EventKind::IceCrack), shards);
  ASSERT_EQ(m.count(EventKind::PowerupEnd), 1);
  EXPECT_EQ(m.of(EventKind::PowerupEnd)[0].arg, kPowerFreeze);
  EXPECT_EQ(m.p(0).frozenFor, 0);
  const Event last = m.of(EventKind::IceCrack).back();
  // The last crack comes 1/15 s (about 66 667 µs) after the last counted press at t - 100 000.
  EXPECT_NEAR(static_cast<double>(last.time), static_cast<double>(t - 100000 + 66667), kStep);
}

TEST(PrecisePowerUps, PlayerUpWakesAKnockedOutPlayer) {
  Match m;
  m.play(1000000);
  m.p(0).stunnedFor = 1.5;
  m.p(0).hitMeter = 100;
  m.seats[0].push_back(power(1000000, kPowerPlayerUp));
  m.runFor(kStep);
  ASSERT_GE(m.events.size(), 2u);
  // The wake-up is logged before the power-up itself, both at the same microsecond.
  EXPECT_EQ(m.events[0], ev(1000000, EventKind::ComaOut, 0));
  EXPECT_EQ(m.events[1], ev(1000000, EventKind::Powerup, 0, kPowerPlayerUp));
  EXPECT_EQ(m.p(0).hitMeter, 0);
}

// --- hits ---

// The two players in hitting range, the ball far away.
Match hitScene(Config c = Config{}) {
  Match m(c);
  m.play(1000000);
  m.p(0).x = -17.5;
  m.p(1).x = 17.5;
  m.state.ballX = 200;
  return m;
}

TEST(PreciseHits, PressesInRangePunchAndThreeKnockOut) {
  Match m = hitScene();
  // Presses 0.25 s apart, so each lands as a separate hit.
  for (std::int64_t t : {1000000, 1250000, 1500000}) m.seats[0].push_back(keys(t, 0, kActionKick));
  m.runFor(1000000);
  const std::vector<Event> hits = m.of(EventKind::Hit);
  ASSERT_EQ(hits.size(), 3u);
  for (const Event& h : hits) EXPECT_EQ(h.arg, 1);  // strong: the press found the opponent in range
  // A hit lands about 100 ms after its press.
  EXPECT_NEAR(static_cast<double>(hits[0].time), 1100000, kStep);
  ASSERT_EQ(m.count(EventKind::ComaIn), 1);
  EXPECT_EQ(m.of(EventKind::ComaIn)[0].player, 1);
  EXPECT_GT(m.p(1).stunnedFor, 0);
}

TEST(PreciseHits, LowKickGivesAWeakHitAndBigPlayersCannotBeHit) {
  {
    Match m = hitScene();
    m.seats[1].push_back(keys(1000000, 0, kActionLowKick));
    m.runFor(200000);
    ASSERT_EQ(m.count(EventKind::Hit), 1);
    // Built with the event's own time, so only kind, player and arg are really compared: slot 1
    // gives a weak hit (arg 0).
    EXPECT_EQ(m.of(EventKind::Hit)[0], ev(m.of(EventKind::Hit)[0].time, EventKind::Hit, 1, 0));
    // 30 less 0.12 × 33 is 26.04, with 0.5 of slack.
    EXPECT_NEAR(m.p(0).hitMeter, 30 - 0.12 * 33, 0.5);
  }
  {
    Match m = hitScene();
    m.p(1).bigFor = 5;
    // Moved to 60 apart, as the big player takes more room; still no hit reaches it.
    m.p(0).x = -30;
    m.p(1).x = 30;
    m.seats[0].push_back(keys(1000000, 0, kActionKick));
    m.runFor(200000);
    EXPECT_EQ(m.count(EventKind::Hit), 0);
    EXPECT_EQ(m.p(1).hitMeter, 0);
  }
  {
    Config off;
    off.hits = 0;
    Match m = hitScene(off);
    m.seats[0].push_back(keys(1000000, 0, kActionKick));
    m.runFor(200000);
    EXPECT_EQ(m.count(EventKind::Hit), 0);
  }
}

// --- bomb, stuck ball ---

TEST(PreciseBomb, FuseRunsOutAndKnocksOutThoseNearby) {
  Config c;
  // Equal bounds fix the fuse at 2 s, which the BombArmed arg reports.
  c.bombMin = c.bombMax = 2;
  Match m(c);
  m.play(1000000);
  // Slot 1 stands within reach of the blast at the ball (0, -60); slot 0 stays at -150, outside
  // it.
  m.p(1).x = 60;
  m.seats[1].push_back(power(1000000, kPowerExplodeBall));
  m.seats[0].push_back(power(1500000, kPowerExplodeBall));  // refused while armed
  m.runFor(2100000);
  EXPECT_EQ(m.of(EventKind::BombArmed)[0], ev(1000000, EventKind::BombArmed, 1, 2));
  EXPECT_EQ(m.of(EventKind::PowerupRejected).size(), 1u);
  ASSERT_EQ(m.count(EventKind::Explode), 1);
  // Armed at 1 s with a 2-s fuse.
  EXPECT_NEAR(static_cast<double>(m.of(EventKind::Explode)[0].time), 3000000, kStep);
  ASSERT_EQ(m.count(EventKind::ComaIn), 1);
  EXPECT_EQ(m.of(EventKind::ComaIn)[0].player, 1);
  EXPECT_EQ(m.state.nextBombIn, 0);  // not bomb mode: no next bomb
}

TEST(PreciseBomb, BombModeArmsAtKickOffAndAgainAfterTheBlast) {
  Config c;
  c.bomb = 1;
  c.introMicros = 0;
  c.countdownMicros = 4000;
  Match m(c);
  m.run(20000000);
  EXPECT_GE(m.count(EventKind::Explode), 2);
  // Each blast is followed by a new bomb, so there is one more BombArmed than Explode while a bomb
  // is live.
  EXPECT_EQ(m.count(EventKind::BombArmed), m.count(EventKind::Explode) + (m.state.bombArmed ? 1 : 0));
  EXPECT_EQ(m.events[0].kind, EventKind::Kickoff);
  EXPECT_EQ(m.events[1].kind, EventKind::BombArmed);
}

TEST(PreciseBall, StuckBetweenTwoGroundedPlayersPopsUp) {
  for (bool armed : {false, true}) {
    SCOPED_TRACE(armed);
    Match m;
    m.play(1000000);
    // The ball at x 0 touches both grounded players, so it cannot move.
    m.p(0).x = -29.5;
    m.p(1).x = 29.5;
    if (armed) {
      m.state.bombArmed = 1;
      m.state.bombLeft = 5;
    }
    m.runFor(4 * kStep);
    EXPECT_EQ(m.count(EventKind::Stuck), 0);
    // Four steps of 4 ms held the ball without firing.
    EXPECT_NEAR(m.state.ballHeldFor, 0.016, 1e-12);
    m.runFor(kStep);
    ASSERT_EQ(m.count(EventKind::Stuck), 1);
    // Fires in the fifth step, at 20 ms of holding.
    EXPECT_EQ(m.of(EventKind::Stuck)[0].time, 1000000 + 5 * kStep);
    EXPECT_EQ(m.state.ballY, 10);
    // Popped to y 10 at the kick-off lift plus 5 × 38.25, compared exactly.
    EXPECT_EQ(m.state.ballVY, kLift + 38.25 * 5);
    EXPECT_EQ(m.state.ballHeldFor, 0);
    // When a bomb is armed, the pop-up also sets it off.
    EXPECT_EQ(m.count(EventKind::Explode), armed ? 1 : 0);
  }
}

TEST(PreciseBall, PlayersAreSeparatedAndKeptInBounds) {
  Match m;
  m.play(1000000);
  m.p(0).x = 10;
  m.p(1).x = 0;  // slot 1 stands left of slot 0
  m.runFor(kStep);
  EXPECT_NEAR(m.p(0).x - m.p(1).x, 35, 1e-9);
  // Pushed to 35 apart around their midpoint 5: slot 0 ends at 22.5, slot 1 at -12.5.
  EXPECT_NEAR(m.p(0).x + m.p(1).x, 10, 1e-9);
  // Against a bound the free player takes the whole overlap.
  m.p(0).x = -230;
  m.p(1).x = -220;
  m.runFor(kStep);
  EXPECT_EQ(m.p(0).x, -230);
  // -230 + 35: slot 0 stays at the bound and slot 1 moves the whole 35.
  EXPECT_NEAR(m.p(1).x, -195, 1e-9);
}

// --- time wasting ---

TEST(PreciseTimeWasting, WarningCardAndFreeze) {
  Config c;
  // Short limits keep the warning and card within a fraction of a second.
  c.warnSeconds = 0.1;
  c.cardSeconds = 0.1;
  Match m(c);
  m.play(1000000);
  // Zeroes the random offset a restart sets (r2 % 61 in the serve test), so the limits apply as
  // configured.
  m.state.wasteOffset = 0;
  m.p(0).x = -200;  // deep in its own area while slot 1 stands in the field
  m.runFor(100000);
  EXPECT_EQ(m.of(EventKind::Warning).size(), 1u);
  // Arg 1 shows a warning; arg 0 below withdraws it.
  EXPECT_EQ(m.of(EventKind::Warning)[0].arg, 1);
  m.runFor(200000);
  ASSERT_EQ(m.count(EventKind::Card), 1);
  const std::vector<Event> warnings = m.of(EventKind::Warning);
  ASSERT_GE(warnings.size(), 2u);
  EXPECT_EQ(warnings[1], ev(m.of(EventKind::Card)[0].time, EventKind::Warning, 0, 0));  // withdrawn with the card
  EXPECT_EQ(m.count(EventKind::CardFreeze), 0);
  m.p(0).x = 0;  // out of the area: no second card resets the delay
  m.runFor(1500000);
  ASSERT_EQ(m.count(EventKind::CardFreeze), 1);
  EXPECT_GT(m.p(0).frozenFor, 9.5);
  // The freeze follows the card by about 1.5 s.
  EXPECT_NEAR(static_cast<double>(m.of(EventKind::CardFreeze)[0].time - m.of(EventKind::Card)[0].time), 1500000, kStep);
}

TEST(PreciseTimeWasting, TrailingSideMayWaitAndTheRuleCanBeOff) {
  {
    Config c;
    c.warnSeconds = 0.1;
    Match m(c);
    m.play(1000000);
    m.state.wasteOffset = 0;
    // Slot 1 leads 1-0, so slot 0 may stay in its area without a warning.
    m.p(1).goals = 1;  // slot 0 trails
    m.p(0).x = -200;
    m.runFor(500000);
    EXPECT_EQ(m.count(EventKind::Warning), 0);
  }
  {
    Config c;
    c.warnSeconds = 0.1;
    // Same scene as the card test, but the rule is off.
    c.timeWasting = 0;
    Match m(c);
    m.play(1000000);
    m.state.wasteOffset = 0;
    m.p(0).x = -200;
    m.runFor(500000);
    EXPECT_EQ(m.count(EventKind::Warning), 0);
  }
}

// --- goals, clock, restart ---

// The ball flying into side 1's goal under the bar.
void shootRight(Match& m) {
  m.state.ballX = 215;
  m.state.ballY = 0;
  // At 600/s the ball reaches the goal line well inside the 100 ms the tests run.
  m.state.ballVX = 600;
  m.state.ballVY = 0;
}

TEST(PreciseGoals, GoalPauseRestart) {
  Match m;
  m.play(1000000);
  shootRight(m);
  m.runFor(100000);
  ASSERT_EQ(m.count(EventKind::Goal), 1);
  // The goal in side 1's goal counts for slot 0.
  EXPECT_EQ(m.of(EventKind::Goal)[0].player, 0);
  EXPECT_EQ(m.p(0).goals, 1);
  EXPECT_EQ(m.state.lastGoal, 2u);
  EXPECT_EQ(m.state.phase, kPhaseAfterGoal);
  m.runFor(2000000);
  ASSERT_EQ(m.count(EventKind::Reset), 1);
  EXPECT_NEAR(static_cast<double>(m.of(EventKind::Reset)[0].time - m.of(EventKind::Goal)[0].time), 2000000, kStep);
  EXPECT_EQ(m.state.phase, kPhasePlay);
  // The restart is not counted as a kick-off; only the first one is.
  EXPECT_EQ(m.state.kickoffs, 1);
  // Both restart-time values go back to -1 after the reset.
  EXPECT_EQ(m.p(0).preciseTimers[0], -1);
  EXPECT_EQ(m.state.preciseAux, -1);
}

TEST(PreciseGoals, RestartServesTowardsTheSideThatConceded) {
  Match m;
  m.play(1000000);
  shootRight(m);
  m.runFor(100000);
  // Run to the step before the restart and redo it by hand to check the serve.
  while (m.state.countdown > 0.004 + 1e-9) m.runFor(kStep);
  State before = m.state;
  // Two draws from the state's rng: r1 sets the serve speed and r2 sets both the new rng and the
  // waste offset.
  const std::uint32_t r1 = xorshift32(before.rng);
  const std::uint32_t r2 = xorshift32(r1);
  m.runFor(kStep);
  ASSERT_EQ(m.count(EventKind::Reset), 1);
  EXPECT_EQ(m.state.rng, r2);
  // r2 % 61 keeps the offset in 0 to 60.
  EXPECT_EQ(m.state.wasteOffset, r2 % 61);
  // r1 % 101 spans 0 to 100, so the serve runs from 2.5 × 38.0869 to 4 × 38.0869, always positive,
  // toward side 1, which conceded.
  EXPECT_EQ(m.state.ballVX, (static_cast<double>(r1 % 101) / 100 * 1.5 + 2.5) * 38.0869);
  EXPECT_EQ(m.state.ballX, 0);
  EXPECT_EQ(m.state.ballY, 100);
  EXPECT_EQ(m.p(0).x, -150);
  EXPECT_EQ(m.p(1).x, 150);
}

TEST(PreciseGoals, GoalLimitEndsAfterThePause) {
  Config c;
  c.goalLimit = 1;
  Match m(c);
  m.play(1000000);
  shootRight(m);
  m.runFor(100000);
  // Reaching the goal limit sets the clock to zero right at the goal.
  EXPECT_EQ(m.state.timeLeft, 0);
  m.runFor(2100000);
  EXPECT_EQ(m.state.phase, kPhaseEnded);
  EXPECT_EQ(m.count(EventKind::Ended), 1);
  // The match ends instead of restarting after the 2-s pause.
  EXPECT_EQ(m.count(EventKind::Reset), 0);
}

TEST(PreciseGoals, ClockRunsOutOrStartsGoldenGoal) {
  {
    Match m;
    m.play(1000000);
    m.state.timeLeft = 0.5;
    m.runFor(600000);
    ASSERT_EQ(m.count(EventKind::Ended), 1);
    // 0.5 s left at 1 s of time.
    EXPECT_NEAR(static_cast<double>(m.of(EventKind::Ended)[0].time), 1500000, kStep);
    EXPECT_EQ(m.state.phase, kPhaseEnded);
  }
  {
    Config c;
    c.goldenGoal = 1;
    Match m(c);
    m.play(1000000);
    m.state.timeLeft = 0.5;
    m.runFor(600000);
    ASSERT_EQ(m.count(EventKind::GoldenGoal), 1);
    EXPECT_EQ(clockSeconds(m.state), 255);
    // A minute of overtime with no end while nobody scores.
    m.runFor(60000000);
    EXPECT_EQ(m.state.phase, kPhasePlay);  // no clock end in overtime
    shootRight(m);
    // Covers the 2-s pause after the goal, after which the golden goal ends the match.
    m.runFor(2200000);
    EXPECT_EQ(m.state.phase, kPhaseEnded);
    EXPECT_EQ(m.p(0).goals, 1);
  }
}

// --- whole matches ---

// Seat 0 runs at the ball and kicks often; seat 1 hops about and kicks too;
// a few power-ups; all from fixed formulas of the time.
void script(Match& m, std::int64_t until) {
  // One input pair every 37 ms from the 7-s kick-off, both seats' inputs depending only on the
  // counter i.
  for (std::int64_t t = 7000000, i = 0; t < until; t += 37000, ++i) {
    const std::uint8_t k0 = (i % 40) < 28 ? kKeyRight : kKeyLeft;
    m.seats[0].push_back(keys(t, k0, i % 3 == 0 ? kActionKick : i % 11 == 0 ? kActionJump : 0));
    const std::uint8_t k1 = (i % 23) < 9 ? kKeyLeft : (i % 23) < 15 ? kKeyRight : 0;
    // Seat 1's input comes 13.001 ms after seat 0's, so the two never share a microsecond.
    m.seats[1].push_back(keys(t + 13001, k1,
                              i % 5 == 0   ? (kActionJump | kActionKick)
                              : i % 7 == 0 ? kActionLowKick
                                           : 0));
    // At i = 300, 900, 1500, …: i = 300 gives seat 0 kind 1, i = 900 gives seat 1 kind 2; kinds
    // cycle through 1 to 11.
    if (i % 600 == 300) m.seats[(i / 600) & 1].push_back(power(t + 20000, static_cast<int>(i / 600 % 11 + 1)));
  }
}

TEST(PreciseMatch, ScriptedMatchPlaysToTheEnd) {
  Match m;
  script(m, 150000000);
  m.run(150000000);
  EXPECT_EQ(m.state.phase, kPhaseEnded);
  ASSERT_EQ(m.count(EventKind::Ended), 1);
  // Only the first start is a kick-off; restarts after goals are counted as Reset.
  ASSERT_EQ(m.count(EventKind::Kickoff), 1);
  const int goals = m.p(0).goals + m.p(1).goals;
  EXPECT_EQ(m.count(EventKind::Goal), goals);
  EXPECT_EQ(m.count(EventKind::Reset), goals);
  for (const Event& e : m.of(EventKind::Powerup)) EXPECT_NE(e.arg, kPowerPlusTime);
  // 90 s of play after the 7-s kick-off, plus each goal's 2-s pause.
  const double end = 97000000 + 2000000.0 * goals;
  EXPECT_NEAR(static_cast<double>(m.of(EventKind::Ended)[0].time), end, 2 * kStep);
  EXPECT_GT(m.count(EventKind::Touch), 50);
  // Events come in time order.
  for (std::size_t i = 1; i < m.events.size(); ++i) EXPECT_LE(m.events[i - 1].time, m.events[i].time);
  // The score of this script; a change here is a change of the simulation.
  EXPECT_EQ(m.p(0).goals, 6);
  EXPECT_EQ(m.p(1).goals, 13);
}

TEST(PreciseMatch, OneCallOrManyGiveTheSameBits) {
  Match whole;
  Match pieces;
  script(whole, 60000000);
  script(pieces, 60000000);
  whole.run(60000000);
  std::uint32_t v = 12345;
  // The time stays on a step boundary, so once it passes 59 996 000 only the target itself is
  // left; draws under one step leave the time unchanged and the loop simply draws again.
  while (pieces.state.time < 60000000 - 3999) {
    v = xorshift32(v);
    // Random slices of 0 to 49 999 µs, capped at the target, seeded 12345 so every run slices
    // alike.
    pieces.run(std::min<std::int64_t>(pieces.state.time + v % 50000, 60000000));
  }
  EXPECT_EQ(matchtest::stateText(whole.state), matchtest::stateText(pieces.state));
  EXPECT_EQ(whole.events, pieces.events);
}

TEST(PreciseMatch, WithoutAnEventVectorTheStateIsTheSame) {
  Match with;
  Match without;
  script(with, 30000000);
  script(without, 30000000);
  with.run(30000000);
  // Seats 2 and 3 get null lists, and the event vector is null too.
  const InputList* lists[kSeats] = {&without.seats[0], &without.seats[1], nullptr, nullptr};
  advance(without.state, without.config, lists, 30000000, nullptr);
  EXPECT_EQ(matchtest::stateText(with.state), matchtest::stateText(without.state));
}

TEST(PreciseMatch, StepsDoNotAllocate) {
  Match m;
  script(m, 40000000);
  // Reserved so event pushes never grow the vector while allocations are counted.
  m.events.reserve(100000);
  const InputList* lists[kSeats] = {&m.seats[0], &m.seats[1], nullptr, nullptr};
  gCounting = true;
  advance(m.state, m.config, lists, 40000000, &m.events);
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0);
  // Events were really produced, so the zero count was not an empty run.
  EXPECT_GT(m.events.size(), 100u);
}

}  // namespace
