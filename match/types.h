// The plain data of a match: its settings (Config), the per-slot records
// (PlayerState), the whole simulated match (State), the events a step makes
// (Event) and the seats' time-stamped inputs (InputEvent).
//
// The server and the game client advance the same State from the same Config
// and inputs in lockstep and must reach the same bits, so every member here is
// a plain number of a fixed width and every value is copied whole. Members
// keep their order: the codec, the recorder and the replay reader walk them.
// f32 members stay float; everything else the simulation computes is double.
#pragma once

#include <cstdint>

namespace match {

// Length of one fixed simulation step and of one precise step, microseconds.
inline constexpr std::int64_t kStepMicros = 16667;
inline constexpr std::int64_t kPreciseStepMicros = 4000;

// Number of player slots kept in a State and of seats a match can have.
inline constexpr int kSlots = 4;
inline constexpr int kSeats = 4;

// Player value of an event that concerns nobody in particular.
inline constexpr std::uint8_t kNoPlayer = 255;

// The four multipliers of a player's skill; 1.0 is normal.
struct Skill {
  float scale = 1.0f;  // body size
  float kick = 1.0f;   // kick strength
  float move = 1.0f;   // running speed
  float jump = 1.0f;   // jump strength

  bool operator==(const Skill&) const = default;
};

// Settings of one match, filled by the hosting code from the league and room
// rules before the match starts and never changed while it runs.
struct Config {
  std::int32_t lengthSeconds = 90;             // match length, seconds
  float goalArea = 1.0f;                       // goal-size factor every goal starts with
  std::uint8_t continuousPowershot = 0;        // every kick is a powershot
  std::uint8_t bomb = 0;                       // bomb mode: a bomb at every kick-off, re-armed after each blast
  std::uint8_t goldenGoal = 0;                 // a tie at time-up starts golden-goal overtime
  std::int32_t bombMin = 3;                    // shortest bomb fuse, whole seconds
  std::int32_t bombMax = 9;                    // longest bomb fuse, whole seconds
  float extraWidth = 0.0f;                     // widening of the stadium on each side
  float extraHeight = 0.0f;                    // raising of the ceiling
  Skill skill0;                                // skill of player slot 0
  Skill skill1;                                // skill of player slot 1
  std::uint32_t seed = 1;                      // seed of the State's generator
  std::int64_t introMicros = 3000000;          // time before the kick-off countdown
  std::int64_t countdownMicros = 4000000;      // length of the kick-off countdown
  std::uint8_t preciseSimulation = 0;          // use the precise two-player simulation
  float gravity = 1.0f;                        // gravity multiplier of the ball
  float ballSpeed = 1.0f;                      // ball speed multiplier
  float bounce = 1.0f;                         // bounce multiplier of the ball
  float ballSize = 1.0f;                       // ball size multiplier
  std::int32_t goalLimit = 0;                  // goals that end the match; 0 = none
  std::uint8_t timed = 1;                      // the match clock runs down and ends the match
  std::uint16_t powerUpMask = 0xffff;          // bit k set: power-up kind k may be used
  float powerSeconds = 10.0f;                  // duration of timed power-up effects, seconds
  std::uint8_t timeWasting = 1;                // the time-wasting rule (warning, card) is on
  double warnSeconds = 6.0;                    // seconds of time wasting before the warning
  double cardSeconds = 4.0;                    // further seconds before the card
  double penaltyArea = 71.0;                   // depth of the penalty area from the goal line
  std::uint8_t hits = 1;                       // players may hit each other
  std::uint8_t keepers = 0;                    // keepers mode: a keeper figure on each side
  double keeperJumpDelay = 2.0;                // seconds between two jumps of a computer keeper figure
  Skill skill2;                                // skill of player slot 2
  Skill skill3;                                // skill of player slot 3
  std::uint8_t arena = 0;                      // arena mode: four player slots on the field
  Skill botSkill{1.26f, 1.21f, 1.09f, 1.28f};  // skill of whatever the computer plays
  std::uint8_t botSeats = 0;                   // bit k set: seat k is played by the computer from the start

  // Length of one simulation step under this configuration, microseconds.
  std::int64_t stepMicros() const { return preciseSimulation ? kPreciseStepMicros : kStepMicros; }
  // Whether power-up kind `kind` may be used in this match at all.
  bool allowsPowerUp(int kind) const;

