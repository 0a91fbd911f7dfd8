// The reward giver (see Rewards::giveReward): one prize by its type text;
// and the inbox, where timed items wait until the player uses them (7710).
// Prizes come from settings and stored chests, which an operator may fill
// with any amount, so every sum saturates instead of overflowing.
#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/specials.h"
#include "accounts/user.h"
#include "foundation/log.h"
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
  if (type == "yaka")
    addOwnedItem(user, "forma", amount);
  else if (type == "mask")
    addOwnedItem(user, "gozluk", saturatingAdd(amount, kMaskIdOffset));
  else
    addOwnedItem(user, type, amount);
}

// A timed item waiting in the inbox until the player uses it.
void addInboxEntry(User& user, const std::string& type, int64_t hours) {
  const int64_t id = saturatingAdd(user.state.get("inboxLastId").asInt(0), 1);
  user.state["inboxLastId"] = id;
  Json& inbox = user.state["inbox"];
  if (inbox.type != Json::Array) inbox = Json(Json::Array);
  Json entry(Json::Object);
  entry["id"] = id;
  entry["type"] = type;
  entry["hours"] = hours;
  inbox.push(std::move(entry));
}

}  // namespace

void addOwnedItem(User& user, const std::string& slot, int64_t id) {
  Json& owned = user.purchases[slot];
  if (owned.type != Json::Array) owned = Json(Json::Array);
  for (const Json& item : owned.items)
    if (item.asInt(0) == id) return;
  owned.push(Json(id));
}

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

Json inboxJson(const User& user) {
  Json list(Json::Array);
  const Json& inbox = user.state.get("inbox");
  if (inbox.type != Json::Array) return list;
  for (const Json& entry : inbox.items) {
    Json item(Json::Object);
    item["id"] = entry.get("id").asInt(0);
    item["type"] = entry.get("type").asString("");
    item["hours"] = entry.get("hours").asInt(0);
    list.push(std::move(item));
  }
  return list;
}

Json Rewards::useInbox(User& user, const Json& request, const std::string& label, int64_t nowSec) {
  const int64_t id = request.get("id").asInt(0);
  if (user.state.get("inbox").type != Json::Array) return replyError("not found");
  Json& inbox = user.state["inbox"];
  for (auto entry = inbox.items.begin(); entry != inbox.items.end(); ++entry) {
    if (entry->get("id").asInt(0) != id) continue;
    const std::string type = entry->get("type").asString("");
    const int64_t hours = entry->get("hours").asInt(0);
    inbox.items.erase(entry);
    extendSpecial(user, type, hours, nowSec);
    accounts_.database.markDirty(user);
    logLine("INFO", "%s: inbox %lld used: %s %lld hours", label.c_str(), static_cast<long long>(id), type.c_str(),
            static_cast<long long>(hours));
    Json result(Json::Object);
    result["type"] = type;
    result["hours"] = hours;
    return replyOk(std::move(result));
  }
  return replyError("not found");
}

}  // namespace social
