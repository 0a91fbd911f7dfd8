// The computer player of one seat: it reads the events and the State after
// every simulation slice and answers the seat's next input (move keys, jump,
// kick or low kick, a power-up use), exactly as a game would send it. It also
// queues emotes that the hosting layer passes on to the human players.
//
// Not here: owning the bot (the hosted match does), stamping the input with a
// time (the host does), sending emotes (the hosting layer decides whether and
// when).
//
// The one rule that keeps it correct: every random choice is a draw from the
// bot's own std::mt19937, draw(n) = (next output >> 1) mod n, and the order
// and number of draws is part of the behaviour, so that the same seed, events
// and States give the same inputs and emotes on every build. All arithmetic
// on the bot's own fields is single precision (float constants throughout).
//
// The per-step decision lives in bot_decision.cpp; construction, events,
// perception, power-up lists and emotes in bot_player.cpp.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "match/types.h"

// One queued emote: the game's emote number (0..9) and why it was queued.
struct BotEmote {
  int emote = 0;
  int reason = 0;  // a BotEmoteReason

  bool operator==(const BotEmote&) const = default;
};

// Why an emote was queued. The bot queues 0 to 3; the hosting layer queues 4
// (waiting before the start) and 5 (after the end) for the same bot.
enum BotEmoteReason : int {
  kEmoteIdle = 0,
  kEmoteScored = 1,
  kEmoteConceded = 2,
  kEmoteAnswer = 3,
  kEmoteWaiting = 4,
  kEmoteFarewell = 5,
};

class BotPlayer {
 public:
  // slot: the player slot the bot controls (0 or 1; anything else reads as
  // 0). mistakeRate: 0 plays best, 1 worst; a negative rate means a strong
  // bot with rate 0. seed: of the bot's own generator.
  BotPlayer(int slot, float mistakeRate, bool beginner, std::uint32_t seed);

  // The power-ups the bot brings into the match (also kept in powerUps).
  std::vector<std::uint8_t> choosePowerUps(const match::Config& config, bool noPowerUps);
  // Reacts to the events of the slice just simulated, then, in phases 2 and 3
  // only, perceives the State and decides. The result has time 0.
  // opponentPowerUps: the opponent's power-ups left as the caller counts them.
  match::InputEvent update(const match::Config& config, const match::State& state, const match::Event* events,
                           std::uint64_t count, int opponentPowerUps, bool randomPower);
  // A random power-up kind the config allows; 0 when it allows none.
  std::uint8_t pickPowerUp(const match::Config& config);
  // An emote for the end of a match (situation 1, 2 or other).
  int pickEmote(int situation);
  // A human sent `emote`: with one chance in six the bot queues an answer.
  void answerEmote(unsigned emote);

  // Perception and decision of one step; update calls them. Public so that
  // tests can set up a view and check the decision alone.
  void perceive(const match::Config& config, const match::State& state, int opponentPowerUps);
  void decide(bool randomPower);

  // The next draw in 0..n-1 (n > 0).
  int draw(int n);

