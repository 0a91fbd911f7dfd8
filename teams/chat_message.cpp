// The builders of team chat messages (see chat_message.h).
#include "teams/chat_message.h"

#include "accounts/chat_filter.h"
#include "accounts/user.h"
#include "foundation/text.h"

#include <algorithm>
#include <utility>

namespace teams {

namespace {

// The alignment of a message and the captain type of a card: 1, 2 or 3.
int64_t oneToThree(int64_t value) {
  // Exactly 2 stays 2, anything above 2 becomes 3, and everything else, including 0 and negative
  // values, becomes 1.
  if (value > 2) return 3;
  return value == 2 ? 2 : 1;
}

// Any other role, the empty one included, maps to 1.
int64_t captainType(const std::string& role) {
  if (role == "captain") return 2;
  if (role == "assistant") return 3;
  return 1;
}

bool allowed(int64_t kind, std::initializer_list<int32_t> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// "chatDetail" of a text line or short code; null when refused.
Json chatDetail(Server& server, const Json& request) {
  const Json& detail = request.get("chatDetail");
  const int64_t type = detail.get("type").asInt(0);
  const std::string value = detail.get("value").asString("");
  // Type 1 is filtered and cut to kMaxChatTextBytes; type 2 is only cut to kMaxShortCodeBytes. Any
  // other type or an empty value returns null, which makes chatMessageJson refuse the whole
  // message.
  if ((type != 1 && type != 2) || value.empty()) return Json();
  Json out(Json::Object);
  // A short code is cut on a character boundary too: a cut inside a
  // character would hand every member invalid UTF-8.
  out["value"] = type == 1 ? filterChat(server, cutUtf8(value, kMaxChatTextBytes)) : cutUtf8(value, kMaxShortCodeBytes);
  out["type"] = type;
  return out;
}

Json matchResult(const Json& request) {
  const Json& result = request.get("matchResult");
  const Json& opponent = result.get("opponentInfo");
  Json card(Json::Object);
  // The opponent card comes from the request, so each field is cut, clamped or normalised to the
  // shape playerCard builds for real players.
  card["userName"] = cutUtf8(opponent.get("userName").asString(""), kMaxOpponentNameBytes);
  card["style"] = styleJson(opponent.get("style"));
  card["userId"] = cutUtf8(opponent.get("userId").asString(""), kMaxOpponentIdBytes);
  card["captainType"] = oneToThree(opponent.get("captainType").asInt(1));
  card["supporterCount"] = std::max<int64_t>(opponent.get("supporterCount").asInt(0), 0);
  Json out(Json::Object);
  out["opponentInfo"] = std::move(card);
  // Scores are clamped to 0..kMaxScore, so a sent score of -2 is stored as 0.
  out["myScore"] = std::clamp<int64_t>(result.get("myScore").asInt(0), 0, kMaxScore);
  out["opponentScore"] = std::clamp<int64_t>(result.get("opponentScore").asInt(0), 0, kMaxScore);
  out["isClanMatch"] = result.get("isClanMatch").asBool(false);
  return out;
}

}  // namespace

Json messageDetail(int32_t kind, int32_t alignment, int64_t nowMs) {
  Json detail(Json::Object);
  detail["messageType"] = kind;
  detail["alignment"] = alignment;
  // The id starts as the send time too; chatMessageJson replaces it with the client's id when that
  // is numeric.
  detail["sendTimestamp"] = static_cast<double>(nowMs);
  detail["messageId"] = static_cast<double>(nowMs);
  detail["ip"] = "";
  return detail;
}

Json playerCard(const User& user, const std::string& role) {
  Json card(Json::Object);
  card["userName"] = user.username;
  card["style"] = styleJson(user.preferences);
  // The id is sent as a decimal string, the same form matchResult keeps for the opponent's userId.
  card["userId"] = std::to_string(user.id);
  card["captainType"] = captainType(role);
  card["supporterCount"] = user.supporters;
  return card;
}

Json styleJson(const Json& source) {
  Json style(Json::Object);
  // These six keys are always present, at 0 when the source lacks them; "kombinid" appears only
  // when the source has it.
  for (const char* item : {"headid", "yakaid", "kramponid", "sapkaid", "gozlukid", "kuyrukid"})
    style[item] = source.get(item).asInt(0);
  if (source.has("kombinid")) style["kombinid"] = source.get("kombinid").asInt(0);
  return style;
}

Json chatMessageJson(Server& server, const User& poster, const std::string& role, const Json& request,
                     std::initializer_list<int32_t> kinds, int64_t nowMs) {
  const Json& detail = request.get("messageDetail");
  const int64_t kind = detail.get("messageType").asInt(-1);
  // A missing or non-object messageDetail, or a kind outside the caller's list, refuses the
  // message with null.
  if (detail.type != Json::Object || !allowed(kind, kinds)) return Json();
  Json md = messageDetail(static_cast<int32_t>(kind),
                          static_cast<int32_t>(oneToThree(detail.get("alignment").asInt(1))), nowMs);
  const Json& clientId = detail.get("messageId");
  // A non-numeric client id is ignored and the send time stays as the id.
  if (clientId.type == Json::Int || clientId.type == Json::Double) md["messageId"] = clientId.asDouble(0);
  md["playerInfo"] = playerCard(poster, role);
  Json message(Json::Object);
  message["messageDetail"] = std::move(md);
  switch (kind) {
    case kTextMessage: {
      Json chat = chatDetail(server, request);
      if (chat.type == Json::Null) return Json();
      message["chatDetail"] = std::move(chat);
      break;
    }
    case kMatchRequestMessage: {
      Json ask(Json::Object);
      // A negative gold ask is stored as 0.
      ask["goldValue"] = std::max<int64_t>(request.get("matchRequest").get("goldValue").asInt(0), 0);
      message["matchRequest"] = std::move(ask);
      break;
    }
    case kMatchResultMessage:
      message["matchResult"] = matchResult(request);
      break;
    default:
      // Kinds 2 and 3 are the server's own; no command allows them.
      return Json();
  }
  return message;
}

Json infoMessage(const User& user, int32_t infoKind, int64_t nowMs) {
  Json info(Json::Object);
  info["userName"] = user.username;
  info["type"] = infoKind;
  info["userId"] = std::to_string(user.id);
  Json message(Json::Object);
  // Info lines always use the system kind and alignment 3. They carry no playerInfo, only the
  // user's name, id and the info kind.
  message["messageDetail"] = messageDetail(kSystemMessage, 3, nowMs);
  message["infoDetail"] = std::move(info);
  return message;
}

}  // namespace teams
