// What a client fetches before play: the client settings object (command
// 106), the store description (command 150), and both together with the
// special products and the power-up list as the bundle that --write-offline
// writes to a file.
//
// The client settings object is the "game" section of the settings followed
// by "clanWarsChestPrice", "EXTRA_POWER_DISABLED" and "chatFilterWords"; it
// never carries the "server" section, so the admin password, the promo
// codes and every other server-side value stay on the server.
#pragma once

#include "foundation/json.h"

#include <string>

class Accounts;
class Server;

// A copy of "game" (an object even when the section is absent), then:
// "clanWarsChestPrice" = "server"."teamMatchRoom"."price" (default 0; it
// keeps the place of a "game" member of that name), "EXTRA_POWER_DISABLED"
// (the first "extra_power" special product has "enabled" false),
// "chatFilterWords" (chatFilterWords).
Json clientSettings(Server& server);

// The replies of command 106 (replyOk of clientSettings) and command 150
// (replyOk of the store description, null without settings), built from the
// settings alone: the accounts send them from a SettingsReply each.
Json clientSettingsReply(Server& server);
Json storeCatalogReply(Server& server);

// Writes {"config": clientSettings, "store", "products": the store's special
// product list, "powerups": the catalog's power-up list} as compact JSON to
// path through writeFileAtomic; false when it could not be written (the old
// file, if any, stays).
bool writeOfflineFile(Accounts& accounts, const std::string& path);
