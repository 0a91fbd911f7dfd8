// Rewards and account actions: the reward giver with the inbox of timed
// items, the lucky wheel, the timed bag, rewarded videos and the menu ball,
// promo codes and gold for actions, and the small account commands (logout,
// password, user name, head-to-head record, three fixed refusals).
//
// What it keeps in each account's state (its own keys; nothing else is held
// here but the menu ball's last bounce per account, in memory):
//   "inbox"        [{"id", "type", "hours"}]: timed items waiting for 7710
//   "inboxLastId"  the last inbox number given (numbers are never reused)
//   "specials"     name -> end time, unix seconds (shared with the store,
//                  accounts/specials.h)
//   "wheel"        {"spins", "wins", "streakDay", "streakDate"}; an older
//                  layout with "extraSpins", "used", "roundStart" is folded
//                  in at the first use (wheel)
//   "bag"          {"completion": wins collected, "openAt": unix second the
//                  cool-down ends}
//   "videos"       {"day": UTC day, <video type>: videos paid that day}
//   "menuBall"     {"day": UTC day, "gold": gold paid that day}
//   "promoCodes"   code (upper case) -> true once redeemed
//   "actions"      action name -> true once paid
// and reads what the end of a match writes through the operations below:
//   "videoReward"  {"gold", "points"} the last match paid (setVideoReward)
//   "lostFans"     supporters the last league match cost (setLostFans)
//   "versus"       opponent id (decimal text) -> matches against it
//                  (countVersus)
//
// Joins, in its constructor (registerRewardHandlers): commands 6023, 6024
// ("wheel"), 6021, 6022 ("timedBag"), 7516, 7644, 6017, 5615, 5604 (secret:
// the payload carries a password), 6025, 6015, 103, 6105, 6120, 7117, 7700
// ("menuBall"), 7710 ("news"); the promo-code side of 5614 is
// promoCodeCommand, which the program's wiring shares with matchmaking
// behind "promotion"; and the account removal (the menu ball forgets it).
//
// Money rule: every handler decides with the clock read once, changes the
// account only once every check has passed (a refusal changes nothing), and
// every sum of stored counters or settings saturates. Main thread only.
#pragma once

#include "foundation/clock.h"
#include "foundation/json.h"
#include "server/server.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class Accounts;
struct User;

namespace social {

class Missions;

// The weighted draw of the wheel and the bag over a settings list of
// {"type", "value", "weight"}: an element's "weight" reads as an integer,
// 1 when absent or when the element is no object, 0 when below 0. A list
// can be drawn when it is an array whose weights sum to at least 1 and below
// 2^32 (the sum saturates). r picks the element: r modulo the sum, walked
// down the weights in signed 64-bit; position (when given) receives the
// chosen element's index. Null when the list cannot be drawn.
const Json* pickWeighted(const Json& list, uint32_t r, size_t* position = nullptr);
// The same with the next random32().
const Json* pickWeighted(const Json& list, size_t* position = nullptr);
// Whether pickWeighted can draw from the list.
bool drawable(const Json& list);

// The item id into the user's purchases of that slot (made an array when
// it is none), unless an element of it equals the id already.
void addOwnedItem(User& user, const std::string& slot, int64_t id);

// The client's view of the inbox: {"id", "type", "hours"} per entry, ids and
// hours as integers (0 when missing), types as texts; [] without an inbox.
Json inboxJson(const User& user);

class Rewards {
 public:
  // What the features above this one do for a logout, set by the program's
  // wiring; an empty one does nothing.
  struct Links {
    std::function<void(int64_t userId)> cancelSearches = {};   // matchmaking: the user's searches end
    std::function<void(int64_t userId)> leavePlayerRoom = {};  // matchmaking: the user leaves its room
  };

  // Registers the commands (registerRewardHandlers) and the account removal.
  Rewards(Server& server, Accounts& accounts, Missions& missions, Links links);
  Rewards(const Rewards&) = delete;
  Rewards& operator=(const Rewards&) = delete;

  // Command 5614 with a "code" member: a promo code. The program's wiring
  // puts it behind "promotion" and shares the number with matchmaking.
  CommandHandler promoCodeCommand;

  // The reward giver (reward_giver.cpp). Credits one prize named by its
  // type, the type text compared whole:
  //   "gold", "diamond"      the amount added to those counters
  //   "spin"                 added to the lucky wheel's "wheel"."spins"
  //   a power-up name        added to that power-up's count
  //   a boost or stadium     only an amount above 0: while "news" is on a new
  //   item (accounts/        inbox entry {"id", "type", "hours": amount} (ids
  //   specials.h)            from "inboxLastId" + 1), else that special
  //                          extended by amount hours (extendSpecial)
  //   any other text         a cosmetic item: the amount is the item id in
  //                          the purchases of that category ("yaka" items
  //                          in "forma", "mask" items in "gozluk" as id +
  //                          101), added when not owned yet
  // Sums saturate at the 64-bit limits. The account is not flagged: the
  // caller does that.
  void giveReward(User& user, const std::string& type, int64_t amount, int64_t nowSec = nowSeconds());
  // Command 7710: the inbox entry of the request's "id" becomes a special
  // (extended by its hours); error "not found" when there is none.
  Json useInbox(User& user, const Json& request, const std::string& label, int64_t nowSec);

