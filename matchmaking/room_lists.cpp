// The room lists (see room_lists.h). Not built yet: only the gate of its
// command is declared.
#include "matchmaking/room_lists.h"

#include "server/server.h"

namespace matchmaking {

RoomLists::RoomLists(Server& server, Accounts&) { server.addCommand(6010, {.feature = "specialRooms"}, {}); }

}  // namespace matchmaking
