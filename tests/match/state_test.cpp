// The initial State, the generator, the power-up vocabulary and the accessors.
#include <gtest/gtest.h>

#include <cstring>

#include "match/power_ups.h"
#include "match/state.h"

namespace {

using namespace match;

// xorshift32(1) = 270369 traces as 1 ^ (1 << 13) = 8193, then the right shift by 17 adds nothing,
// then 8193 ^ (8193 << 5) = 270369.
TEST(MatchState, GeneratorGoldenValues) {
  EXPECT_EQ(xorshift32(1), 270369u);
  EXPECT_EQ(xorshift32(0), 270369u);  // 0 is read as 1
  State s;
  s.rng = 1;
  // nextRandom stores its result back in s.rng, so the second call steps on from 270369 rather
  // than from 1.
  const std::uint32_t first = nextRandom(s);
  EXPECT_EQ(first, 270369u);
  EXPECT_EQ(s.rng, first);
  EXPECT_EQ(nextRandom(s), xorshift32(270369u));
  // With only the top bit set, the left shift by 13 pushes it out of 32 bits, so the expected
  // value applies just the shifts by 17 and 5.
  EXPECT_EQ(xorshift32(0x80000000u), (0x80000000u ^ (0x80000000u >> 17)) ^ ((0x80000000u ^ (0x80000000u >> 17)) << 5));
}

TEST(MatchState, InitialStateOfAPlainMatch) {
  Config config;
  config.goalArea = 1.25f;
  config.extraWidth = 10;
  config.lengthSeconds = 120;
  const State s = initialState(config);
  EXPECT_EQ(s.time, 0);
  EXPECT_EQ(s.phase, kPhaseIntro);
  EXPECT_EQ(s.countdown, 7.0);
  EXPECT_EQ(s.timeLeft, 120.0);
  // A default Config starts the generator at 270369, the step from 1. The waste offset follows the
  // seeded rule checked below: 270369 % 61 = 17.
  EXPECT_EQ(s.rng, 270369u);
  EXPECT_EQ(s.wasteOffset, 17u);
  EXPECT_EQ(s.ballX, 0.0);
  EXPECT_EQ(s.ballY, 100.0);
  EXPECT_EQ(s.preciseAux, -1.0);
  EXPECT_EQ(s.players[0].x, -160.0);
  EXPECT_EQ(s.players[1].x, 160.0);
  EXPECT_EQ(s.players[2].x, 0.0);
  EXPECT_EQ(s.players[3].x, 0.0);
  for (const PlayerState& p : s.players) {
    EXPECT_EQ(p.y, -45.0);
    EXPECT_EQ(p.cloneY, -45.0);
    EXPECT_EQ(p.keeperY, -45.0);
    EXPECT_EQ(p.cardDelay, -1.0);
    EXPECT_EQ(p.goalScale, 1.25f);
    for (double t : p.preciseTimers) EXPECT_EQ(t, -1.0);
  }
}

// The arena layout puts slots 0 and 1 at ±100 and slots 2 and 3 at ±210, here with extraWidth 20.
// Seed 0 starts the generator as seed 1 does.
TEST(MatchState, InitialStateOfAnArenaMatchAndSeeds) {
  Config config;
  config.arena = 1;
  config.extraWidth = 20;
  config.seed = 0;
  const State s = initialState(config);
  EXPECT_EQ(s.arena, 1);
  EXPECT_EQ(s.players[0].x, -100.0);
  EXPECT_EQ(s.players[1].x, 100.0);
  EXPECT_EQ(s.players[2].x, -210.0);
  EXPECT_EQ(s.players[3].x, 210.0);
  EXPECT_EQ(s.rng, 270369u);  // seed 0 behaves as 1
  config.seed = 12345;
  EXPECT_EQ(initialState(config).rng, xorshift32(12345));
  EXPECT_EQ(initialState(config).wasteOffset, xorshift32(12345) % 61);
}

// INT64_MAX microseconds is about 9.22e12 seconds. A countdown above 9e12 means adding the two
// delays saturated instead of wrapping negative, and the INT64_MIN case checks the low end.
TEST(MatchState, InitialCountdownSaturatesOnHostileDelays) {
  Config config;
  config.introMicros = INT64_MAX;
  config.countdownMicros = INT64_MAX;
  EXPECT_GT(initialState(config).countdown, 9e12);
  config.introMicros = INT64_MIN;
  config.countdownMicros = -1;
  EXPECT_LT(initialState(config).countdown, -9e12);
}

TEST(PowerUps, NamesAndKinds) {
  const char* names[] = {"freeze", "goallarge",  "goalsmall", "movereverse", "playerup",   "invisibility",
                         "clone",  "ballfreeze", "plustime",  "powershot",   "explodeBall"};
  // Kinds run from 1 to 11 and sit one below their kind in the name table, checked in both
  // directions.
  for (int kind = 1; kind <= 11; ++kind) {
    EXPECT_EQ(powerUpKind(names[kind - 1]), kind);
    EXPECT_STREQ(powerUpName(kind), names[kind - 1]);
  }
  // Matching is exact: another case, an empty name or a trailing space gives kind 0.
  const char* unknown[] = {"Freeze", "", "explodeball", "freeze ", "none"};
  for (const char* name : unknown) EXPECT_EQ(powerUpKind(name), 0) << name;
  EXPECT_EQ(powerUpKind(static_cast<const char*>(nullptr)), 0);
  EXPECT_STREQ(powerUpName(0), "");
  EXPECT_STREQ(powerUpName(12), "");
  EXPECT_STREQ(powerUpName(255), "");
  // 257 reduced to a byte is 1, while 12 and 255 lie past the last kind and give the empty name.
  EXPECT_STREQ(powerUpName(256 + 1), "freeze");  // taken as an unsigned byte
}

TEST(PowerUps, EventNames) {
  EXPECT_STREQ(eventName(EventKind::Touch), "Touch");
  EXPECT_STREQ(eventName(EventKind::PowerupRejected), "PowerupRejected");
  EXPECT_STREQ(eventName(EventKind::Ended), "Ended");
  EXPECT_STREQ(eventName(static_cast<EventKind>(27)), "");
}

TEST(PowerUps, AllowedByModeAndMask) {
  struct Case {
    int kind;
    std::uint16_t mask;
    std::uint8_t timed, keepers, arena;
    bool allowed;
  };
  // Bit k of the mask gates kind k: 0xfffd clears bit 1 and bars kind 1, and 1 << 11 alone allows
  // kind 11. Kind 9 also needs a timed match, and kind 7 is refused with keepers or in the arena.
  const Case cases[] = {
      {1, 0xffff, 1, 0, 0, true},   {0, 0xffff, 1, 0, 0, false},  {12, 0xffff, 1, 0, 0, false},
      {1, 0xfffd, 1, 0, 0, false},  {9, 0xffff, 0, 0, 0, false},  {9, 0xffff, 1, 0, 0, true},
      {7, 0xffff, 1, 1, 0, false},  {7, 0xffff, 1, 0, 1, false},  {7, 0xffff, 1, 0, 0, true},
      {11, 1 << 11, 1, 0, 0, true}, {-1, 0xffff, 1, 0, 0, false},
  };
  for (const Case& c : cases) {
    Config config;
    config.powerUpMask = c.mask;
    config.timed = c.timed;
    config.keepers = c.keepers;
    config.arena = c.arena;
    EXPECT_EQ(config.allowsPowerUp(c.kind), c.allowed) << c.kind;
  }
}

// The crossbar is goalScale x 120 - 83 worked in float: 1.0 gives 37, and for 1.1 the float result
// differs from the same formula in double.
TEST(MatchAccessors, CrossbarIsSinglePrecision) {
  State s;
  s.players[0].goalScale = 1.0f;
  s.players[1].goalScale = 1.1f;
  EXPECT_EQ(crossbarHeight(s, 0), 37.0f);
  const float expected = 1.1f * 120.0f - 83.0f;
  EXPECT_EQ(crossbarHeight(s, 1), expected);
  EXPECT_NE(static_cast<double>(crossbarHeight(s, 1)), 1.1f * 120.0 - 83.0);
}

TEST(MatchAccessors, ClockAndCountdownNumber) {
  Config config;
  State s = initialState(config);
  EXPECT_EQ(countdownNumber(config, s), 3);
  s.phase = kPhaseCountdown;
  struct Case {
    double countdown;
    int shown;
  };
  // The table fits ceil(countdown) - 1 held within 0 to 3: 3.5 shows 3, while exactly 3.0 already
  // shows 2.
  const Case cases[] = {{4.0, 3}, {3.5, 3}, {3.0, 2}, {2.01, 2}, {1.5, 1}, {0.5, 0}, {0.0, 0}, {-2.0, 0}};
  for (const Case& c : cases) {
    s.countdown = c.countdown;
    EXPECT_EQ(countdownNumber(config, s), c.shown) << c.countdown;
  }
  s.phase = kPhasePlay;
  EXPECT_EQ(countdownNumber(config, s), 0);

  // The clock rounds up (89.2 shows 90), shows 0 below zero, stays positive for huge values, and
  // shows 255 in overtime whatever timeLeft holds.
  s.timeLeft = 89.2;
  EXPECT_EQ(clockSeconds(s), 90);
  s.timeLeft = -0.3;
  EXPECT_EQ(clockSeconds(s), 0);
  s.timeLeft = 1e300;
  EXPECT_GT(clockSeconds(s), 0);
  s.overtime = 1;
  EXPECT_EQ(clockSeconds(s), 255);
}

TEST(MatchAccessors, SeatsSlotsAndSkills) {
  Config config;
  config.keepers = 1;
  config.skill0.scale = 1.1f;
  config.skill2.scale = 1.3f;
  config.skill3.scale = 1.4f;
  State s = initialState(config);
  EXPECT_EQ(controllingSeat(s, 0), 0);
  EXPECT_EQ(slotSkill(config, s, 0).scale, 1.1f);
  EXPECT_EQ(keeperFigureSkill(config, s, 0).scale, 1.3f);
  // Bit 0 of swapBits hands side 0's slot to seat 2: the slot then takes skill2 and the keeper
  // figure takes skill0.
  s.swapBits = 1;
  EXPECT_EQ(controllingSeat(s, 0), 2);
  EXPECT_EQ(slotSkill(config, s, 0).scale, 1.3f);
  EXPECT_EQ(keeperFigureSkill(config, s, 0).scale, 1.1f);
  // Bit 1 of botKeeperBits makes side 1's keeper a computer one, which takes botSkill.
  s.botKeeperBits = 2;
  EXPECT_TRUE(isComputerKeeper(config, s, 1));
  EXPECT_EQ(keeperFigureSkill(config, s, 1).scale, config.botSkill.scale);
  config.botSeats = 1 << 3;  // seat 3 keeps side 1 while roles are not swapped
  s.botKeeperBits = 0;
  EXPECT_TRUE(isComputerKeeper(config, s, 1));
  EXPECT_FALSE(isComputerKeeper(config, s, 0));
  EXPECT_EQ(keeperFigureX(config, 0), -225.0);
  EXPECT_EQ(keeperFigureX(config, 1), 225.0);

  Config arena;
  arena.arena = 1;
  arena.keepers = 1;  // never together: arena wins
  State a = initialState(arena);
  EXPECT_FALSE(keepersMode(arena));
  EXPECT_EQ(playerCount(arena), 4);
  EXPECT_EQ(playingSeat(arena, a, 0), 0);
  EXPECT_TRUE(isArenaKeeperSlot(arena, a, 2));
  EXPECT_FALSE(isArenaKeeperSlot(arena, a, 0));
  a.leftSeats = 1;  // side 0's forward left: slot 2 plays forward, slot 0 keeps
  EXPECT_EQ(playingSeat(arena, a, 0), 2);
  EXPECT_TRUE(isArenaKeeperSlot(arena, a, 0));
  // The slot that drops to keeper after its seat left is played by the computer with botSkill.
  EXPECT_TRUE(isComputerSlot(arena, a, 0));
  EXPECT_TRUE(isComputerSeat(arena, a, 0));
  EXPECT_EQ(slotSkill(arena, a, 0).jump, arena.botSkill.jump);
  arena.botSeats = 1 << 3;
  EXPECT_TRUE(isComputerSeat(arena, a, 3));
  EXPECT_FALSE(isComputerSeat(arena, a, 1));

  // swapBits is still 1 here, so slot 0 scales from skill2's 1.3, plus 1.5 while bigFor is set.
  s.players[0].bigFor = 1;
  EXPECT_EQ(playerScale(config, s, 0), static_cast<double>(1.3f) + 1.5);
}

TEST(MatchAccessors, BallSizeOffsetAndUnits) {
  Config config;
  // The expected offsets fit (ballSize - 1) x 10: 2.0 gives 10 and 0.5 gives -5.
  EXPECT_EQ(ballSizeOffset(config), 0.0);
  config.ballSize = 2.0f;
  EXPECT_EQ(ballSizeOffset(config), 10.0);
  config.ballSize = 0.5f;
  EXPECT_EQ(ballSizeOffset(config), -5.0);
  EXPECT_EQ(config.stepMicros(), 16667);
  EXPECT_EQ(distanceUnit(config, 76.5), 76.5);
  config.preciseSimulation = 1;
  EXPECT_EQ(config.stepMicros(), 4000);
  EXPECT_EQ(distanceUnit(config, 76.5), 2.0);
  EXPECT_EQ(perStepUnit(config, 120.0), 2.0);
}

TEST(MatchAccessors, DecidedAndTimeWasting) {
  Config config;
  State s = initialState(config);
  // With goalLimit 0, a side reaching 3 goals decides nothing. Overtime with one side ahead, here
  // 0 to 3, does.
  EXPECT_FALSE(matchDecided(config, s));
  config.goalLimit = 3;
  s.players[1].goals = 3;
  EXPECT_TRUE(matchDecided(config, s));
  config.goalLimit = 0;
  EXPECT_FALSE(matchDecided(config, s));
  s.overtime = 1;
  EXPECT_TRUE(matchDecided(config, s));

  // L = 221 - 71 = 150; offset 10: side 0 wastes left of -140 while the
  // opponent is right of -100.
  EXPECT_TRUE(wastesTime(config, 10, 0, -141, -99));
  // Both bounds are strict: exactly -140 for the waster or exactly -100 for the opponent is not
  // wasting, and side 1 mirrors them.
  EXPECT_FALSE(wastesTime(config, 10, 0, -140, -99));
  EXPECT_FALSE(wastesTime(config, 10, 0, -141, -100));
  EXPECT_TRUE(wastesTime(config, 10, 1, 99, 141));
  EXPECT_FALSE(wastesTime(config, 10, 1, 100, 141));
}

TEST(MatchAccessors, HittingRange) {
  Config config;
  State s = initialState(config);
  s.players[0].x = -20;
  s.players[1].x = 19.9;  // gap 39.9 < (1 + 1) x 20
  EXPECT_TRUE(inHittingRange(config, s, 0, 1));
  s.players[1].x = 20;
  EXPECT_FALSE(inHittingRange(config, s, 0, 1));
  s.players[1].x = -30;  // wrong order
  EXPECT_FALSE(inHittingRange(config, s, 0, 1));
  s.players[1].x = 0;
  s.players[1].y = -40;
  // A target at y -40 instead of -45 is out of range, and so is a frozen player 0.
  EXPECT_FALSE(inHittingRange(config, s, 0, 1));
  s.players[1].y = -45;
  s.players[0].frozenFor = 1;
  EXPECT_FALSE(inHittingRange(config, s, 0, 1));
}

}  // namespace
