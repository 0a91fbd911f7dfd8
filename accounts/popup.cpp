// The popup message (see popup.h).
#include "accounts/popup.h"

#include "server/server.h"

// The title is set before the message, which fixes the member order.
Json popupMessage(const std::string& title, const std::string& message) {
  Json popup(Json::Object);
  popup["title"] = title;
  popup["message"] = message;
  return popup;
}

// Sends under kPopupCommand whatever the payload holds.
void sendPopup(Server& server, Session& session, const Json& popup) { server.sendJson(session, kPopupCommand, popup); }
