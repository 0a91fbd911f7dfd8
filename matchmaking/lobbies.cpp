// Lobbies (see lobbies.h).
#include "matchmaking/lobbies.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "accounts/database.h"
#include "accounts/platform.h"
#include "accounts/skill_levels.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "hosting/league_rules.h"
#include "hosting/matches.h"
#include "matchmaking/pair_rules.h"
#include "matchmaking/parties.h"
#include "matchmaking/search_queue.h"
#include "server/frame.h"
#include "server/server.h"
#include "settings/settings.h"

namespace matchmaking {

namespace {

// Lobby chat follows a match's: emotes 0..9; a line at most every 500 ms
// (one this close to the last or closer is dropped), of at most 80 bytes.
constexpr uint8_t kLastEmote = 9;
constexpr int64_t kChatSpacingMs = 499;
constexpr size_t kMaxChatBytes = 80;

// A user id of 0 marks an empty slot throughout this file.
int filledSlots(const Lobby& lobby) {
  return static_cast<int>(std::count_if(lobby.slots.begin(), lobby.slots.end(), [](int64_t u) { return u != 0; }));
}

}  // namespace

// Reports milliseconds to the start deadline, or 0 for no deadline; anything under 2000 µs, a
// passed deadline included, becomes 1, so a set deadline never reads 0. Example: deadline
// 5,400,000 and now 1,000,000 leave 4,400,000 µs, reported as 4400.
int64_t lockInMs(int64_t deadlineUs, int64_t nowUs) {
  if (deadlineUs == 0) return 0;
  const int64_t left = deadlineUs - nowUs;
  return left < 2000 ? 1 : left / 1000;
}

// Both seat commands get the current nowMillis time, and registering as a listener of the matches
// is what brings lobbyStateChanged calls for four-seat matches.
Lobbies::Lobbies(Server& server, Database& database, hosting::Matches& matches, SearchQueue& queue, PairRules& pairs,
                 Parties& parties)
    : server_(server), database_(database), matches_(matches), queue_(queue), pairs_(pairs), parties_(parties) {
  server.addCommand(kCmdSeatMove, {}, [this](Server&, Session& session, const Message& message) {
    handleLobbySeat(session, message, nowMillis());
  });
  server.addCommand(kCmdSeatSwapAnswer, {}, [this](Server&, Session& session, const Message& message) {
    handleSwapAccept(session, message, nowMillis());
  });
  matches.addListener(*this);
}

// The time is not used; emotes are not rate limited, unlike chat lines.
bool Lobbies::lobbyEmote(Session& session, const Message& message, int64_t) { return lobbyEmote(session, message); }

void Lobbies::lobbyStateChanged(const PvpMatch& match, bool locked) {
  sendLobbyState({.match = &match}, locked, nowMillis(), steadyMicros());
}

// Returns false only when the user sits in no lobby; a payload that is not one byte from 0 to 9 is
// still taken (true) and sends nothing. Slots 0 and 2 form side 0, and slots 1 and 3 side 1.
bool Lobbies::lobbyEmote(Session& session, const Message& message) {
  int slot = 0;
  const Lobby* lobby = findLobbyOfUser(session.userId, &slot);
  if (lobby == nullptr) return false;
  if (message.payload.size() != 1 || message.payload[0] > kLastEmote) return true;
  Json out(Json::Object);
  out["side"] = slot % 2;
  out["seat"] = slot;
  out["smiley"] = static_cast<int>(message.payload[0]);
  sendToOthers(*lobby, slot, out);
  return true;
}

// A message with "text" is a chat line, spaced per user within this lobby; any other message is a
// typing flag, sent without spacing. Returns false only when the user has no lobby.
bool Lobbies::lobbyChat(Session& session, const Message& message, int64_t nowMs) {
  int slot = 0;
  Lobby* lobby = findLobbyOfUser(session.userId, &slot);
  if (lobby == nullptr) return false;
  const Json said = message.object();
  Json out(Json::Object);
  out["side"] = slot % 2;
  out["seat"] = slot;
  if (said.has("text")) {
    // The reference lets the time be stored only once the line is actually sent, so dropped or
    // empty lines do not restart the spacing.
    int64_t& last = lobby->chatTimes[session.userId];
    if (nowMs - last <= kChatSpacingMs) return true;
    const std::string text = chatText(said.get("text").asString(""), kMaxChatBytes);
    // A line that chatText leaves empty is dropped, and the last time stays as it was.
    if (text.empty()) return true;
    last = nowMs;
    out["text"] = text;
  } else {
    out["typing"] = said.get("typing").asBool(false);
  }
  sendToOthers(*lobby, slot, out);
  return true;
}

// Skips the sender, empty slots and users with no live session; the others get the message as
// hosting::kCmdChat.
void Lobbies::sendToOthers(const Lobby& lobby, int from, const Json& message) {
  for (int i = 0; i < 4; ++i) {
    const int64_t userId = lobby.slots[static_cast<size_t>(i)];
    if (i == from || userId == 0) continue;
    if (Session* session = server_.findUserSession(userId, nullptr))
      server_.sendJson(*session, hosting::kCmdChat, message);
  }
}

// Scans every lobby and returns the first slot holding the user; a user id of 0 is refused because
// it would match empty slots. The slot is written only when a lobby is found.
Lobby* Lobbies::findLobbyOfUser(int64_t userId, int* slot) {
  if (userId == 0) return nullptr;
  for (auto& [id, lobby] : lobbies_) {
    for (int i = 0; i < 4; ++i) {
      if (lobby.slots[static_cast<size_t>(i)] != userId) continue;
      if (slot != nullptr) *slot = i;
      return &lobby;
    }
  }
  return nullptr;
}

// The checks go lobby, then live match, then party, and the first hit wins; out is reset first, so
// at most one of its pointers is set.
bool Lobbies::findSeatGroup(int64_t userId, SeatGroup& out, int& slot) {
  out = {};
  if (Lobby* lobby = findLobbyOfUser(userId, &slot)) {
    out.lobby = lobby;
    return true;
  }
  int seat = 0;
  if (const PvpMatch* match = matches_.findLiveMatchOfUser(userId, seat)) {
    // A two-seat match, or a four-seat one past Created and Waiting, gives false at once, and the
    // party is then not checked.
    if (match->seatCount != 4 || (match->stage != MatchStage::Created && match->stage != MatchStage::Waiting))
      return false;
    out.match = match;
    slot = seat;
    return true;
  }
  if (Party* party = parties_.findPartyOfUser(userId, &slot)) {
    out.party = party;
    return true;
  }
  return false;
}

// Touch and keyboard players may meet when "mixedControls" is on, or when the touch player's
// search has expand set. Pairs in which either side has no queued search in this league pass.
// Example: a keyboard newcomer against a seated touch player whose search lacks expand gives
// false.
bool Lobbies::controlsCompatible(const Lobby& lobby, const std::vector<int64_t>& newcomers) const {
  const bool mixed = server_.settings->game().get("mixedControls").asBool(false);
  for (const int64_t a : newcomers) {
    const LeagueSearch* mine = queue_.findQueuedSearch(a, lobby.league);
    for (const int64_t b : lobby.slots) {
      if (b == 0 || std::find(newcomers.begin(), newcomers.end(), b) != newcomers.end()) continue;
      const LeagueSearch* theirs = queue_.findQueuedSearch(b, lobby.league);
      if (mine == nullptr || theirs == nullptr || mine->touch == theirs->touch || mixed) continue;
      const LeagueSearch* touchSearch = mine->touch ? mine : theirs;
      if (!touchSearch->expand) return false;
    }
  }
  return true;
}

// Empty slots pass; a seated user with no live session is checked with a null session. The pair
// settings are read once per call.
bool Lobbies::mayMeetAll(const Lobby& lobby, int64_t userId, const Session* session) const {
  const PairSettings rules = pairs_.settings();
  return std::all_of(lobby.slots.begin(), lobby.slots.end(), [&](int64_t other) {
    return other == 0 || pairs_.canPair(rules, userId, session, other, server_.findUserSession(other, nullptr));
  });
}

// Ids come from a counter that only grows, so an erased lobby's id is not handed out again.
Lobby& Lobbies::newLobby(int64_t league) {
  const uint64_t id = nextLobbyId_++;
  Lobby& lobby = lobbies_[id];
  lobby.id = id;
  lobby.league = league;
  return lobby;
}

// Seat asks that involve the slot go too, so none of them names a slot that has been vacated.
void Lobbies::emptySlot(Lobby& lobby, int slot) {
  lobby.slots[static_cast<size_t>(slot)] = 0;
  erasePairsWith(lobby.asks, slot);
}

// Users who are already seated are left alone: those in a lobby, in a four-seat match not yet
// started, or in a party. The first fitting lobby in map order, the lowest id, is taken; otherwise
// a new one is made.
void Lobbies::seatInLobby(Session& session, int64_t league, int64_t nowMs) {
  const int64_t user = session.userId;
  SeatGroup group;
  int groupSlot = 0;
  if (user == 0 || findSeatGroup(user, group, groupSlot)) return;
  Lobby* chosen = nullptr;
  for (auto& [id, lobby] : lobbies_) {
    if (lobby.league != league || filledSlots(lobby) == 4) continue;
    if (!controlsCompatible(lobby, {user}) || !mayMeetAll(lobby, user, &session)) continue;
    chosen = &lobby;
    break;
  }
  if (chosen == nullptr) chosen = &newLobby(league);
  // The chosen lobby has a free slot, either because it was below four or because it is new, so
  // the lowest free slot is found here.
  const int slot = static_cast<int>(std::find(chosen->slots.begin(), chosen->slots.end(), 0) - chosen->slots.begin());
  chosen->slots[static_cast<size_t>(slot)] = user;
  logLine("INFO", "lobby %llu: user %lld in slot %d (league %lld)", static_cast<unsigned long long>(chosen->id),
          static_cast<long long>(user), slot, static_cast<long long>(league));
  if (filledSlots(*chosen) == 4)
    startLobbyMatch(chosen->id, nowMs);
  else
    sendLobbyState({.lobby = chosen}, false, nowMs, steadyMicros());
}

// Seats a team party's partners, party seats 0 and 2, together on one side. Both need a queued
// search in the party's league, and the lobby may hold at most two players.
void Lobbies::seatTeamInLobby(Party& party, int64_t nowMs) {
  const int64_t a = party.seats[0];
  const int64_t b = party.seats[2];
  const int64_t league = party.league;
  if (a == 0 || b == 0 || sitsInLobby(a) || sitsInLobby(b)) return;
  if (queue_.findQueuedSearch(a, league) == nullptr || queue_.findQueuedSearch(b, league) == nullptr) return;
  const Session* sessionA = server_.findUserSession(a, nullptr);
  const Session* sessionB = server_.findUserSession(b, nullptr);

  Lobby* chosen = nullptr;
  int side = 0;
  for (auto& [id, lobby] : lobbies_) {
    if (lobby.league != league || filledSlots(lobby) > 2 || !controlsCompatible(lobby, {a, b})) continue;
    if (!mayMeetAll(lobby, a, sessionA) || !mayMeetAll(lobby, b, sessionB)) continue;
    // Looks for a seated team pair whose partner sits at i^2, on the same side; the newcomers take
    // the other side. Example: partners in slots 1 and 3 give pairSide 1 and side 0. With no such
    // pair, side is 0.
    int pairSide = -1;
    for (int i = 0; i < 4; ++i) {
      const int64_t v = lobby.slots[static_cast<size_t>(i)];
      if (v == 0) continue;
      int partySlot = 0;
      const Party* other = parties_.findPartyOfUser(v, &partySlot);
      if (other == nullptr || !other->team) continue;
      const int64_t partner = other->seats[static_cast<size_t>(partySlot ^ 2)];
      if (partner != 0 && partner == lobby.slots[static_cast<size_t>(i ^ 2)]) pairSide = i % 2;
    }
    side = pairSide >= 0 ? pairSide ^ 1 : 0;
    chosen = &lobby;
    break;
  }
  if (chosen == nullptr) chosen = &newLobby(league);

  // Those already seated go to the other side, each keeping its row when
  // that slot is still free.
  std::array<int64_t, 4> moved{};
  // With side 0, a user in slot 0 goes to 1 and one in slot 2 goes to 3. If slots 0 and 1 are both
  // filled, slot 0 goes to 1, and slot 1 finds 1 taken and goes to 3. At most two are seated, so
  // the two free slots are enough.
  for (int slot = 0; slot < 4; ++slot) {
    const int64_t user = chosen->slots[static_cast<size_t>(slot)];
    if (user == 0) continue;
    const int row = slot / 2;
    int target = 2 * row + (side ^ 1);
    if (moved[static_cast<size_t>(target)] != 0) target = 2 * (1 - row) + (side ^ 1);
    moved[static_cast<size_t>(target)] = user;
  }
  moved[static_cast<size_t>(side)] = a;
  moved[static_cast<size_t>(side + 2)] = b;
  chosen->slots = moved;
  // Asks name slots, and the seats have just moved, so the old asks would point at the wrong
  // players.
  chosen->asks.clear();
  logLine("INFO", "lobby %llu: team of users %lld and %lld on side %d (league %lld)",
          static_cast<unsigned long long>(chosen->id), static_cast<long long>(a), static_cast<long long>(b), side,
          static_cast<long long>(league));
  if (filledSlots(*chosen) == 4)
    startLobbyMatch(chosen->id, nowMs);
  else
    sendLobbyState({.lobby = chosen}, false, nowMs, steadyMicros());
}

// The touch and keyboard counts only feed the log line below; a user with no queued search counts
// as keyboard.
void Lobbies::startLobbyMatch(uint64_t lobbyId, int64_t nowMs) {
  const auto found = lobbies_.find(lobbyId);
  if (found == lobbies_.end()) return;
  Lobby& lobby = found->second;
  int touch = 0;
  int keyboard = 0;
  for (const int64_t user : lobby.slots) {
    const LeagueSearch* search = queue_.findQueuedSearch(user, lobby.league);
    if (search != nullptr && search->touch)
      ++touch;
    else
      ++keyboard;
  }

  MatchOrder order;
  order.league = lobby.league;
  order.seatCount = 4;
  order.arena = leagueHasFeature(server_, lobby.league, "arena");
  for (size_t k = 0; k < 4; ++k) {
    order.users[k] = lobby.slots[k];
    // What the player's search paid (a team-league search) goes with it.
    const LeagueSearch* search = queue_.findQueuedSearch(lobby.slots[k], lobby.league);
    if (search != nullptr && SearchQueue::paidBy(*search, lobby.slots[k]))
      order.searchDiamonds[k] = search->heldDiamond;
  }
  order.randomPower = leagueHasFeature(server_, lobby.league, "random_power");
  order.noPowers = leagueHasFeature(server_, lobby.league, "no_powers");

  const PvpMatch* made = matches_.create(std::move(order), steadyMicros());
  // A failed create is taken as someone unable to pay the entry. Each such user loses the queued
  // search, and for a team party its partner's slot too. If everyone can pay, nobody is removed
  // and the full lobby is only resent.
  if (made == nullptr) {
    for (int slot = 0; slot < 4; ++slot) {
      const int64_t user = lobby.slots[static_cast<size_t>(slot)];
      if (user == 0) continue;
      User* account = database_.findUser(user);
      if (account != nullptr && canPayEntry(server_, lobby.league, *account)) continue;
      logLine("INFO", "lobby %llu: user %lld cannot pay the entry", static_cast<unsigned long long>(lobby.id),
              static_cast<long long>(user));
      if (const Session* session = server_.findUserSession(user, nullptr)) queue_.dequeueSearch(session->id);
      int partySlot = 0;
      if (Party* party = parties_.findPartyOfUser(user, &partySlot); party != nullptr && party->team) {
        parties_.endPartySearch(*party, user);
        const int64_t partner = party->seats[static_cast<size_t>(partySlot ^ 2)];
        for (int other = 0; other < 4; ++other) {
          if (partner != 0 && lobby.slots[static_cast<size_t>(other)] == partner) emptySlot(lobby, other);
        }
      }
      emptySlot(lobby, slot);
    }
    sendLobbyState({.lobby = &lobby}, false, nowMs, steadyMicros());
    return;
  }

  logLine("INFO", "match %llu: %s match of users %lld, %lld against %lld, %lld in league %lld",
          static_cast<unsigned long long>(made->id), made->arena ? "arena" : "keeper",
          static_cast<long long>(lobby.slots[0]), static_cast<long long>(lobby.slots[2]),
          static_cast<long long>(lobby.slots[1]), static_cast<long long>(lobby.slots[3]),
          static_cast<long long>(lobby.league));
  // The order copied each paid amount before create, and takeHeld below is called only on those
  // same paid searches. Team parties get league 0, and the lobby's asks follow the match under its
  // id.
  pairs_.sendMatchFound(*made);
  // The match belongs to matches_, so this reference stays valid after the lobby is erased below.
  const PvpMatch& match = *made;
  if (touch != 0 && keyboard != 0)
    logLine("INFO", "expand search: lobby %llu, %d touch and %d keyboard players",
            static_cast<unsigned long long>(lobby.id), touch, keyboard);
  for (const int64_t user : lobby.slots) {
    // The match holds what the search paid, found as it was above.
    if (LeagueSearch* search = queue_.findQueuedSearch(user, lobby.league);
        search != nullptr && SearchQueue::paidBy(*search, user)) {
      SearchQueue::takeHeld(*search);
    }
    queue_.removeLeagueSearchesOf(user, lobby.league);
    if (Party* party = parties_.findPartyOfUser(user); party != nullptr && party->team) party->league = 0;
  }
  // The asks are moved before the erase, because lobbyStateJson of the match reads them from
  // matchAsks_.
  if (!lobby.asks.empty()) matchAsks_[match.id] = std::move(lobby.asks);
  lobbies_.erase(found);
  sendLobbyState({.match = &match}, false, nowMs, steadyMicros());
}

// Stale asks are dropped, and so is any user whose queued search in the lobby's league has gone.
// Empty lobbies are erased without a message; lobbies that changed are resent. erase returns the
// next iterator, so the loop continues through the map.
void Lobbies::sweepLobbies(int64_t nowMs) {
  for (auto it = lobbies_.begin(); it != lobbies_.end();) {
    Lobby& lobby = it->second;
    bool changed = dropStaleEntries(lobby.asks, nowMs);
    for (int slot = 0; slot < 4; ++slot) {
      const int64_t user = lobby.slots[static_cast<size_t>(slot)];
      if (user == 0 || queue_.findQueuedSearch(user, lobby.league) != nullptr) continue;
      logLine("INFO", "lobby %llu: user %lld left slot %d", static_cast<unsigned long long>(lobby.id),
              static_cast<long long>(user), slot);
      emptySlot(lobby, slot);
      changed = true;
    }
    if (filledSlots(lobby) == 0) {
      it = lobbies_.erase(it);
      continue;
    }
    if (changed) sendLobbyState({.lobby = &lobby}, false, nowMs, steadyMicros());
    ++it;
  }
}

// Only the lobby of ids.front() is looked at. The ids stay put when others are seated and the
// controls still fit. A lobby left with nobody else is erased without a message, since nobody
// remains to hear one.
void Lobbies::leaveForControls(const std::vector<int64_t>& ids, int64_t nowMs) {
  if (ids.empty()) return;
  Lobby* lobby = findLobbyOfUser(ids.front());
  if (lobby == nullptr) return;
  const auto isId = [&ids](int64_t user) { return std::find(ids.begin(), ids.end(), user) != ids.end(); };
  const bool othersThere =
      std::any_of(lobby->slots.begin(), lobby->slots.end(), [&](int64_t u) { return u != 0 && !isId(u); });
  if (othersThere && controlsCompatible(*lobby, ids)) return;
  for (int slot = 0; slot < 4; ++slot) {
    const int64_t user = lobby->slots[static_cast<size_t>(slot)];
    if (user == 0 || !isId(user)) continue;
    logLine("INFO", "lobby %llu: user %lld left slot %d for another lobby", static_cast<unsigned long long>(lobby->id),
            static_cast<long long>(user), slot);
    emptySlot(*lobby, slot);
  }
  if (othersThere)
    sendLobbyState({.lobby = lobby}, false, nowMs, steadyMicros());
  else
    lobbies_.erase(lobby->id);
}

// An unknown user, or a user id of 0, gives an empty object; "id" is sent as decimal text, and
// "ready" comes only from a match seat.
Json Lobbies::userJson(int64_t userId, const PvpMatch* match, int slot) {
  const User* user = userId != 0 ? database_.findUser(userId) : nullptr;
  Json entry(Json::Object);
  if (user == nullptr) return entry;
  entry["id"] = std::to_string(user->id);
  entry["username"] = user->username;
  entry["country"] = user->country;
  entry["preferences"] = user->preferences;
  entry["scale"] = skillPlayLevel(server_, *user, "scale");
  entry["fans"] = user->supporters;
  entry["rank"] = database_.rankOf(*user);
  entry["ready"] = match != nullptr && match->seats[static_cast<size_t>(slot)].ready != 0;
  entry["device"] = platformName(server_, *user);
  entry["lastmatches"] = user->state.get("lastMatches").asString("");
  return entry;
}

// Seats are read from the match when there is one, else from the lobby; a lobby never has a
// lockIn, and its arena flag comes from its league.
Json Lobbies::lobbyStateJson(const SeatGroup& group, bool locked, int64_t nowMs, int64_t nowUs) {
  const PvpMatch* match = group.match;
  const std::vector<SeatAsk>& asks = asksOf(group);
  Json state(Json::Object);
  Json slots(Json::Array);
  for (int slot = 0; slot < 4; ++slot) {
    const int64_t user = match != nullptr ? match->seats[static_cast<size_t>(slot)].userId
                                          : group.lobby->slots[static_cast<size_t>(slot)];
    slots.push(userJson(user, match, slot));
  }
  state["slots"] = std::move(slots);
  state["asks"] = seatAsksJson(asks, nowMs);
  state["arena"] = match != nullptr ? match->arena != 0 : leagueHasFeature(server_, group.lobby->league, "arena");
  state["match"] = match != nullptr;
  state["lockIn"] = match != nullptr ? lockInMs(match->startDeadlineUs, nowUs) : 0;
  state["locked"] = locked;
  return state;
}

// A party's state goes through Parties instead. Stale asks are dropped before the state is built,
// and the single state object is resent to each seated session with "me" overwritten to that slot.
void Lobbies::sendLobbyState(const SeatGroup& group, bool locked, int64_t nowMs, int64_t nowUs) {
  if (group.party != nullptr) {
    parties_.sendPartyState(*group.party, nowMs);
    return;
  }
  if (group.lobby == nullptr && group.match == nullptr) return;
  // A locked match is about to start: its asks are over.
  if (locked && group.match != nullptr) matchAsks_.erase(group.match->id);
  dropStaleEntries(asksOf(group), nowMs);
  Json state = lobbyStateJson(group, locked, nowMs, nowUs);
  for (int slot = 0; slot < 4; ++slot) {
    const int64_t user = group.match != nullptr ? group.match->seats[static_cast<size_t>(slot)].userId
                                                : group.lobby->slots[static_cast<size_t>(slot)];
    if (user == 0) continue;
    Session* session = server_.findUserSession(user, nullptr);
    if (session == nullptr) continue;
    state["me"] = slot;
    server_.sendJson(*session, kCmdLobbyState, state);
  }
}

}  // namespace matchmaking
