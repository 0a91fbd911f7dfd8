// Friends (see friends.h): joining the server and the accounts, the two
// questions other features ask about friendship, and forgetting an account
// that is about to be deleted: other players refer to it by id in their
// "friends" and "friendRequests" lists (JSON integers) and keep chat with it
// under its id in decimal text ("chats", "chatUnread").
#include "social/friends.h"

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "server/server.h"

#include <string>

namespace social {

namespace {

// Removes every element of the array that reads as the id; true when one went.
bool removeId(Json& list, int64_t id) {
  if (list.type != Json::Array) return false;
  const size_t before = list.items.size();
  std::erase_if(list.items, [id](const Json& item) { return item.asInt(0) == id; });
  return list.items.size() != before;
}

// Whether an element of the array reads as the id.
bool holdsId(const Json& list, int64_t id) {
  if (list.type != Json::Array) return false;
  for (const Json& item : list.items)
    if (item.asInt(0) == id) return true;
  return false;
}

// Drops the chat history and the unread count kept for the id.
void dropChats(User& user, int64_t id) {
  const std::string key = std::to_string(id);
  for (const char* name : {"chats", "chatUnread"}) {
    if (!user.state.has(name)) continue;
    Json& chats = user.state[name];
    if (chats.type == Json::Object) chats.erase(key);
  }
}

}  // namespace

Friends::Friends(Server& server, Accounts& accounts) : server_(server), accounts_(accounts) {
  for (const int32_t command : {7100, 7101, 7102, 7104, 7114, 7115, 7120, 7121})
    server_.addCommand(command, {.feature = "social"}, {});
  accounts_.userRemovedHooks.push_back([this](const User& user, int64_t) { forgetUser(user.id); });
  accounts_.views.unreadChatTotal = [this](const User& user) { return unreadChatTotal(user); };
}

void Friends::forgetUser(int64_t userId) {
  // Only records whose friend lists may name the id; the others need no look.
  for (User* user : accounts_.database.friendListCandidates(userId)) {
    if (user->id == userId) continue;
    bool changed = false;
    for (const char* name : {"friends", "friendRequests"}) {
      if (!user->state.has(name)) continue;
      if (removeId(user->state[name], userId)) changed = true;
    }
    if (!changed) continue;
    dropChats(*user, userId);
    accounts_.database.markDirty(*user);
  }
}

bool Friends::isFriend(const User& user, int64_t otherId) const { return holdsId(user.state.get("friends"), otherId); }

bool Friends::hasAskedFriendship(const User& user, const User& other) const {
  return holdsId(other.state.get("friendRequests"), user.id);
}

}  // namespace social
