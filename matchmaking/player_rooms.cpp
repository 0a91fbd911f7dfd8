// Player rooms. None can be opened yet, so no user is ever in one.
#include "matchmaking/player_rooms.h"

void leavePlayerRoom(Server&, int64_t) {}
