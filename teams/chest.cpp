// Command 8006 (see Teams::collectReward): a member takes the reward of a
// finished team bag of the week (bags.h), once per bag, or anyone empties
// his team chest, the user's state "teamChest": [{"reward": reward type,
// "value": amount}], oldest first, filled by the weekly team league and
// paid whole. Rewards are read when they are paid: a bag pays what
// server.teamBags says at that moment.
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/saturating.h"
#include "social/rewards.h"
#include "teams/bags.h"
#include "teams/reply_text.h"
#include "teams/teams.h"

#include <string>

namespace teams {

namespace {

constexpr Text kNoReward{"No reward.", "Ödül yok."};

}  // namespace

Json Teams::collectReward(const Session& session, User& user, const Json& request, int64_t nowMs) {
  const std::string kind = request.get("reqtype").asString("");
  Team* team = ofUser(database_, user.id);
  bool paid = false;
  if (kind == "getmultireward" && team != nullptr) {
    const int64_t wanted = request.get("bag").asInt(0);
    for (Json& bag : weekBags(*team, nowMs / 1000)["done"].items) {
      const int64_t number = bag.get("type").asInt(0);
      if (number != wanted || !canCollectBag(bag, *team, user.id)) continue;
      const Json& reward = bagSettings(*server_.settings, saturatingSub(number, 1));
      rewards_.giveReward(user, reward.get("reward").asString("gold"), reward.get("value").asInt(0));
      bag["collected"].push(Json(user.id));
      paid = true;
      break;
    }
  } else if (kind == "chestreward") {
    // Taken out first: a reward may add keys to the state the chest is in.
    const Json chest = std::move(user.state["teamChest"]);
    user.state["teamChest"] = Json(Json::Array);
    for (const Json& item : chest.items)
      rewards_.giveReward(user, item.get("reward").asString(""), item.get("value").asInt(0));
    paid = !chest.items.empty();
  }
  if (!paid) return refusal(session, kNoReward);
  database_.markDirty(user);
  if (team != nullptr) changed(database_, *team);
  return done();
}

}  // namespace teams
