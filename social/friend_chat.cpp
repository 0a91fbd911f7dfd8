// The friend chat (see friends.h): 7121 stores a line on both sides and
// pushes it (7122) to the friend while online, 7120 hands out the history
// kept under a partner's id and clears its unread count, and the unread
// total of the counters reply.
//
// A line, before it is kept: every byte below 0x20 dropped (line breaks and
// tabs too), cut to 120 bytes without splitting a character, refused when
// nothing is left or when it comes less than 500 ms after the sender's last
// accepted line (a refused line does not move that time), then passed
// through the chat filter. What is stored, replied and pushed is the
// filtered text. Each side keeps the newest 50 lines of a pair.
#include "accounts/accounts.h"
#include "accounts/chat_filter.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/saturating.h"
#include "server/server.h"
#include "social/friends.h"

#include <string>
#include <utility>

namespace social {

namespace {

constexpr const char* kNotSent = "not sent";
constexpr const char* kNotFriendsEnglish = "You are not friends.";
constexpr const char* kNotFriendsTurkish = "Arkadaş değilsiniz.";

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The text without its control bytes (below 0x20); 0x7F and every byte from
// 0x80 stay.
std::string withoutControlBytes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
  return out;
}

// Appends the line to the user's history with the partner, keeping the
// newest lines.
void keepLine(User& user, int64_t partnerId, const Json& line) {
  Json& chats = user.state["chats"];
  if (chats.type != Json::Object) chats = Json(Json::Object);
  Json& lines = chats[std::to_string(partnerId)];
  if (lines.type != Json::Array) lines = Json(Json::Array);
  lines.push(Json(line));
  if (lines.items.size() > Friends::kChatLinesKept) {
    const auto excess = static_cast<std::ptrdiff_t>(lines.items.size() - Friends::kChatLinesKept);
    lines.items.erase(lines.items.begin(), lines.items.begin() + excess);
  }
}

}  // namespace

std::string cutChatText(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t length = maxBytes;
  while (length > 0 && continuationByte(text[length])) --length;
  return text.substr(0, length);
}

int64_t Friends::unreadChatTotal(const User& user) const {
  const Json& unread = user.state.get("chatUnread");
  if (unread.type != Json::Object) return 0;
  int64_t total = 0;
  for (const auto& [partner, count] : unread.members) total = saturatingAdd(total, count.asInt(0));
  return total;
}

Json Friends::chatHistory(User& user, const Json& request) {
  const std::string partner = std::to_string(request.get("fid").asInt(0));
  Json lines(Json::Array);
  const Json& kept = user.state.get("chats").get(partner);
  for (const Json& line : kept.type == Json::Array ? kept.items : nullJson.items) {
    Json shown(Json::Object);
    shown["mine"] = line.get("from").asInt(0) == user.id;
    shown["text"] = line.get("text").asString("");
    shown["time"] = line.get("time").asInt(0);
    lines.push(std::move(shown));
  }
  if (user.state.get("chatUnread").get(partner).asInt(0) > 0) {
    user.state["chatUnread"].erase(partner);
    accounts_.database.markDirty(user);
  }
  Json result(Json::Object);
  result["lines"] = std::move(lines);
  return replyOk(std::move(result));
}

Json Friends::chatSend(User& user, const Json& request, bool turkish, int64_t nowMs) {
  User* other = accounts_.database.findUser(request.get("fid").asInt(0));
  if (other == nullptr || other == &user || !isFriend(user, other->id))
    return replyError(turkish ? kNotFriendsTurkish : kNotFriendsEnglish);
  std::string text = cutChatText(withoutControlBytes(request.get("text").asString("")), kMaxChatLineBytes);
  if (text.empty()) return replyError(kNotSent);
  // A wall clock set back leaves a gap below 0: that is no burst.
  const auto last = lastChatSendMs_.find(user.id);
  if (last != lastChatSendMs_.end()) {
    const int64_t gap = saturatingSub(nowMs, last->second);
    if (gap >= 0 && gap < kChatIntervalMs) return replyError(kNotSent);
  }
  lastChatSendMs_[user.id] = nowMs;
  text = filterChat(server_, text);

  const int64_t timeSec = nowMs / 1000;
  Json line(Json::Object);
  line["from"] = user.id;
  line["text"] = text;
  line["time"] = timeSec;
  keepLine(user, other->id, line);
  keepLine(*other, user.id, line);
  Json& unread = other->state["chatUnread"][std::to_string(user.id)];
  unread = saturatingAdd(unread.asInt(0), 1);
  accounts_.database.markDirty(user);
  accounts_.database.markDirty(*other);

  if (Session* online = server_.findUserSession(other->id, nullptr)) {
    Json push(Json::Object);
    push["fid"] = std::to_string(user.id);
    push["username"] = user.username;
    push["text"] = text;
    push["time"] = timeSec;
    server_.sendJson(*online, 7122, push);
  }
  Json result(Json::Object);
  result["text"] = std::move(text);
  result["time"] = timeSec;
  return replyOk(std::move(result));
}

void Friends::handleChatHistory(Server& server, Session& session, const Message& message) {
  if (User* user = accounts_.requireUser(session, message))
    server.sendJson(session, message.command, chatHistory(*user, message.object()));
}

void Friends::handleChatSend(Server& server, Session& session, const Message& message) {
  if (User* user = accounts_.requireUser(session, message))
    server.sendJson(session, message.command, chatSend(*user, message.object(), session.language == "TR", nowMillis()));
}

}  // namespace social
