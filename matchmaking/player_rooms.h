// Player rooms: rooms a player opens with custom rules and a password, which
// another player joins.
//
// Joins: commands 9101 and 9102 (they lead into a match: refused below the
// minimum client version; the payload of 9102 carries the room's password),
// 9100, 9103 to 9109 and 9113, a disconnect hook, and the account removal
// (the user leaves its room). No room can be opened yet: 9101 and 9102 are
// declared, and no user is ever in a room.
#pragma once

#include <cstdint>

class Accounts;
class Server;

namespace matchmaking {

class PlayerRooms {
 public:
  PlayerRooms(Server& server, Accounts& accounts);
  PlayerRooms(const PlayerRooms&) = delete;
  PlayerRooms& operator=(const PlayerRooms&) = delete;

  // The user leaves the player room it is in, if any (the guest takes over an
  // owner's room; an emptied room closes). A user in no room is left alone.
  void leavePlayerRoom(int64_t userId);
};

}  // namespace matchmaking
