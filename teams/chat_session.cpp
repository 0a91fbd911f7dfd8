#include "teams/chat_session.h"

#include "foundation/log.h"
#include "server/server.h"

#include <string>

namespace teams {

namespace {
constexpr int32_t kLoginCommand = 100;
}

void attachChatSession(Server& server, Session& session, const Json& payload) {
  const int64_t userId = payload.get("userid").asInt(0);
  const std::string address = sessionAddress(session);
  const Session* player = userId != 0 ? server.findUserSession(userId, &session) : nullptr;
  if (player != nullptr && address != "?" && sessionAddress(*player) == address) {
    session.userId = userId;
    session.teamChat = true;
    server.sendJson(session, kLoginCommand, replyOk(Json(Json::Object)));
    return;
  }
  server.sendJson(session, kLoginCommand, replyError("not logged in"));
  session.closing = true;
}

}  // namespace teams
