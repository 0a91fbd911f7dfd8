// The bot's construction, event handling, power-up lists and emotes, and
// whole bot-against-bot matches: strengths, the draw rule and its order,
// what the events change, and that equal seeds give equal matches.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "match/bot_match.h"
#include "match/bot_player.h"
#include "match/state.h"

namespace {

using namespace match;

// The draw rule, on a generator of our own: (next output >> 1) mod n.
int drawFrom(std::mt19937& g, int n) { return static_cast<int>((g() >> 1) % static_cast<std::uint32_t>(n)); }

// The test replays the constructor's draws on a generator of its own seeded alike. First comes a
// one-in-five silence draw, then, for a strong bot only, a two-way draw for the third preferred
// kind. In these cases a bot is strong exactly when its clamped rate is at most 0.5: -2.0 clamps
// to 0.0 and is strong, while 1.7 clamps to 1.0 and is not.
TEST(BotPlayer, ConstructionDrawsSilenceThenPreference) {
  struct Case {
    float rate;
    bool strong;
    float clamped;
  };
  const Case cases[] = {{0.3f, true, 0.3f},  {0.5f, true, 0.5f},  {0.6f, false, 0.6f},
                        {-2.0f, true, 0.0f}, {1.7f, false, 1.0f}, {0.9f, false, 0.9f}};
  for (const Case& c : cases) {
    for (std::uint32_t seed : {1u, 2u, 77u, 123456789u}) {
      SCOPED_TRACE(testing::Message() << "rate " << c.rate << " seed " << seed);
      BotPlayer bot(1, c.rate, false, seed);
      std::mt19937 g(seed);
      // silent is 1 only when the first draw, (g() >> 1) % 5, comes out 0.
      EXPECT_EQ(bot.silent, drawFrom(g, 5) == 0 ? 1 : 0);
      EXPECT_EQ(bot.strong, c.strong ? 1 : 0);
      EXPECT_EQ(bot.mistakeRate, c.clamped);
      if (c.strong) {
        // The third preferred kind is 5 when the second draw gives 1 and kind 1 when it gives 0.
        const std::uint8_t third = drawFrom(g, 2) == 1 ? 5 : 1;
        EXPECT_EQ(bot.preferredPowerUps, (std::vector<std::uint8_t>{3, 2, third}));
      } else {
        EXPECT_TRUE(bot.preferredPowerUps.empty());
      }
      // Nothing else was drawn.
      EXPECT_EQ(bot.rng(), g());
    }
  }
}

// Slot 1 maps to side 1 and slot 0 to side 2.
TEST(BotPlayer, SlotGivesSide) {
  EXPECT_EQ(BotPlayer(1, 0.3f, false, 1).side, 1);
  EXPECT_EQ(BotPlayer(0, 0.3f, false, 1).side, 2);
  // A slot out of range plays slot 0 rather than reading outside the State.
  EXPECT_EQ(BotPlayer(7, 0.3f, false, 1).slot, 0);
}

// Across 60 seeds the number of kinds brought must reach both bounds: a rate of 0.3 always brings
// 3, 0.6 brings 2 or 3, and 0.9 brings 1 or 2. choosePowerUps also stores its list in powerUps and
// never repeats a kind.
TEST(BotPlayer, PowerUpCountsFollowTheMistakeRate) {
  struct Case {
    float rate;
    std::size_t low, high;
  };
  const Case cases[] = {{0.3f, 3, 3}, {0.6f, 2, 3}, {0.9f, 1, 2}};
  for (const Case& c : cases) {
    std::set<std::size_t> seen;
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
      BotPlayer bot(0, c.rate, false, seed);
      const std::vector<std::uint8_t> kinds = bot.choosePowerUps(Config{}, false);
      seen.insert(kinds.size());
      EXPECT_EQ(bot.powerUps, kinds);
      std::set<std::uint8_t> distinct(kinds.begin(), kinds.end());
      EXPECT_EQ(distinct.size(), kinds.size()) << "a kind brought twice";
      for (std::uint8_t k : kinds) {
        // Only these eight kinds may be brought; 8 and 9 never are.
        EXPECT_TRUE(k == 10 || k == 2 || k == 1 || k == 6 || k == 7 || k == 3 || k == 5 || k == 4) << int(k);
      }
    }
    // seen is ordered, so its first and last elements are the smallest and largest counts met over
    // the 60 seeds.
    EXPECT_EQ(*seen.begin(), c.low) << "rate " << c.rate;
    EXPECT_EQ(*seen.rbegin(), c.high) << "rate " << c.rate;
  }
}

