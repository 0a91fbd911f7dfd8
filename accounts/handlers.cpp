// Registration of every feature's commands and hooks, in one fixed order so
// that hook lists run in the order of start-up. Features add their
// registration call here as they arrive.
#include "accounts/handlers.h"

#include "accounts/login.h"
#include "foundation/files.h"
#include "foundation/json.h"
#include "server/server.h"
#include "settings/settings.h"

void registerHandlers(Server& server) {
    server.handlers[101] = handleSignUp;
    server.handlers[100] = handleLogin;
}

bool writeOfflineFile(Server& server, const std::string& path) {
    if (server.settings == nullptr) return false;
    const Settings& settings = *server.settings;
    Json bundle;
    bundle["config"] = settings.config;
    bundle["store"] = settings.store;
    bundle["products"] = Json(Json::Array);
    bundle["powerups"] = settings.catalog.get("powerups");
    return writeFileAtomic(path, bundle.dump());
}
