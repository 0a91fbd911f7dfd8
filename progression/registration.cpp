// Registration of the store, skills, seasons and Target 5. Of their
// commands the special products (151, 6020) and the seasons are built yet.
#include "progression/registration.h"

#include "foundation/clock.h"
#include "progression/seasons.h"
#include "progression/special_products.h"
#include "server/server.h"

#include <memory>

void registerStoreHandlers(Server& server) {
  server.handlers[151] = handleBuySpecial;
  server.handlers[6020] = handleSpecialsList;
}

void registerSkillHandlers(Server&) {}

// The season object lives as long as the handlers and the hook that share it.
// Match hosting does not keep replays yet, so none counts as kept.
void registerSeasonHandlers(Server& server) {
  auto seasons = std::make_shared<progression::Seasons>(*server.settings, *server.database, nullptr);
  server.tickHooks.push_back([seasons](Server&) { seasons->seasonRolloverHook(nowMillis()); });
  using Handler = void (progression::Seasons::*)(Server&, Session&, const Message&);
  const std::pair<int32_t, Handler> commands[] = {
      {5610, &progression::Seasons::handleSeasonTimeLeft}, {5600, &progression::Seasons::handleSeasonBoard},
      {5612, &progression::Seasons::handleSeasonRank},     {5606, &progression::Seasons::handleChampions},
      {5607, &progression::Seasons::handleMatchHistory},   {6000, &progression::Seasons::handleLeaderboard},
      {6001, &progression::Seasons::handleSupportersRank}, {5702, &progression::Seasons::handleMarquee},
      {7300, &progression::Seasons::handleEventStatus},
  };
  for (const auto& entry : commands) {
    server.handlers[entry.first] = [seasons, handler = entry.second](Server& server, Session& session,
                                                                     const Message& message) {
      ((*seasons).*handler)(server, session, message);
    };
  }
}

void registerTakeFiveHandlers(Server&) {}
