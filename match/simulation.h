// The fixed-step match simulation: advance a State to a target match time in
// steps of 16 667 microseconds, applying the seats' time-stamped inputs at the
// step in which they fall and appending the events each step makes.
//
// `advance` is the single authority for the match rules; the server's host
// and the replay reader call it, and the game client runs the same code, so
// the order of every operation and of every random draw is part of the
// lockstep contract. The same inputs give the same State bits whether they
// are simulated in one call or in many small ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "match/types.h"

namespace match {

using InputList = std::vector<InputEvent>;

// Advances `state` while state.time + 16 666 < until. inputs[k] is seat k's
// input list in time order, or null; events may be null (then none are made).
// A Config with preciseSimulation set hands the whole call to advancePrecise.
void advance(State& state, const Config& config, const InputList* const inputs[kSeats], std::int64_t until,
             std::vector<Event>* events);

// The precise two-player simulation (4000-us steps; seats 0 and 1 only).
void advancePrecise(State& state, const Config& config, const InputList* seat0, const InputList* seat1,
                    std::int64_t until, std::vector<Event>* events);

// Index of the first input of a time-ordered list at or after time t.
std::size_t firstAtOrAfter(const InputList& list, std::int64_t t);

// Appends one event; does nothing when events is null.
void addEvent(std::vector<Event>* events, std::int64_t time, EventKind kind, std::uint8_t player = kNoPlayer,
              std::uint8_t arg = 0);

}  // namespace match
