// Registration of every feature's commands and hooks, in one fixed order:
// the hook lists run in the order their features registered, a later
// registration of a number replaces an earlier one (5614 is registered by
// promo codes and again by matchmaking, and then split by its payload), and
// the gates wrap whatever is registered when they run. Features add their
// commands inside their own registration functions, never here.
#include "accounts/handlers.h"

#include "accounts/account_info.h"
#include "accounts/client_settings.h"
#include "accounts/hello.h"
#include "accounts/login.h"
#include "accounts/profile.h"
#include "accounts/upkeep.h"
#include "accounts/version_check.h"
#include "foundation/log.h"
#include "hosting/registration.h"
#include "matchmaking/registration.h"
#include "progression/registration.h"
#include "settings/settings.h"
#include "social/registration.h"
#include "teams/registration.h"

#include <string>
#include <utility>

namespace {

constexpr int32_t kSharedCommand = 5614;

CommandHandler registered(Server& server, int32_t command) {
  const auto found = server.handlers.find(command);
  return found == server.handlers.end() ? CommandHandler() : found->second;
}

}  // namespace

void registerAccountHandlers(Server& server) {
  auto& h = server.handlers;
  h[5] = handleHello;
  h[106] = handleClientSettings;
  h[201] = handleJoinRoom;
  h[101] = handleSignUp;
  h[100] = handleLogin;
  h[104] = handleFeature;
  h[6014] = handleEmpty6014;
  h[150] = handleStoreCatalog;
  h[6100] = handlePurchases;
  h[7000] = handlePowerups;
  h[5601] = handleMyProfile;
  h[7643] = handleRewardedVideos;
  h[5000] = handleVersionCheck;
  h[6107] = handleRemoveAds;
  h[6016] = handleWinsSupporters;
  h[5613] = handleOnlineCount;
  h[7109] = handleCounters;
}

void gate(Server& server, const char* feature, std::initializer_list<int32_t> commands) {
  for (const int32_t command : commands) {
    const auto found = server.handlers.find(command);
    if (found == server.handlers.end()) continue;
    found->second = [inner = std::move(found->second), name = std::string(feature)](Server& server, Session& session,
                                                                                    const Message& message) {
      if (server.settings == nullptr || featureOn(*server.settings, name)) {
        inner(server, session, message);
        return;
      }
      server.sendJson(session, message.command, replyError("off"));
    };
  }
}

void requireVersion(Server& server, std::initializer_list<int32_t> commands) {
  for (const int32_t command : commands) {
    const auto found = server.handlers.find(command);
    if (found == server.handlers.end()) continue;
    found->second = [inner = std::move(found->second)](Server& server, Session& session, const Message& message) {
      if (server.minimumVersion.empty() || session.version.empty() ||
          versionNumber(session.version) >= versionNumber(server.minimumVersion)) {
        inner(server, session, message);
        return;
      }
      logLine("INFO", "%s: version %s below %s, no match (%d)", sessionLabel(session).c_str(), session.version.c_str(),
              server.minimumVersion.c_str(), message.command);
      sendNewVersionPopup(server, session);
    };
  }
}

CommandHandler commandDispatcher5614(CommandHandler promo, CommandHandler matchmaking) {
  return [promo = std::move(promo), matchmaking = std::move(matchmaking)](Server& server, Session& session,
                                                                          const Message& message) {
    Json payload;
    if (!message.json(payload) || payload.type != Json::Object) payload = Json(Json::Object);
    const CommandHandler& chosen = payload.has("code") ? promo : matchmaking;
    if (chosen) {
      chosen(server, session, message);
      return;
    }
    logLine("WARN", "%s: unhandled command %d (%s)", sessionLabel(session).c_str(), message.command,
            payload.has("code") ? "promo code" : "matchmaking");
  };
}

void registerHandlers(Server& server) {
  server.tickHooks.push_back(settingsChangedHook);
  server.tickHooks.push_back(deleteInactiveAccounts);

  registerAccountHandlers(server);
  registerStoreHandlers(server);
  registerMissionHandlers(server);
  registerSkillHandlers(server);
  registerSeasonHandlers(server);
  registerNewsHandlers(server);
  registerRewardHandlers(server);
  gate(server, "promotion", {kSharedCommand});
  CommandHandler promo = registered(server, kSharedCommand);
  // Taken out until matchmaking registers its own, so that a matchmaking
  // that registers none is not mistaken for the promo-code handler.
  server.handlers.erase(kSharedCommand);

  registerFriendHandlers(server);
  registerRoomListHandlers(server);
  registerTakeFiveHandlers(server);
  gate(server, "takeFive", {7201, 7202, 400});

  registerMatchHandlers(server);
  registerReplayHandlers(server);
  registerPlayerRoomHandlers(server);
  teams::registerHandlers(server);
  // The registration of matchmaking replaced the promo-code handler; the
  // copy kept above still holds it, inside its gate.
  CommandHandler matchmaking = registered(server, kSharedCommand);
  if (promo || matchmaking) server.handlers[kSharedCommand] = commandDispatcher5614(promo, matchmaking);

  gate(server, "timedBag", {6021, 6022});
  gate(server, "skills", {7510, 7511, 7512, 7513, 7514, 7519});
  gate(server, "team", {8001, 8002, 8003, 8004, 8005, 8006, 8007, 8008, 8009, 1001, 1002, 1005, 1006});
  gate(server, "missions", {7203, 7205});
  gate(server, "social",
       {7100, 7101, 7102, 7104, 7114, 7115, 7116, 7120, 7121, 5800, 5801, 5806, 5808, 5530, 5532, 5534, 5539, 5541});
  gate(server, "wheel", {6023, 6024});
  gate(server, "news", {5703, 7710});
  gate(server, "specialRooms", {6010});
  gate(server, "store", {6101, 151, 7517});
  gate(server, "event", {7300});
  gate(server, "menuBall", {7700});

  // Commands that lead into a match; outside the "social" gate where both
  // apply, so an old client sees the popup and never "off".
  requireVersion(server, {300, 5800, 5808, 9101, 9102, 5530, 5532, 5534, 5539});
}
