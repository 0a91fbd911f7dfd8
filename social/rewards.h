// Rewards and account actions: the reward giver and inbox
// (`Server::giveReward` will live here as `giveReward`), promo codes, the
// timed bag, the lucky wheel, rewarded videos, the menu ball, the change of
// password and the other account actions.
//
// Joins: commands 6021 and 6022 (behind "timedBag"), 6023 and 6024
// ("wheel"), 7710 ("news"), 7700 ("menuBall"), 5604 (its payload carries a
// password), 103, 5615, 6015, 6017, 6025, 6105, 6120, 7117, 7516 and 7644;
// and the promo-code side of 5614, which the program's wiring shares with
// matchmaking (behind "promotion"). None is built yet: the gated and secret
// ones are declared, for the handlers to take their place.
#pragma once

#include "server/server.h"

class Accounts;

namespace social {

class Rewards {
 public:
  Rewards(Server& server, Accounts& accounts);
  Rewards(const Rewards&) = delete;
  Rewards& operator=(const Rewards&) = delete;

  // Command 5614 with a "code" member: a promo code. The program's wiring
  // puts it behind "promotion" and shares the number with matchmaking; empty
  // while promo codes are not built.
  CommandHandler promoCodeCommand;
};

}  // namespace social
