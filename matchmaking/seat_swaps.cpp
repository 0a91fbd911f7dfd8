// Seat swaps in a four-slot group (a lobby, a waiting four-seat match, a
// party): command 5521 asks to move to a slot, 5523 answers another
// player's ask. A move into an empty slot happens at once; a taken slot
// needs its player's consent, given by an answer or by asking for the
// opposite swap. Each slot has at most one open ask of its own, and an ask
// is stale after kSeatAskLifetimeMs. No move splits a team party's pair.
// Neither command replies: the group state that follows shows the result.
#include <algorithm>
#include <utility>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "hosting/matches.h"
#include "matchmaking/lobbies.h"
#include "matchmaking/looks.h"
#include "matchmaking/parties.h"
#include "server/server.h"

namespace matchmaking {

namespace {

int64_t slotUser(const SeatGroup& group, int slot) {
  const auto i = static_cast<size_t>(slot);
  if (group.lobby != nullptr) return group.lobby->slots[i];
  if (group.match != nullptr) return group.match->seats[i].userId;
  return group.party->seats[i];
}

bool findAsk(const std::vector<SeatAsk>& asks, int from, int to) {
  for (const SeatAsk& ask : asks) {
    if (ask.from == from && ask.to == to) return true;
  }
  return false;
}

}  // namespace

std::vector<SeatAsk>& Lobbies::asksOf(const SeatGroup& group) {
  if (group.lobby != nullptr) return group.lobby->asks;
  if (group.match != nullptr) return matchAsks_[group.match->id];
  return group.party->asks;
}

void Lobbies::tendMatchAsks(int64_t nowMs) {
  for (auto it = matchAsks_.begin(); it != matchAsks_.end();) {
    const PvpMatch* match = matches_.findMatch(it->first);
    if (match == nullptr || (match->stage != MatchStage::Created && match->stage != MatchStage::Waiting)) {
      it = matchAsks_.erase(it);
      continue;
    }
    if (match->stage == MatchStage::Waiting && dropStaleEntries(it->second, nowMs))
      sendLobbyState({.match = match}, false, nowMs, steadyMicros());
    ++it;
  }
}

bool Lobbies::swapSplitsPair(const SeatGroup& group, int a, int b) {
  if (group.party != nullptr) return group.party->team && (a % 2 != 0 || b % 2 != 0);
  if (a % 2 == b % 2) return false;
  for (const int e : {a, b}) {
    const int64_t user = slotUser(group, e);
    if (user == 0) continue;
    int partySlot = 0;
    const Party* party = parties_.findPartyOfUser(user, &partySlot);
    if (party == nullptr || !party->team) continue;
    const int64_t partner = party->seats[static_cast<size_t>(partySlot ^ 2)];
    if (partner != 0 && partner == slotUser(group, e ^ 2)) return true;
  }
  return false;
}

void Lobbies::swapSeats(const SeatGroup& group, int a, int b) {
  const auto i = static_cast<size_t>(a);
  const auto j = static_cast<size_t>(b);
  if (group.lobby != nullptr) {
    std::swap(group.lobby->slots[i], group.lobby->slots[j]);
  } else if (group.party != nullptr) {
    std::swap(group.party->seats[i], group.party->seats[j]);
    std::swap(group.party->botPreferences[i], group.party->botPreferences[j]);
  } else {
    matches_.swapSeats(group.match->id, a, b);
  }
  std::vector<SeatAsk>& asks = asksOf(group);
  erasePairsWith(asks, a);
  erasePairsWith(asks, b);
}

void Lobbies::handleLobbySeat(Session& session, const Message& message, int64_t nowMs) {
  SeatGroup group;
  int me = 0;
  if (session.userId == 0 || !findSeatGroup(session.userId, group, me)) return;
  const int64_t target = message.object().get("seat").asInt(-1);
  if (target < 0 || target > 3 || target == me) return;
  const int to = static_cast<int>(target);
  if (swapSplitsPair(group, me, to)) return;
  if (group.party != nullptr && parties_.partyInMatch(*group.party)) return;
  std::vector<SeatAsk>& asks = asksOf(group);
  dropStaleEntries(asks, nowMs);
  if (slotUser(group, to) == 0) {
    swapSeats(group, me, to);
    if (group.party != nullptr && !group.party->team)
      group.party->botPreferences[static_cast<size_t>(me)] = randomPreferences(*server_.settings);
  } else if (findAsk(asks, to, me)) {
    swapSeats(group, me, to);
  } else {
    std::erase_if(asks, [me](const SeatAsk& ask) { return ask.from == me; });
    asks.push_back({.from = me, .to = to, .askedAtMs = nowMs});
  }
  sendLobbyState(group, false, nowMs, steadyMicros());
}

void Lobbies::handleSwapAccept(Session& session, const Message& message, int64_t nowMs) {
  SeatGroup group;
  int me = 0;
  if (session.userId == 0 || !findSeatGroup(session.userId, group, me)) return;
  const Json payload = message.object();
  const int64_t asker = payload.get("seat").asInt(-1);
  std::vector<SeatAsk>& asks = asksOf(group);
  dropStaleEntries(asks, nowMs);
  const auto found = std::find_if(asks.begin(), asks.end(),
                                  [asker, me](const SeatAsk& ask) { return ask.from == asker && ask.to == me; });
  if (found == asks.end()) return;
  asks.erase(found);
  const int from = static_cast<int>(asker);
  if (payload.get("accept").asBool(false) && !swapSplitsPair(group, from, me) &&
      (group.party == nullptr || !parties_.partyInMatch(*group.party)))
    swapSeats(group, from, me);
  sendLobbyState(group, false, nowMs, steadyMicros());
}

}  // namespace matchmaking