  // --- State, in the documented order. Counters counting steps drop by 1 per
  // decision; the bot counts each decision as 1/60 s.
  std::vector<std::uint8_t> powerUps;  // kinds still held; the first is used first
  std::vector<BotEmote> emoteQueue;    // emotes waiting; the hosting layer drains it
  std::mt19937 rng;
  int slot = 0;                          // controlled player slot, 0 or 1
  std::uint8_t continuousPowershot = 0;  // copy of the Config flag, set by choosePowerUps
  float emoteIdle = 8.0f;                // seconds since an emote was last queued
  std::uint8_t approaching = 0;          // walking to a low, slow ball in this step
  float jumpDelay = 0;                   // steps until a planned jump; below 0.01 none
  int homeDeep = 0;                      // x of the deep waiting spot near the own goal
  std::uint8_t chaseForced = 0;          // this step forced the chase (long idle, overtaken)
  int homeMid = 0;                       // x of the middle waiting spot
  int chase = 0;                         // 1 go for the ball, 0 hold position
  float targetX = 0;                     // x the bot wants to reach
  std::uint8_t latchA = 0;               // steering latches (see bot_decision.cpp)
  std::uint8_t latchB = 0;
  float holdLeft = 0;              // steps the left key stays pressed
  float holdRight = 0;             // steps the right key stays pressed
  float kickoffWait = 0;           // idle steps after a reset or kick-off
  std::uint8_t movedThisStep = 0;  // a move was requested this step (first one counts)
  std::uint8_t inPlay = 0;         // 1 from a Reset or Kickoff until the next Goal
  int mood = 0;                    // after-goal behaviour: -1 none, 0..3
  float frozenSteps = 0;           // consecutive decisions while frozen
  float reversedSteps = 0;         // consecutive decisions while move-reversed
  float powerUpDelay = 0;          // steps until the chosen power-up is used; 0 none
  float extraWidth = 0;            // copy of Config::extraWidth
  std::uint8_t beginner = 0;       // a beginner's robot
  std::uint8_t opponentHit = 0;    // the opponent tried a hit since the last decision
  std::uint8_t opponentInvisible = 0;
  std::uint8_t opponentClone = 0;
  std::uint8_t selfInvisible = 0;
  std::uint8_t selfClone = 0;
  std::uint8_t powerUpKind = 0;                 // kind chosen for the next use
  std::uint8_t calm = 0;                        // a plain situation in which a power-up may be used
  std::uint8_t attackRun = 0;                   // on an attacking run
  float lazyFor = 0;                            // steps of the current lazy spell (no runs start)
  float lazyIn = 1.0f;                          // steps until the next lazy spell is drawn
  std::uint8_t stuckSeen = 0;                   // a Stuck event arrived since the last decision
  float chaseBlock = 0;                         // steps the chase stays off after a Stuck event
  std::uint8_t strong = 0;                      // mistake rate below 0.5001
  std::vector<std::uint8_t> usedPowerUps;       // kinds a strong bot has chosen this match
  std::vector<std::uint8_t> preferredPowerUps;  // kinds a strong bot plays by preference
  std::uint8_t ownGoalLarge = 0;                // own goal scale above 1
  std::uint8_t opponentGoalSmall = 0;           // opponent's goal scale below 1
  float ownGoalScale = 1.0f;
  float opponentGoalScale = 1.0f;
  std::uint8_t kickChoice = 0;  // post-goal scuffle: 1 low kick, 0 kick
  std::uint8_t selfBig = 0;
  std::uint8_t opponentBig = 0;    // updated only while the opponent is visible
  std::uint8_t usePowerUpNow = 0;  // output: use powerUpKind in this input
  std::uint8_t selfReversed = 0;
  std::uint8_t selfFrozen = 0;
  std::uint8_t selfStunned = 0;
  std::uint8_t opponentFrozen = 0;
  std::uint8_t specialState = 0;  // some unusual effect is on
  std::uint8_t selfWarned = 0;    // the bot got the time-wasting warning
  float mistakeRate = 0;          // 0..1
  float timeLeft = 9999999.0f;    // match seconds left; 100000 when untimed
  float sinceTouch = 0;           // decisions since the bot last kicked or touched in the air
  int opponentPowerUps = 0;       // as the caller reports it
  int side = 2;                   // 1: defends +x, attacks -x; 2: the mirror
  int score0 = 0;                 // goals of side 0
  int score1 = 0;                 // goals of side 1
  std::uint8_t powershotFlying = 0;
  float scale0 = 1.0f;  // body factor of slots 0 and 1
  float scale1 = 1.0f;
  float opponentX = 0;       // kept while the opponent is invisible
  float opponentY = -45.0f;  // -45 while the opponent is invisible
  float selfX = 0;
  float selfY = -45.0f;
  float ballX = 0, ballY = 0, ballVX = 0, ballVY = 0;  // per step
  std::uint8_t outLeft = 0, outRight = 0, outJump = 0, outKick = 0, outLowKick = 0;
  std::uint8_t silent = 0;  // never sends emotes (one bot in five)

 private:
  // Events of one slice.
  void onEvent(const match::Event& event);
  void restart();

  // Decision helpers (bot_decision.cpp).
  float fwd(float x) const;  // x as side 1 sees it (mirrored for side 2)
  void pressRight();
  void pressLeft();
  void moveRight();  // latch B, then the right key
  void moveLeft();   // latch A, then the left key
  void planJump();
  bool hurry() const;
  bool useNowChance(bool randomPower);
  void newHomeSpots();
  bool ballOverOpponentGoal() const;
  bool ballIntoOwnGoal() const;
  bool fresh(std::uint8_t kind) const;  // preferred and not used yet
  bool isCandidate(std::uint8_t kind) const;
  void queueEmote(int emote, int reason);

  void steer(bool afterGoal);
  void chooseTarget();
  void planJumps(bool afterGoal);
  void kick();
  void pressKick();
  void keys();
  void contact(bool afterGoal);
  void usePowerUps(bool randomPower);
  void weakPowerUp(bool randomPower);
  void strongPowerUp(bool randomPower);
  void choose(std::uint8_t kind, bool delayed);
  void useNow();
};
