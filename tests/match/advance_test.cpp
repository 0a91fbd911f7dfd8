// The fixed-step loop and the match rules: step boundaries, the merging of
// the seats' inputs, power-ups, the clock, goals, restarts and the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "match/power_ups.h"
#include "match/simulation.h"
#include "match/state.h"
#include "tests/match/state_text.h"

namespace {

using namespace match;

// 420 steps at 60 per second is 7 s, so kickoff falls on a step boundary.
constexpr std::int64_t kKickoff = 420 * kStepMicros;  // 3 s intro + 4 s countdown

// Each test holds one match: its config, state, one input list per seat, and every event from all
// run calls, in order.
struct Match {
  Config config;
  State state;
  InputList lists[kSeats];
  std::vector<Event> events;

  explicit Match(Config c = Config{}) : config(c), state(initialState(c)) {}

  // until is an absolute match time, not a step count. Events from every call build up in the same
  // vector.
  void run(std::int64_t until) {
    const InputList* inputs[kSeats] = {&lists[0], &lists[1], &lists[2], &lists[3]};
    advance(state, config, inputs, until, &events);
  }
  // The extra microsecond makes sure the step at kKickoff itself has run.
  void toKickoff() { run(kKickoff + 1); }
  void add(int seat, std::int64_t time, std::uint8_t keys, std::uint8_t actions, std::uint8_t powerUp = 0) {
    lists[seat].push_back(InputEvent{time, keys, actions, powerUp, 0});
  }
  // Filters the collected events by kind and keeps their order.
  std::vector<Event> only(EventKind kind) const {
    std::vector<Event> out;
    for (const Event& e : events) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }
  // Puts the ball just in front of side `conceding`'s goal line, heading in.
  void shootAt(int conceding) {
    // Side 1 defends +x, so a shot at side 1 starts at +230 and moves toward +x.
    const double sign = conceding == 1 ? 1 : -1;
    state.ballX = sign * 230;
    state.ballY = 20;  // over a keeper figure, under the bar
    state.ballVX = sign * 6;
    state.ballVY = 0;
  }
};

// Time moves only in whole steps and rounds down. 16666 µs is short of one step; 3 × 16667 + 5
// reaches 50001. Negative targets, INT64_MIN included, leave the state exactly as it began.
TEST(Advance, StepBoundaries) {
  struct Case {
    std::int64_t until, time;
  };
  const Case cases[] = {{0, 0}, {16666, 0}, {16667, 16667}, {16667 * 3 + 5, 50001}, {-5, 0}, {INT64_MIN, 0}};
  for (const Case& c : cases) {
    Match m;
    m.run(c.until);
    EXPECT_EQ(m.state.time, c.time) << c.until;
  }
  Match m;
  m.run(INT64_MIN);
  EXPECT_EQ(m.state, initialState(m.config));
}

// At 3 s the intro is still on and shows 3, and two steps later the countdown has begun. No event
// comes out before kickoff. The kickoff step gives Kickoff, with no player, and then BombArmed,
// because the bomb is enabled.
TEST(Advance, IntroCountdownAndKickoff) {
  Config config;
  config.bomb = 1;
  Match m(config);
  m.run(3000000);
  EXPECT_EQ(m.state.phase, kPhaseIntro);
  EXPECT_EQ(countdownNumber(m.config, m.state), 3);
  m.run(3000000 + 2 * kStepMicros);
  EXPECT_EQ(m.state.phase, kPhaseCountdown);
  m.run(kKickoff - 1);
  EXPECT_EQ(m.state.phase, kPhaseCountdown);
  EXPECT_EQ(countdownNumber(m.config, m.state), 0);
  EXPECT_TRUE(m.events.empty());
  m.run(kKickoff + 1);
  EXPECT_EQ(m.state.phase, kPhasePlay);
  EXPECT_EQ(m.state.kickoffs, 1);
  ASSERT_EQ(m.events.size(), 2u);
  EXPECT_EQ(m.events[0], (Event{kKickoff, EventKind::Kickoff, kNoPlayer, 0}));
  EXPECT_EQ(m.events[1].kind, EventKind::BombArmed);
  EXPECT_EQ(m.state.ballX, 0.0);
  EXPECT_EQ(m.state.ballY, 100.0);  // no physics in the kick-off step
}

// Inputs run in time order, and only an exact tie goes to the lower seat. Seat 0 at +900 loses to
// seat 1 at +500.
TEST(Advance, EqualTimesLowerSeatFirst) {
  struct Case {
    std::int64_t t0, t1;
    int first;
  };
  const Case cases[] = {
      {kKickoff + 500, kKickoff + 500, 0}, {kKickoff + 900, kKickoff + 500, 1}, {kKickoff + 100, kKickoff + 500, 0}};
  for (const Case& c : cases) {
    Match m;
    m.toKickoff();
    // Seat 1's input is pushed first, so the order checked here comes from advance, not from the
    // order inputs were added.
    m.add(1, c.t1, 0, 0, kPowerPowershot);
    m.add(0, c.t0, 0, 0, kPowerPowershot);
    m.run(kKickoff + 2 * kStepMicros);
    const std::vector<Event> used = m.only(EventKind::Powerup);
    ASSERT_EQ(used.size(), 2u);
    EXPECT_EQ(used[0].player, c.first);
    EXPECT_EQ(used[1].player, 1 - c.first);
  }
}

TEST(Advance, InputStampedBeforeTheStepIsNeverApplied) {
  Match m;
  m.toKickoff();
  m.run(kKickoff + 10 * kStepMicros);
  // The kick stamped one microsecond before the current step is never used, but the power-up
  // stamped later is.
  m.add(0, m.state.time - 1, kKeyRight, kActionKick, 0);  // arrived late
  m.add(0, m.state.time + 20 * kStepMicros, 0, 0, kPowerPowershot);
  const double x = m.state.players[0].x;
  m.run(m.state.time + 30 * kStepMicros);
  EXPECT_EQ(m.state.players[0].x, x);
  EXPECT_TRUE(m.only(EventKind::KickPress).empty());
  EXPECT_EQ(m.only(EventKind::Powerup).size(), 1u);
}

// The same script must give identical state and events whether it is run in one call, one step per
// call, or in ragged calls whose gaps go from 1 to 400000 µs.
TEST(Advance, OneCallOrManyGiveTheSameBits) {
  Config config;
  config.seed = 77;
  auto script = [](Match& m) {
    for (int i = 0; i < 400; ++i) {
      const std::int64_t t = 7000000 + i * 150000;
      m.add(0, t, static_cast<std::uint8_t>(i % 3), (i % 4 == 0) ? kActionKick : (i % 5 == 0 ? kActionJump : 0));
      m.add(1, t, static_cast<std::uint8_t>((i / 3) % 3), (i % 6 == 1) ? kActionKick : 0);
      // About one pick in 37 also uses a power-up of kind 1 to 11, one microsecond after the keys.
      if (i % 37 == 5) m.add(0, t + 1, 0, 0, static_cast<std::uint8_t>(i % 11 + 1));
    }
  };
  Match whole(config), pieces(config), ragged(config);
  script(whole);
  script(pieces);
  script(ragged);
  whole.run(70000000);
  for (std::int64_t t = 0; t <= 70000000; t += kStepMicros) pieces.run(t);
  std::int64_t t = 0;
  for (int i = 0; t < 70000000; ++i) {
    t += 1 + (i * 7919) % 400000;
    ragged.run(std::min<std::int64_t>(t, 70000000));
  }
  EXPECT_EQ(matchtest::stateText(whole.state), matchtest::stateText(pieces.state));
  EXPECT_EQ(matchtest::stateText(whole.state), matchtest::stateText(ragged.state));
  EXPECT_EQ(whole.events, pieces.events);
  EXPECT_EQ(whole.events, ragged.events);
  // More than 100 events shows that the script really drove the match.
  EXPECT_GT(whole.events.size(), 100u);
}

TEST(Advance, WithoutAnEventVectorTheStateIsTheSame) {
  Match a, b;
  for (int i = 0; i < 50; ++i) {
    a.add(0, 7000000 + i * 300000, kKeyRight, kActionKick);
    b.add(0, 7000000 + i * 300000, kKeyRight, kActionKick);
  }
  a.run(30000000);
  // Seats 2 and 3 get null lists, and the null event vector must not change the state.
  const InputList* inputs[kSeats] = {&b.lists[0], &b.lists[1], nullptr, nullptr};
  advance(b.state, b.config, inputs, 30000000, nullptr);
  EXPECT_EQ(matchtest::stateText(a.state), matchtest::stateText(b.state));
  // With no lists at all the clock still moves: it stops on the last step boundary below 31000000.
  advance(b.state, b.config, nullptr, 31000000, nullptr);  // no lists at all
  EXPECT_LT(b.state.time, 31000000);
  EXPECT_GE(b.state.time + kStepMicros - 1, 31000000);
}

// Each refused use gives one PowerupRejected event whose arg is the refused kind. Mask 0xfffd
// clears only bit 1, and that alone refuses freeze, which is kind 1. Kind 12 is unknown.
TEST(PowerUps, RefusedOrUsed) {
  struct Case {
    const char* name;
    std::uint8_t phase;
    std::uint8_t kind;
    std::uint8_t timed, keepers, armed;
    std::uint16_t mask;
    bool used;
  };
  const Case cases[] = {
      {"freeze in play", kPhasePlay, kPowerFreeze, 1, 0, 0, 0xffff, true},
      {"during the countdown", kPhaseCountdown, kPowerFreeze, 1, 0, 0, 0xffff, false},
      {"after a goal", kPhaseAfterGoal, kPowerFreeze, 1, 0, 0, 0xffff, false},
      {"plustime untimed", kPhasePlay, kPowerPlusTime, 0, 0, 0, 0xffff, false},
      {"plustime timed", kPhasePlay, kPowerPlusTime, 1, 0, 0, 0xffff, true},
      {"clone with keepers", kPhasePlay, kPowerClone, 1, 1, 0, 0xffff, false},
      {"second bomb", kPhasePlay, kPowerExplodeBall, 1, 0, 1, 0xffff, false},
      {"first bomb", kPhasePlay, kPowerExplodeBall, 1, 0, 0, 0xffff, true},
      {"masked off", kPhasePlay, kPowerFreeze, 1, 0, 0, 0xfffd, false},
      {"unknown kind", kPhasePlay, 12, 1, 0, 0, 0xffff, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.timed = c.timed;
    config.keepers = c.keepers;
    config.powerUpMask = c.mask;
    Match m(config);
    m.state.phase = c.phase;
    m.state.countdown = c.phase == kPhaseCountdown ? 3 : 2;
    m.state.bombArmed = c.armed;
    // The clock is set straight to kickoff, so the case starts in the given phase without running
    // the intro.
    m.state.time = kKickoff;
    m.state.timeLeft = 50;
    m.add(0, kKickoff, 0, 0, c.kind);
    m.run(kKickoff + kStepMicros);
    EXPECT_EQ(m.only(EventKind::Powerup).size(), c.used ? 1u : 0u);
    EXPECT_EQ(m.only(EventKind::PowerupRejected).size(), c.used ? 0u : 1u);
    if (!c.used) {
      EXPECT_EQ(m.only(EventKind::PowerupRejected)[0].arg, c.kind);
    }
    if (c.used && c.kind == kPowerPlusTime) {
      // Plus-time adds 30 s, and the step that used it has already taken off 1/60 s.
      EXPECT_DOUBLE_EQ(m.state.timeLeft, 50 + 30 - 1.0 / 60);
    }
  }
}

TEST(PowerUps, Effects) {
  Match m;
  m.toKickoff();
  const std::int64_t t = m.state.time;
  // The draw is predicted without touching the state; freeze is the first draw in this step.
  const std::uint32_t r = xorshift32(m.state.rng);
  m.add(0, t, 0, 0, kPowerFreeze);
  m.add(0, t + 1, 0, 0, kPowerGoalLarge);
  m.add(0, t + 2, 0, 0, kPowerGoalSmall);
  m.add(1, t, 0, 0, kPowerPlayerUp);
  m.add(1, t + 1, 0, 0, kPowerBallFreeze);
  m.run(t + kStepMicros);
  const PlayerState& p0 = m.state.players[0];
  const PlayerState& p1 = m.state.players[1];
  // Seat 0's freeze lands on player 1, and seat 1's player-up, later in the same step, clears it.
  // The shards stay as drawn: with r % 6 = 3 there would be 13.
  EXPECT_EQ(p1.frozenFor, 0.0);  // playerup after the freeze ends it
  EXPECT_EQ(p1.freezeShards, static_cast<int>(r % 6 + 10));
  EXPECT_DOUBLE_EQ(p1.bigFor, 10 - 1.0 / 60);
  // Large goal enlarges the opponent's goal, and small goal shrinks the user's own.
  EXPECT_EQ(p1.goalScale, 1.5f);
  EXPECT_EQ(p0.goalScale, 0.5f);
  EXPECT_DOUBLE_EQ(m.state.ballFrozenFor, 5 - 1.0 / 60);
  EXPECT_EQ(m.state.ballY, 100.0);  // a frozen ball does not fly
  EXPECT_EQ(m.only(EventKind::BallFreeze).size(), 1u);
  EXPECT_EQ(m.only(EventKind::Powerup).size(), 5u);
  // The goal sizes run out after powerSeconds.
  m.run(t + 11 * 1000000);
  EXPECT_EQ(m.state.players[1].goalScale, 1.0f);
  EXPECT_EQ(m.state.players[0].goalScale, 1.0f);
  int goalEnds = 0;
  for (const Event& e : m.only(EventKind::PowerupEnd)) goalEnds += e.arg == 2;
  EXPECT_EQ(goalEnds, 2);
}

TEST(Rules, TimeUpEndsTheMatch) {
  Config config;
  config.lengthSeconds = 2;
  Match m(config);
  m.run(kKickoff + 3000000);
  EXPECT_EQ(m.state.phase, kPhaseEnded);
  const std::vector<Event> ended = m.only(EventKind::Ended);
  ASSERT_EQ(ended.size(), 1u);
  // 2 s of play is 120 steps; the clock falls below 0 in the step after.
  EXPECT_EQ(ended[0].time, kKickoff + 121 * kStepMicros);
  EXPECT_EQ(m.state.timeLeft, 0.0);
  const State at = m.state;
  m.run(m.state.time + 10 * kStepMicros);  // later steps only advance time
  EXPECT_EQ(m.state.time, at.time + 10 * kStepMicros);
  EXPECT_EQ(m.state.ballY, at.ballY);
}

// A 1 s clock runs out 60 steps after kickoff, so by step 90 golden goal has begun. The clock
// shows 255 during overtime. The goal ends the match 120 steps later without a reset.
TEST(Rules, GoldenGoalDecidesAfterThePause) {
  Config config;
  config.lengthSeconds = 1;
  config.goldenGoal = 1;
  Match m(config);
  m.run(kKickoff + 90 * kStepMicros);
  ASSERT_EQ(m.only(EventKind::GoldenGoal).size(), 1u);
  EXPECT_EQ(m.state.overtime, 1);
  EXPECT_EQ(clockSeconds(m.state), 255);
  EXPECT_EQ(m.state.phase, kPhasePlay);
  m.shootAt(1);
  m.run(m.state.time + 2 * kStepMicros);
  const std::vector<Event> goals = m.only(EventKind::Goal);
  ASSERT_EQ(goals.size(), 1u);
  EXPECT_EQ(goals[0].player, 0);
  EXPECT_EQ(m.state.phase, kPhaseAfterGoal);
  EXPECT_EQ(m.state.timeLeft, 0.0);
  m.run(m.state.time + 130 * kStepMicros);
  const std::vector<Event> ended = m.only(EventKind::Ended);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].time, goals[0].time + 120 * kStepMicros);
  EXPECT_TRUE(m.only(EventKind::Reset).empty());
}

