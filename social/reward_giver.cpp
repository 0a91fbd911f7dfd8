// The reward giver (see Rewards::giveReward): one prize by its type text.
// Prizes come from settings and stored chests, which an operator may fill
// with any amount, so every sum saturates instead of overflowing.
#include "accounts/specials.h"
#include "accounts/user.h"
#include "foundation/saturating.h"
#include "match/power_ups.h"
#include "settings/settings.h"
#include "social/rewards.h"

#include <string>

namespace social {

namespace {

// The glasses ("gozluk") ids of masks begin after the 101 ids of glasses.
constexpr int64_t kMaskIdOffset = 101;

void addTo(Json& counter, int64_t amount) { counter = saturatingAdd(counter.asInt(0), amount); }

// A cosmetic item into the purchases of its category, once.
void addItem(User& user, const std::string& type, int64_t amount) {
  std::string category = type;
  int64_t id = amount;
  if (type == "yaka") category = "forma";
  if (type == "mask") {
    category = "gozluk";
    id = saturatingAdd(amount, kMaskIdOffset);
  }
  Json& owned = user.purchases[category];
  if (owned.type != Json::Array) owned = Json(Json::Array);
  for (const Json& item : owned.items)
    if (item.asInt(0) == id) return;
  owned.push(Json(id));
}

// A timed item waiting in the inbox until the player uses it.
void addInboxEntry(User& user, const std::string& type, int64_t hours) {
  Json& inbox = user.state["inbox"];
  if (inbox.type != Json::Array) inbox = Json(Json::Array);
  const int64_t id = saturatingAdd(user.state.get("inboxLastId").asInt(0), 1);
  user.state["inboxLastId"] = id;
  Json entry(Json::Object);
  entry["id"] = id;
  entry["type"] = type;
  entry["hours"] = hours;
  inbox.push(std::move(entry));
}

}  // namespace

void Rewards::giveReward(User& user, const std::string& type, int64_t amount, int64_t nowSec) {
  if (type == "gold") {
    user.gold = saturatingAdd(user.gold, amount);
  } else if (type == "diamond") {
    user.diamond = saturatingAdd(user.diamond, amount);
  } else if (type == "spin") {
    addTo(user.state["wheel"]["spins"], amount);
  } else if (match::powerUpKind(type) != 0) {
    addTo(user.powerups[type], amount);
  } else if (isTimedSpecial(type)) {
    if (amount <= 0) return;
    if (featureOn(*server_.settings, "news"))
      addInboxEntry(user, type, amount);
    else
      extendSpecial(user, type, amount, nowSec);
  } else {
    addItem(user, type, amount);
  }
}

}  // namespace social
