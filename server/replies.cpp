// The reply shapes every handler answers with, the login guard at the top of
// nearly every handler, and the request payload read as an object. A
// malformed request never reaches a handler as an error: it reads as an
// object with every member missing.
#include "accounts/database.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "server/server.h"

Json replyOk(Json value) {
  Json reply(Json::Object);
  reply["status"] = "ok";
  reply["result"] = std::move(value);
  return reply;
}

Json replyError(const std::string& text) {
  Json reply(Json::Object);
  reply["status"] = "error";
  reply["error"] = text;
  return reply;
}

Json Message::object() const {
  Json value;
  if (!json(value) || value.type != Json::Object) return Json(Json::Object);
  return value;
}

User* Server::requireUser(Session& session, const Message& message) {
  if (session.userId != 0 && database != nullptr) {
    if (User* user = database->findUser(session.userId)) return user;
  }
  logLine("WARN", "%s: command %d before login, closing", sessionLabel(session).c_str(), message.command);
  sendJson(session, message.command, replyError("not logged in"));
  session.closing = true;
  return nullptr;
}
