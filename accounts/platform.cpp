// Platform names and the keyboard choice (see platform.h). The choice is
// kept per install: state "controls" ("keys" for the keyboard) and
// "controlsInstall" (the install id it was made on).
#include "accounts/platform.h"

#include "accounts/user.h"
#include "server/server.h"

bool User::usesKeyControls(const Session* session) const {
  if (session == nullptr || session->installId.empty()) return false;
  return state.get("controls").asString("") == "keys" &&
         state.get("controlsInstall").asString("") == session->installId;
}

std::string platformName(Server& server, const User& user) {
  const Session* session = server.findUserSession(user.id, nullptr);
  const std::string& device = session != nullptr ? session->device : user.device;
  if (device == "ANDROID" || device == "WINDOWS") return device;
  if (device == "WEB" && session != nullptr && !session->os.empty())
    return user.usesKeyControls(session) ? "PC" : session->os;
  return "";
}
