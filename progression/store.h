// The store: cosmetic items for gold, power-ups for gold or diamonds, gold
// packages for diamonds, the choice of the items worn, and the special
// products (progression/special_products.h) sold for diamonds.
//
// Everything it sells and every price is read from the settings at each
// request: items, hidden items, discounts and power-ups from the catalog
// (`Settings::catalog`, the document that the store description of command
// 150 is built from; never that description itself), gold packages from
// "game"."goldPackages". It keeps nothing of its own: a purchase changes
// only the buyer's `User` (gold, diamond, purchases, powerups, preferences).
//
// The rule that keeps the money right: every check runs before the first
// change, so a refusal changes nothing, and a charge is never more than the
// balance it comes from. A negative price or discount from the settings
// reads as 0 (a discount above 100 as 100): it never credits the buyer.
//
// Joins, in this order: commands 6101 and 7517 (behind "store"), 6109, 151
// (behind "store"), 6020 and 5602; and the special product list of the
// client settings bundle. Main thread only.
#pragma once

#include "foundation/json.h"
#include "server/settings_reply.h"

class Accounts;
class Server;
struct Message;
struct Session;
struct User;

namespace progression {

// The purchase replies' balance: {"gold", "diamond"}.
Json balanceJson(const User& user);

class Store {
 public:
  Store(Server& server, Accounts& accounts);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Command 6101 (login) {"object": slot, "objectid": id, "watchvideo"}: one
  // item for gold. Errors, first wins: not for sale (no catalog price, or
  // hidden), "Videos are not available.", already owned, "Not Enough Gold".
  // The price takes the first matching discount. Ok: the balance.
  void handleBuyItem(Server& server, Session& session, const Message& message);
  // Command 7517 (login) {"item"}: power-ups by a catalog name, a base name
  // with an optional count of up to 6 digits ("explodeBall10" is 10
  // "explodeBall"), paid in diamonds when its gold price is below its
  // diamond price, else in gold. Ok: the balance.
  void handleBuyPowerUps(Server& server, Session& session, const Message& message);
  // Command 6109 (login) {"package"}: a gold package for diamonds; "unknown
  // package" also for one whose gold or diamonds are not above 0.
  void handleBuyGoldPackage(Server& server, Session& session, const Message& message);
  // Command 5602 (login) {"headId", "yakaId", ...}: wears each named item
  // that is free or owned (0, a negative id, or glasses 100 take the slot
  // off); a refused row is logged and skipped. Never answered.
  void handleWearItem(Server& server, Session& session, const Message& message);

 private:
  Accounts& accounts_;
  SettingsReply productList_;  // command 151 without a product: built once per load of the settings
};

}  // namespace progression
