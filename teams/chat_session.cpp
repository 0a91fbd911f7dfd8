// The team-chat connection (see Teams::attachChatSession): trusted only when
// the player is online right now from the same address.
#include "foundation/log.h"
#include "server/server.h"
#include "teams/teams.h"

#include <string>

namespace teams {

namespace {
constexpr int32_t kLoginCommand = 100;
}

void Teams::attachChatSession(Session& session, const Json& payload) {
  const int64_t userId = payload.get("userid").asInt(0);
  const std::string address = sessionAddress(session);
  const Session* player = userId != 0 ? server_.findUserSession(userId, &session) : nullptr;
  if (player != nullptr && address != "?" && sessionAddress(*player) == address) {
    server_.bindTeamChat(session, userId);  // its account keeps at most two
    server_.sendJson(session, kLoginCommand, replyOk(Json(Json::Object)));
    return;
  }
  server_.sendJson(session, kLoginCommand, replyError("not logged in"));
  server_.closeLater(session);
}

}  // namespace teams
