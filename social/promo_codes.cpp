// Promo codes and gold for actions (see rewards.h): each code and each
// action pays an account once, recorded for good in its state
// ("promoCodes", "actions"); 6015 and 6017 only report.
//
// A code is looked up in upper case in "server"."promoCodes" (code -> list
// of [reward text, amount] pairs). Reward texts: "gold", "diamond",
// "supporters" (never below 0), an item slot of the catalog's "items" (the
// amount is the item id, added once), a power-up of the catalog's
// "powerups"; anything else, or a pair that is not an array of two, is
// skipped with a warning and the code still counts as redeemed.
#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/log.h"
#include "foundation/saturating.h"
#include "server/session.h"
#include "settings/settings.h"
#include "social/reply_text.h"
#include "social/rewards.h"

#include <algorithm>
#include <string>

namespace social {

namespace {

constexpr ReplyText kInvalidCode{"Invalid code.", "Geçersiz kod."};
constexpr ReplyText kCodeUsed{"You used this code.", "Bu kodu kullandın."};
constexpr ReplyText kGiftAdded{"Your gift is added.", "Hediyen eklendi."};
// How much of a malformed reward pair a warning shows.
constexpr size_t kMaxLoggedPairBytes = 120;

std::string upperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool listsPowerUp(const Json& powerups, const std::string& name) {
  return std::any_of(powerups.items.begin(), powerups.items.end(),
                     [&](const Json& entry) { return entry.type == Json::String && entry.str == name; });
}

// The amount of a reward pair: a number, else 0.
int64_t pairAmount(const Json& value) {
  return value.type == Json::Int || value.type == Json::Double ? value.asInt(0) : 0;
}

}  // namespace

Json Rewards::promoCode(User& user, const Json& request, bool turkish) {
  const Settings& settings = *server_.settings;
  const std::string code = upperAscii(request.get("code").asString(""));
  const Json& rewards = settings.server().get("promoCodes").get(code);
  if (code.empty() || rewards.type == Json::Null) return replyError(kInvalidCode.in(turkish));
  if (user.state.get("promoCodes").get(code).asBool(false)) return replyError(kCodeUsed.in(turkish));

  user.state["promoCodes"][code] = true;
  if (rewards.type != Json::Array)
    logLine("WARN", "promotion code %s: unknown reward %s", code.c_str(),
            clip(rewards.dump(), kMaxLoggedPairBytes).c_str());
  for (const Json& pair : rewards.items) {
    if (pair.type != Json::Array || pair.items.size() != 2) {
      logLine("WARN", "promotion code %s: unknown reward %s", code.c_str(),
              clip(pair.dump(), kMaxLoggedPairBytes).c_str());
      continue;
    }
    const Json& textValue = pair.items[0];
    const std::string text = textValue.type == Json::String ? textValue.str : "";
    const int64_t amount = pairAmount(pair.items[1]);
    if (text == "gold") {
      user.gold = saturatingAdd(user.gold, amount);
    } else if (text == "diamond") {
      user.diamond = saturatingAdd(user.diamond, amount);
    } else if (text == "supporters") {
      user.supporters = std::max<int64_t>(0, saturatingAdd(user.supporters, amount));
    } else if (settings.catalog.get("items").has(text)) {
      addOwnedItem(user, text, amount);
    } else if (listsPowerUp(settings.catalog.get("powerups"), text)) {
      user.powerups[text] = saturatingAdd(user.powerups.get(text).asInt(0), amount);
    } else {
      logLine("WARN", "promotion code %s: unknown reward %s", code.c_str(), clip(text, kMaxLoggedPairBytes).c_str());
    }
  }
  accounts_.database.markDirty(user);
  Json result(Json::Object);
  result["message"] = kGiftAdded.in(turkish);
  return replyOk(std::move(result));
}

Json Rewards::actionGold(User& user, const Json& request) {
  const std::string action = request.get("action_v2").asString("");
  const int64_t gold = server_.settings->server().get("actionGold").get(action).asInt(0);
  if (gold >= 1 && !user.state.get("actions").get(action).asBool(false)) {
    user.state["actions"][action] = true;
    user.gold = saturatingAdd(user.gold, gold);
    accounts_.database.markDirty(user);
  }
  return replyOk(Json(Json::Object));
}

Json Rewards::connectGold(const User& user) const {
  Json result(Json::Object);
  result["connectedBefore"] = false;
  result["gold"] = server_.settings->server().get("actionGold").get("fbLogin").asInt(0);
  result["gameservicesid"] = user.gameServicesId;
  return replyOk(std::move(result));
}

Json Rewards::socialActions(const User& user) const {
  const Json& done = user.state.get("actions");
  const Json& gold = server_.settings->server().get("actionGold");
  Json result(Json::Object);
  result["comeBack1"] = done.get("comeBack1").asBool(false);
  result["comeBack2"] = done.get("comeBack2").asBool(false);
  result["comeBack3"] = done.get("comeBack3").asBool(false);
  result["fbLogin"] = false;
  result["fblike"] = done.get("fblike").asBool(false);
  result["twtFollow"] = done.get("twtfollow").asBool(false);
  result["ytFollow"] = done.get("ytfollow").asBool(false);
  result["fbLoginGold"] = int64_t{0};
  result["twtFollowGold"] = gold.get("twtfollow").asInt(0);
  result["fbLikeGold"] = gold.get("fblike").asInt(0);
  result["ytFollowGold"] = gold.get("ytfollow").asInt(0);
  return replyOk(std::move(result));
}

}  // namespace social
