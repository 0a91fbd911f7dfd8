// Master-server listing with no masters configured: every entry point the
// process start-up relies on exists and is harmless.
#include "admin/listing.h"

#include "server/server.h"

Listing::Listing(Server& server) : server_(server) {
    server_.tickHooks.push_back([](Server&) {});
    server_.queryHandlers.push_back([](Server&, const Peer&, const std::string&, const std::string&) {});
    server_.queryTrusted = [](const net::Endpoint&) { return false; };
}

void Listing::bye() {}
