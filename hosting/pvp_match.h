// One hosted player-against-player match and its seats.
//
// The record is made by a maker of the matchmaking (league pairing, lobbies,
// parties, friend and room matches, robot matches), which fills the seats,
// has the entries charged (`chargeEntries`) and then hands the record to the
// match table, which owns it until the match has ended and been purged.
//
// So far this holds the members that the league and room rules read and
// write; the match hosting adds the stage, the simulation host, spectators and
// the per-match objects beside them, keeping this order of members.
//
// The rule that keeps it correct: only the first `seatCount` seats are in use,
// and `MatchSeat::entryPaid` is exactly what was taken from the seat's player
// for this match (0 after a refund or a payout), in the counter that
// `entryWallet` names for the match's league (gold for a friendly match).
#pragma once

#include <array>
#include <cstdint>

#include "foundation/json.h"

// Seats a match can have: two, or four for two-a-side matches.
constexpr int kMaxSeats = 4;

struct MatchSeat {
  int64_t userId = 0;     // account id of the player, or the robot id of a robot or bot seat
  int64_t entryPaid = 0;  // entry taken from the player for this match, 0 when none
};

struct PvpMatch {
  uint64_t id = 0;                         // match id, key in the match table
  int64_t league = 0;                      // league the match counts for; player-room matches use -1
  std::array<MatchSeat, kMaxSeats> seats;  // only the first seatCount are in use
  int32_t seatCount = 2;                   // 2, or 4 for two-a-side matches
  uint8_t friendly = 0;        // friend match or friend-room match: entry is the options' "goldValue", in gold
  Json options{Json::Object};  // game options of a friendly match ("goldValue", "matches", "time", ...)
  int64_t roomId = 0;          // player room of the match, 0 = none
  Json rules{Json::Object};    // custom rules of room and friend-room matches ("botLevel", "time", ...)
  int32_t robotSeat = -1;      // seat played by a robot opponent, -1 = none
  uint8_t botSeats = 0;        // bit i set: seat i is played by a bot
};

// Whether seat (0 to kMaxSeats - 1) is played by a person: neither the robot
// seat nor a bot seat.
inline bool isHumanSeat(const PvpMatch& match, int seat) {
  return seat != match.robotSeat && ((match.botSeats >> seat) & 1u) == 0;
}