  // The lucky wheel (wheel.cpp).
  // The user's "wheel" object, made when absent, the older layout folded in.
  static Json& wheel(User& user);
  // Won matches per earned spin: "wheel"."winsPerSpin", default 5, at least 1.
  int64_t winsPerSpin() const;
  // The streak day (1 to 7) a normal spin made at nowSec would get.
  static int64_t streakDay(const User& user, int64_t nowSec);
  // {"spinRight": spins, "spinWins": wins, "spinWinsGoal": winsPerSpin}.
  Json wheelStatusJson(const User& user) const;
  // One won match toward the next spin while "wheel" is on. Not flagged.
  void countWinForWheel(User& user);
  // Command 6024: an empty "spintype" describes both wheels; "special" spins
  // the special wheel for diamonds, any other text the normal wheel for a
  // stored spin. Errors "no wheel", "no spins left", "Not Enough Diamond!"
  // change nothing.
  Json wheelSpin(User& user, const Json& request, const std::string& label, int64_t nowSec);

  // The timed bag (timed_bag.cpp).
  // One won match into the bag while "timedBag" is on and the cool-down is
  // over (up to "timedBagGoal"), then countWinForWheel. Not flagged: the end
  // of a match calls it for every counted winner and flags the account.
  void countWinForBag(User& user, int64_t nowSec = nowSeconds());
  // Command 6021: {"bagOpenTime", "bagCompletion", "bagCompletionGoalLimit"}.
  Json bagStatus(const User& user, int64_t nowSec) const;
  // Command 6022: a full bag pays three draws of "bagRewards" and cools
  // down. Errors "bag is not full" and "no prizes" (nothing drawable; the
  // bag stays full) change nothing.
  Json openBag(User& user, const std::string& label, int64_t nowSec);

  // What the end of a match writes for the rewarded videos and 7117
  // (videos.cpp, account_actions.cpp). None flags the account.
  // "videoReward" = {"gold", "points"}, each raised to 0 when negative: what
  // one doubling video may pay once more.
  static void setVideoReward(User& user, int64_t gold, int64_t points);
  // "lostFans" = the supporters the last league match cost (0 after a win;
  // raised to 0 when negative): what a restoring video gives back.
  static void setLostFans(User& user, int64_t lost);
  // "versus"[opponent id] += 1: one more match against that opponent.
  static void countVersus(User& user, int64_t opponentId);

  // Rewarded videos and the menu ball (videos.cpp).
  // Command 7644 {"type"}: doubles the last match's gold or points (at most
  // "rewardedVideoMax") or gives back its lost supporters, within the daily
  // count of the type. Errors "no reward", "no videos left today".
  Json rewardedVideo(User& user, const Json& request, int64_t nowSec);
  // Command 7700: {"given", "gold"}; a bounce pays "goldPerBounce" up to
  // "dailyLimit" a day when at least "minIntervalMs" passed since the last.
  Json menuBall(User& user, int64_t nowMs);

  // Promo codes and action gold (promo_codes.cpp). turkish picks the texts.
  // Command 5614 with "code": the code's rewards, once per account.
  Json promoCode(User& user, const Json& request, bool turkish);
  // Command 5615 {"action_v2"}: the action's gold, once per account; ok {}.
  Json actionGold(User& user, const Json& request);
  // Commands 6015 and 6017: what the actions would pay and which were paid.
  Json connectGold(const User& user) const;
  Json socialActions(const User& user) const;

  // Account actions (account_actions.cpp).
  // Command 103: the session forgets its user (no reply).
  void logout(Session& session);
  // Command 5604 {"password"}: 4 to 32 bytes, stored as a hash.
  Json changePassword(Session& session, User& user, const Json& request);
  // Command 6025 {"username"}: a new name for the price of "usernameChange";
  // ok {"username", "password": the session's clear login password}.
  Json changeUsername(Session& session, User& user, const Json& request);
  // Command 7117 {"userid", "opponentId"}: {"matches": {a: n, b: m}}.
  Json versusRecord(const Json& request) const;

 private:
  void registerRewardHandlers();
  // The account's menu ball entry goes with the account.
  void forgetUser(int64_t userId);

  Server& server_;
  Accounts& accounts_;
  Missions& missions_;
  Links links_;
  // Unix ms of each account's last menu-ball request, paid or not.
  std::map<int64_t, int64_t> menuBallLastBounce_;
};

}  // namespace social
