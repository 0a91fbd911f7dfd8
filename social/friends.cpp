// Friends (see friends.h): joining the server and the accounts, the lists in
// the accounts' state and their repair, the questions other features ask
// about friendship, and forgetting an account that is about to be deleted:
// other players refer to it by id in their "friends" and "friendRequests"
// lists and keep chat with it under its id in decimal text.
#include "social/friends.h"

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "server/server.h"
#include "settings/settings.h"

#include <algorithm>
#include <string>

namespace social {

namespace {

// Whether an element of the array reads as the id.
bool holdsId(const Json& list, int64_t id) {
  if (list.type != Json::Array) return false;
  for (const Json& item : list.items)
    if (item.asInt(0) == id) return true;
  return false;
}

Json& arrayIn(User& user, const char* key) {
  Json& list = user.state[key];
  if (list.type != Json::Array) list = Json(Json::Array);
  return list;
}

}  // namespace

int64_t friendLimit(const Settings& settings) { return settings.server().get("friendLimit").asInt(100); }

Json& friendsOf(User& user) { return arrayIn(user, "friends"); }

Json& friendRequestsOf(User& user) { return arrayIn(user, "friendRequests"); }

bool jsonArrayRemove(Json& list, int64_t id) {
  if (list.type != Json::Array) return false;
  const size_t before = list.items.size();
  std::erase_if(list.items, [id](const Json& item) { return item.asInt(0) == id; });
  return list.items.size() != before;
}

void dropChats(User& user, int64_t friendId) {
  const std::string key = std::to_string(friendId);
  for (const char* name : {"chats", "chatUnread"}) {
    if (!user.state.has(name)) continue;
    Json& chats = user.state[name];
    if (chats.type == Json::Object) chats.erase(key);
  }
}

Json friendListJson(const User& viewer, const User& player) {
  Json entry(Json::Object);
  entry["id"] = std::to_string(player.id);
  entry["username"] = player.username;
  entry["country"] = player.country;
  entry["type"] = player.preferences;
  entry["is_friend"] = holdsId(viewer.state.get("friends"), player.id);
  entry["req_send"] = holdsId(player.state.get("friendRequests"), viewer.id);
  entry["unread"] = viewer.state.get("chatUnread").get(std::to_string(player.id)).asInt(0);
  return entry;
}

Friends::Friends(Server& server, Accounts& accounts) : server_(server), accounts_(accounts) {
  using Handler = void (Friends::*)(Server&, Session&, const Message&);
  const struct {
    int32_t command;
    Handler handler;
    int weight = 1;  // the name search walks the accounts
  } commands[] = {
      {7114, &Friends::handleFriendList, 4}, {7115, &Friends::handleFriendRequestList},
      {7100, &Friends::handleFriendRequest}, {7101, &Friends::handleFriendRemove},
      {7102, &Friends::handleFriendAccept},  {7104, &Friends::handleFriendDecline},
      {7120, &Friends::handleChatHistory},   {7121, &Friends::handleChatSend},
  };
  for (const auto& entry : commands) {
    server_.addCommand(entry.command, {.feature = "social", .weight = entry.weight},
                       [this, handler = entry.handler](Server& s, Session& session, const Message& message) {
                         (this->*handler)(s, session, message);
                       });
  }
  accounts_.usersRemovedHooks.push_back([this](const std::vector<int64_t>& userIds, int64_t) { forgetUsers(userIds); });
  accounts_.views.unreadChatTotal = [this](const User& user) { return unreadChatTotal(user); };
}

void Friends::forgetUser(int64_t userId) { forgetUsers({userId}); }

void Friends::forgetUsers(const std::vector<int64_t>& userIds) {
  std::vector<int64_t> gone(userIds);
  std::sort(gone.begin(), gone.end());
  const auto isGone = [&gone](int64_t id) { return std::binary_search(gone.begin(), gone.end(), id); };
  for (const int64_t id : gone) lastChatSendMs_.erase(id);
  std::vector<int64_t> named;  // the gone ids one account's lists held
  // Only records whose friend lists may name an id; the others need no look.
  for (User* user : accounts_.database.friendListCandidates(gone)) {
    if (isGone(user->id)) continue;
    named.clear();
    for (const char* name : {"friends", "friendRequests"}) {
      if (!user->state.has(name)) continue;
      Json& list = user->state[name];
      if (list.type != Json::Array) continue;
      std::erase_if(list.items, [&](const Json& item) {
        const int64_t id = item.asInt(0);
        if (!isGone(id)) return false;
        named.push_back(id);
        return true;
      });
    }
    if (named.empty()) continue;
    for (const int64_t id : named) dropChats(*user, id);
    accounts_.database.markDirty(*user);
  }
}

bool Friends::isFriend(const User& user, int64_t otherId) const { return holdsId(user.state.get("friends"), otherId); }

bool Friends::hasAskedFriendship(const User& user, const User& other) const {
  return holdsId(other.state.get("friendRequests"), user.id);
}

void Friends::befriend(User& user, User& other, int64_t nowSec) {
  Json& friends = friendsOf(user);
  if (!holdsId(friends, other.id)) friends.push(Json(other.id));
  Json& theirs = friendsOf(other);
  if (!holdsId(theirs, user.id)) theirs.push(Json(user.id));
  jsonArrayRemove(friendRequestsOf(user), other.id);
  jsonArrayRemove(friendRequestsOf(other), user.id);
  newFriend(user, other.id, nowSec);
  accounts_.database.markDirty(user);
  accounts_.database.markDirty(other);
}

void Friends::newFriend(User& user, int64_t otherId, int64_t nowSec) {
  for (const auto& hook : newFriendHooks) hook(user, otherId, nowSec);
}

}  // namespace social
