// The league search queue as other subsystems reach it.
#pragma once

#include <cstdint>

class Server;

// Removes every queued league search of the user (remembered as cancelled),
// ends the search of the user's party and sweeps the lobbies.
void cancelSearches(Server& server, int64_t userId);
