// The team chat (see team_chat.h): the append with its pushes, the open
// chats, the flood rule, the opening command and the chat commands.
#include "teams/team_chat.h"

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/saturating.h"
#include "server/server.h"
#include "teams/chat_message.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

namespace teams {

namespace {

// The payload as a JSON object; false when it is anything else.
bool objectPayload(const Message& message, Json& out) { return message.json(out) && out.type == Json::Object; }

// The team id that an "iid" names: the text after its last "_" (all of it
// without one), read as a decimal number after leading blanks, up to the
// first character that is no digit; 0 without digits.
int64_t teamIdOfIid(const std::string& iid) {
  // The id is read only from the text after the last "_": for "room_3_12" that is "12", so 12; for
  // "abc" it is all of "abc", which has no digits and gives 0.
  const size_t cut = iid.rfind('_');
  const std::string text = cut == std::string::npos ? iid : iid.substr(cut + 1);
  // strtoll sets errno to ERANGE when it saturates, so errno is restored to keep that from
  // reaching later code that reads it.
  const int savedErrno = errno;
  const long long id = std::strtoll(text.c_str(), nullptr, 10);  // saturates
  errno = savedErrno;
  return static_cast<int64_t>(id);
}

// A time from a client, truncated toward zero and held to the 64-bit range.
int64_t truncatedMs(double ms) { return Json(ms).asInt(0); }

}  // namespace

TeamChat::TeamChat(Server& server, Accounts& accounts)
    : server_(server), accounts_(accounts), database_(accounts.database) {}

// team["chat"] creates the key when it is missing, so a team without a chat gets one at its first
// post.
void TeamChat::postChat(Team& team, Json message, int64_t from, int64_t nowMs) {
  Json& chat = team["chat"];
  if (chat.type != Json::Array) chat = Json(Json::Array);
  int64_t time = nowMs;
  if (!chat.items.empty()) {
    // Times stay strictly increasing, also when the clock went back.
    const int64_t last = chat.items.back().get("time").asInt(0);
    // Example: the last entry is at 1000 and nowMs is 990, so this entry is stamped 1001.
    if (last >= time) time = saturatingAdd(last, 1);
  }
  // The push runs before the message is moved into the entry below, and it sends the bare message
  // without "time" or "from".
  push(team.get("id").asInt(0), message);
  Json entry(Json::Object);
  entry["time"] = time;
  entry["from"] = from;
  entry["message"] = std::move(message);
  chat.push(std::move(entry));
  // With 201 entries the first one is erased, so the newest 200 stay, oldest first.
  if (chat.items.size() > kMaxChatEntries)
    chat.items.erase(chat.items.begin(), chat.items.end() - static_cast<std::ptrdiff_t>(kMaxChatEntries));
  changed(database_, team);
}

void TeamChat::postInfo(Team& team, const User& user, int32_t infoKind, int64_t nowMs) {
  postChat(team, infoMessage(user, infoKind, nowMs), 0, nowMs);
}

std::vector<Session*> TeamChat::chatSessions(int64_t teamId) const {
  std::vector<Session*> sessions;
  // viewers_ is ordered by session id, so the result is too; sessions that are gone, or whose user
  // is no longer in this team, are skipped.
  for (const auto& [sessionId, viewed] : viewers_) {
    if (viewed != teamId) continue;
    Session* session = server_.findSession(sessionId);
    if (session == nullptr) continue;
    const Team* team = ofUser(database_, session->userId);
    if (team != nullptr && team->get("id").asInt(0) == teamId) sessions.push_back(session);
  }
  return sessions;
}

int64_t TeamChat::chatTeamOf(const Session& session) const {
  const auto found = viewers_.find(session.id);
  if (found == viewers_.end()) return 0;
  const Team* team = ofUser(database_, session.userId);
  // A viewer entry whose user left or changed team reads as 0 here, but it stays in viewers_ until
  // forgetSession.
  return team != nullptr && team->get("id").asInt(0) == found->second ? found->second : 0;
}

bool TeamChat::chatFlood(int64_t userId, int64_t nowMs) {
  // operator[] adds a user who has not posted yet with 0, so the first post passes once nowMs is
  // at least kFloodMs.
  int64_t& last = lastPostMs_[userId];
  // A clock that went back counts as too soon.
  if (saturatingSub(nowMs, last) < kFloodMs) return true;
  // Example: last 1000; a post at 1400 is refused and leaves last at 1000; a post at 1500 is
  // accepted and sets it to 1500.
  last = nowMs;
  return false;
}

void TeamChat::joinChat(Session& session, const Message& message) {
  const int64_t teamId = teamIdOfIid(message.object().get("iid").asString(""));
  const Team* team = ofUser(database_, session.userId);
  if (team == nullptr || team->get("id").asInt(0) != teamId) {
    server_.sendJson(session, message.command, replyError("no team"));
    return;
  }
  // This overwrites any chat the session had open before, so a session views at most one team.
  viewers_[session.id] = teamId;
  server_.sendJson(session, message.command, replyOk(Json(Json::Object)));
}

// Erasing a session that never opened a chat does nothing.
void TeamChat::forgetSession(const Session& session) { viewers_.erase(session.id); }

Team* TeamChat::openTeam(const Session& session) const {
  const int64_t teamId = chatTeamOf(session);
  return teamId == 0 ? nullptr : find(database_, teamId);
}

void TeamChat::push(int64_t teamId, const Json& payload) const {
  for (Session* viewer : chatSessions(teamId)) server_.sendJson(*viewer, kChatPushCommand, payload);
}

// The history goes out newest first, each time as decimal text, with the server's clock in
// "currentTime" as a double.
void TeamChat::handleChatPoll(Server& server, Session& session, const Message& message) {
  const Team* team = openTeam(session);
  if (team == nullptr) {
    server.sendJson(session, message.command, replyError("no team"));
    return;
  }
  Json history(Json::Array);
  const std::vector<Json>& entries = team->get("chat").items;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    Json item(Json::Object);
    item["time"] = std::to_string(it->get("time").asInt(0));
    item["message"] = it->get("message");
    history.push(std::move(item));
  }
  Json reply = replyOk(std::move(history));
  reply["currentTime"] = static_cast<double>(nowMillis());
  server.sendJson(session, message.command, reply);
}

