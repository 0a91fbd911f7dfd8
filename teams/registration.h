// The team commands and hooks that registerHandlers installs in its fixed
// order.
#pragma once

class Server;

namespace teams {

// Commands 8001 to 8009, 1001, 1002, 1005 and 1006 and the teams' tick and
// disconnect hooks. Nothing is registered yet.
void registerHandlers(Server& server);

}  // namespace teams
