// The lists of season, special and event rooms, and the current event.
//
// Joins: commands 6002, 6003, 5001 and 6010 (behind "specialRooms"). None
// is built yet: the gated one is declared, for its handler to take its
// place.
#pragma once

class Accounts;
class Server;

namespace matchmaking {

class RoomLists {
 public:
  RoomLists(Server& server, Accounts& accounts);
  RoomLists(const RoomLists&) = delete;
  RoomLists& operator=(const RoomLists&) = delete;
};

}  // namespace matchmaking
