// The team chat: every team's history, the players who have it open on their
// team-chat connection, and its commands.
//
// The history is the team's "chat" array (so it is saved with the teams):
// at most kMaxChatEntries entries, oldest first, each
//   {"time": Unix ms, strictly increasing within the chat,
//    "from": account id of the poster, 0 for system lines,
//    "message": the client form (chat_message.h)}.
// postChat is the one way in: it pushes the new message (1003) to every open
// chat of the team, then appends it.
//
// The team-chat connection: the game client's second connection, bound to
// the player's account by command 100 {"userid"} (Teams::attachChatSession)
// and limited by the server core to the commands declared for it. Command
// 203 on it (handed over by match hosting) opens the team's chat: the
// session's id enters the viewer table with the team id. An entry stays
// while its session lives, also after its user left the team, so every use
// checks the membership again; the disconnect hook drops it.
//
// Commands: 1001 the history, 1002 post a line or a match request, or delete
// an entry {"r": messageId}, 1005 the count of unread entries, 1006 the time
// of the newest, all on the connection that opened the chat; 8005 a match
// result, from any logged-in connection. Texts are English only.
//
// Flood rule: a post (1002, 8005) less than kFloodMs after the user's last
// accepted post is refused; the table of last posts is never pruned.
//
// Each handler reads the clock once and passes it down, so the tests drive
// the time. Main thread only.
#pragma once

#include "foundation/json.h"
#include "teams/store.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

class Accounts;
class Database;
class Server;
struct Message;
struct Session;
struct User;

namespace teams {

// Entries a team's chat keeps; the oldest go beyond it.
constexpr size_t kMaxChatEntries = 200;
// Least time between two accepted posts of one user.
constexpr int64_t kFloodMs = 500;
// The push of a new message or a deletion to the open chats of a team.
constexpr int32_t kChatPushCommand = 1003;

class TeamChat {
 public:
  TeamChat(Server& server, Accounts& accounts);
  TeamChat(const TeamChat&) = delete;
  TeamChat& operator=(const TeamChat&) = delete;

  // Appends the message (taken over) to the team's chat, posted by from (0
  // for a system line) at nowMs, or 1 ms after the last entry when the clock
  // has not passed it; pushes it first to every open chat of the team (the
  // poster's own too, so it arrives there before the poster's reply), drops
  // what is beyond kMaxChatEntries and flags the teams for saving. A "chat"
  // that is not an array starts afresh. Answers nothing.
  void postChat(Team& team, Json message, int64_t from, int64_t nowMs);
  // The system line of the kind about the user, posted from 0.
  void postInfo(Team& team, const User& user, int32_t infoKind, int64_t nowMs);
  // The live sessions that have the team's chat open and whose user is still
  // in that team, by ascending session id.
  std::vector<Session*> chatSessions(int64_t teamId) const;
  // The team whose chat the session has open while its user is still in it,
  // else 0.
  int64_t chatTeamOf(const Session& session) const;
  // True when a post of the user at nowMs must be refused; otherwise the
  // post is counted as the user's last.
  bool chatFlood(int64_t userId, int64_t nowMs);

  // Command 203 on a team-chat connection: "iid" names the team after its
  // last "_"; the user's own team opens (ok), any other answers "no team".
  void joinChat(Session& session, const Message& message);
  // The disconnect hook: the session's open chat is forgotten.
  void forgetSession(const Session& session);

  // The command handlers.
  void handleChatPoll(Server& server, Session& session, const Message& message);
  void handleChatSend(Server& server, Session& session, const Message& message);
  void handleChatHistory(Server& server, Session& session, const Message& message);
  void handleChatSince(Server& server, Session& session, const Message& message);
  void handlePostMessage(Server& server, Session& session, const Message& message);

 private:
  // The team of the session's open chat, or null.
  Team* openTeam(const Session& session) const;
  // Removes the oldest entry with that messageId that the user may remove
  // (the poster, or a captain or assistant) and pushes {"r": messageId}.
  void deleteEntry(Team& team, const User& user, const TeamMember* member, double messageId);
  void push(int64_t teamId, const Json& payload) const;

  Server& server_;
  Accounts& accounts_;
  Database& database_;
  std::map<uint64_t, int64_t> viewers_;    // session id -> team id of its open chat
  std::map<int64_t, int64_t> lastPostMs_;  // account id -> Unix ms of the last accepted post
};

}  // namespace teams
