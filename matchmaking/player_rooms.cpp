// Player rooms (see player_rooms.h). None can be opened yet, so no user is
// ever in one.
#include "matchmaking/player_rooms.h"

#include "accounts/accounts.h"
#include "accounts/user.h"
#include "server/server.h"

namespace matchmaking {

PlayerRooms::PlayerRooms(Server& server, Accounts& accounts) {
  server.addCommand(9101, {.versionGated = true}, {});
  server.addCommand(9102, {.versionGated = true, .secret = true}, {});
  accounts.userRemovedHooks.push_back([this](const User& user, int64_t) { leavePlayerRoom(user.id); });
}

void PlayerRooms::leavePlayerRoom(int64_t) {}

}  // namespace matchmaking