  bool operator==(const Config&) const = default;
};

// One player slot. Timers named ...For or ...Left are seconds counting down by
// 1/60 per step. In keepers mode the keeper... members of slots 0 and 1
// describe the keeper figures of sides 0 and 1.
struct PlayerState {
  double x = 0;                     // horizontal position
  double y = -45;                   // height; -45 is standing on the ground
  double vy = 0;                    // vertical speed per step
  std::uint8_t keys = 0;            // held move keys: bit 0 left, bit 1 right
  std::uint8_t kickPressed = 0;     // kick pressed, not yet used
  std::uint8_t lowKickPressed = 0;  // low kick pressed, not yet used
  std::uint8_t jumpQueued = 0;      // jump pressed while falling fast; done on landing
  double kickCooldown = 0;          // steps until the next kick may be taken
  double frozenFor = 0;             // freeze left
  double bigFor = 0;                // playerup left
  double invisibleFor = 0;          // invisibility left
  double reversedFor = 0;           // movereverse left
  double stunnedFor = 0;            // stun left (bomb blast, knock-out)
  double goalSizeFor = 0;           // changed goal size left (this slot's goal)
  double cloneFor = 0;              // clone left
  float goalScale = 1.0f;           // size factor of this slot's goal
  std::uint8_t powershotReady = 0;  // the next kick is a powershot
  std::int32_t goals = 0;           // goals of this slot's side (slots 0 and 1)
  std::int32_t touches = 0;         // juggling count
  std::uint8_t cloneBig = 0;        // the clone was made while the player was big
  double cloneX = 0;                // clone position and vertical speed
  double cloneY = -45;
  double cloneVY = 0;
  std::uint8_t warned = 0;                     // the time-wasting warning is standing
  double areaTime = 0;                         // seconds counted towards the warning
  double cardTime = 0;                         // seconds counted towards the card after the warning
  double cardDelay = -1;                       // seconds until a card's freeze starts; -1 = none
  double swingAngle = 0;                       // angle of the current swing
  std::uint8_t swinging = 0;                   // a swing is running
  std::int32_t swingHits = 0;                  // punch or header motion: 11 at its start, counts down
  double preciseTimers[4] = {-1, -1, -1, -1};  // timers of the precise simulation only
  double hitMeter = 0;                         // damage from hits, 0..100
  double hitCooldown = 0;                      // time before this player can be hit again
  std::int32_t freezeShards = 0;               // swings still needed to break out of a freeze
  double keeperY = -45;                        // keeper figure height (keepers mode)
  double keeperVY = 0;                         // keeper figure vertical speed
  double keeperStunnedFor = 0;                 // keeper figure stun left
  double keeperJumpWait = 0;                   // time before a computer keeper may jump again

  bool operator==(const PlayerState&) const = default;
};

// Phases of a match. Transitions: Intro -> Countdown by the clock,
// Countdown -> Play at kick-off, Play -> AfterGoal on a goal, AfterGoal ->
// Play at the restart, AfterGoal -> Ended when the goal decided the match,
// Play -> Ended at time-up. Ended is terminal.
enum Phase : std::uint8_t {
  kPhaseIntro = 0,
  kPhaseCountdown = 1,
  kPhasePlay = 2,
  kPhaseAfterGoal = 3,
  kPhaseEnded = 4,
};

// The whole simulated match, copied as one value.
struct State {
  std::int64_t time = 0;             // match time, microseconds
  std::uint8_t phase = kPhaseIntro;  // a Phase
  double countdown = 0;              // seconds until kick-off (phases 0-1) or restart (phase 3)
  double timeLeft = 0;               // seconds of play left
  std::uint8_t overtime = 0;         // golden-goal overtime is running
  PlayerState players[kSlots];
  std::uint8_t arena = 0;      // copy of Config::arena
  std::uint8_t leftSeats = 0;  // arena mode: bit k set = seat k left
  double ballX = 0;
  double ballY = 100;
  double ballVX = 0;
  double ballVY = 0;
  std::uint8_t ballOnGround = 0;     // the ball touched the ground and has not left it
  double preciseAux = -1;            // precise simulation only
  double ballFrozenFor = 0;          // ballfreeze left
  double ballHeldFor = 0;            // time the ball has been trapped between two bodies
  std::uint8_t powershotFlying = 0;  // a powershot is in flight
  std::uint8_t bombArmed = 0;        // a bomb is on the ball
  std::uint32_t bombOwner = 0;       // side that armed the bomb
  double bombLeft = 0;               // seconds until the bomb explodes
  double bombFuse = 0;               // length of the armed fuse, whole seconds
  double nextBombIn = 0;             // bomb mode: seconds until the next bomb
  std::uint32_t lastGoal = 0;        // 0 none yet; 1 side 1 scored last; 2 side 0 scored last
  std::uint32_t wasteOffset = 0;     // 0..60, shifts the time-wasting line
  std::uint8_t kickoffs = 0;         // kick-offs and restarts so far
  std::uint32_t rng = 0;             // xorshift32 generator state
  std::uint8_t swapBits = 0;         // keepers mode: bit s = side s's roles are swapped
  std::uint8_t botKeeperBits = 0;    // keepers mode: bit s = side s's keeper figure kept by the computer

