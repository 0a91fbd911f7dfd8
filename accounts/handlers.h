// The account subsystem's entry point into the running server: the one
// registration call that fills the server's command table and hook lists
// through every feature's registration function, in a fixed order, and puts
// groups of commands behind their feature gates and the version gate.
//
// A feature gate answers {"status":"error","error":"off"} while its switch
// ("game"."features".<name>, read at every command, absent = on) is off. The
// version gate shows the new-version popup (6005) instead of running the
// command while the client's version is below Server::minimumVersion.
#pragma once

#include "server/server.h"

#include <initializer_list>

// Fills the tables once, right after the Server is built and before any port
// opens: the account tick hooks first, then every feature, then the gates.
void registerHandlers(Server& server);

// The account commands 5, 106, 201, 101, 100, 104, 6014, 150, 6100, 7000,
// 5601, 7643, 5000, 6107, 6016, 5613 and 7109, in this order.
void registerAccountHandlers(Server& server);

// Wraps each listed command that has a handler in the gate of the feature;
// numbers without a handler are skipped.
void gate(Server& server, const char* feature, std::initializer_list<int32_t> commands);

// Wraps each listed command that has a handler in the version gate; numbers
// without a handler are skipped.
void requireVersion(Server& server, std::initializer_list<int32_t> commands);

// The handler of 5614, which two features share: a request whose payload is
// an object with a "code" member goes to promo (promo codes), every other
// one (also a payload that does not parse) to matchmaking. A side that is
// missing leaves its requests unanswered, logged as unhandled.
CommandHandler commandDispatcher5614(CommandHandler promo, CommandHandler matchmaking);
