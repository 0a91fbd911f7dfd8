// Putting a player back into the seat it holds in a waiting or running match.
#pragma once

#include <cstdint>
#include <string>

class Server;
struct Session;

// Looks for a waiting or running match with a seat of that ticket held by
// the session's user. Found: binds the session to the seat, sets
// Session::iid to the ticket, answers replyOk({}) under command (not when
// command is 0), resends the start of a running match and returns true.
// Not found: sends nothing and returns false.
bool rejoinMatch(Server& server, Session& session, const std::string& ticket, int32_t command);
