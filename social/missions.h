// Daily missions: every player's three missions of the UTC day, their
// progress and their gold, the day's diamond reward with the streak and the
// mission level; and three small commands about players: the profile, the
// online status and the gold-for-video offer.
//
// What it keeps in each account's state (nothing else is held here):
//   "missions"      {"day": the UTC day (unix seconds / 86400), "list": []
//                   or the day's three missions (mission_kinds.h),
//                   "diamondRewardCollected": bool, "friends": [ids counted
//                   today for kind 5], absent until the first}; replaced
//                   as a whole at the first use on a new day
//   "missionStats"  {"total": days the diamond reward was paid (the mission
//                   level, 0..60 as read), "consecutive": the streak,
//                   "lastDay": the day of the last diamond reward,
//                   "previous": the kinds of the last list drawn}; never reset
// Missions are drawn lazily, by the list command only, and never in the last
// 1,799 seconds of a day; the day changes at the first use of any kind.
//
// How other features report progress: progressMission (a kind, an amount and
// the detail that must equal the mission's "param2"), missionsAfterMatch
// (match hosting, once per reported player at the end of a match) and the
// friends' newFriendHooks (a new friend counts once per player and day).
//
// Commands: 7203 list and 7205 collect (behind "missions", login needed),
// 7116 online status (behind "social"), 5603 profile and 7515 video offer
// (no gate); 5603, 7116 and 7515 need no login. Each handler reads the clock
// once and sends what a reply form taking the time builds.
//
// Main thread only.
#pragma once

#include "accounts/seat_result.h"
#include "foundation/clock.h"
#include "foundation/json.h"
#include "social/mission_kinds.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class Accounts;
class Server;
struct Message;
struct Session;
struct User;

namespace social {

class Friends;

// The UTC day of a unix time in seconds: the "day" of "missions" and the
// "lastDay" of "missionStats".
constexpr int64_t missionDay(int64_t nowSec) { return nowSec / 86400; }

class Missions {
 public:
  // What features above this one answer, set by the program's wiring; an
  // empty one gives the answer for a world without that feature.
  struct Links {
    // Whether the league of that id is open now (matchmaking); false.
    std::function<bool(int64_t leagueId)> isLeagueIdOpen = {};
    // The stored profile of the robot opponent with that id (matchmaking);
    // null.
    std::function<const Json*(int64_t robotId)> findRobotProfile = {};
    // Whether the team of userId has invited otherId (teams); false.
    std::function<bool(int64_t userId, int64_t otherId)> isInvited = {};
  };

  // Registers the commands and joins the friends' new-friend hook.
  Missions(Server& server, Accounts& accounts, Friends& friends, Links links);
  Missions(const Missions&) = delete;
  Missions& operator=(const Missions&) = delete;

  // The day.
  // The user's "missions" object of today, in place: a new empty day when it
  // belongs to another day; with generate, today's list drawn when it is
  // empty and more than 1,799 seconds are left in the day. Flags the user
  // when it changed anything. The reference lasts until a key is added to
  // the user's state (missionStreak may add "missionStats").
  Json& dailyMissions(User& user, bool generate, int64_t nowSec);
  // "total" of "missionStats", clamped to 0..60; reads only.
  static int64_t missionLevel(const User& user);
  // "consecutive" of "missionStats", set to 0 first when the last diamond
  // reward is older than yesterday.
  static int64_t missionStreak(User& user, int64_t nowSec);
  // The names of itemLeagueNames and of tierLeagueNames whose leagues are
  // open now, in table order.
  std::vector<std::string> openItemLeagues() const;
  std::vector<std::string> openTierLeagues() const;
  // What the settings offer today (the switches and the open leagues).
  MissionOffers offers() const;

  // Progress.
  // Advances the first open mission of today with that kind and "param2";
  // nothing without one (or without today's missions).
  void progressMission(User& user, int32_t kind, int64_t amount, std::string_view param, int64_t nowSec);
  // Called with every progress reported to progressMission (also those of
  // missionsAfterMatch), before it is applied; for watching what a feature
  // reports (the tests of match hosting).
  std::vector<std::function<void(const User& user, int32_t kind, int64_t amount, std::string_view param)>>
      progressHooks;
  // The finished match as progress of the kinds it advances.
  void missionsAfterMatch(User& user, const SeatResult& result, int64_t nowSec);
  // Counts the other player for kind 5, once per player and day.
  void missionsNewFriend(User& user, int64_t otherId, int64_t nowSec);

  // The replies of the commands, for the time given.
  // {"totalMissionsCount", "consecutiveMissionsCount", "remainingTime",
  //  "missionDiamondReward", "missionDiamondRewardDaily", "diamondRewardCollected"}
  Json missionSummaryJson(User& user, int64_t nowSec);
  // 7203: the summary, with today's three missions and their gold.
  Json missionList(User& user, int64_t nowSec);
  // 7205: {"reward_type": "diamond"} takes the day's diamond reward, {"id":
  // kind} a done mission's gold; label names the session in the log.
  Json missionCollect(User& user, const Json& request, const std::string& label, int64_t nowSec);
  // 5603: the profile of a robot or an account as the viewer (0 before
  // login) sees it.
  Json userProfile(const Json& request, int64_t viewerId) const;
  // 7116: {"<id>": {"status": 0 or 1}, ...}, not wrapped.
  Json onlineStatus(const Json& request) const;
  // 7515: the gold-for-video offer.
  Json videoForGold(int64_t nowSec) const;

 private:
  void handleMissionList(Server& server, Session& session, const Message& message);
  void handleMissionCollect(Server& server, Session& session, const Message& message);
  void handleVideoForGold(Server& server, Session& session, const Message& message);
  void handleOnlineStatus(Server& server, Session& session, const Message& message);
  void handleUserProfile(Server& server, Session& session, const Message& message);

  // Draws today's list into the user's "missions" object.
  void generate(User& user);

  Server& server_;
  Accounts& accounts_;
  Friends& friends_;
  Links links_;
};

}  // namespace social