void TeamChat::handleChatSend(Server& server, Session& session, const Message& message) {
  Team* team = openTeam(session);
  // session.userId 0 is not looked up and counts as no user.
  const User* user = session.userId != 0 ? database_.findUser(session.userId) : nullptr;
  Json payload;
  if (team == nullptr || user == nullptr || !objectPayload(message, payload)) {
    server.sendJson(session, message.command, replyError("no team"));
    return;
  }
  TeamMember* member = nullptr;
  // openTeam has already checked that the user is in this team, so findMember finds the same team
  // and fills member.
  findMember(database_, user->id, &member);
  // Any payload with "r" is a deletion, whatever else it carries, and its reply is ok even when
  // nothing matched.
  if (payload.has("r")) {
    // Deletions are not posts: the flood rule does not apply.
    deleteEntry(*team, *user, member, payload.get("r").asDouble(0));
    server.sendJson(session, message.command, replyOk(Json(Json::Object)));
    return;
  }
  const int64_t nowMs = nowMillis();
  Json built;
  // Only "text" and "match request" messages are accepted on 1002; when member is null, built
  // stays null and the answer is "bad message".
  if (member != nullptr)
    built = chatMessageJson(server, *user, member->get("role").asString(""), payload,
                            {kTextMessage, kMatchRequestMessage}, nowMs);
  // The flood time is asked (and renewed) only for a message that was built.
  if (built.type == Json::Null || chatFlood(user->id, nowMs)) {
    server.sendJson(session, message.command, replyError("bad message"));
    return;
  }
  postChat(*team, std::move(built), user->id, nowMs);
  server.sendJson(session, message.command, replyOk(Json(Json::Object)));
}

void TeamChat::deleteEntry(Team& team, const User& user, const TeamMember* member, double messageId) {
  Json& chat = team["chat"];
  if (chat.type != Json::Array) return;
  const bool officer = isCaptainOrAssistant(member);
  // The chat is walked oldest first; entries that the user may not delete are skipped, so a later
  // entry of the user's own with the same messageId can still match.
  for (auto it = chat.items.begin(); it != chat.items.end(); ++it) {
    if (it->get("message").get("messageDetail").get("messageId").asDouble(0) != messageId) continue;
    if (it->get("from").asInt(0) != user.id && !officer) continue;
    // The loop returns right after the erase, so the iterator that erase invalidates is never used
    // again.
    chat.items.erase(it);
    Json deleted(Json::Object);
    deleted["r"] = messageId;
    push(team.get("id").asInt(0), deleted);
    changed(database_, team);
    return;
  }
}

// This handler answers even without an open chat, with count 0; a payload that is not an object
// counts from time 0.
void TeamChat::handleChatHistory(Server& server, Session& session, const Message& message) {
  const Team* team = openTeam(session);
  Json payload;
  if (!objectPayload(message, payload)) payload = Json(Json::Object);
  const int64_t since = truncatedMs(payload.get("time").asDouble(0));
  int64_t count = 0;
  if (team != nullptr) {
    for (const Json& entry : team->get("chat").items)
      if (entry.get("time").asInt(0) > since && entry.get("from").asInt(0) != session.userId) ++count;
  }
  Json reply = replyOk(Json(Json::Object));
  reply["count"] = count;
  server.sendJson(session, message.command, reply);
}

void TeamChat::handleChatSince(Server& server, Session& session, const Message& message) {
  const Team* team = openTeam(session);
  Json reply = replyOk(Json(Json::Object));
  if (team != nullptr) {
    const std::vector<Json>& entries = team->get("chat").items;
    // "lastMessageTime" is left out when there is no open chat or the chat is empty.
    if (!entries.empty()) reply["lastMessageTime"] = static_cast<double>(entries.back().get("time").asInt(0));
  }
  server.sendJson(session, message.command, reply);
}

void TeamChat::handlePostMessage(Server& server, Session& session, const Message& message) {
  const User* user = accounts_.requireUser(session, message);
  if (user == nullptr) return;
  TeamMember* member = nullptr;
  // Unlike the 1002 handler, this one finds the team through the membership, not an open chat, so
  // it works on any logged-in connection.
  Team* team = findMember(database_, user->id, &member);
  Json request;
  // The request arrives as JSON text inside the "message" string and must parse to an object.
  const bool parsed = Json::parse(message.object().get("message").asString(""), request);
  if (team == nullptr || member == nullptr || !parsed || request.type != Json::Object) {
    server.sendJson(session, message.command, replyError("no team"));
    return;
  }
  const int64_t nowMs = nowMillis();
  // Only match-result messages are accepted here; they share the flood rule and its timer with
  // 1002 posts.
  Json built = chatMessageJson(server, *user, member->get("role").asString(""), request, {kMatchResultMessage}, nowMs);
  if (built.type == Json::Null || chatFlood(user->id, nowMs)) {
    server.sendJson(session, message.command, replyError("bad message"));
    return;
  }
  postChat(*team, std::move(built), user->id, nowMs);
  server.sendJson(session, message.command, replyOk(Json(Json::Object)));
}

}  // namespace teams
