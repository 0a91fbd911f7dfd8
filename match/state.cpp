// The initial State, the State's generator and the shared accessors.
//
// Everything here is pure except nextRandom. Conversions from double to an
// integer are range-checked first: a State or Config from outside may hold
// any value.
#include "match/state.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "match/power_ups.h"

namespace match {
namespace {

// Provides the shared helpers of a match: the Config's power-up check, the State's xorshift
// generator and starting layout, and the mapping from sides and slots to the seats that play,
// control or keep them. initialState seeds State::rng from config.seed and takes the waste offset
// from that first value. After that, nextRandom advances the same value and is the only function
// here that changes an existing State. The seat helpers read two bit sets: swapBits picks which
// seat of a side controls its field player in keepers mode, and leftSeats picks which seat of a
// side plays in arena mode. bit() treats indices outside 0..31 as unset, so no shift goes out of
// range.
bool bit(unsigned value, int index) { return index >= 0 && index < 32 && ((value >> index) & 1u) != 0; }

// Sum of two microsecond counts that saturates instead of overflowing.
std::int64_t addMicros(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  // Overflow is only possible when both values share a sign, so the sign of a picks the bound:
  // INT64_MAX plus 1 stays at INT64_MAX.
  if (__builtin_add_overflow(a, b, &sum)) {
    return a > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

}  // namespace

// Kinds run from 1 to kPowerUpKinds, and each kind's bit in powerUpMask has the same index, so bit
// 0 is never read. Clone is barred in keepers and arena modes, and plus time is barred in untimed
// matches.
bool Config::allowsPowerUp(int kind) const {
  if (kind < 1 || kind > kPowerUpKinds) return false;
  if (!bit(powerUpMask, kind)) return false;
  if (kind == kPowerClone && (keepers || arena)) return false;
  if (kind == kPowerPlusTime && !timed) return false;
  return true;
}

// Zero is a fixed point of xorshift, so it becomes 1 first; without that, a zero state would give
// zero forever.
std::uint32_t xorshift32(std::uint32_t v) {
  if (v == 0) v = 1;
  v ^= v << 13;
  v ^= v >> 17;
  v ^= v << 5;
  return v;
}

// Each call advances the shared generator by one value, which is why every draw counts in
// lockstep.
std::uint32_t nextRandom(State& state) {
  state.rng = xorshift32(state.rng);
  return state.rng;
}

State initialState(const Config& config) {
  State state;
  for (PlayerState& player : state.players) {
    player = PlayerState{};
    player.goalScale = config.goalArea;
  }
  // The countdown covers the intro and the countdown together. For example, 2 000 000 and 3 000
  // 000 microseconds give 5.0 s, and clockPass moves from intro to countdown when 3.0 s are left.
  state.countdown = static_cast<double>(addMicros(config.introMicros, config.countdownMicros)) * 1e-6;
  state.timeLeft = config.lengthSeconds;
  state.arena = config.arena;

  const double w = config.extraWidth;
  // The arena start is the restart layout with no seats swapped: near spots at plus or minus (w/2
  // + 90) and far spots at plus or minus (w + 190).
  if (arenaMode(config)) {
    state.players[0].x = -(0.5 * w + 90);
    state.players[1].x = 0.5 * w + 90;
    state.players[2].x = -(w + 190);
    state.players[3].x = w + 190;
  } else {
    state.players[0].x = -150 - w;
    state.players[1].x = 150 + w;
  }

  // Seeding through xorshift32 gives a non-zero state even from a zero seed. The waste offset of 0
  // to 60 reuses that first value without taking another draw.
  state.rng = xorshift32(config.seed);
  state.wasteOffset = state.rng % 61;
  return state;
}

int playerCount(const Config& config) { return arenaMode(config) ? 4 : 2; }

double distanceUnit(const Config& config, double d) { return config.preciseSimulation ? d / 38.25 : d; }

double perStepUnit(const Config& config, double v) { return config.preciseSimulation ? v / 60 : v; }

// A size of exactly 1 gives 0; otherwise the offset is (size - 1) * 10, so 1.5 gives 5.
double ballSizeOffset(const Config& config) {
  if (config.ballSize == 1.0f) return 0.0;
  return (static_cast<double>(config.ballSize) - 1) * 10;
}

// During overtime any goal decides the match. A goalLimit of 0 or less sets no goal limit.
bool matchDecided(const Config& config, const State& state) {
  if (state.overtime) return true;
  return config.goalLimit > 0 &&
         (state.players[0].goals >= config.goalLimit || state.players[1].goals >= config.goalLimit);
}

float crossbarHeight(const State& state, int slot) {
  const float scaled = state.players[slot].goalScale * 120.0f;
  const float height = scaled - 83.0f;
  return height;
}

int controllingSeat(const State& state, int slot) { return bit(state.swapBits, slot) ? slot + 2 : slot; }

int playingSeat(const Config& config, const State& state, int side) {
  if (arenaMode(config) && bit(state.leftSeats, side)) return side + 2;
  return side;
}

bool isArenaKeeperSlot(const Config& config, const State& state, int slot) {
  if (!arenaMode(config)) return false;
  const int side = slot & 1;
  return slot == (bit(state.leftSeats, side) ? side : side + 2);
}

double arenaHalfWidth(const Config& config) { return (static_cast<double>(config.extraWidth) + 221) * 0.5; }

double arenaKeeperStartX(const Config& config, int side) {
  const double w = config.extraWidth;
  return side == 1 ? w + 190 : -(w + 190);
}

double keeperFigureX(const Config& config, int side) {
  const double w = config.extraWidth;
  return side == 1 ? w + 225 : -225 - w;
}

bool isComputerKeeper(const Config& config, const State& state, int side) {
  if (keepersMode(config)) {
    // The keeper seat is whichever of side and side + 2 is not controlling. Side 0 without a swap
    // gives seat 2, and with a swap gives seat 0.
    const int keeperSeat = (side + 2 * (bit(state.swapBits, side) ? 1 : 0)) ^ 2;
    return bit(config.botSeats, keeperSeat) || bit(state.botKeeperBits, side);
  }
  if (arenaMode(config)) return bit(state.leftSeats, side + 2) || bit(state.leftSeats, side);
  return false;
}

bool isComputerSlot(const Config& config, const State& state, int slot) {
  if (keepersMode(config)) return bit(state.botKeeperBits, slot);
  if (arenaMode(config)) return bit(state.leftSeats, slot + 2) || bit(state.leftSeats, slot);
  return false;
}

// A seat with its leftSeats bit set is always a computer. A seat listed in botSeats counts only
// while it is its side's keeper slot.
bool isComputerSeat(const Config& config, const State& state, int seat) {
  if (!arenaMode(config)) return false;
  if (bit(state.leftSeats, seat)) return true;
  const int side = seat & 1;
  return bit(config.botSeats, seat) && seat == (bit(state.leftSeats, side) ? side : side + 2);
}

// Any seat outside 1 to 3 gets skill0.
const Skill& seatSkill(const Config& config, int seat) {
  switch (seat) {
    case 1:
      return config.skill1;
    case 2:
      return config.skill2;
    case 3:
      return config.skill3;
    default:
      return config.skill0;
  }
}

const Skill& slotSkill(const Config& config, const State& state, int slot) {
  if (arenaMode(config)) return bit(state.leftSeats, slot) ? config.botSkill : seatSkill(config, slot);
  if (keepersMode(config)) return seatSkill(config, controllingSeat(state, slot & 1));
  return seatSkill(config, slot & 1);
}

const Skill& keeperFigureSkill(const Config& config, const State& state, int side) {
  if (arenaMode(config)) {
    if (bit(state.leftSeats, side) || bit(state.leftSeats, side + 2)) return config.botSkill;
    return seatSkill(config, side + 2);
  }
  if (isComputerKeeper(config, state, side)) return config.botSkill;
  return seatSkill(config, controllingSeat(state, side) ^ 2);
}

double playerScale(const Config& config, const State& state, int slot) {
  // A big player adds 1.5 to its skill's scale.
  const double scale = slotSkill(config, state, slot).scale;
  return state.players[slot].bigFor > 0 ? scale + 1.5 : scale;
}

bool wastesTime(const Config& config, std::uint32_t wasteOffset, int side, double x0, double x1) {
  // The line is 221 minus penaltyArea, moved out by extraWidth in arena mode. With penaltyArea 100
  // and offset 30 outside arena mode, the line is 121, and side 0 wastes time when x0 < -91 while
  // x1 > -71. Side 1 is the mirror image. The offset moves the threshold towards the centre by 0
  // to 60.
  const double line =
      arenaMode(config) ? 221 + static_cast<double>(config.extraWidth) - config.penaltyArea : 221 - config.penaltyArea;
  const double offset = wasteOffset;
  if (side == 0) return x0 < offset - line && x1 > -(line - 50);
  return x1 > line - offset && x0 < line - 50;
}

// Both players must be unfrozen and standing at exactly y = -45, with the right one strictly to
// the right. Their gap must be under half the summed scales times 40: two scales of 1 give 40, and
// a big 2.5 with a 1 gives 70.
bool inHittingRange(const Config& config, const State& state, int leftSlot, int rightSlot) {
  const PlayerState& left = state.players[leftSlot];
  const PlayerState& right = state.players[rightSlot];
  if (left.frozenFor > 0 || right.frozenFor > 0) return false;
  if (left.y != -45 || right.y != -45) return false;
  if (!(right.x > left.x)) return false;
  const double reach = (playerScale(config, state, leftSlot) + playerScale(config, state, rightSlot)) * 40 * 0.5;
  return right.x - left.x < reach;
}

// Overtime shows 255. A negative time shows 0, other times round up so 12.2 shows 13, and NaN or
// huge values cap at kMax.
std::int64_t clockSeconds(const State& state) {
  if (state.overtime) return 255;
  const double left = state.timeLeft > 0 ? state.timeLeft : 0.0;
  constexpr double kMax = 1e15;  // far beyond any clock, well inside int64
  if (!(left < kMax)) return static_cast<std::int64_t>(kMax);
  return static_cast<std::int64_t>(std::ceil(left));
}

int countdownNumber(const Config& config, const State& state) {
  if (state.phase == kPhaseIntro) return 3;
  if (state.phase != kPhaseCountdown) return 0;
  // elapsed is how far the countdown has run. With a 3 s countdown and 2.4 s left it is 0.6 and
  // the number shown is 3; with 0.5 s left it is 2.5 and the number is 1.
  const double elapsed = static_cast<double>(config.countdownMicros) * 1e-6 - state.countdown;
  if (!(elapsed < 3)) return 0;  // also NaN
  // A countdown longer than its own length (a hostile Config) shows big numbers.
  return 3 - static_cast<int>(std::trunc(std::max(elapsed, -1e6)));
}

}  // namespace match
