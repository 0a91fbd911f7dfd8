// Parties (see parties.h).
#include "matchmaking/parties.h"

#include <algorithm>
#include <utility>

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/skill_levels.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "hosting/matches.h"
#include "matchmaking/looks.h"
#include "matchmaking/search_queue.h"
#include "server/server.h"
#include "social/friends.h"

namespace matchmaking {

namespace {

constexpr const char* kNotAvailable = "Game is not available.";

}  // namespace

// Builds the "asks" array in stored order. "in" is the milliseconds left of the kSeatAskShownMs
// window, never negative: an ask 4000 ms old shows kSeatAskShownMs − 4000, and one at least
// kSeatAskShownMs old shows 0.
Json seatAsksJson(const std::vector<SeatAsk>& asks, int64_t nowMs) {
  Json out(Json::Array);
  for (const SeatAsk& ask : asks) {
    Json entry(Json::Object);
    entry["from"] = ask.from;
    entry["to"] = ask.to;
    const int64_t age = nowMs - ask.askedAtMs;
    entry["in"] = age >= kSeatAskShownMs ? 0 : kSeatAskShownMs - age;
    out.push(std::move(entry));
  }
  return out;
}

Parties::Parties(Server& server, Accounts& accounts, hosting::Matches& matches, SearchQueue& queue,
                 const social::Friends& friends, Robots& robots)
    : server_(server),
      accounts_(accounts),
      database_(accounts.database),
      matches_(matches),
      queue_(queue),
      friends_(friends),
      robots_(robots) {
  // Registers as a match listener so that partyMatchEnded is called when a match made from a party
  // ends or is called off.
  matches.addListener(*this);
  using Handler = void (Parties::*)(Session&, const Message&, int64_t);
  // Commands that lead into a match are version-gated on top of the "social" feature. The in-party
  // commands further down pass an empty CommandInfo.
  const CommandInfo intoMatch{.feature = "social", .versionGated = true};
  const CommandInfo social{.feature = "social"};
  const std::pair<int32_t, std::pair<CommandInfo, Handler>> commands[] = {
      {kCmdFriendRoomOpen, {intoMatch, &Parties::handleFriendRoomOpen}},
      {kCmdPartyInvite, {intoMatch, &Parties::handlePartyInvite}},
      {kCmdPartyJoin, {intoMatch, &Parties::handlePartyJoin}},
      {kCmdPartyStart, {intoMatch, &Parties::handlePartyStart}},
      {kCmdPartyChat, {{}, &Parties::handlePartyChat}},
      {kCmdPartyLeave, {{}, &Parties::handlePartyLeave}},
      {kCmdPartyKick, {{}, &Parties::handlePartyKick}},
      {kCmdPartyRules, {{}, &Parties::handlePartyRules}},
      {kCmdPartyStateAsk, {{}, &Parties::handlePartyState}},
  };
  for (const auto& [command, entry] : commands) {
    const Handler handler = entry.second;
    // Each lambda captures a member-function pointer and reads the clock once, so a handler works
    // with a single nowMs throughout.
    server.addCommand(command, entry.first, [this, handler](Server&, Session& session, const Message& message) {
      (this->*handler)(session, message, nowMillis());
    });
  }
  // Registered on its own because handleInviteList takes no time argument.
  server.addCommand(kCmdInviteList, social,
                    [this](Server&, Session& session, const Message& message) { handleInviteList(session, message); });
}

Party& Parties::createParty(int64_t userId, bool team) {
  // Post-increment: ids start at 1 and are never handed out twice, so a zero id can never name a
  // party.
  const uint64_t id = nextPartyId_++;
  Party& party = parties_[id];
  party.id = id;
  party.team = team;
  party.owner = userId;
  party.seats = {userId, 0, 0, 0};
  // Slot 0 holds the owner, so only slots 1 to 3 get random bot looks. They are filled for both
  // kinds of party, but slotJson only shows bots for friend rooms.
  for (size_t slot = 1; slot < 4; ++slot) party.botPreferences[slot] = randomPreferences(*server_.settings);
  logLine("INFO", "party %llu: %s of user %lld", static_cast<unsigned long long>(id), team ? "team" : "friend room",
          static_cast<long long>(userId));
  return party;
}

Party* Parties::findPartyOfUser(int64_t userId, int* slot) {
  // Empty seats hold 0. Without this guard, user 0 would match the first party that has any empty
  // seat.
  if (userId == 0) return nullptr;
  // Linear scan over every party and every slot; the first hit wins.
  for (auto& [id, party] : parties_) {
    for (int i = 0; i < 4; ++i) {
      if (party.seats[static_cast<size_t>(i)] != userId) continue;
      if (slot != nullptr) *slot = i;
      return &party;
    }
  }
  return nullptr;
}

Party* Parties::findParty(uint64_t id) {
  const auto found = parties_.find(id);
  return found == parties_.end() ? nullptr : &found->second;
}

bool Parties::partyInMatch(const Party& party) const {
  return std::any_of(party.seats.begin(), party.seats.end(),
                     [this](int64_t user) { return user != 0 && matches_.userInMatch(user); });
}

bool Parties::rulesPlayersMode(const Json& rules) {
  const Json& players = rules.get("players");
  // A missing or non-string "players" value counts as no valid mode.
  if (players.type != Json::String) return false;
  return players.str == "2v2" || players.str == "arena";
}

std::string Parties::checkAvailable(const Session& askerSession, const User& asker, const Party& party,
                                    const User* other) const {
  // The checks run in order and the first failure decides the reply; for example, an offline
  // friend gets "User is busy." rather than "Game is not available.".
  if (other == nullptr || other->id == asker.id) return kNotAvailable;
  if (!friends_.isFriend(asker, other->id)) return kNotAvailable;
  if (server_.findUserSession(other->id, nullptr) == nullptr || queue_.isUserBusy(other->id)) return "User is busy.";
  if (std::find(party.seats.begin(), party.seats.end(), other->id) != party.seats.end()) return kNotAvailable;
  if (partyInMatch(party)) return kNotAvailable;
  // A team party only uses slots 0 and 2; a friend room may use any of the four.
  const bool placeFree =
      party.seats[0] == 0 || party.seats[2] == 0 || (!party.team && (party.seats[1] == 0 || party.seats[3] == 0));
  if (placeFree) return "";
  return askerSession.language == "TR" ? "Oda dolu." : "The room is full.";
}

Json Parties::slotJson(const Party& party, int slot) {
  const int64_t userId = party.seats[static_cast<size_t>(slot)];
  const User* user = userId != 0 ? database_.findUser(userId) : nullptr;
  Json entry(Json::Object);
  if (user != nullptr) {
    entry["id"] = std::to_string(user->id);
    entry["username"] = user->username;
    entry["country"] = user->country;
    entry["preferences"] = user->preferences;
    entry["scale"] = skillPlayLevel(server_, *user, "scale");
    entry["fans"] = user->supporters;
    entry["rank"] = database_.rankOf(*user);
    entry["owner"] = user->id == party.owner;
  } else if (!party.team) {
    // An empty friend-room slot, or one whose user is no longer found, becomes a bot entry such as
    // "bot3". An empty team-party slot stays an empty object.
    entry["id"] = "bot" + std::to_string(slot);
    entry["bot"] = true;
    entry["username"] = "Bot";
    entry["preferences"] = party.botPreferences[static_cast<size_t>(slot)];
    // A missing botLevel gives 5, and values are clamped to 1..10, so 12 becomes 10 and 0 becomes
    // 1.
    entry["scale"] = std::clamp<int64_t>(party.rules.get("botLevel").asInt(5), 1, 10);
  }
  return entry;
}

Json Parties::partyStateJson(Party& party, int slot, int64_t nowMs) {
  // Stale asks are dropped first so that the "in" values below never describe expired asks.
  dropStaleEntries(party.asks, nowMs);
  Json state(Json::Object);
  state["id"] = party.id;
  state["team"] = party.team;
  state["owner"] = std::to_string(party.owner);
  state["me"] = slot;
  Json slots(Json::Array);
  for (int i = 0; i < 4; ++i) slots.push(slotJson(party, i));
  state["slots"] = std::move(slots);
  state["asks"] = seatAsksJson(party.asks, nowMs);
  const Json& players = party.rules.get("players");
  state["arena"] = players.type == Json::String && players.str == "arena";
  // Only friend rooms carry rules.
  if (!party.team) state["rules"] = party.rules;
  Json invited(Json::Array);
  for (const auto& [userId, at] : party.invited) {
    const User* user = database_.findUser(userId);
    // Invitations to users who can no longer be found are left out, but they stay in
    // party.invited.
    if (user == nullptr) continue;
    Json entry(Json::Object);
    entry["id"] = std::to_string(userId);
    entry["username"] = user->username;
    invited.push(std::move(entry));
  }
  state["invited"] = std::move(invited);
  state["playing"] = partyInMatch(party);
  state["league"] = party.league;
  return state;
}

void Parties::partyMatchEnded(uint64_t partyId, int64_t nowMs) {
  if (Party* party = findParty(partyId)) sendPartyState(*party, nowMs);
}

void Parties::sendPartyState(Party& party, int64_t nowMs) {
  // Each member gets its own view, with "me" set to its slot. Members without a live session are
  // skipped and can fetch the state later with 5540.
  for (int slot = 0; slot < 4; ++slot) {
    const int64_t userId = party.seats[static_cast<size_t>(slot)];
    if (userId == 0) continue;
    Session* session = server_.findUserSession(userId, nullptr);
    if (session == nullptr) continue;
    Json message(Json::Object);
    message["party"] = partyStateJson(party, slot, nowMs);
    server_.sendJson(*session, kCmdPartyState, message);
  }
}

void Parties::sendPartyNotice(int64_t userId, const std::string& reason, const std::string& name) {
  if (userId == 0) return;
  Session* session = server_.findUserSession(userId, nullptr);
  if (session == nullptr) return;
  Json message(Json::Object);
  // A null "party" tells the client it is no longer in any party.
  message["party"] = nullptr;
  message["reason"] = reason;
  message["username"] = name;
  server_.sendJson(*session, kCmdPartyState, message);
}

void Parties::leaveParty(int64_t userId, const std::string& reason, int64_t nowMs) {
  int slot = 0;
  Party* party = findPartyOfUser(userId, &slot);
  if (party == nullptr) return;
  const User* user = database_.findUser(userId);
  const std::string name = user != nullptr ? user->username : "";
  logLine("INFO", "party %llu: user %lld leaves (%s)", static_cast<unsigned long long>(party->id),
          static_cast<long long>(userId), reason.c_str());
  party->seats[static_cast<size_t>(slot)] = 0;
  // The freed slot gets fresh bot looks, and any seat-swap ask involving it is dropped.
  party->botPreferences[static_cast<size_t>(slot)] = randomPreferences(*server_.settings);
  erasePairsWith(party->asks, slot);
  party->chatTimes.erase(userId);
  party->lostSince.erase(userId);
  // A kicked user is already out of the seats, so it would not receive the state below; it is told
  // here instead.
  if (reason == "kicked") sendPartyNotice(userId, "kicked", "");

  const auto firstLeft = std::find_if(party->seats.begin(), party->seats.end(), [](int64_t u) { return u != 0; });
  // A team party closes when any member leaves; a friend room closes only when no member is left.
  if (party->team || firstLeft == party->seats.end()) {
    endPartySearch(*party, userId);
    const uint64_t id = party->id;
    // The seats are copied before erase because the party reference dies with it. The leaver's
    // seat is already 0, so the leaver does not hear "teamLeft".
    const std::array<int64_t, 4> members = party->seats;
    parties_.erase(id);
    for (const int64_t member : members) {
      if (member != 0) sendPartyNotice(member, "teamLeft", name);
    }
    logLine("INFO", "party %llu: closed", static_cast<unsigned long long>(id));
    return;
  }
  // Ownership passes to the lowest occupied slot: with seats {0, 0, 55, 77}, user 55 becomes
  // owner.
  if (party->owner == userId) party->owner = *firstLeft;
  sendPartyState(*party, nowMs);
}

void Parties::endPartySearch(Party& party, int64_t sparedUserId) {
  if (party.league == 0) return;
  logLine("INFO", "party %llu: the team's search of league %lld ends", static_cast<unsigned long long>(party.id),
          static_cast<long long>(party.league));
  // league is cleared before anything else so that the party is no longer searching whatever
  // follows.
  party.league = 0;
  const User* spared = sparedUserId != 0 ? database_.findUser(sparedUserId) : nullptr;
  const std::string name = spared != nullptr ? spared->username : "";
  for (const size_t slot : {size_t{0}, size_t{2}}) {
    const int64_t member = party.seats[slot];
    if (member == 0 || member == sparedUserId) continue;
    // Queue cleanup runs even for members without a live session; only the 5542 message needs one.
    queue_.removeSearchesOf(member, 0, false);
    queue_.forgetCancelled(member);
    Session* session = server_.findUserSession(member, nullptr);
    if (session == nullptr) continue;
    Json message(Json::Object);
    message["cancel"] = true;
    message["username"] = name;
    server_.sendJson(*session, kCmdTeamSearch, message);
  }
}

void Parties::applyLifetimes(int64_t nowMs, const std::function<bool(int64_t userId)>& sitsInLobby) {
  std::vector<int64_t> lost;
  for (auto& [id, party] : parties_) {
    // changed records whether any asks or invitations expired, so that a state update is sent only
    // when something visible changed.
    bool changed = dropStaleEntries(party.asks, nowMs);
    changed |= std::erase_if(party.invited,
                             [nowMs](const auto& entry) { return nowMs - entry.second > kInvitationLifetimeMs; }) > 0;
    for (const int64_t member : party.seats) {
      if (member == 0) continue;
      if (server_.findUserSession(member, nullptr) != nullptr) {
        party.lostSince.erase(member);
        continue;
      }
      // The first pass without a session records nowMs. A member becomes lost only on a later pass
      // more than kLostMemberMs after that: first seen at 1000, lost at 16001.
      const auto [seen, fresh] = party.lostSince.try_emplace(member, nowMs);
      // Lost members are only collected here, because leaveParty can erase parties_ entries while
      // this loop is iterating over them.
      if (!fresh && nowMs - seen->second > kLostMemberMs) lost.push_back(member);
    }
    bool searchEnded = false;
    // A search started at 100000 is checked from 130001 on.
    if (party.league != 0 && nowMs - party.searchStartMs > kTeamSearchMs) {
      // The search survives while either member sits in a lobby, or while the slot-0 member plays
      // a match.
      const bool seated = (party.seats[0] != 0 && sitsInLobby(party.seats[0])) ||
                          (party.seats[2] != 0 && sitsInLobby(party.seats[2])) ||
                          (party.seats[0] != 0 && matches_.userInMatch(party.seats[0]));
      if (!seated) {
        endPartySearch(party, 0);
        sendPartyState(party, nowMs);
        searchEnded = true;
      }
    }
    // searchEnded prevents a second state message, since the branch above has already sent one.
    if (changed && !searchEnded) sendPartyState(party, nowMs);
  }
  // Leaving runs after the loop, when erasing a party no longer disturbs the iteration.
  for (const int64_t member : lost) leaveParty(member, "lost", nowMs);
}

}  // namespace matchmaking
