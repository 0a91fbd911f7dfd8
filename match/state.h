// The initial State of a match, the State's own random generator and the small
// pure accessors that the step code, the codec, the host and the bot share.
//
// Accessors only read; the one function that changes a State here is
// nextRandom, and the order and number of its calls is part of the lockstep
// contract: every draw happens inside the simulation, in the step's order.
#pragma once

#include <cstdint>

#include "match/types.h"

namespace match {

// The State of a new match under `config`.
State initialState(const Config& config);

// One xorshift32 step (13, 17, 5) of state.rng, 0 read as 1; the result is
// stored back and returned.
std::uint32_t nextRandom(State& state);
std::uint32_t xorshift32(std::uint32_t v);

// Mode tests. Keepers mode never applies together with arena mode: a
// configuration that sets both plays arena mode.
inline bool arenaMode(const Config& config) { return config.arena != 0; }
inline bool keepersMode(const Config& config) { return config.keepers != 0 && config.arena == 0; }

// Player slots on the field: 4 in arena mode, else 2.
int playerCount(const Config& config);

// The precise simulation measures distances in its own unit.
double distanceUnit(const Config& config, double d);
double perStepUnit(const Config& config, double v);

// (ballSize - 1) x 10, exactly 0 when ballSize is 1.0.
double ballSizeOffset(const Config& config);

// The match is decided: overtime runs, or a side reached the goal limit.
bool matchDecided(const Config& config, const State& state);

// Height of the crossbar of a slot's goal, computed in single precision.
float crossbarHeight(const State& state, int slot);

// Seat that plays slot `slot` (0 or 1) in keepers mode.
int controllingSeat(const State& state, int slot);
// Seat that plays side `side`'s forward position.
int playingSeat(const Config& config, const State& state, int side);

// Arena mode: the slot currently keeps its side's goal.
bool isArenaKeeperSlot(const Config& config, const State& state, int slot);
double arenaHalfWidth(const Config& config);
double arenaKeeperStartX(const Config& config, int side);
// Where the keeper figures and the clones stand.
double keeperFigureX(const Config& config, int side);

// The computer keeps side `side`'s goal (keeper figure or arena keeper).
bool isComputerKeeper(const Config& config, const State& state, int side);
// The computer plays slot `slot`.
bool isComputerSlot(const Config& config, const State& state, int slot);
// Arena mode: the computer plays for seat `seat`.
bool isComputerSeat(const Config& config, const State& state, int seat);

// The skill of the seat behind a slot, and of a side's keeper figure.
const Skill& seatSkill(const Config& config, int seat);
const Skill& slotSkill(const Config& config, const State& state, int slot);
const Skill& keeperFigureSkill(const Config& config, const State& state, int side);

// Body factor of a slot: its skill's scale, + 1.5 while big.
double playerScale(const Config& config, const State& state, int slot);

// Time wasting: side `side` stands in the wasting position, x0 and x1 being
// the x of the slots that play sides 0 and 1.
bool wastesTime(const Config& config, std::uint32_t wasteOffset, int side, double x0, double x1);

// The two players are in hitting range of each other: neither frozen, both on
// the ground, the side-1 player right of the side-0 player, close enough.
bool inHittingRange(const Config& config, const State& state, int leftSlot, int rightSlot);

// The clock the players see: 255 during overtime, else the whole seconds
// left rounded up.
std::int64_t clockSeconds(const State& state);
// The kick-off countdown number shown: 3 during the intro, then 3, 2, 1, 0.
int countdownNumber(const Config& config, const State& state);

}  // namespace match
