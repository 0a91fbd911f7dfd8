// Skill upgrades: the levels a player buys for "move", "jump", "kick" and
// "scale" (1 to 10), one level at a time, and the level chosen to play at.
//
// An upgrade costs gold by the owned level ("server"."skillPrices"), runs
// for a set time ("server"."skillUpgradeSeconds") and is then collected; a
// running one may be finished at once for diamonds
// ("server"."skillSkipDiamondPerHour"). One upgrade runs at a time per
// player, and a skill may rise only while every other skill is at least its
// owned level minus 2. Finishing raises the level, drops the skill's chosen
// play level and puts the player on easier robot opponents.
//
// What it keeps in the account store, per user: `User::skills` (the owned
// levels; written only by finishSkillUpgrade, read through skillLevel) and
// the state keys "skillPlay" (skill -> the level chosen below the owned one)
// and "skillUpgrade" ({"skill", "endsAt"}: the running upgrade; present
// means running, endsAt in Unix seconds). There is no time-out: a done
// upgrade waits to be collected, also while the player is away.
//
// Joins: commands 7510 to 7514 and 7519 (behind "skills"; all but 7510
// also wrapped by upgradesOn), and 7518 (no gate, no reply). Each handler
// reads the clock once and calls a form that takes the time and returns the
// reply, which the tests call directly. Main thread only.
#pragma once

#include "server/server.h"

#include <cstdint>
#include <string>
#include <string_view>

class Accounts;
struct Settings;
struct User;

namespace progression {

// The skills, in the order of every loop and every reply that lists them.
extern const char* const skillNames[4];

// The gold price of raising a skill from level L: element L of
// "server"."skillPrices", 0 when missing; a negative price counts as 0.
int64_t skillPrice(const Settings& settings, int64_t level);
// The diamonds that finish an upgrade with secondsLeft (> 0) to go:
// ceil(secondsLeft x "server"."skillSkipDiamondPerHour" (default 4) / 3600),
// at least 1; the product saturates.
int64_t skipCost(const Settings& settings, int64_t secondsLeft);
// -1 when the user runs no upgrade of that skill; else the seconds until it
// is done, 0 once it is (it waits to be collected).
int64_t upgradeSecondsLeft(const User& user, std::string_view skill, int64_t nowSec);

class Skills {
 public:
  Skills(Server& server, Accounts& accounts);
  Skills(const Skills&) = delete;
  Skills& operator=(const Skills&) = delete;

  // The handler run while the feature "skills" is on, read at every call;
  // while it is off the request is answered "off" instead.
  CommandHandler upgradesOn(CommandHandler handler) const;

  // Completes the running upgrade of the skill: the owned level one up (at
  // most 10), its play choice dropped, "skillUpgrade" removed, easy robots
  // started, the user flagged. Checks nothing: its callers do.
  void finishSkillUpgrade(User& user, const std::string& skill);

  // The replies of the commands (ok with {} unless said otherwise), for the
  // user, the request and the time.
  // 7510: ok with {"watchVideo", "userCharData" (per skill: "levelUp",
  // "level", "maxLevel", "skipDiamond", "remainingTime"), "config" (per
  // skill, the same "0".."9": {"price"})}.
  Json skillInfo(const User& user, int64_t nowSec) const;
  // 7511: finishes the running upgrade of "skill" for its skip cost (free
  // once done). Errors "not upgrading", "Not Enough Diamond!".
  Json skipUpgrade(User& user, const Json& request, int64_t nowSec);
  // 7512: starts raising "skill" by one level. Errors, first wins: "cannot
  // be upgraded" (no such skill, or at 10), "another upgrade is running",
  // "upgrade the other skills first", "Not Enough Gold". Logs the start
  // under the session's label.
  Json startUpgrade(const Session& session, User& user, const Json& request, int64_t nowSec);
  // 7514: collects the done upgrade of "skill"; "not ready" otherwise.
  Json collectUpgrade(User& user, const Json& request, int64_t nowSec);
  // 7519: plays "skill" at "level" (default and most: the owned level;
  // 1 at least): {"level", "maxLevel"}. Error "no such skill".
  Json choosePlayLevel(User& user, const Json& request);

  // The command handlers (login first, except 7513 and 7518).
  void handleSkillInfo(Server& server, Session& session, const Message& message);
  void handleSkillSkip(Server& server, Session& session, const Message& message);
  void handleSkillUpgrade(Server& server, Session& session, const Message& message);
  void handleSkillAck(Server& server, Session& session, const Message& message);
  void handleSkillCollect(Server& server, Session& session, const Message& message);
  void handleSkillNoop(Server& server, Session& session, const Message& message);
  void handleSkillPlay(Server& server, Session& session, const Message& message);

 private:
  Server& server_;
  Accounts& accounts_;
};

}  // namespace progression
