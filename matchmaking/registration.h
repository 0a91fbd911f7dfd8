// The commands and hooks of matchmaking that registerHandlers installs in
// its fixed order.
#pragma once

class Server;

// Commands 6002, 6010, 6003 and 5001: the lists of season, special and event
// rooms. Nothing is registered yet.
void registerRoomListHandlers(Server& server);

// Commands 9100 to 9109 and 9113 and the player rooms' disconnect hook.
// Nothing is registered yet.
void registerPlayerRoomHandlers(Server& server);
