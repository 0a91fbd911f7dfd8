// The facts of one seated player's finished match, as the end of a match
// hands them to the features that reward it (daily missions, and the season,
// bag and team counters). Match hosting fills one per reported player when a
// match ends; the readers take it read-only and keep no reference to it.
//
// It sits with the accounts because the features that read it (social,
// progression, teams) lie below match hosting, which makes it. A plain
// record: no behaviour, every field as hosting saw it at the end.
#pragma once

#include <cstdint>

struct SeatResult {
  int32_t outcome = 0;           // > 0 the player's side won, 0 a draw, < 0 it lost
  int64_t goalsFor = 0;          // final score of the player's side
  int64_t goalsAgainst = 0;      // final score of the other side
  bool friendlyOrRoom = false;   // a friend match, a friend room's match or a player room's match
  bool teamMatchLeague = false;  // played in the team-match league
  bool timeUp = false;           // ended because the match time ran out
  bool usedPowerUp = false;      // the player's seat used a power-up
  bool sameTeam = false;         // two seats whose players belong to one team (false with four seats)
  int64_t league = 0;            // a friend match's mode (its rules' "leagueID"), else the match's league
  int64_t supportersGained = 0;  // supporters now minus at the start; 0 when the account is gone
  int64_t length = 0;            // the match's "time" setting as sent at the start (seconds)
  int64_t goalArea = 0;          // the match's "goalarea" setting times 100, truncated (1.25 gives 125)
};
