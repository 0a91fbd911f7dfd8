// Whole matches from scripted inputs: the score, the key events and a digest
// of every event are pinned, so any change of the simulation's results shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "match/power_ups.h"
#include "match/simulation.h"
#include "match/state.h"
#include "tests/match/scripted_inputs.h"

namespace {

using namespace match;

// The final state and every event of one match.
struct Result {
  State state;
  std::vector<Event> events;
};

Result play(const Config& config, int seats) {
  constexpr std::int64_t kUntil = 160000000;  // long enough for time added by plustime
  InputList lists[kSeats];
  const InputList* inputs[kSeats] = {};
  for (int seat = 0; seat < seats; ++seat) {
    // Scripts start at 6.5 s and run until kUntil; seats from `seats` up keep a null input
    // pointer.
    lists[seat] = matchtest::scriptedInputs(config.seed, seat, 6500000, kUntil);
    inputs[seat] = &lists[seat];
  }
  Result r{initialState(config), {}};
  // advance runs the whole match to kUntil and appends each event to r.events.
  advance(r.state, config, inputs, kUntil, &r.events);
  return r;
}

// FNV-1a over every event's fields.
std::uint64_t digest(const std::vector<Event>& events) {
  // These are the 64-bit FNV-1a offset basis and prime; each value is mixed lowest byte first.
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      h ^= (v >> (8 * i)) & 0xff;
      h *= 1099511628211ull;
    }
  };
  for (const Event& e : events) {
    // Time takes all 8 bytes; kind, player and arg add only their low byte each.
    mix(static_cast<std::uint64_t>(e.time), 8);
    mix(static_cast<std::uint8_t>(e.kind), 1);
    mix(e.player, 1);
    mix(e.arg, 1);
  }
  return h;
}

// "Kind:player@seconds" of the goals, restarts and the end.
std::string story(const std::vector<Event>& events) {
  std::string out;
  for (const Event& e : events) {
    if (e.kind != EventKind::Goal && e.kind != EventKind::GoldenGoal && e.kind != EventKind::Ended) continue;
    char line[64];
    // Event times are microseconds, printed as seconds with three decimals.
    std::snprintf(line, sizeof line, "%s:%d@%.3f ", eventName(e.kind), e.player, e.time * 1e-6);
    out += line;
  }
  return out;
}

TEST(WholeMatch, TwoPlayers) {
  Config config;
  config.seed = 0x1234567u;
  config.powerUpMask = 0xffff & ~(1 << kPowerPlusTime);  // a 90-second match
  const Result r = play(config, 2);
  EXPECT_EQ(r.state.phase, kPhaseEnded);
  EXPECT_EQ(r.state.players[0].goals, 4);
  EXPECT_EQ(r.state.players[1].goals, 6);
  // The end event carries 255 as its player.
  EXPECT_EQ(story(r.events),
            "Goal:0@10.067 Goal:1@14.717 Goal:0@18.467 Goal:1@75.235 Goal:0@79.302 Goal:1@84.885 "
            "Goal:1@92.385 Goal:1@96.685 Goal:1@107.452 Goal:0@112.186 Ended:255@117.019 ");
  // The count and digest catch any change in any event's time, kind, player or arg, beyond the
  // goals and end that the story lists.
  EXPECT_EQ(r.events.size(), 1536u);
  EXPECT_EQ(digest(r.events), 0x5c80e9d2a637f4c9u);
}

// Four scripted seats drive the arena match from seed 31337.
TEST(WholeMatch, FourPlayerArena) {
  Config config;
  config.seed = 31337;
  config.arena = 1;
  config.powerUpMask = 0xffff & ~(1 << kPowerPlusTime);
  const Result r = play(config, 4);
  EXPECT_EQ(r.state.phase, kPhaseEnded);
  EXPECT_EQ(r.state.players[0].goals, 9);
  EXPECT_EQ(r.state.players[1].goals, 5);
  EXPECT_EQ(story(r.events),
            "Goal:0@8.850 Goal:0@13.417 Goal:0@17.650 Goal:0@23.434 Goal:0@28.401 Goal:0@34.101 "
            "Goal:1@37.867 Goal:0@44.834 Goal:0@62.151 Goal:1@70.951 Goal:1@97.019 Goal:1@101.069 "
            "Goal:1@106.152 Goal:0@119.119 Ended:255@125.019 ");
  EXPECT_EQ(r.events.size(), 3405u);
  EXPECT_EQ(digest(r.events), 0xb19562d1c9c1c8edu);
}

}  // namespace
