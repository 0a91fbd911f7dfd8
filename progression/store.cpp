// The store (see store.h). Of its commands only the special products (151,
// 6020) are built yet; the other gated ones are declared.
#include "progression/store.h"

#include "accounts/accounts.h"
#include "progression/special_products.h"
#include "server/server.h"

namespace progression {

Store::Store(Server& server, Accounts& accounts) {
  const auto with = [&accounts](void (*handler)(Accounts&, Session&, const Message&)) -> CommandHandler {
    return [&accounts, handler](Server&, Session& session, const Message& message) {
      handler(accounts, session, message);
    };
  };
  server.addCommand(6101, {.feature = "store"}, {});
  server.addCommand(151, {.feature = "store"}, with(handleBuySpecial));
  server.addCommand(7517, {.feature = "store"}, {});
  server.addCommand(6020, {}, with(handleSpecialsList));
  accounts.views.specialProductList = [&server] { return specialProductList(server); };
}

}  // namespace progression
