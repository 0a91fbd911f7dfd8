// Teams: teams kept in the account store's meta data, membership, the team
// chat connection, team pages, chests, the weekly team league and the team
// season.
//
// Joins: commands 8001 to 8009, 1001, 1002, 1005 and 1006 (behind "team";
// the last four may be sent on a team-chat connection; declared, not built
// yet), the account removal (removeUser), the team badge of the profile, and
// the team-chat hand-off of the login command.
#pragma once

#include "foundation/json.h"

#include <cstdint>

class Accounts;
class Server;
struct Session;
struct User;

namespace teams {

class Teams {
 public:
  Teams(Server& server, Accounts& accounts);
  Teams(const Teams&) = delete;
  Teams& operator=(const Teams&) = delete;

  // {"hasclan": false} for a user without a team; with a team "hasclan" true
  // and the team's "clanid", "name" and "icon" (membership.cpp).
  Json badge(int64_t userId) const;
  // Takes the account out of its team and out of every team's applicants and
  // invitations; the stored team data is flagged for saving (membership.cpp).
  void removeUser(const User& user);
  // The team league room, the "server" member "teamMatchRoom" of the current
  // settings, or the shared null value when it is absent; valid until the
  // next reload (match_room.cpp).
  const Json& matchRoom() const;
  // Command 100 carrying "userid" and no "username": the game's second
  // connection for its team chat, bound to the player's account by the user
  // id alone. When a live player session of that user (other than this one)
  // has the same address text as this session, and that text is not "?",
  // the session takes the user id and becomes a team-chat session; answers
  // {"status":"ok","result":{}} under 100. Otherwise answers "not logged in"
  // under 100 and lets the session close (chat_session.cpp).
  void attachChatSession(Session& session, const Json& payload);

 private:
  Server& server_;
};

}  // namespace teams
