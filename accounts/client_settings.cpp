// The client settings object, the store reply and the offline bundle (see
// client_settings.h). Everything is read from the settings alone, so a
// reply built once stays right until the next reload.
#include "accounts/client_settings.h"

#include "accounts/accounts.h"
#include "accounts/chat_filter.h"
#include "foundation/files.h"
#include "server/server.h"
#include "settings/settings.h"

namespace {

// Only the first product named "extra_power" counts, and its "enabled" defaults to true; with no
// such product, or no product list, the power stays enabled.
bool extraPowerDisabled(const Settings& settings) {
  const Json& products = settings.server().get("specialProducts");
  if (products.type != Json::Array) return false;
  for (const Json& product : products.items) {
    if (product.get("name").asString("") == "extra_power") return !product.get("enabled").asBool(true);
  }
  return false;
}

}  // namespace

Json clientSettings(Server& server) {
  Json object(Json::Object);
  if (server.settings != nullptr) {
    const Settings& settings = *server.settings;
    // The "game" section is the starting object, when it is one, and the two keys set below
    // overwrite any keys of the same name in it; otherwise the object starts empty.
    if (settings.game().type == Json::Object) object = settings.game();
    object["clanWarsChestPrice"] = settings.server().get("teamMatchRoom").get("price").asInt(0);
    object["EXTRA_POWER_DISABLED"] = extraPowerDisabled(settings);
  } else {
    object["clanWarsChestPrice"] = 0;
    object["EXTRA_POWER_DISABLED"] = false;
  }
  Json words(Json::Array);
  // The words are sent whether or not the filter is on.
  for (std::string& word : chatFilterWords(server)) words.push(Json(std::move(word)));
  object["chatFilterWords"] = std::move(words);
  return object;
}

Json clientSettingsReply(Server& server) { return replyOk(clientSettings(server)); }

// Without settings, the ok reply wraps an empty Json.
Json storeCatalogReply(Server& server) { return replyOk(server.settings == nullptr ? Json() : server.settings->store); }

bool writeOfflineFile(Accounts& accounts, const std::string& path) {
  Server& server = accounts.server;
  Json bundle(Json::Object);
  bundle["config"] = clientSettings(server);
  bundle["store"] = server.settings == nullptr ? Json() : server.settings->store;
  bundle["products"] = accounts.specialProductList();
  bundle["powerups"] = server.settings == nullptr ? Json() : server.settings->catalog.get("powerups");
  // The bundle draws on the same sources as the live replies; the result of writeFileAtomic is
  // returned as the success of the whole write.
  return writeFileAtomic(path, bundle.dump());
}
