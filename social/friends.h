// Friends: the friend lists, friend requests and friend chat of every
// account, kept in each account's state ("friends" and "friendRequests":
// arrays of account ids; "chats" and "chatUnread": objects keyed by the
// partner's id in decimal text).
//
// Joins: the friend commands 7100, 7101, 7102, 7104, 7114, 7115, 7120 and
// 7121 (behind "social"; declared, not built yet), the account removal
// (forgetUser) and the unread count of the counters reply. Other features
// ask about friendship through isFriend and hasAskedFriendship, and hear of
// each new friend through newFriendHooks.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class Accounts;
class Server;
struct User;

namespace social {

class Friends {
 public:
  Friends(Server& server, Accounts& accounts);
  Friends(const Friends&) = delete;
  Friends& operator=(const Friends&) = delete;

  // Removes the id from every other account's friends and friend requests,
  // with the chat kept for it (friends.cpp). Once it returns, no account
  // names the id in those lists, and those that did keep no chat with it.
  void forgetUser(int64_t userId);
  // The sum of the user's unread friend-chat counts (friend_chat.cpp).
  int64_t unreadChatTotal(const User& user) const;
  // The id stands in the user's "friends" (a value that is no array holds
  // nobody).
  bool isFriend(const User& user, int64_t otherId) const;
  // The user asked other and the request waits: the user's id stands in
  // other's "friendRequests".
  bool hasAskedFriendship(const User& user, const User& other) const;

  // A friendship began or the user sent a request: the user, the other
  // player's id and the time in unix seconds. The daily missions count it.
  std::vector<std::function<void(User& user, int64_t otherId, int64_t nowSec)>> newFriendHooks;

 private:
  Server& server_;
  Accounts& accounts_;
};

}  // namespace social
