// Friends: the friend lists, friend requests and friend chat of every
// account. Everything lives in the accounts' own state (saved with them);
// this object keeps in memory only the time of each player's last chat line.
//
// What it keeps in each account's state:
//   "friends"         [ids]: the player's friends, oldest friendship first;
//                     each friendship stands on both sides
//   "friendRequests"  [ids]: the players who asked this one and wait for an
//                     answer, oldest first; at most friendLimit after each
//                     new request (the oldest go). The asking side keeps
//                     nothing.
//   "chats"           {"<partner id>": [{"from", "text", "time"}, ...]}: the
//                     newest 50 lines of each pair, stored on both sides
//   "chatUnread"      {"<partner id>": lines received since the history was
//                     last read}
// Ids are JSON integers in the arrays and decimal texts as member names;
// clients get them as decimal texts. A value of another kind holds nobody.
//
// Joins: the commands 7114 (list or name search), 7115 (requests), 7100
// (ask), 7101 (remove), 7102 (accept), 7104 (decline), 7120 (chat history)
// and 7121 (chat line), all behind "social" and after a login; the pushes
// 7106 (a new request) and 7122 (a chat line) to a player online; the
// account removal (forgetUser) and the unread count of the counters reply.
// Other features ask about friendship through isFriend and
// hasAskedFriendship, and hear of each new friend or request sent through
// newFriendHooks.
//
// Main thread only.
#pragma once

#include "foundation/json.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class Accounts;
class Server;
struct Message;
struct Session;
struct Settings;
struct User;

namespace social {

// The most friends a player may have, and the most requests one keeps:
// "server"."friendLimit" (default 100), taken as it stands. At 0 or below
// every request and every acceptance is refused.
int64_t friendLimit(const Settings& settings);

// The user's "friends" and "friendRequests" arrays in place; a value of
// another kind is replaced by an empty array (the user is not flagged for
// that alone).
Json& friendsOf(User& user);
Json& friendRequestsOf(User& user);
// Removes every element that reads as the id (Json::asInt(0)), keeping the
// order of the rest; true when the array became shorter. Anything but an
// array holds nothing.
bool jsonArrayRemove(Json& list, int64_t id);
// Drops the chat history and the unread count the user keeps for the id.
void dropChats(User& user, int64_t friendId);

// One player as a friend list shows it to the viewer: {"id" (text),
// "username", "country", "type" (the player's look), "is_friend", "req_send"
// (the viewer asked and waits), "unread" (the viewer's unread lines from
// the player)}.
Json friendListJson(const User& viewer, const User& player);

// The cut of a chat line: at most maxBytes bytes, never inside a UTF-8
// character (a cut before continuation bytes moves back over all of them,
// so a text of continuation bytes only is cut to nothing).
std::string cutChatText(const std::string& text, size_t maxBytes);

class Friends {
 public:
  // The longest chat line kept, in bytes, and the lines kept per pair.
  static constexpr size_t kMaxChatLineBytes = 120;
  static constexpr size_t kChatLinesKept = 50;
  // A player's chat lines are at least this far apart.
  static constexpr int64_t kChatIntervalMs = 500;
  // A name search shows at most this many players.
  static constexpr size_t kMaxSearchResults = 20;

  Friends(Server& server, Accounts& accounts);
  Friends(const Friends&) = delete;
  Friends& operator=(const Friends&) = delete;

  // Removes the id from every other account's friends and friend requests,
  // with the chat kept for it (friends.cpp). Once it returns, no account
  // names the id in those lists, and those that did keep no chat with it.
  void forgetUser(int64_t userId);
  // The same for several ids, in one walk over the accounts.
  void forgetUsers(const std::vector<int64_t>& userIds);
  // The sum of the user's unread friend-chat counts (friend_chat.cpp); it
  // saturates, stored counts may hold anything.
  int64_t unreadChatTotal(const User& user) const;
  // The id stands in the user's "friends" (a value that is no array holds
  // nobody).
  bool isFriend(const User& user, int64_t otherId) const;
  // The user asked other and the request waits: the user's id stands in
  // other's "friendRequests".
  bool hasAskedFriendship(const User& user, const User& other) const;

  // The commands' work for a logged-in user, at the time given; each
  // returns the reply and flags the accounts it changed (friend_commands.cpp
  // and friend_chat.cpp). Pushes go to the other player's live session.
  Json friendRequest(User& user, const Json& request, int64_t nowSec);  // 7100 {"fid"}
  Json friendRemove(User& user, const Json& request);                   // 7101 {"fid"}
  Json friendAccept(User& user, const Json& request, int64_t nowSec);   // 7102 {"fid"} or {"allfriend": true}
  Json friendDecline(User& user, const Json& request);                  // 7104 {"fid"}
  Json friendList(const User& user, const Json& request) const;         // 7114 {} or {"username"}
  Json friendRequestList(const User& user) const;                       // 7115
  Json chatHistory(User& user, const Json& request);                    // 7120 {"fid"}
  // 7121 {"fid", "text"}; turkish picks the language of the refusal.
  Json chatSend(User& user, const Json& request, bool turkish, int64_t nowMs);

  // A friendship began or the user sent a request: the user, the other
  // player's id and the time in unix seconds. The daily missions count it.
  std::vector<std::function<void(User& user, int64_t otherId, int64_t nowSec)>> newFriendHooks;

 private:
  void handleFriendList(Server& server, Session& session, const Message& message);
  void handleFriendRequestList(Server& server, Session& session, const Message& message);
  void handleFriendRequest(Server& server, Session& session, const Message& message);
  void handleFriendRemove(Server& server, Session& session, const Message& message);
  void handleFriendAccept(Server& server, Session& session, const Message& message);
  void handleFriendDecline(Server& server, Session& session, const Message& message);
  void handleChatHistory(Server& server, Session& session, const Message& message);
  void handleChatSend(Server& server, Session& session, const Message& message);

  // Makes the two players friends: each id in the other's "friends" once,
  // the requests between them gone, the hooks told (for user); flags both.
  void befriend(User& user, User& other, int64_t nowSec);
  void newFriend(User& user, int64_t otherId, int64_t nowSec);

  Server& server_;
  Accounts& accounts_;
  // Unix ms of each player's last accepted chat line, by account id; for
  // the whole run (an account's entry goes with the account).
  std::unordered_map<int64_t, int64_t> lastChatSendMs_;
};

}  // namespace social