// Side 0 scores the first, third and fourth goals, and side 1 the second. After the fourth goal
// side 0 has 3, which ends the match instead of restarting it. Every goal disarms the bomb.
TEST(Rules, GoalLimitAndRestart) {
  Config config;
  config.goalLimit = 3;
  Match m(config);
  m.toKickoff();
  const int conceding[] = {1, 0, 1, 1};  // side 0 reaches 3 with the fourth goal
  for (int goal = 1; goal <= 4; ++goal) {
    SCOPED_TRACE(goal);
    m.shootAt(conceding[goal - 1]);
    m.run(m.state.time + kStepMicros);
    ASSERT_EQ(m.only(EventKind::Goal).size(), static_cast<std::size_t>(goal));
    EXPECT_EQ(m.state.bombArmed, 0);
    if (goal < 4) {
      const std::uint32_t rng = m.state.rng;
      // The loop also stops when the phase leaves AfterGoal, so a missing reset fails the assert
      // below instead of looping forever.
      while (m.only(EventKind::Reset).size() < static_cast<std::size_t>(goal) && m.state.phase == kPhaseAfterGoal) {
        m.run(m.state.time + kStepMicros);
      }
      ASSERT_EQ(m.only(EventKind::Reset).size(), static_cast<std::size_t>(goal));
      EXPECT_EQ(m.only(EventKind::Reset).back().time, m.only(EventKind::Goal).back().time + 120 * kStepMicros);
      EXPECT_EQ(m.state.phase, kPhasePlay);
      EXPECT_EQ(m.state.players[0].x, -150.0);
      EXPECT_EQ(m.state.players[1].x, 150.0);
      // Two draws: the ball's speed towards the side that conceded, then the
      // time-wasting line.
      const std::uint32_t r1 = xorshift32(rng), r2 = xorshift32(r1);
      EXPECT_EQ(m.state.rng, r2);
      EXPECT_EQ(m.state.wasteOffset, r2 % 61);
      // The restart speed is 2.5 to 4.0. For example, r1 % 101 = 40 gives 0.4 × 1.5 + 2.5 = 3.1,
      // signed toward the side that conceded.
      const double towards = m.state.lastGoal == 2 ? 1 : -1;
      EXPECT_EQ(m.state.ballVX, (static_cast<double>(r1 % 101) / 100.0 * 1.5 + 2.5) * towards);
    } else {
      // Reaching the goal limit empties the clock, and the match ends after the pause.
      EXPECT_EQ(m.state.timeLeft, 0.0);
      m.run(m.state.time + 121 * kStepMicros);
      EXPECT_EQ(m.state.phase, kPhaseEnded);
    }
  }
  EXPECT_EQ(m.state.players[0].goals, 3);
  EXPECT_EQ(m.state.players[1].goals, 1);
  EXPECT_EQ(m.state.kickoffs, 4);
}

