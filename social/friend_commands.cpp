// The friend commands (see friends.h): 7100 asks (or, when the other player
// asked first, makes friends at once), 7102 accepts one request or all,
// 7104 declines, 7101 ends a friendship on both sides with the chat of both,
// 7114 lists the friends or searches names, 7115 lists the requests. Each
// needs a login, answers under its own number with English texts, and
// changes nothing when it refuses. Only the player who receives a request is
// told, by 7106 while online; nobody is told of an acceptance, a refusal or
// an end.
//
// Ids of accounts that no longer exist are skipped by the lists and by the
// acceptance; they never cause an error.
#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/text.h"
#include "server/server.h"
#include "settings/settings.h"
#include "social/friends.h"

#include <algorithm>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace social {

namespace {

constexpr const char* kNotFound = "not found";
constexpr const char* kLimit = "limit";

Json emptyOk() { return replyOk(Json(Json::Object)); }

}  // namespace

Json Friends::friendRequest(User& user, const Json& request, int64_t nowSec) {
  User* target = accounts_.database.findUser(request.get("fid").asInt(0));
  if (target == nullptr || target->id == user.id) return replyError(kNotFound);
  const int64_t limit = friendLimit(*server_.settings);
  if (static_cast<int64_t>(friendsOf(user).size()) >= limit) return replyError(kLimit);

  if (hasAskedFriendship(*target, user)) {
    // Both asked: friends at once, and no push.
    befriend(user, *target, nowSec);
    return emptyOk();
  }
  if (isFriend(user, target->id) || hasAskedFriendship(user, *target)) {
    // Nothing new: no second request and no second push.
    accounts_.database.markDirty(user);
    accounts_.database.markDirty(*target);
    return emptyOk();
  }
  Json& requests = friendRequestsOf(*target);
  requests.push(Json(user.id));
  // The limit is at least 1 here (the user's friend count passed it).
  if (static_cast<int64_t>(requests.items.size()) > limit) {
    const auto excess = static_cast<std::ptrdiff_t>(requests.items.size() - static_cast<size_t>(limit));
    requests.items.erase(requests.items.begin(), requests.items.begin() + excess);
  }
  newFriend(user, target->id, nowSec);
  if (Session* online = server_.findUserSession(target->id, nullptr)) {
    Json push(Json::Object);
    push["id"] = std::to_string(user.id);
    push["username"] = user.username;
    server_.sendJson(*online, 7106, push);
  }
  accounts_.database.markDirty(user);
  accounts_.database.markDirty(*target);
  return emptyOk();
}

Json Friends::friendRemove(User& user, const Json& request) {
  const int64_t friendId = request.get("fid").asInt(0);
  jsonArrayRemove(friendsOf(user), friendId);
  dropChats(user, friendId);
  if (User* other = accounts_.database.findUser(friendId); other != nullptr && other != &user) {
    jsonArrayRemove(friendsOf(*other), user.id);
    dropChats(*other, user.id);
    accounts_.database.markDirty(*other);
  }
  accounts_.database.markDirty(user);
  return emptyOk();
}

Json Friends::friendAccept(User& user, const Json& request, int64_t nowSec) {
  std::vector<int64_t> ids;
  if (request.get("allfriend").asBool(false)) {
    for (const Json& id : friendRequestsOf(user).items) ids.push_back(id.asInt(0));
  } else {
    ids.push_back(request.get("fid").asInt(0));
  }
  const int64_t limit = friendLimit(*server_.settings);
  for (const int64_t id : ids) {
    if (static_cast<int64_t>(friendsOf(user).size()) >= limit) {
      // Those accepted so far stay accepted; the rest stay pending.
      accounts_.database.markDirty(user);
      return replyError(kLimit);
    }
    User* asking = accounts_.database.findUser(id);
    // A damaged record may hold its own id: nobody befriends oneself.
    if (asking == nullptr || asking == &user || !hasAskedFriendship(*asking, user)) continue;
    befriend(user, *asking, nowSec);
  }
  accounts_.database.markDirty(user);
  return emptyOk();
}

Json Friends::friendDecline(User& user, const Json& request) {
  jsonArrayRemove(friendRequestsOf(user), request.get("fid").asInt(0));
  accounts_.database.markDirty(user);
  return emptyOk();
}

Json Friends::friendList(const User& user, const Json& request) const {
  Json list(Json::Array);
  if (!request.has("username")) {
    for (const Json& id : user.state.get("friends").items)
      if (const User* other = accounts_.database.findUser(id.asInt(0))) list.push(friendListJson(user, *other));
  } else if (const std::string text = toLower(request.get("username").asString("")); !text.empty()) {
    // Names are stored in lower case, so a byte search finds them whatever
    // the case of the ASCII letters asked for. Friends are found as well.
    // Only the records it shows are built.
    for (const int64_t id : accounts_.database.namesHolding(text, kMaxSearchResults, user.id))
      if (const User* other = accounts_.database.findUser(id)) list.push(friendListJson(user, *other));
  }
  Json result(Json::Object);
  result["friends"] = std::move(list);
  result["fb_connect"] = false;
  return replyOk(std::move(result));
}

Json Friends::friendRequestList(const User& user) const {
  Json list(Json::Array);
  for (const Json& id : user.state.get("friendRequests").items)
    if (const User* asking = accounts_.database.findUser(id.asInt(0))) list.push(friendListJson(user, *asking));
  Json result(Json::Object);
  result["count"] = static_cast<int64_t>(list.size());
  result["friends"] = std::move(list);
  return replyOk(std::move(result));
}

void Friends::handleFriendList(Server& server, Session& session, const Message& message) {
  if (const User* user = accounts_.requireUser(session, message))
    server.sendJson(session, message.command, friendList(*user, message.object()));
}

void Friends::handleFriendRequestList(Server& server, Session& session, const Message& message) {
  if (const User* user = accounts_.requireUser(session, message))
    server.sendJson(session, message.command, friendRequestList(*user));
}

void Friends::handleFriendRequest(Server& server, Session& session, const Message& message) {
  if (User* user = accounts_.requireUser(session, message))
    server.sendJson(session, message.command, friendRequest(*user, message.object(), nowSeconds()));
}

void Friends::handleFriendRemove(Server& server, Session& session, const Message& message) {
  if (User* user = accounts_.requireUser(session, message))
    server.sendJson(session, message.command, friendRemove(*user, message.object()));
}

void Friends::handleFriendAccept(Server& server, Session& session, const Message& message) {
  if (User* user = accounts_.requireUser(session, message))
    server.sendJson(session, message.command, friendAccept(*user, message.object(), nowSeconds()));
}

void Friends::handleFriendDecline(Server& server, Session& session, const Message& message) {
  if (User* user = accounts_.requireUser(session, message))
    server.sendJson(session, message.command, friendDecline(*user, message.object()));
}

}  // namespace social
