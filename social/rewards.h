// Rewards and account actions: the reward giver and inbox (built so far:
// giveReward, through which every prize reaches an account), promo codes,
// the timed bag, the lucky wheel, rewarded videos, the menu ball, the change
// of password and the other account actions.
//
// Joins: commands 6021 and 6022 (behind "timedBag"), 6023 and 6024
// ("wheel"), 7710 ("news"), 7700 ("menuBall"), 5604 (its payload carries a
// password), 103, 5615, 6015, 6017, 6025, 6105, 6120, 7117, 7516 and 7644;
// and the promo-code side of 5614, which the program's wiring shares with
// matchmaking (behind "promotion"). None is built yet: the gated and secret
// ones are declared, for the handlers to take their place.
#pragma once

#include "foundation/clock.h"
#include "server/server.h"

#include <cstdint>
#include <string>

class Accounts;
struct User;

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

  // Credits one prize named by its type (reward_giver.cpp), the type text
  // compared whole:
  //   "gold", "diamond"      the amount added to those counters
  //   "spin"                 added to the lucky wheel's state "wheel"."spins"
  //   a power-up name        added to that power-up's count
  //   a boost or stadium     only an amount above 0: while "news" is on a new
  //   item (accounts/        entry {"id", "type", "hours": amount} of the
  //   specials.h)            state "inbox" (ids from "inboxLastId" + 1),
  //                          else that special extended by amount hours
  //   any other text         a cosmetic item: the amount is the item id in
  //                          the purchases of that category ("yaka" items
  //                          in "forma", "mask" items in "gozluk" as id +
  //                          101), added when not owned yet
  // Sums saturate at the 64-bit limits. The account is not flagged: the
  // caller does that.
  void giveReward(User& user, const std::string& type, int64_t amount, int64_t nowSec = nowSeconds());

 private:
  Server& server_;
};

}  // namespace social
