// The popup: message 6005 {"title", "message"} (members in that order; the
// title may be empty), which the game shows over whatever screen is open.
// Every popup the server sends is built here: the version gate's request to
// restart and the operators' announcements.
#pragma once

#include "foundation/json.h"

#include <cstdint>
#include <string>

class Server;
struct Session;

constexpr int32_t kPopupCommand = 6005;

// The payload of a popup.
Json popupMessage(const std::string& title, const std::string& message);
// Sends a payload built by popupMessage to the session.
void sendPopup(Server& server, Session& session, const Json& popup);
