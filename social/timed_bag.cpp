// The timed bag (see rewards.h): won matches fill it up to "timedBagGoal";
// a full bag opens for three prizes drawn from "bagRewards" and then stays
// closed for "timedBagCooldownSeconds", during which wins are not counted.
//
// States of "bag": filling (completion below the goal, the cool-down over),
// full (completion at the goal: waits for 6022 without limit), cooling
// (after an opening, until "openAt"; completion is 0). Only countWinForBag
// moves filling on and only openBag leaves full. A bag whose prize list
// cannot be drawn is not opened: it stays full, so nothing is lost.
#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/log.h"
#include "foundation/saturating.h"
#include "settings/settings.h"
#include "social/missions.h"
#include "social/rewards.h"

#include <algorithm>

namespace social {

namespace {

constexpr int kPrizesPerBag = 3;
constexpr int32_t kBagMission = 4;

int64_t bagGoal(const Settings& settings) { return settings.server().get("timedBagGoal").asInt(5); }

// The closed time after an opening; a negative setting counts as none.
int64_t coolDownSeconds(const Settings& settings) {
  return std::max<int64_t>(0, settings.server().get("timedBagCooldownSeconds").asInt(14400));
}

}  // namespace

void Rewards::countWinForBag(User& user, int64_t nowSec) {
  const Settings& settings = *server_.settings;
  if (featureOn(settings, "timedBag")) {
    const Json& bag = user.state.get("bag");
    const int64_t completion = bag.get("completion").asInt(0);
    if (nowSec >= bag.get("openAt").asInt(0) && completion < bagGoal(settings))
      user.state["bag"]["completion"] = completion + 1;
  }
  countWinForWheel(user);
}

Json Rewards::bagStatus(const User& user, int64_t nowSec) const {
  const Json& bag = user.state.get("bag");
  Json result(Json::Object);
  result["bagOpenTime"] = std::max<int64_t>(0, saturatingSub(bag.get("openAt").asInt(0), nowSec));
  result["bagCompletion"] = bag.get("completion").asInt(0);
  result["bagCompletionGoalLimit"] = bagGoal(*server_.settings);
  return replyOk(std::move(result));
}

Json Rewards::openBag(User& user, const std::string& label, int64_t nowSec) {
  const Settings& settings = *server_.settings;
  const Json& bag = user.state.get("bag");
  if (bag.get("completion").asInt(0) < bagGoal(settings) || nowSec < bag.get("openAt").asInt(0))
    return replyError("bag is not full");
  const Json& prizes = settings.server().get("bagRewards");
  if (!drawable(prizes)) {
    logLine("WARN", "%s: the bag stays full: bagRewards holds no prize to draw", label.c_str());
    return replyError("no prizes");
  }
  Json paid(Json::Array);
  for (int i = 0; i < kPrizesPerBag; ++i) {
    const Json* prize = pickWeighted(prizes);
    if (prize == nullptr) break;  // not reached: the list is drawable
    const std::string type = prize->get("type").asString("");
    const int64_t value = prize->get("value").asInt(0);
    giveReward(user, type, value, nowSec);
    Json entry(Json::Object);
    entry["type"] = type;
    entry["amount"] = value;
    paid.push(std::move(entry));
  }
  Json& stored = user.state["bag"];
  stored["completion"] = 0;
  stored["openAt"] = saturatingAdd(nowSec, coolDownSeconds(settings));
  missions_.progressMission(user, kBagMission, 1, "", nowSec);
  accounts_.database.markDirty(user);
  logLine("INFO", "%s: bag opened: %zu prizes", label.c_str(), paid.items.size());
  Json result(Json::Object);
  result["bag"] = std::move(paid);
  return replyOk(std::move(result));
}

}  // namespace social
