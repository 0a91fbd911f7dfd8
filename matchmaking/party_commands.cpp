// The party commands (see parties.h): opening a friend room, invitations
// and their answers, chat, leaving, kicking, a friend room's rules, the
// party state and the friends that may be invited. Each reply goes under the
// request's number; a payload that is not a JSON object counts as {}.
// Nothing changes before a refusal, except that 5534 drops the invitation
// before it looks for a slot and 5532 leaves a party of the other kind first.
#include <algorithm>

#include "accounts/accounts.h"
#include "accounts/chat_filter.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "matchmaking/custom_rules.h"
#include "matchmaking/parties.h"
#include "matchmaking/search_queue.h"
#include "server/server.h"

namespace matchmaking {

namespace {

constexpr const char* kNotAvailable = "Game is not available.";

// The first empty slot of the order, -1 when none.
int firstEmpty(const Party& party, std::initializer_list<int> order) {
  // The order decides which empty slot is taken, so callers pass their preferred slots first.
  for (const int slot : order) {
    if (party.seats[static_cast<size_t>(slot)] == 0) return slot;
  }
  return -1;
}

}  // namespace

User* Parties::sessionUser(const Session& session) const {
  // A session with user id 0 has no user, so the lookup is skipped.
  return session.userId != 0 ? database_.findUser(session.userId) : nullptr;
}

void Parties::sendPartyInvite(const User& inviter, Party& party, const User& invited, int64_t nowMs) {
  // The invitation is recorded even when the invited user has no live session, so 5534 can still
  // succeed later within kInvitationLifetimeMs. Inviting the same user again refreshes its time.
  party.invited[invited.id] = nowMs;
  if (Session* session = server_.findUserSession(invited.id, nullptr)) {
    Json message(Json::Object);
    message["party"] = party.id;
    message["userid"] = std::to_string(inviter.id);
    message["username"] = inviter.username;
    message["team"] = party.team;
    if (!party.team) message["rules"] = party.rules;
    server_.sendJson(*session, kCmdPartyInvitation, message);
  }
  logLine("INFO", "party %llu: user %lld invites user %lld", static_cast<unsigned long long>(party.id),
          static_cast<long long>(inviter.id), static_cast<long long>(invited.id));
}

void Parties::handleFriendRoomOpen(Session& session, const Message& message, int64_t nowMs) {
  User* user = accounts_.requireUser(session, message);
  if (user == nullptr) return;
  const Json payload = message.object();
  // The rules are normalized and checked before anything changes, so a refusal leaves the user's
  // current party as it was.
  Json rules = normalizeRules(*server_.settings, payload.get("rules"), false);
  if (!rulesPlayersMode(rules) || queue_.isUserBusy(user->id)) {
    server_.sendJson(session, message.command, replyError(kNotAvailable));
    return;
  }
  // The user first leaves any current party and then any player room, so that the user sits in at
  // most one party.
  leaveParty(user->id, "left", nowMs);
  if (leavePlayerRoom) leavePlayerRoom(user->id);
  Party& party = createParty(user->id, false);
  party.rules = std::move(rules);
  Json result(Json::Object);
  const int64_t friendId = payload.get("fid").asInt(0);
  // A missing or zero fid sends no invitation. A refused invitation does not fail the command; it
  // comes back as "inviteError" beside the new room.
  if (const User* other = friendId != 0 ? database_.findUser(friendId) : nullptr) {
    const std::string refusal = checkAvailable(session, *user, party, other);
    if (refusal.empty())
      sendPartyInvite(*user, party, *other, nowMs);
    else
      result["inviteError"] = refusal;
  }
  server_.sendJson(session, message.command, replyOk(std::move(result)));
  sendPartyState(party, nowMs);
}

void Parties::handlePartyInvite(Session& session, const Message& message, int64_t nowMs) {
  User* user = accounts_.requireUser(session, message);
  if (user == nullptr) return;
  const Json payload = message.object();
  const bool team = payload.get("team").asBool(false);
  Party* party = findPartyOfUser(user->id);
  // Asking for the other kind of party makes the user leave the current one first; this change
  // stays even if the invite below is refused.
  if (party != nullptr && party->team != team) {
    leaveParty(user->id, "left", nowMs);
    party = nullptr;
  }
  if (party == nullptr) {
    // Only a team invite can create a party here; friend rooms are opened with 5530.
    if (!team || queue_.isUserBusy(user->id)) {
      server_.sendJson(session, message.command, replyError(kNotAvailable));
      return;
    }
    if (leavePlayerRoom) leavePlayerRoom(user->id);
    party = &createParty(user->id, true);
  }
  // In a friend room only the owner may invite; in a team party either member may.
  if (!party->team && party->owner != user->id) {
    server_.sendJson(session, message.command, replyError(kNotAvailable));
    return;
  }
  const User* other = database_.findUser(payload.get("fid").asInt(0));
  // An unknown fid gives a null other, which checkAvailable refuses before using it.
  const std::string refusal = checkAvailable(session, *user, *party, other);
  if (refusal.empty()) {
    sendPartyInvite(*user, *party, *other, nowMs);
    server_.sendJson(session, message.command, replyOk(Json(Json::Object)));
  } else {
    server_.sendJson(session, message.command, replyError(refusal));
  }
  // The state is sent even after a refusal, because the party may have just been created or the
  // invited list may have changed.
  sendPartyState(*party, nowMs);
}

void Parties::handlePartyJoin(Session& session, const Message& message, int64_t nowMs) {
  User* user = accounts_.requireUser(session, message);
  if (user == nullptr) return;
  const Json payload = message.object();
  const int64_t partyId = payload.get("party").asInt(0);
  Party* party = partyId > 0 ? findParty(static_cast<uint64_t>(partyId)) : nullptr;
  // Only an invitation the server holds opens the party: nothing else
  // stops a player from joining any party by its id.
  if (party == nullptr || party->invited.erase(user->id) == 0) {
    server_.sendJson(session, message.command, replyError(kNotAvailable));
    return;
  }
  // The invitation has been consumed either way. A decline still replies ok and sends the state,
  // so that the members see it disappear from "invited".
  if (!payload.get("accept").asBool(false)) {
    server_.sendJson(session, message.command, replyOk(Json(Json::Object)));
    sendPartyState(*party, nowMs);
    return;
  }
  // A team party fills slot 2 before slot 0. A friend room fills 1, 2 and 3 before 0, which is
  // empty only after its first owner left.
  const int slot = party->team ? firstEmpty(*party, {2, 0}) : firstEmpty(*party, {1, 2, 3, 0});
  if (slot < 0) {
    server_.sendJson(session, message.command,
                     replyError(session.language == "TR" ? "Oda dolu." : "The room is full."));
  } else if (queue_.isUserBusy(user->id) || partyInMatch(*party)) {
    server_.sendJson(session, message.command, replyError(kNotAvailable));
  } else {
    const uint64_t id = party->id;
    leaveParty(user->id, "left", nowMs);
    if (leavePlayerRoom) leavePlayerRoom(user->id);
    // Leaving another party never closes this one: the user was not in it.
    party = findParty(id);
    if (party == nullptr) return;
    party->seats[static_cast<size_t>(slot)] = user->id;
    // Any seat-swap ask about the newly filled slot is dropped.
    erasePairsWith(party->asks, slot);
    logLine("INFO", "party %llu: user %lld joins seat %d", static_cast<unsigned long long>(party->id),
            static_cast<long long>(user->id), slot);
    server_.sendJson(session, message.command, replyOk(Json(Json::Object)));
  }
  // This runs after a refused join as well, since the invitation was already removed.
  sendPartyState(*party, nowMs);
}

void Parties::handlePartyChat(Session& session, const Message& message, int64_t nowMs) {
  const User* user = sessionUser(session);
  int slot = 0;
  Party* party = user != nullptr ? findPartyOfUser(user->id, &slot) : nullptr;
  if (party == nullptr) return;
  // The first line from a user reads 0 here, so it always passes the spacing check.
  int64_t& last = party->chatTimes[user->id];
  // With the last line at 10000, a line at 10499 is dropped (499 ≤ kPartyChatSpacingMs) and one at
  // 10500 passes. Dropped lines get no reply.
  if (nowMs - last <= kPartyChatSpacingMs) return;
  const std::string text = chatText(message.object().get("text").asString(""), kPartyChatBytes);
  if (text.empty()) return;
  // The time is stamped only after the text proves non-empty, so empty lines do not use up the
  // spacing.
  last = nowMs;
  Json line(Json::Object);
  line["seat"] = slot;
  line["username"] = user->username;
  line["text"] = filterChat(server_, text);
  for (int other = 0; other < 4; ++other) {
    const int64_t member = party->seats[static_cast<size_t>(other)];
    // The line goes to the other seated members with a live session, not back to the sender.
    if (other == slot || member == 0) continue;
    if (Session* to = server_.findUserSession(member, nullptr)) server_.sendJson(*to, kCmdPartyChat, line);
  }
}

void Parties::handlePartyLeave(Session& session, const Message& message, int64_t nowMs) {
  if (const User* user = sessionUser(session)) leaveParty(user->id, "left", nowMs);
  // The reply is ok even when the user was in no party.
  server_.sendJson(session, message.command, replyOk(Json(Json::Object)));
}

void Parties::handlePartyKick(Session& session, const Message& message, int64_t nowMs) {
  const User* user = sessionUser(session);
  Party* party = user != nullptr ? findPartyOfUser(user->id) : nullptr;
  // Only a friend room's owner may kick; every refusal here is silent, with no reply.
  if (party == nullptr || party->team || party->owner != user->id) return;
  // A missing seat defaults to -1, which fails the range check.
  const int64_t seat = message.object().get("seat").asInt(-1);
  if (seat < 0 || seat > 3) return;
  const int64_t member = party->seats[static_cast<size_t>(seat)];
  // The owner cannot kick itself, and nobody can be kicked while the party plays.
  if (member == 0 || member == user->id || partyInMatch(*party)) return;
  leaveParty(member, "kicked", nowMs);
}

void Parties::handlePartyRules(Session& session, const Message& message, int64_t nowMs) {
  const User* user = sessionUser(session);
  Party* party = user != nullptr ? findPartyOfUser(user->id) : nullptr;
  Json rules = normalizeRules(*server_.settings, message.object().get("rules"), false);
  // user is null only when party is null, so the party == nullptr check comes first and protects
  // the user->id access.
  if (party == nullptr || party->team || party->owner != user->id || partyInMatch(*party) || !rulesPlayersMode(rules)) {
    server_.sendJson(session, message.command, replyError(kNotAvailable));
    return;
  }
  party->rules = std::move(rules);
  server_.sendJson(session, message.command, replyOk(Json(Json::Object)));
  sendPartyState(*party, nowMs);
}

void Parties::handlePartyState(Session& session, const Message& message, int64_t nowMs) {
  const User* user = sessionUser(session);
  int slot = 0;
  Party* party = user != nullptr ? findPartyOfUser(user->id, &slot) : nullptr;
  Json result(Json::Object);
  // Without a party the result carries a null "party".
  result["party"] = party != nullptr ? partyStateJson(*party, slot, nowMs) : Json();
  server_.sendJson(session, message.command, replyOk(std::move(result)));
}

void Parties::handleInviteList(Session& session, const Message& message) {
  const User* user = sessionUser(session);
  Json friends(Json::Array);
  if (user != nullptr) {
    const Party* own = findPartyOfUser(user->id);
    // The candidates are the ids in the user's stored "friends" list. Unknown users and friends
    // without a live session are skipped.
    for (const Json& entry : user->state.get("friends").items) {
      const User* other = database_.findUser(entry.asInt(0));
      if (other == nullptr || server_.findUserSession(other->id, nullptr) == nullptr) continue;
      // Friends already seated in the user's own party are left out.
      if (own != nullptr && std::find(own->seats.begin(), own->seats.end(), other->id) != own->seats.end()) continue;
      Json item(Json::Object);
      item["id"] = std::to_string(other->id);
      item["username"] = other->username;
      item["country"] = other->country;
      item["preferences"] = other->preferences;
      // Busy friends are still listed, with a flag, so the client can show them without offering
      // an invite.
      item["busy"] = queue_.isUserBusy(other->id);
      friends.push(std::move(item));
    }
  }
  Json result(Json::Object);
  result["friends"] = std::move(friends);
  server_.sendJson(session, message.command, replyOk(std::move(result)));
}

}  // namespace matchmaking
