// Teams (see teams.h): joining the server and the accounts.
#include "teams/teams.h"

#include "accounts/accounts.h"
#include "accounts/user.h"
#include "server/server.h"

namespace teams {

Teams::Teams(Server& server, Accounts& accounts)
    : chat(server, accounts), server_(server), database_(accounts.database) {
  using ChatHandler = void (TeamChat::*)(Server&, Session&, const Message&);
  const auto chatCommand = [this](ChatHandler handler) {
    return
        [this, handler](Server& s, Session& session, const Message& message) { (chat.*handler)(s, session, message); };
  };
  // In this order: the team commands, then the chat commands, which a
  // team-chat connection may send too. An empty handler declares a command
  // that is not built yet.
  for (const int32_t command : {8001, 8002, 8003, 8004, 8005, 8006, 8007, 8008, 8009}) {
    CommandHandler handler;
    if (command == 8005) handler = chatCommand(&TeamChat::handlePostMessage);
    server_.addCommand(command, {.feature = "team"}, handler);
  }
  const struct {
    int32_t command;
    ChatHandler handler;
  } chatCommands[] = {
      {1001, &TeamChat::handleChatPoll},
      {1002, &TeamChat::handleChatSend},
      {1005, &TeamChat::handleChatHistory},
      {1006, &TeamChat::handleChatSince},
  };
  for (const auto& entry : chatCommands)
    server_.addCommand(entry.command, {.feature = "team", .teamChat = true}, chatCommand(entry.handler));
  server_.disconnectHooks.push_back([this](Server&, Session& session, int64_t) { chat.forgetSession(session); });
  accounts.userRemovedHooks.push_back([this](const User& user, int64_t) { removeUser(user); });
  accounts.views.teamBadge = [this](int64_t userId) { return badge(userId); };
  accounts.attachChatSession = [this](Session& session, const Json& payload) { attachChatSession(session, payload); };
}

void Teams::joinChat(Session& session, const Message& message) { chat.joinChat(session, message); }

}  // namespace teams
