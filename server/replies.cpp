// The reply shapes every handler answers with and the request payload read
// as an object. A malformed request never reaches a handler as an error: it
// reads as an object with every member missing.
#include "foundation/json.h"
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

Json Message::object(std::span<const Json::Keep> keep) const {
  Json value;
  if (!json(value, keep) || value.type != Json::Object) return Json(Json::Object);
  return value;
}
