// Registration of the store, skills, seasons and Target 5. Of their
// commands only the special products (151, 6020) are built yet.
#include "progression/registration.h"

#include "progression/special_products.h"
#include "server/server.h"

void registerStoreHandlers(Server& server) {
  server.handlers[151] = handleBuySpecial;
  server.handlers[6020] = handleSpecialsList;
}

void registerSkillHandlers(Server&) {}

void registerSeasonHandlers(Server&) {}

void registerTakeFiveHandlers(Server&) {}
