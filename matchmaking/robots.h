// Robot opponents: the made-up players a lone searcher meets once the wait
// is over, and the profiles that show them like any player.
//
// A robot id is 1900000000 + (serial modulo 1000000), the serial counting
// every profile made since start, so ids repeat after a million profiles.
// A robot id stands in a seat's user id like an account id; it is never an
// account. The newest 2000 profiles are kept (`findRobotProfile` answers the
// profile command for a robot's id); an addition beyond that drops the
// oldest-created one. The smallest id would be wrong: once the ids wrap,
// every new profile has the smallest id and would vanish at once.
//
// The profile, members in this order: "stats" {"points", "rank", "win",
// "lose", "draw", "average" 0}, "user" {"id" (decimal text), "username",
// "country", "supporters" (decimal text), "lastmatches" (five of "0", "1",
// "2")}, "preferences" (made-up worn items), "skill" {"move", "jump", "kick",
// "scale": {"level"}}, "isFriend" false, "friendRequestSent" false, "clan"
// {"hasclan": false}; a robot match adds "device" at the end, may replace
// "clan" (the team league), adds "tfStep" and "tfGold" to "user" (Target 5)
// and sets the levels it plays with. The stats are the human's own give or
// take a little, so that the robot looks like a fair opponent.
#pragma once

#include <cstdint>
#include <map>

#include "foundation/json.h"
#include "hosting/match_listener.h"

class Database;
class Server;
struct User;

namespace hosting {
class Matches;
}
namespace progression {
class TakeFive;
}
namespace teams {
class Teams;
}

namespace matchmaking {

class PairRules;

constexpr int64_t kFirstRobotId = 1900000000;
constexpr int64_t kRobotIdSpan = 1000000;  // robot ids repeat after this many profiles
constexpr size_t kMaxRobotProfiles = 2000;
static_assert(kMaxRobotProfiles < kRobotIdSpan, "a kept profile's id is never given again while it is kept");

// The robot id of the profile made serial-th (from 0).
constexpr int64_t robotIdOf(int64_t serial) { return kFirstRobotId + serial % kRobotIdSpan; }

class Robots : public hosting::MatchListener {
 public:
  Robots(Server& server, Database& database, hosting::Matches& matches, const progression::TakeFive& takeFive,
         const teams::Teams& teams, PairRules& pairs);
  Robots(const Robots&) = delete;
  Robots& operator=(const Robots&) = delete;

  // Makes and keeps the profile of a new robot that will meet the user;
  // returns its id.
  int64_t robotProfile(const User& user);
  // The kept profile of that robot id, or null (also asked by the matches,
  // with which the robots register as a listener).
  const Json* findRobotProfile(int64_t robotId) const override;
  // The same, to change (a friend room's bots show the room's look and
  // level).
  Json* editRobotProfile(int64_t robotId);
  // Makes a two-seat match of the user against a new robot in the league
  // (touch: the user plays with touch controls, which picks the robot's
  // device), charges the user's entry and tells the user (305); the match
  // holds searchDiamonds, what the user's search paid. False when the entry
  // cannot be paid: no match (the profile stays), nothing held.
  bool startRobotMatch(User& user, int64_t league, bool touch, int64_t nowUs, int64_t searchDiamonds = 0);

  // Profiles kept.
  size_t profileCount() const { return profiles_.size(); }
  // The serial of the next profile; tests set it to reach the wrap of the
  // ids without making a million profiles.
  void setNextSerial(int64_t serial) { nextSerial_ = serial; }

 private:
  struct Profile {
    Json json;
    int64_t serial = 0;  // creation order
  };

  Server& server_;
  Database& database_;
  hosting::Matches& matches_;
  const progression::TakeFive& takeFive_;
  const teams::Teams& teams_;
  PairRules& pairs_;
  int64_t nextSerial_ = 0;
  std::map<int64_t, Profile> profiles_;  // by robot id
  std::map<int64_t, int64_t> byAge_;     // serial -> robot id, oldest first
};

}  // namespace matchmaking
