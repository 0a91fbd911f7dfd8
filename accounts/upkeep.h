// Account upkeep, run from the accounts' tick hook: players are asked to
// reconnect after a settings change, accounts nobody uses are deleted once an
// hour, and deleting an account takes it out of every feature before the
// store forgets it (Accounts::deleteAccount, defined in upkeep.cpp).
#pragma once

#include <cstdint>

class Accounts;

// Closes every online player session whose settings generation is not the
// current one, unless its player is busy in a match, a search or a room
// (checked again at every tick). Nothing is sent; the client reconnects and
// logs in again.
void settingsChangedHook(Accounts& accounts);

// The hourly clean-up of inactive accounts. The accounts object holds one for
// its tick hook; tests make their own and pass the clock.
struct InactiveCleanup {
  int64_t lastRunSec = 0;  // unix seconds of the last walk; 0 = never

  // Walks the accounts when none was walked yet or an hour has passed, and
  // deletes each one without purchases and matches, offline, and not seen
  // (created, logged in, seen) for 30 days or more.
  void run(Accounts& accounts, int64_t nowSec);
};