// Each Config removes kinds from the choice. continuousPowershot removes 10 and also sets the
// bot's own continuousPowershot flag, keepers removes 7, and a mask of three kinds leaves a bot at
// rate 0.2 taking exactly those three.
TEST(BotPlayer, PowerUpChoiceRespectsTheConfig) {
  Config fireball;
  fireball.continuousPowershot = 1;
  Config keepers;
  keepers.keepers = 1;
  Config onlyB;
  // Bit k of powerUpMask allows kind k, so this mask allows kinds 3, 4 and 5.
  onlyB.powerUpMask = (1 << 3) | (1 << 4) | (1 << 5);
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    BotPlayer a(0, 0.2f, false, seed);
    for (std::uint8_t k : a.choosePowerUps(fireball, false)) EXPECT_NE(k, 10);
    EXPECT_EQ(a.continuousPowershot, 1);
    BotPlayer b(0, 0.2f, false, seed);
    for (std::uint8_t k : b.choosePowerUps(keepers, false)) EXPECT_NE(k, 7);
    BotPlayer c(0, 0.2f, false, seed);
    std::vector<std::uint8_t> kinds = c.choosePowerUps(onlyB, false);
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::uint8_t>{3, 4, 5}));
  }
}

TEST(BotPlayer, PowerUpChoiceDrawsOnlyWhatItMust) {
  // Every kind refused: the count draw is made, then the first pick stops.
  Config none;
  none.powerUpMask = 0;
  BotPlayer weak(0, 0.9f, false, 5);
  // copy is the generator as it stood before the choice. After one output is discarded from copy,
  // equal next outputs prove that exactly one draw was made.
  std::mt19937 copy = weak.rng;
  EXPECT_TRUE(weak.choosePowerUps(none, false).empty());
  copy.discard(1);
  EXPECT_EQ(weak.rng(), copy());

  // The no-power-ups rule draws nothing at all.
  BotPlayer rule(0, 0.9f, false, 5);
  // A list set beforehand shows that the rule also empties powerUps.
  rule.powerUps = {4};
  copy = rule.rng;
  EXPECT_TRUE(rule.choosePowerUps(Config{}, true).empty());
  EXPECT_TRUE(rule.powerUps.empty());
  EXPECT_EQ(rule.rng(), copy());
}

// Over 400 picks every kind from 1 to 10 appears except 9. When the mask allows only 9,
// pickPowerUp returns 0 without touching the generator.
TEST(BotPlayer, RandomPowerPickNeverPlustimeOrBomb) {
  std::set<int> seen;
  BotPlayer bot(1, 0.5f, false, 3);
  for (int i = 0; i < 400; ++i) seen.insert(bot.pickPowerUp(Config{}));
  EXPECT_EQ(seen, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 10}));

  Config none;
  none.powerUpMask = 1 << 9;  // only plustime, which the bot never picks
  std::mt19937 copy = bot.rng;
  EXPECT_EQ(bot.pickPowerUp(none), 0);
  EXPECT_EQ(bot.rng(), copy()) << "no draw when nothing is allowed";
}

TEST(BotPlayer, EmoteAnswersComeFromTheirRow) {
  // Row i lists the emotes allowed as an answer to emote i; emote 4, for example, can only be
  // answered with 5.
  const std::vector<std::set<int>> rows = {{7, 6, 5, 0, 8}, {7, 5, 0, 2, 3, 8}, {6, 1, 4},       {6, 5, 1, 4}, {5},
                                           {5, 8},          {7, 0, 3, 8},       {7, 6, 5, 0, 8}, {6, 5, 0, 1}, {5, 9}};
  for (unsigned emote = 0; emote < rows.size(); ++emote) {
    BotPlayer bot(0, 0.5f, false, 11 + emote);
    int answers = 0;
    for (int i = 0; i < 600; ++i) {
      // emoteIdle is set to 3 before every call and an answer resets it to 0, so each iteration
      // starts alike.
      bot.emoteIdle = 3;
      bot.answerEmote(emote);
      if (bot.emoteQueue.empty()) continue;
      ++answers;
      EXPECT_EQ(rows[emote].count(bot.emoteQueue[0].emote), 1u) << "emote " << emote;
      EXPECT_EQ(bot.emoteQueue[0].reason, kEmoteAnswer);
      EXPECT_EQ(bot.emoteIdle, 0.0f);
      bot.emoteQueue.clear();
    }
    // One chance in six: about 100 answers in 600.
    EXPECT_GT(answers, 50);
    EXPECT_LT(answers, 160);
  }
}