TEST(Rules, KeepersSwapRolesAfterConceding) {
  Config config;
  config.keepers = 1;
  Match m(config);
  m.toKickoff();
  m.shootAt(1);
  m.run(m.state.time + 125 * kStepMicros);
  ASSERT_EQ(m.only(EventKind::Reset).size(), 1u);
  // After side 1 concedes, swap bit 2 is set: seat 3's keys now drive player 1, and seat 1 only
  // works the keeper.
  EXPECT_EQ(m.state.swapBits, 2);
  // Seat 3 now plays side 1's field slot; seat 1 keeps and only jumps.
  const std::int64_t t = m.state.time;
  m.add(3, t, kKeyLeft, 0);
  m.add(1, t, kKeyRight, kActionJump);
  m.run(t + 2 * kStepMicros);
  EXPECT_EQ(m.state.players[1].keys, kKeyLeft);
  EXPECT_GT(m.state.players[1].keeperY, -45);
}

TEST(Rules, TimeWastingWarningCardAndFreeze) {
  Match m;
  m.toKickoff();
  // Side 0 defends −x, so walking left takes player 0 into its own area.
  m.add(0, m.state.time, kKeyLeft, 0);  // retreats into its own area and stays
  m.add(1, m.state.time, kKeyLeft, 0);  // comes forward out of its own area
  // Seat 1 releases its keys half a second later, out of its own area.
  m.add(1, m.state.time + 500000, 0, 0);
  m.run(m.state.time + 14 * 1000000);
  std::vector<EventKind> kinds;
  std::vector<std::int64_t> times;
  for (const Event& e : m.events) {
    if (e.kind == EventKind::Warning || e.kind == EventKind::Card || e.kind == EventKind::CardFreeze) {
      EXPECT_EQ(e.player, 0);
      kinds.push_back(e.kind);
      times.push_back(e.time);
    }
  }
  const std::vector<EventKind> expected = {EventKind::Warning, EventKind::Card, EventKind::Warning,
                                           EventKind::CardFreeze};
  // Only player 0 is penalised: a warning, a card, a second warning, then the card's freeze.
  ASSERT_EQ(kinds, expected);
  // The card comes about cardSeconds after the warning, its freeze 1.5 s later.
  EXPECT_NEAR((times[1] - times[0]) * 1e-6, 4.0, 0.05);
  EXPECT_NEAR((times[3] - times[1]) * 1e-6, 1.5, 0.05);
  EXPECT_GT(m.state.players[0].frozenFor, 0);

  // With time wasting off, the same retreat gives no warning even after 20 s.
  Config off;
  off.timeWasting = 0;
  Match calm(off);
  calm.toKickoff();
  calm.add(0, calm.state.time, kKeyLeft, 0);
  calm.run(calm.state.time + 20 * 1000000);
  EXPECT_TRUE(calm.only(EventKind::Warning).empty());
}

