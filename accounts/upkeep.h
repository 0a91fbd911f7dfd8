// Account upkeep, run from the tick hooks that registerHandlers adds first:
// players are asked to reconnect after a settings change, accounts nobody
// uses are deleted once an hour, and deleting an account takes it out of
// every feature before the store forgets it.
#pragma once

#include <cstdint>

class Server;

// Closes every online player session whose settings generation is not the
// current one, unless its player sits in a running match (checked again at
// every tick). Nothing is sent; the client reconnects and logs in again.
void settingsChangedHook(Server& server);

// The hourly clean-up of inactive accounts. One process-wide instance serves
// the tick hook; tests make their own and pass the clock.
struct InactiveCleanup {
  int64_t lastRunSec = 0;  // unix seconds of the last walk; 0 = never

  // Walks the accounts when none was walked yet or an hour has passed, and
  // deletes each one without purchases and matches, offline, and not seen
  // (created, logged in, seen) for 30 days or more.
  void run(Server& server, int64_t nowSec);
};

// The tick hook: the process-wide InactiveCleanup at nowSeconds.
void deleteInactiveAccounts(Server& server);

// Removes the account from sessions, player rooms, searches, teams and other
// players' friends, in this order, then from the store (its row goes at the
// next save). An unknown id does nothing.
void deleteAccount(Server& server, int64_t userId);