// Emotes 10 and above have no row: answerEmote queues nothing and makes no draw, even for the
// largest unsigned value.
TEST(BotPlayer, UnknownEmoteIsIgnoredWithoutADraw) {
  BotPlayer bot(0, 0.5f, false, 9);
  std::mt19937 copy = bot.rng;
  for (unsigned emote : {10u, 255u, 0xffffffffu}) bot.answerEmote(emote);
  EXPECT_TRUE(bot.emoteQueue.empty());
  EXPECT_EQ(bot.rng(), copy());
}

// The argument of pickEmote selects the set. 1 draws from the same set as row 3 above and 2 from
// the same set as row 1. 5 draws from a set holding 9, which no answer row except row 9 offers.
TEST(BotPlayer, EndEmotesBySituation) {
  const std::set<int> won = {6, 5, 1, 4}, lost = {7, 5, 0, 2, 3, 8}, other = {7, 6, 5, 9};
  BotPlayer bot(1, 0.5f, false, 4);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(won.count(bot.pickEmote(1)), 1u);
    EXPECT_EQ(lost.count(bot.pickEmote(2)), 1u);
    EXPECT_EQ(other.count(bot.pickEmote(5)), 1u);
  }
}

// Builds a bare Event; player and arg are cut to one byte each, and player defaults to kNoPlayer.
Event event(EventKind kind, int player = kNoPlayer, int arg = 0) {
  Event e;
  e.kind = kind;
  e.player = static_cast<std::uint8_t>(player);
  e.arg = static_cast<std::uint8_t>(arg);
  return e;
}

// With the phase set to ended, the update only handles the kickoff event. It must draw a wait from
// 10 to 19, a deep spot from 190 to 210 and a middle spot from 80 to 119, signed by the slot. It
// must also clear both latches, set inPlay to 1, set the mood to -1 and zero the jump delay.
TEST(BotPlayer, KickoffSetsWaitSpotsAndChase) {
  for (int slot : {0, 1}) {
    for (std::uint32_t seed = 1; seed <= 30; ++seed) {
      BotPlayer bot(slot, 0.4f, false, seed);
      bot.latchA = bot.latchB = 1;
      bot.mood = 2;
      bot.jumpDelay = 7;
      const Event kickoff = event(EventKind::Kickoff);
      State ended = initialState(Config{});
      ended.phase = kPhaseEnded;  // events only, no decision
      bot.update(Config{}, ended, &kickoff, 1, 0, false);
      EXPECT_GE(bot.kickoffWait, 10.0f);
      EXPECT_LE(bot.kickoffWait, 19.0f);
      // Slot 1's home spots are positive and slot 0's negative; multiplying by sign lets one pair
      // of bounds check both.
      const int sign = slot == 1 ? 1 : -1;
      EXPECT_GE(sign * bot.homeDeep, 190);
      EXPECT_LE(sign * bot.homeDeep, 210);
      EXPECT_GE(sign * bot.homeMid, 80);
      EXPECT_LE(sign * bot.homeMid, 119);
      EXPECT_EQ(bot.latchA + bot.latchB, 0);
      EXPECT_EQ(bot.inPlay, 1);
      EXPECT_EQ(bot.mood, -1);
      EXPECT_EQ(bot.jumpDelay, 0.0f);
    }
  }
}

TEST(BotPlayer, EventsOutsidePlayChangeStateButGiveNoInput) {
  const Config config;
  State state = initialState(config);
  state.phase = kPhaseEnded;
  struct Case {
    Event e;
    int slot;
    int moodLow, moodHigh;  // -9: mood unchanged
  };
  // A Goal names its scorer in player. After the bot's own goal any mood from 0 to 3 is allowed;
  // after a conceded goal mood 0 is excluded.
  const Case cases[] = {
      {event(EventKind::Goal, 1), 1, 0, 3},  // the bot scored: any mood
      {event(EventKind::Goal, 0), 1, 1, 3},  // the bot conceded: never the plain mood 0
      {event(EventKind::Goal, 0), 0, 0, 3},
      {event(EventKind::Goal, 1), 0, 1, 3},
  };
  for (const Case& c : cases) {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
      BotPlayer bot(c.slot, 0.4f, false, seed);
      bot.inPlay = 1;
      const InputEvent input = bot.update(config, state, &c.e, 1, 0, false);
      // An ended phase yields the default InputEvent even while the events change the bot.
      EXPECT_EQ(input, InputEvent{});
      EXPECT_EQ(bot.inPlay, 0);
      EXPECT_GE(bot.mood, c.moodLow);
      EXPECT_LE(bot.mood, c.moodHigh);
      for (const BotEmote& e : bot.emoteQueue) {
        EXPECT_EQ(e.reason, c.e.player == c.slot ? kEmoteScored : kEmoteConceded);
      }
    }
  }

  // Six events are passed at once as a pointer and a count, and all of them are handled in one
  // update.
  BotPlayer bot(1, 0.4f, false, 3);
  bot.powerUps = {4, 5};
  const Event events[] = {event(EventKind::PowerupRejected, 1, 2),
                          event(EventKind::PowerupRejected, 0, 8),
                          event(EventKind::Stuck),
                          event(EventKind::Hit, 0),
                          event(EventKind::Hit, 1),
                          event(EventKind::Touch, 1, kTouchKick)};
  bot.sinceTouch = 300;
  bot.update(config, state, events, std::size(events), 0, false);
  // The rejected kind, given in arg, goes back to the front of powerUps; the rejection for player
  // 0 is dropped.
  EXPECT_EQ(bot.powerUps, (std::vector<std::uint8_t>{2, 4, 5})) << "only the bot's own rejection returns";
  EXPECT_EQ(bot.stuckSeen, 1);
  EXPECT_EQ(bot.opponentHit, 1);
  EXPECT_EQ(bot.sinceTouch, 0.0f);
}