  // Member-wise equality (as doubles: -0 equals +0, NaN equals nothing).
  bool operator==(const State&) const = default;
};

// Kinds of match events; the numbers are part of the wire and log formats.
enum class EventKind : std::uint8_t {
  Touch = 0,             // the ball was played (arg: how, see TouchArg)
  Miss = 1,              // a kick was pressed but did not reach the ball
  KickPress = 2,         // kick keys pressed (arg: (actions >> 3) & 3)
  Ground = 3,            // the ball landed
  Wall = 4,              // the ball hit a back wall
  Ceiling = 5,           // the ball hit the ceiling
  Post = 6,              // the ball hit a crossbar
  Stuck = 7,             // a trapped ball was popped up
  BallFreeze = 8,        // ballfreeze started
  BallUnfreeze = 9,      // ballfreeze ended
  Powerup = 10,          // power-up used (arg: kind)
  PowerupRejected = 11,  // power-up refused (arg: kind)
  PowerupEnd = 12,       // a timed effect ended (arg: which)
  Warning = 13,          // time-wasting warning given (arg 1) or withdrawn (arg 0)
  Card = 14,             // time-wasting card
  CardFreeze = 15,       // a card's freeze started
  IceCrack = 16,         // a frozen player's swing chipped the ice
  ComaIn = 17,           // knocked out (arg 1: the side's keeper figure)
  ComaOut = 18,          // knock-out ended or cancelled (arg 1: keeper figure)
  Hit = 19,              // a hit was tried (arg 0 swing, 1 punch)
  BombArmed = 20,        // a bomb was armed (arg: fuse seconds)
  Explode = 21,          // the bomb exploded
  Goal = 22,             // goal (player: scoring side)
  Reset = 23,            // play restarted after a goal
  Kickoff = 24,          // kick-off
  GoldenGoal = 25,       // golden-goal overtime started
  Ended = 26,            // the match ended
};
inline constexpr int kEventKinds = 27;

// Arguments of a Touch event.
enum TouchArg : std::uint8_t {
  kTouchBodyGround = 0,
  kTouchKick = 1,
  kTouchCloneBlock = 2,
  kTouchBodyAir = 4,
  kTouchPowershot = 9,
  kTouchKeeperGround = 16,
  kTouchKeeperAir = 20,
};

// One event of a simulation step. `time` is the end time of the step that
// made it; `player` is a slot, seat or side, or kNoPlayer.
struct Event {
  std::int64_t time = 0;
  EventKind kind = EventKind::Touch;
  std::uint8_t player = kNoPlayer;
  std::uint8_t arg = 0;

  bool operator==(const Event&) const = default;
};

// Move keys and action bits of an input.
inline constexpr std::uint8_t kKeyLeft = 1;
inline constexpr std::uint8_t kKeyRight = 2;
inline constexpr std::uint8_t kActionJump = 4;
inline constexpr std::uint8_t kActionKick = 8;
inline constexpr std::uint8_t kActionLowKick = 16;

// One time-stamped input of a seat. An entry with a non-zero powerUp is a
// power-up use and its keys and actions are ignored.
struct InputEvent {
  std::int64_t time = 0;       // match time at which the entry takes effect, microseconds
  std::uint8_t keys = 0;       // move keys held from then on (bit 0 wins over bit 1)
  std::uint8_t actions = 0;    // presses: kActionJump, kActionKick, kActionLowKick
  std::uint8_t powerUp = 0;    // power-up kind, 0 none
  std::uint32_t sequence = 0;  // packet sequence number it came from; ignored by the simulation

  bool operator==(const InputEvent&) const = default;
};

}  // namespace match
