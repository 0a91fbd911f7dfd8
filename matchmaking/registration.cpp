// Registration of matchmaking. Room lists and player rooms are not built
// yet, so no command or hook is added.
#include "matchmaking/registration.h"

void registerRoomListHandlers(Server&) {}

void registerPlayerRoomHandlers(Server&) {}
