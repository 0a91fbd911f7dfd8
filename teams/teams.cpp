// Teams (see teams.h): joining the server and the accounts. Teams cannot be
// created yet; their commands are declared with their gates.
#include "teams/teams.h"

#include "accounts/accounts.h"
#include "accounts/user.h"
#include "server/server.h"

namespace teams {

Teams::Teams(Server& server, Accounts& accounts) : server_(server) {
  for (const int32_t command : {8001, 8002, 8003, 8004, 8005, 8006, 8007, 8008, 8009})
    server_.addCommand(command, {.feature = "team"}, {});
  for (const int32_t command : {1001, 1002, 1005, 1006})
    server_.addCommand(command, {.feature = "team", .teamChat = true}, {});
  accounts.userRemovedHooks.push_back([this](const User& user, int64_t) { removeUser(user); });
  accounts.views.teamBadge = [this](int64_t userId) { return badge(userId); };
  accounts.attachChatSession = [this](Session& session, const Json& payload) { attachChatSession(session, payload); };
}

}  // namespace teams
