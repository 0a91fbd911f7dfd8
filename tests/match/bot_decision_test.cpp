// The bot's decision from fixed scenes: a State in play with the players and
// the ball placed, shown to a bot past its kick-off wait, and the input that
// comes out. Scenes are written for the bot in slot 1 (defending +x) and
// mirrored for slot 0, whose keys must come out mirrored too.
#include <gtest/gtest.h>

#include <vector>

#include "match/bot_player.h"
#include "match/state.h"

namespace {

using namespace match;

struct Place {
  double self, opponent;                // x of the bot and of its opponent (slot-1 view)
  double ballX, ballY, ballVX, ballVY;  // slot-1 view
};

// A bot in play with its kick-off wait skipped and no lazy spells drawn.
struct Scene {
  Config config;
  State state;
  BotPlayer bot;
  int slot;

  Scene(int slotIn, float rate, const Place& p, std::uint32_t seed = 7)
      : state(initialState(config)), bot(slotIn, rate, false, seed), slot(slotIn) {
    state.phase = kPhasePlay;
    Event kickoff;
    kickoff.kind = EventKind::Kickoff;
    bot.update(config, state, &kickoff, 1, 0, false);
    bot.kickoffWait = 0;
    bot.lazyFor = bot.lazyIn = 1e6f;  // lazy throughout: no attacking runs start
    place(p);
  }

  // Mirrors the slot-1 view for a bot in slot 0.
  void place(const Place& p) {
    const double m = slot == 1 ? 1 : -1;
    self().x = m * p.self;
    other().x = m * p.opponent;
    state.ballX = m * p.ballX;
    state.ballY = p.ballY;
    state.ballVX = m * p.ballVX;
    state.ballVY = p.ballVY;
  }
  PlayerState& self() { return state.players[slot]; }
  PlayerState& other() { return state.players[1 - slot]; }

  InputEvent step(const std::vector<Event>& events = {}) {
    return bot.update(config, state, events.data(), events.size(), 0, false);
  }
  // The keys as the slot-1 bot would press them.
  std::uint8_t keys(const InputEvent& in) const {
    if (slot == 1) return in.keys;
    return static_cast<std::uint8_t>((in.keys & kKeyLeft ? kKeyRight : 0) | (in.keys & kKeyRight ? kKeyLeft : 0));
  }
};

constexpr std::uint8_t kKicks = kActionKick | kActionLowKick;

// Where it goes and what it presses, in one step, on each side.
TEST(BotDecision, SceneGivesInput) {
  struct Case {
    const char* name;
    Place place;
    void (*setUp)(Scene&);
    std::uint8_t keys;        // slot-1 view
    std::uint8_t actionMask;  // bits that must be set (any of them for kicks)
    std::uint8_t noActions;   // bits that must be clear
  };
  const auto none = [](Scene&) {};
  const Case cases[] = {
      {"walks to a low, slow ball ahead and does not kick it from afar",
       {100, -150, 30, -35, 0, 0},
       none,
       kKeyLeft,
       0,
       kKicks | kActionJump},
      {"kicks a ball in reach in front of it", {0, -150, -20, -40, -5, 0}, none, kKeyLeft, kKicks, 0},
      {"kicks plainly at a frozen opponent on the ground",
       {0, -150, -20, -40, -5, 0},
       [](Scene& s) {
         s.other().frozenFor = 3;
         s.other().freezeShards = 12;
       },
       kKeyLeft,
       kActionKick,
       kActionLowKick},
      {"falls back to its deep spot while the opponent's clone guards",
       {100, -100, -50, 100, 0, 0},
       [](Scene& s) {
         s.other().cloneFor = 5;
         s.other().cloneX = -225;
       },
       kKeyRight,
       0,
       kKicks | kActionJump},
      {"jumps to meet a dropping ball", {100, -150, 90, 20, 3, -1}, none, kKeyRight, kActionJump, 0},
      {"answers a hit with a kick",
       {100, -100, -50, 100, 0, 0},
       [](Scene& s) {
         s.other().cloneFor = 5;
         s.bot.opponentHit = 1;
       },
       kKeyRight,
       kKicks,
       0},
      {"a stunned bot sends nothing",
       {100, -150, 30, -35, 0, 0},
       [](Scene& s) {
         s.self().stunnedFor = 2;
         s.bot.opponentHit = 1;
       },
       0,
       0,
       0xff},
      {"a frozen bot neither walks nor jumps",
       {100, -150, 90, 20, 3, -1},
       [](Scene& s) { s.self().frozenFor = 2; },
       0,
       0,
       kActionJump | kKicks},
  };
  for (const Case& c : cases) {
    for (int slot : {1, 0}) {
      SCOPED_TRACE(testing::Message() << c.name << ", slot " << slot);
      Scene scene(slot, 0.0f, c.place);
      c.setUp(scene);
      const InputEvent in = scene.step();
      EXPECT_EQ(scene.keys(in), c.keys);
      if (c.actionMask) {
        EXPECT_NE(in.actions & c.actionMask, 0) << "actions " << int(in.actions);
      }
      EXPECT_EQ(in.actions & c.noActions, 0) << "actions " << int(in.actions);
      EXPECT_EQ(in.powerUp, 0);
    }
  }
}

TEST(BotDecision, IdleThroughTheKickoffWait) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    const Place clone{100, -100, -50, 100, 0, 0};
    Scene scene(1, 0.0f, clone, seed);
    scene.other().cloneFor = 9;
    Event kickoff;
    kickoff.kind = EventKind::Kickoff;
    InputEvent in = scene.step({kickoff});
    EXPECT_EQ(in, InputEvent{});
    const int left = static_cast<int>(scene.bot.kickoffWait);
    EXPECT_GE(left, 9);
    EXPECT_LE(left, 18);
    for (int i = 0; i < left; ++i) EXPECT_EQ(scene.step(), InputEvent{}) << "step " << i;
    EXPECT_EQ(scene.step().keys, kKeyRight) << "the bot acts once the wait is over";
  }
}

