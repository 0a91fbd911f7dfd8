// The league search: the queue of searching players, the periodic pairing
// pass, robot opponents and lobbies.
//
// Joins: command 300 (refused to a client below the minimum version), the
// matchmaking side of 5614, which the program's wiring shares with promo
// codes, 5521 and 5523, the entry into the lobby and the account removal
// (both cancel the user's searches). Searches cannot be queued yet: 300 is
// declared, and there is never a search to cancel; no robot opponent has
// been made, so no robot profile is kept.
#pragma once

#include "foundation/json.h"
#include "server/server.h"

#include <cstdint>

class Accounts;

namespace matchmaking {

class Search {
 public:
  Search(Server& server, Accounts& accounts);
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  // Removes every queued league search of the user (remembered as
  // cancelled), ends the search of the user's party and sweeps the lobbies.
  void cancelSearches(int64_t userId);
  // The stored public profile of the robot opponent with that id, or null
  // (no robot is made yet: always null).
  const Json* findRobotProfile(int64_t robotId) const;

  // Command 5614 without a "code" member. The program's wiring shares the
  // number with promo codes; empty while it is not built.
  CommandHandler sharedCommand;
};

}  // namespace matchmaking
