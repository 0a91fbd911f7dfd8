// The team-chat connection: the game opens a second connection for its team
// chat and binds it to the player's account by the user id alone. It is
// trusted only when the player is online right now from the same address.
#pragma once

#include "foundation/json.h"

class Server;
struct Session;

namespace teams {

// Command 100 carrying "userid" and no "username". When a live player
// session of that user (other than this one) has the same address text as
// this session, and that text is not "?", the session takes the user id and
// becomes a team-chat session; answers {"status":"ok","result":{}} under 100.
// Otherwise answers "not logged in" under 100 and lets the session close.
void attachChatSession(Server& server, Session& session, const Json& payload);

}  // namespace teams
