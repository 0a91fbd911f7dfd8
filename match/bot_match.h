// Self-play: a whole match with a BotPlayer on every seat, advanced with
// match::advance slice by slice the way the host drives bot seats, without a
// host, a clock or a network. The determinism soak, the benchmark and the
// tests play bot matches through it.
//
// It follows the hosting layer's bot rules: a bot seat acts only while it
// plays its side's field player, a keepers or arena bot sees its side's
// player in slot 0 or 1, an input is inserted at the State's time when its
// keys changed or it carries presses, and in random-power matches every
// Reset or Kickoff hands each bot one new random power-up.
#pragma once

#include <cstdint>
#include <vector>

#include "match/bot_player.h"
#include "match/types.h"

namespace match {

struct BotMatchSeat {
  float mistakeRate = 0.3f;
  bool beginner = false;
  std::uint32_t seed = 1;  // of the seat's BotPlayer
};

struct BotMatchResult {
  State state;                   // the final State
  std::vector<Event> events;     // every event of the match, in order
  std::uint64_t inputs = 0;      // inputs the bots inserted
  std::vector<BotEmote> emotes;  // every emote queued, by slice, seat order within a slice
};

// Plays until the match ends or its time reaches limitMicros (a golden-goal
// overtime could otherwise last for ever). Seats beyond the match's seat
// count are ignored.
BotMatchResult playBotMatch(const Config& config, const BotMatchSeat (&seats)[kSeats], bool randomPower,
                            bool noPowerUps, std::int64_t limitMicros);

}  // namespace match
