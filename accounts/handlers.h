// The account subsystem's entry points into the running server: the one
// registration call that fills the server's handler tables and hook lists,
// and the client settings bundle written by --write-offline.
#pragma once

#include <string>

class Server;

// Fills Server::handlers, Server::datagramHandlers and the hook lists
// through the features' registration functions, in a fixed order. Called
// once, right after the Server is built and before any port opens.
void registerHandlers(Server& server);

// Writes {"config", "store", "products", "powerups"} as one compact JSON
// object to path, atomically; false when the file cannot be written.
bool writeOfflineFile(Server& server, const std::string& path);
