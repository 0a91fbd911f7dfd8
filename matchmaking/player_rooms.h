// Player rooms as other subsystems reach them.
#pragma once

#include <cstdint>

class Server;

// The user leaves the player room it is in, if any (the guest takes over an
// owner's room; an emptied room closes). A user in no room is left alone.
void leavePlayerRoom(Server& server, int64_t userId);
