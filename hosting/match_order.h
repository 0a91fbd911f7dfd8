// What a maker of matches (league pairing, robot matches, lobbies, friend
// matches and rooms, parties) asks of the match table: who sits where and how
// the match is played. `Matches::create` turns an order into a hosted match
// with every creation step; a maker never fills a match record itself.
//
// An order holds plain values only, so that a maker may build it before it
// knows whether the entries can be paid; the bots it names are handed over
// with it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/json.h"
#include "hosting/pvp_match.h"

struct MatchOrder {
  int64_t league = 0;                      // the league the match counts for; player-room matches use -1
  int32_t seatCount = 2;                   // 2, or 4 for two-a-side matches
  std::array<int64_t, kMaxSeats> users{};  // each seat's account id, or the robot id of a robot or bot seat
  uint8_t arena = 0;                       // a four-seat match in arena mode (else keepers mode)
  // A robot opponent: its seat (-1 = none) and its bot.
  int32_t robotSeat = -1;
  std::unique_ptr<BotPlayer> robot;
  // Bots of a friend room: bit i set, seat i is played by seatBots[i].
  uint8_t botSeats = 0;
  std::array<std::unique_ptr<BotPlayer>, kMaxSeats> seatBots;
  // The power-up kinds each robot or bot seat brings (a person chooses its
  // own with 5003).
  std::array<std::vector<uint8_t>, kMaxSeats> items;
  uint8_t randomPower = 0;  // power-ups are dealt at random
  uint8_t noPowers = 0;     // played without power-ups
  // A friend match or friend-room match: the entry is the options'
  // "goldValue", in gold.
  uint8_t friendly = 0;
  Json options;             // game options of a friendly match; null: none
  Json rules;               // custom rules of room and friend-room matches; null: none
  uint8_t seriesOver = 0;   // a single match, not a friend series
  int64_t roomId = 0;       // the player room of a room match, 0 = none
  uint64_t partyId = 0;     // the party the match is made from, 0 = none
  // Diamonds each seat's search already took (a team-league search); the
  // match holds them from its making (MatchSeat::searchDiamonds). When the
  // match is refused they stay with the maker.
  std::array<int64_t, kMaxSeats> searchDiamonds{};
};

// A player-room order, or one whose rules have a "mode" member (see
// hasCustomRules for the record).
inline bool hasCustomRules(const MatchOrder& order) { return order.roomId != 0 || order.rules.has("mode"); }
