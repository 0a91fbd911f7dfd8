// The store: store purchases and worn items, and the special products
// (progression/special_products.h), sold for diamonds.
//
// Joins: commands 151 (behind "store") and 6020, built; 6101 and 7517
// (behind "store"), 6109 and 5602, declared or to come; and the special
// product list of the client settings bundle.
#pragma once

class Accounts;
class Server;

namespace progression {

class Store {
 public:
  Store(Server& server, Accounts& accounts);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
};

}  // namespace progression