TEST(BotDecision, FrozenBotDropsItsKicksForNineteenSteps) {
  // Mistake rate 0: a frozen bot wants to kick at every step.
  Scene scene(1, 0.0f, {0, -150, -20, -40, -5, 0});
  scene.self().frozenFor = 9;
  for (int i = 1; i <= 25; ++i) {
    const InputEvent in = scene.step();
    EXPECT_EQ(in.keys, 0);
    EXPECT_EQ(in.actions & kActionJump, 0);
    if (i < 20) {
      EXPECT_EQ(in.actions, 0) << "step " << i;
    } else {
      EXPECT_NE(in.actions & kKicks, 0) << "step " << i;
    }
  }
}

TEST(BotDecision, ReversedBotSwapsKeysForItsFirst59Steps) {
  const Place clone{100, -100, -50, 100, 0, 0};  // the bot walks right, back to its goal
  for (int slot : {1, 0}) {
    Scene scene(slot, 0.0f, clone);
    scene.other().cloneFor = 9;
    scene.self().reversedFor = 9;
    for (int i = 1; i <= 62; ++i) {
      const std::uint8_t keys = scene.keys(scene.step());
      EXPECT_EQ(keys, i < 60 ? kKeyLeft : kKeyRight) << "slot " << slot << " step " << i;
    }
  }
}

TEST(BotDecision, HoldsAreDroppedAtTheEnds) {
  struct Case {
    double x;
    float holdLeft, holdRight;
    std::uint8_t keys;
    float leftAfter, rightAfter;
  };
  const Case cases[] = {
      {-225, 10, 0, 0, 0, 0},                                     // left end: a pending left hold is dropped
      {-225, 10, 3, kKeyRight, 0, 2},                             // and only the right key is processed
      {225, 0, 10, 0, 0, 0},                                      // right end: the mirror
      {225, 3, 10, kKeyLeft, 2, 0},   {0, 3, 0, kKeyLeft, 2, 0},  // elsewhere a hold runs down one per step
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " holds " << c.holdLeft << "/" << c.holdRight);
    // The opponent is hidden and stands where a waiting spot asks for no move.
    Scene scene(1, 0.0f, {c.x, -100, -50, 100, 0, 0});
    scene.other().cloneFor = 9;
    scene.bot.latchA = scene.bot.latchB = 1;  // waiting-spot walks stay latched off
    scene.bot.movedThisStep = 1;
    scene.bot.holdLeft = c.holdLeft;
    scene.bot.holdRight = c.holdRight;
    const InputEvent in = scene.step();
    EXPECT_EQ(in.keys, c.keys);
    EXPECT_EQ(scene.bot.holdLeft, c.leftAfter);
    EXPECT_EQ(scene.bot.holdRight, c.rightAfter);
  }
}

