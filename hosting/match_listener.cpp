// The defaults of a match listener (a world without the feature) and the
// asking of every registered one.
#include "hosting/match_listener.h"

#include <algorithm>

namespace hosting {

// Each default is the neutral value of its combination: 0 adds nothing to a sum, null, false and
// "" let the next listener answer, and true keeps an all-must-allow check passing.
int MatchListener::queuedSearches(int64_t) const { return 0; }
const Json* MatchListener::findRobotProfile(int64_t) const { return nullptr; }
void MatchListener::lobbyStateChanged(const PvpMatch&, bool) {}
bool MatchListener::lobbyEmote(Session&, const Message&, int64_t) { return false; }
bool MatchListener::lobbyChat(Session&, const Message&, int64_t) { return false; }
bool MatchListener::roomScoreAfter(int64_t, int32_t, std::array<int64_t, 2>&, std::array<int64_t, 2>&) const {
  return false;
}
bool MatchListener::roomPoints(int32_t, int64_t&) const { return false; }
void MatchListener::roomMatchEnded(int64_t, int32_t, int64_t, int64_t, const std::string&) {}
std::string MatchListener::roomName(int64_t) const { return std::string(); }
bool MatchListener::canSeeRoom(int64_t, int64_t) const { return true; }
void MatchListener::partyMatchEnded(uint64_t, int64_t) {}
void MatchListener::addHeld(HeldAmounts&) const {}
void MatchListener::settleAtStop() {}

void MatchListeners::add(MatchListener& listener) {
  // Compared by address, so one object registers once however often add is called.
  if (std::find(list_.begin(), list_.end(), &listener) == list_.end()) list_.push_back(&listener);
}

void MatchListeners::remove(MatchListener& listener) {
  // Erase-remove drops every copy of the pointer; an unregistered listener leaves the list
  // unchanged.
  list_.erase(std::remove(list_.begin(), list_.end(), &listener), list_.end());
}

int MatchListeners::queuedSearches(int64_t leagueId) const {
  int sum = 0;
  // With no listener registered the sum is 0.
  for (const MatchListener* l : list_) sum += l->queuedSearches(leagueId);
  return sum;
}

const Json* MatchListeners::findRobotProfile(int64_t robotId) const {
  // Registration order decides: the first non-null profile is returned and later listeners are not
  // asked.
  for (const MatchListener* l : list_) {
    if (const Json* profile = l->findRobotProfile(robotId)) return profile;
  }
  return nullptr;
}

void MatchListeners::lobbyStateChanged(const PvpMatch& match, bool locked) const {
  for (MatchListener* l : list_) l->lobbyStateChanged(match, locked);
}

bool MatchListeners::lobbyEmote(Session& session, const Message& message, int64_t nowMs) const {
  for (MatchListener* l : list_) {
    // Stops at the first listener that takes the message; false means none did.
    if (l->lobbyEmote(session, message, nowMs)) return true;
  }
  return false;
}

bool MatchListeners::lobbyChat(Session& session, const Message& message, int64_t nowMs) const {
  for (MatchListener* l : list_) {
    if (l->lobbyChat(session, message, nowMs)) return true;
  }
  return false;
}

bool MatchListeners::roomScoreAfter(int64_t roomId, int32_t side, std::array<int64_t, 2>& series,
                                    std::array<int64_t, 2>& wins) const {
  for (const MatchListener* l : list_) {
    // series and wins are handed to each listener in turn; the first true answer ends the loop
    // with the arrays as that listener left them.
    if (l->roomScoreAfter(roomId, side, series, wins)) return true;
  }
  return false;
}

int64_t MatchListeners::roomPoints(int32_t outcome) const {
  for (const MatchListener* l : list_) {
    // Reset for every listener, so only the value of the listener that answers true is returned; 0
    // when none does.
    int64_t points = 0;
    if (l->roomPoints(outcome, points)) return points;
  }
  return 0;
}

void MatchListeners::roomMatchEnded(int64_t roomId, int32_t side, int64_t p1Score, int64_t p2Score,
                                    const std::string& type) const {
  for (MatchListener* l : list_) l->roomMatchEnded(roomId, side, p1Score, p2Score, type);
}

std::string MatchListeners::roomName(int64_t roomId) const {
  for (const MatchListener* l : list_) {
    std::string name = l->roomName(roomId);
    // An empty name counts as "room unknown here", so the next listener is asked.
    if (!name.empty()) return name;
  }
  return std::string();
}

bool MatchListeners::canSeeRoom(int64_t roomId, int64_t userId) const {
  // all_of is true over an empty list, so with no listener any user may watch; a single false
  // denies.
  return std::all_of(list_.begin(), list_.end(),
                     [&](const MatchListener* l) { return l->canSeeRoom(roomId, userId); });
}

void MatchListeners::partyMatchEnded(uint64_t partyId, int64_t nowMs) const {
  for (MatchListener* l : list_) l->partyMatchEnded(partyId, nowMs);
}

void MatchListeners::addHeld(HeldAmounts& held) const {
  // Every listener adds into the same map.
  for (const MatchListener* l : list_) l->addHeld(held);
}

void MatchListeners::settleAtStop() const {
  for (MatchListener* l : list_) l->settleAtStop();
}

}  // namespace hosting