// Each config holds NaN, infinite, inverted or extreme values. The match must still reach the
// requested time, rounded down to a whole step, with inputs on every seat.
TEST(Rules, HostileConfigurationsRunToTheEnd) {
  std::vector<Config> configs(8);
  configs[0].ballSize = 0;
  configs[1].ballSpeed = NAN;
  configs[2].gravity = -1e30f;
  configs[3].skill0 = Skill{-1, 0, 1e30f, NAN};
  configs[4].bombMin = 100;
  configs[4].bombMax = -100;
  configs[4].bomb = 1;
  configs[5].extraWidth = NAN;
  configs[5].arena = 1;
  configs[6].countdownMicros = INT64_MAX;
  configs[6].introMicros = INT64_MIN;
  configs[7].powerSeconds = INFINITY;
  configs[7].keepers = 1;
  configs[7].arena = 1;
  for (std::size_t i = 0; i < configs.size(); ++i) {
    SCOPED_TRACE(i);
    Match m(configs[i]);
    for (int k = 0; k < 200; ++k) {
      m.add(k % 4, 7000000 + k * 100000, static_cast<std::uint8_t>(k % 3), kActionKick | kActionJump,
            static_cast<std::uint8_t>(k % 9 == 0 ? k % 12 : 0));
    }
    m.run(40000000);
    EXPECT_EQ(m.state.time, 40000000 - 40000000 % kStepMicros);
  }
}

}  // namespace