// A strong bot whose third preferred kind is freeze.
std::uint32_t seedPreferringFreeze() {
  for (std::uint32_t seed = 1;; ++seed) {
    BotPlayer probe(1, 0.1f, false, seed);
    if (probe.preferredPowerUps.back() == 1) return seed;
  }
}

TEST(BotDecision, StrongBotFreezesAnInvisibleOpponentAfterADelay) {
  Scene scene(1, 0.1f, {150, -100, -150, 100, 0, 0}, seedPreferringFreeze());
  scene.other().invisibleFor = 5;
  scene.bot.powerUps = {10, 2};
  int used = 0;
  std::uint8_t kind = 0;
  for (int i = 1; i <= 70 && !kind; ++i) {
    kind = scene.step().powerUp;
    used = i;
  }
  EXPECT_EQ(kind, 1);
  EXPECT_GE(used, 21) << "the delay is 20..59 steps";
  EXPECT_LE(used, 61);
  EXPECT_EQ(scene.bot.powerUps, (std::vector<std::uint8_t>{2})) << "the first held kind goes, whatever it was";
  EXPECT_EQ(scene.bot.usedPowerUps, (std::vector<std::uint8_t>{1}));
  // Each kind once: freeze is not chosen again.
  for (int i = 0; i < 200; ++i) EXPECT_NE(scene.step().powerUp, 1);
}

TEST(BotDecision, WeakBotUsesItsFirstKindWhenItsGoalIsLarge) {
  Scene scene(1, 0.8f, {150, -100, -150, 100, 0, 0});
  scene.self().goalScale = 1.03f;  // large, yet calm enough
  scene.bot.powerUps = {4, 1};
  std::uint8_t kind = 0;
  int used = 0;
  for (int i = 1; i <= 100 && !kind; ++i) {
    kind = scene.step().powerUp;
    used = i;
  }
  EXPECT_EQ(kind, 4);
  EXPECT_GE(used, 31) << "a weak bot's delay is 30..89 steps";
  EXPECT_EQ(scene.bot.powerUps, (std::vector<std::uint8_t>{1}));
  EXPECT_TRUE(scene.bot.usedPowerUps.empty());
}

TEST(BotDecision, NoPowerUpAfterAGoal) {
  Scene scene(1, 0.8f, {150, -100, -150, 100, 0, 0});
  scene.self().goalScale = 1.03f;
  scene.bot.powerUps = {4};
  Event goal;
  goal.kind = EventKind::Goal;
  goal.player = 0;
  scene.state.phase = kPhaseAfterGoal;
  scene.step({goal});
  for (int i = 0; i < 150; ++i) EXPECT_EQ(scene.step().powerUp, 0);
  EXPECT_EQ(scene.bot.powerUps.size(), 1u);
}

TEST(BotDecision, StunnedBotStillCountsDown) {
  // Stunned: no keys or presses reach the game, but the power-up delay runs
  // and the use still goes out.
  Scene scene(1, 0.8f, {150, -100, -150, 100, 0, 0});
  scene.self().stunnedFor = 60;
  scene.bot.powerUps = {6};
  scene.bot.powerUpKind = 6;
  scene.bot.powerUpDelay = 3;
  std::vector<InputEvent> inputs;
  for (int i = 0; i < 3; ++i) inputs.push_back(scene.step());
  for (const InputEvent& in : inputs) {
    EXPECT_EQ(in.keys, 0);
    EXPECT_EQ(in.actions, 0);
  }
  EXPECT_EQ(inputs[1].powerUp, 0);
  EXPECT_EQ(inputs[2].powerUp, 6);
  EXPECT_TRUE(scene.bot.powerUps.empty());
}

}  // namespace
