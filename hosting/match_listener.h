// What match hosting asks of, and tells, the features above it. The
// matchmaking objects that keep what a match needs (the search queue, the
// robot profiles, the lobbies, the parties, the player rooms) implement the
// operations that are theirs and register once with `Matches::addListener`;
// every other operation keeps the default, which is the answer of a world
// without that feature. Hosting asks every registered listener, in the order
// of registration, and combines the answers as each operation says.
//
// A listener is called on the main thread, from a command, a hook or the
// match driver of hosting; it must not add or remove a listener while it is
// called. It outlives its registration (the program's features are destroyed
// after the server's last use of them).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/json.h"

struct Message;
struct PvpMatch;
struct Session;

namespace hosting {

// What is held of the players' counters for matches that have not paid out:
// user id -> (gold, diamonds).
using HeldAmounts = std::unordered_map<int64_t, std::pair<int64_t, int64_t>>;

class MatchListener {
 public:
  // The queued league searches of a league whose session still exists (the
  // search queue); summed over the listeners, 0 by default.
  virtual int queuedSearches(int64_t leagueId) const;
  // The robot profile kept under a robot id (the robots); the first one
  // found, null by default.
  virtual const Json* findRobotProfile(int64_t robotId) const;
  // A four-seat match changed before its start: its lobby state goes to its
  // seats, locked once its start is set (the lobbies); told to every
  // listener.
  virtual void lobbyStateChanged(const PvpMatch& match, bool locked);
  // An emote (5004) or a chat line (5005) of a session whose user sits in a
  // lobby (the lobbies): passed on and true; false when the user is in no
  // lobby. The first listener that takes it stops the asking.
  virtual bool lobbyEmote(Session& session, const Message& message, int64_t nowMs);
  virtual bool lobbyChat(Session& session, const Message& message, int64_t nowMs);
  // What the player room of a room match makes of a result (the player
  // rooms): its series and total wins after a win of side (1, 2; other
  // values count none), false when the room is gone; the first one true.
  virtual bool roomScoreAfter(int64_t roomId, int32_t side, std::array<int64_t, 2>& series,
                              std::array<int64_t, 2>& wins) const;
  // The points a player of a room match gets for its outcome (1 win, 0
  // draw, -1 loss): the player rooms' rule. The first listener that keeps
  // rooms answers (true); false by default, and the player gets none.
  virtual bool roomPoints(int32_t outcome, int64_t& points) const;
  // A room match ended or was called off (side -1, "Canceled"): the room
  // counts it (the player rooms); told to every listener.
  virtual void roomMatchEnded(int64_t roomId, int32_t side, int64_t p1Score, int64_t p2Score,
                              const std::string& type);
  // The room's name, "" when gone; the first one not empty.
  virtual std::string roomName(int64_t roomId) const;
  // Whether the user may watch a match of the room (true when the room is
  // gone); every listener must allow it, true by default.
  virtual bool canSeeRoom(int64_t roomId, int64_t userId) const;
  // A match made from a party ended or was called off: the party, if it
  // still exists, shows its members the new state (the parties); told to
  // every listener.
  virtual void partyMatchEnded(uint64_t partyId, int64_t nowMs);
  // What the listener took from players for matches it has not made yet
  // (the search queue: the diamonds of team-league searches), added into
  // held before every save, so that a crash gives it back at the next
  // start; told to every listener, nothing by default.
  virtual void addHeld(HeldAmounts& held) const;
  // The server stops: everything the listener holds goes back to the
  // payers before the last save; told to every listener.
  virtual void settleAtStop();

 protected:
  MatchListener() = default;
  MatchListener(const MatchListener&) = default;
  MatchListener& operator=(const MatchListener&) = default;
  ~MatchListener() = default;
};

// The registered listeners, asked as one (each operation combines the
// answers as MatchListener says). Held by `Matches`.
class MatchListeners {
 public:
  // Registers a listener (once; a second registration is ignored), or
  // drops one (an unknown one is a no-op).
  void add(MatchListener& listener);
  void remove(MatchListener& listener);

  int queuedSearches(int64_t leagueId) const;
  const Json* findRobotProfile(int64_t robotId) const;
  void lobbyStateChanged(const PvpMatch& match, bool locked) const;
  bool lobbyEmote(Session& session, const Message& message, int64_t nowMs) const;
  bool lobbyChat(Session& session, const Message& message, int64_t nowMs) const;
  bool roomScoreAfter(int64_t roomId, int32_t side, std::array<int64_t, 2>& series,
                      std::array<int64_t, 2>& wins) const;
  int64_t roomPoints(int32_t outcome) const;
  void roomMatchEnded(int64_t roomId, int32_t side, int64_t p1Score, int64_t p2Score, const std::string& type) const;
  std::string roomName(int64_t roomId) const;
  bool canSeeRoom(int64_t roomId, int64_t userId) const;
  void partyMatchEnded(uint64_t partyId, int64_t nowMs) const;
  void addHeld(HeldAmounts& held) const;
  void settleAtStop() const;

 private:
  std::vector<MatchListener*> list_;  // in the order of registration
};

}  // namespace hosting
