// Teams: teams kept in the account store's meta data (store.h), the team
// services other features ask, the team chat with its second connection
// (team_chat.h); membership, team pages, chests, the weekly team league and
// the team season come later on the same store.
//
// Joins: commands 8001 to 8009, 1001, 1002, 1005 and 1006, all behind
// "team", the last four also on a team-chat connection (built: 8005 and the
// four chat commands; the others are declared), a disconnect hook (the
// session's open chat is forgotten), the account removal (removeUser), the
// team badge of the profile, and the team-chat hand-off of the login
// command. Match hosting, above teams, hands command 203 of a team-chat
// connection to joinChat.
//
// The services read the store at every call and keep no state of their own.
// Main thread only.
#pragma once

#include "foundation/json.h"
#include "teams/store.h"
#include "teams/team_chat.h"

#include <cstdint>

class Accounts;
class Server;
struct Message;
struct Session;
struct User;

namespace teams {

class Teams {
 public:
  Teams(Server& server, Accounts& accounts);
  Teams(const Teams&) = delete;
  Teams& operator=(const Teams&) = delete;

  // The team chat: its history, open chats and commands.
  TeamChat chat;

  // The badge shown wherever a player is shown: {"hasclan": false} for a
  // user without a team; with a team "hasclan" true and the team's "clanid",
  // "name" and "icon" (default 1), in this order (services.cpp).
  Json badge(int64_t userId) const;
  // A badge for the robot opponent of the user: a random team other than the
  // user's own, or, when there is none, "clanid" 0, a random name of
  // server.robotTeamNames ("Team" when it lists none) and a random icon from
  // 1 to 57 (services.cpp).
  Json robotBadge(int64_t userId) const;
  // The team of a has an open invitation for b (services.cpp).
  bool isInvited(int64_t a, int64_t b) const;
  // a is in a team and b is in the same one; a user with himself when he
  // is in a team (services.cpp).
  bool sameTeam(int64_t a, int64_t b) const;
  // The team league room, the "server" member "teamMatchRoom" of the current
  // settings, or the shared null value when it is absent; valid until the
  // next reload (match_room.cpp).
  const Json& matchRoom() const;

  // Takes the account out of its team and out of every team's applicants and
  // invitations; the stored team data is flagged for saving (membership.cpp).
  void removeUser(const User& user);

  // Command 100 carrying "userid" and no "username": the game's second
  // connection for its team chat, bound to the player's account by the user
  // id alone. When a live player session of that user (other than this one)
  // has the same address text as this session, and that text is not "?",
  // the session takes the user id and becomes a team-chat session; answers
  // {"status":"ok","result":{}} under 100. Otherwise answers "not logged in"
  // under 100 and lets the session close (chat_session.cpp).
  void attachChatSession(Session& session, const Json& payload);
  // Command 203 on a team-chat connection: opens the team's chat (see
  // TeamChat::joinChat).
  void joinChat(Session& session, const Message& message);

 private:
  Server& server_;
  Database& database_;
};

}  // namespace teams
