// Whether two queued players may meet, and the message that tells the
// players of a new league match where to join.
//
// - canPair keeps apart players behind one address ("matchSameIp" false)
//   and accounts that ever logged in on one install ("matchSameInstall"
//   false, the default), from the login history;
// - pairedTooOften and recordPair keep two users from meeting more than
//   "matchPairMax" (3) times within "matchPairMinutes" (30) minutes;
// - sendMatchFound sends message 305 to every seat with a live connection:
//   {"iid": the seat's ticket, "server": {"ip": "", "port": the game port as
//   decimal text}}. The empty "ip" tells the client to join the server it
//   already talks to.
//
// The settings are read at each call (`PairSettings::read`); the pairing
// pass reads them once per run and hands them in, which gives the same
// answers, since nothing changes the settings during a run.
//
// Recent pairs: (lower id, higher id) -> the unix seconds of each pairing,
// pruned to the window at most once a minute, by recordPair only.
//
// A pass that tries many pairs gathers what canPair reads of each side once
// (`PairFacts`: the connection's address, the installs as small numbers) and
// asks the same question of the facts: the answers are those of canPair,
// without a lookup or a string built per pair.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/json.h"

class LoginHistory;
class Server;
struct PvpMatch;
struct Session;

namespace matchmaking {

// Message 305: a league match was made; join it with its ticket.
constexpr int32_t kCmdMatchFound = 305;
// Recent pairs are pruned at most this often (seconds).
constexpr int64_t kPairPruneSeconds = 60;

// The pair settings of the "server" section.
struct PairSettings {
  bool sameIp = true;         // "matchSameIp": players behind one address may meet
  bool sameInstall = false;   // "matchSameInstall": accounts sharing an install may meet
  int64_t pairMax = 3;        // "matchPairMax": pairings in the window; 0 or less: no limit
  int64_t windowSeconds = 0;  // "matchPairMinutes" (30, below 0 counts as 0) x 60

  static PairSettings read(const Json& serverSection);
};

// Install ids as small numbers, the same number for the same id; kept for
// one pass.
class InstallNumbers {
 public:
  uint32_t number(std::string_view installId);

 private:
  std::unordered_map<std::string_view, uint32_t> numbers_;  // views into the login history's keys
};

// What canPair reads of one side.
struct PairFacts {
  bool connected = false;              // a connection was given
  std::string_view address;            // its sessionAddress
  std::span<const uint32_t> installs;  // the user's install numbers, ascending
};

class PairRules {
 public:
  PairRules(Server& server, const LoginHistory& logins);
  PairRules(const PairRules&) = delete;
  PairRules& operator=(const PairRules&) = delete;

  // The current settings.
  PairSettings settings() const;

  // a and b may meet: not behind one address (when "matchSameIp" is false
  // and both connections are given; an address "?" never counts as equal),
  // and, unless "matchSameInstall", no install id a ever logged in with was
  // ever used by b.
  bool canPair(int64_t a, const Session* sessionA, int64_t b, const Session* sessionB) const;
  bool canPair(const PairSettings& rules, int64_t a, const Session* sessionA, int64_t b, const Session* sessionB) const;
  // Appends the user's install numbers, ascending, to out (what canPair
  // compares; nothing when "matchSameInstall" makes them moot).
  void appendInstalls(const PairSettings& rules, int64_t userId, InstallNumbers& numbers,
                      std::vector<uint32_t>& out) const;
  // canPair of two sides whose facts were gathered under the same rules.
  static bool canPair(const PairSettings& rules, const PairFacts& a, const PairFacts& b);
  // a and b were paired at least "matchPairMax" times in the window before
  // nowSec (an instant exactly at the window's start no longer counts).
  bool pairedTooOften(int64_t a, int64_t b, int64_t nowSec) const;
  bool pairedTooOften(const PairSettings& rules, int64_t a, int64_t b, int64_t nowSec) const;
  // Records a pairing of a and b at nowSec, first pruning the table when the
  // last pruning is a minute old.
  void recordPair(int64_t a, int64_t b, int64_t nowSec);

  // Message 305 to the live connection of every seat of the new match, in
  // seat order; seats without one (robots, players gone) get nothing.
  void sendMatchFound(const PvpMatch& match);

  // While a pass makes many matches, the users' live connections come from
  // one walk over the sessions instead of one walk per seat: holdSessions
  // takes the walk, releaseSessions drops it. A connection that closed
  // meanwhile is looked up anew, so the answers stay those of
  // `Server::findUserSession` (no connection logs in during a pass).
  void holdSessions();
  void releaseSessions() { held_.clear(); }

  // The pairings kept (one per time two users met), for tests.
  size_t recentPairCount() const { return recent_.size(); }

 private:
  Server& server_;
  const LoginHistory& logins_;
  // (lower, higher) -> unix seconds, once per meeting: one node each, as a
  // pass may record thousands.
  std::multimap<std::pair<int64_t, int64_t>, int64_t> recent_;
  int64_t lastPruneSec_ = 0;  // 0: the first recordPair prunes
  using HeldSession = std::pair<int64_t, Session*>;
  // The held connection of the user; null when none.
  Session* heldSession(int64_t userId) const;
  std::string matchFoundText_;  // the 305 being written, kept between calls
  std::vector<HeldSession> held_;  // (user id, its live player connections in session order), by user id, while held
};

}  // namespace matchmaking