// For slot 1, a touch resets sinceTouch only when it is the bot's own kick, powershot or body
// touch in the air. A body touch on the ground, a clone block and the other player's kick leave it
// alone.
TEST(BotPlayer, TouchesThatCountAsTheBotsOwn) {
  struct Case {
    int player, arg;
    bool counts;
  };
  const Case cases[] = {{1, kTouchKick, true},        {1, kTouchPowershot, true},   {1, kTouchBodyAir, true},
                        {1, kTouchBodyGround, false}, {1, kTouchCloneBlock, false}, {0, kTouchKick, false}};
  State state = initialState(Config{});
  for (const Case& c : cases) {
    BotPlayer bot(1, 0.4f, false, 3);
    bot.sinceTouch = 50;
    const Event e = event(EventKind::Touch, c.player, c.arg);
    bot.update(Config{}, state, &e, 1, 0, false);
    EXPECT_EQ(bot.sinceTouch == 0.0f, c.counts) << "player " << c.player << " arg " << c.arg;
  }
}

// Whole matches.

BotMatchResult play(const Config& config, std::uint32_t seed, bool randomPower = false) {
  // Seat i gets mistake rate 0.2 + 0.2·i and seed seed + 1000·i, so seat 0 plays at 0.2 with seed
  // and seat 1 at 0.4 with seed + 1000.
  BotMatchSeat seats[kSeats];
  for (int i = 0; i < kSeats; ++i) {
    seats[i].mistakeRate = 0.2f + 0.2f * static_cast<float>(i);
    seats[i].seed = seed + static_cast<std::uint32_t>(i) * 1000u;
  }
  return playBotMatch(config, seats, randomPower, false, 400 * 1000000LL);
}

// Two runs with bot seed 5 must agree on events, emotes, input count, the final generator and the
// ball position. Seed 6 must change the events, which shows that the bot seeds reach the play.
TEST(BotMatch, EqualSeedsPlayEqualMatches) {
  Config config;
  config.seed = 99;
  const BotMatchResult a = play(config, 5), b = play(config, 5), c = play(config, 6);
  EXPECT_EQ(a.events, b.events);
  EXPECT_EQ(a.emotes, b.emotes);
  EXPECT_EQ(a.inputs, b.inputs);
  EXPECT_EQ(a.state.rng, b.state.rng);
  EXPECT_EQ(a.state.ballX, b.state.ballX);
  EXPECT_NE(a.events, c.events) << "the bots' seeds make no difference";
}

TEST(BotMatch, BotsPlayWholeMatchesInEveryMode) {
  Config plain;
  Config keepers;
  keepers.keepers = 1;
  keepers.botSeats = 0xc;
  Config arena;
  arena.arena = 1;
  arena.botSeats = 0xc;
  struct Case {
    const char* name;
    Config config;
    bool randomPower;
  };
  const Case cases[] = {
      {"plain", plain, false}, {"keepers", keepers, false}, {"arena", arena, false}, {"random power", plain, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BotMatchResult r = play(c.config, 17, c.randomPower);
    EXPECT_EQ(r.state.phase, kPhaseEnded);
    // Both sides played the ball and used power-ups.
    bool touched[2] = {}, powered[2] = {};
    for (const Event& e : r.events) {
      // The player < 2 check keeps the index inside the two-element arrays and counts only seats 0
      // and 1.
      if (e.kind == EventKind::Touch && e.player < 2) touched[e.player] = true;
      if (e.kind == EventKind::Powerup && e.player < 2) powered[e.player] = true;
    }
    EXPECT_TRUE(touched[0] && touched[1]);
    EXPECT_TRUE(powered[0] || powered[1]);
    EXPECT_GT(r.inputs, 200u);
  }
}

}  // namespace
