// The store (see store.h): item, power-up and gold-package purchases and the
// worn items, each read from the settings at the request; the special
// products' commands come from special_products.cpp.
#include "progression/store.h"

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/log.h"
#include "foundation/saturating.h"
#include "progression/special_products.h"
#include "server/server.h"
#include "settings/settings.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace progression {

namespace {

// A reply text in both languages; "TR" sessions get the Turkish one.
struct Text {
  const char* english;
  const char* turkish;
};

constexpr Text kNotForSale{"This item is not for sale.", "Bu eşya satışta değil."};
constexpr Text kNoVideos{"Videos are not available.", "Video yok."};
constexpr Text kOwned{"You already have this item.", "Bu eşya sende zaten var."};

// The most digits a power-up name may end in: its count stays below a
// million.
constexpr size_t kMaxCountDigits = 6;
// The glasses id that the client sends for "no glasses".
constexpr int64_t kNoGlasses = 100;

// The worn-item rows of command 5602, in the order they are applied: the
// request key, the preference it sets and the catalog slot of its items
// (the collar is a "forma" item).
constexpr struct {
  const char* requestKey;
  const char* preferenceKey;
  const char* slot;
} kWearSlots[] = {
    {"headId", "headid", "head"},       {"yakaId", "yakaid", "forma"},      {"kramponId", "kramponid", "krampon"},
    {"sapkaId", "sapkaid", "sapka"},    {"gozlukId", "gozlukid", "gozluk"}, {"kuyrukId", "kuyrukid", "kuyruk"},
    {"kombinId", "kombinid", "kombin"},
};

void refuse(Server& server, Session& session, const Message& message, const char* text) {
  server.sendJson(session, message.command, replyError(text));
}

void refuse(Server& server, Session& session, const Message& message, const Text& text) {
  refuse(server, session, message, session.language == "TR" ? text.turkish : text.english);
}

// The catalog's gold price of the item, at least 0; none when the catalog
// does not list it.
std::optional<int64_t> itemPrice(const Settings& settings, const std::string& slot, int64_t id) {
  const Json& entry = settings.catalog.get("items").get(slot).get(std::to_string(id));
  if (entry.type == Json::Null) return std::nullopt;
  return std::max<int64_t>(0, entry.asInt(0));
}

// An element of the array reads as that id. (An element that reads as no
// integer gives each default back, so the two reads differ.)
bool holdsId(const Json& array, int64_t id) {
  if (array.type != Json::Array) return false;
  return std::any_of(array.items.begin(), array.items.end(), [id](const Json& element) {
    const int64_t value = element.asInt(0);
    return value == id && element.asInt(1) == value;
  });
}

// The price after the first discount of the catalog that names the item;
// the discount is held to 0..100 percent.
int64_t discountedPrice(const Settings& settings, const std::string& slot, int64_t id, int64_t price) {
  const Json& discounts = settings.catalog.get("discountedItems");
  if (discounts.type != Json::Array) return price;
  for (const Json& discount : discounts.items) {
    if (discount.get("type").asString("") != slot || discount.get("id").asInt(0) != id) continue;
    const int64_t percent = std::clamp<int64_t>(discount.get("discount").asInt(0), 0, 100);
    if (percent == 0) return price;
    // Below 1 the factor keeps the product under 2^63, so it converts back.
    return static_cast<int64_t>((1.0 - static_cast<double>(percent) / 100.0) * static_cast<double>(price));
  }
  return price;
}

}  // namespace

Json balanceJson(const User& user) {
  Json balance(Json::Object);
  balance["gold"] = user.gold;
  balance["diamond"] = user.diamond;
  return balance;
}

Store::Store(Server& server, Accounts& accounts)
    : accounts_(accounts), productList_([&server] { return productListReply(server); }) {
  const auto member = [this](void (Store::*handler)(Server&, Session&, const Message&)) -> CommandHandler {
    return
        [this, handler](Server& s, Session& session, const Message& message) { (this->*handler)(s, session, message); };
  };
  const auto special = [&accounts](void (*handler)(Accounts&, Session&, const Message&)) -> CommandHandler {
    return [&accounts, handler](Server&, Session& session, const Message& message) {
      handler(accounts, session, message);
    };
  };
  server.addCommand(6101, {.feature = "store"}, member(&Store::handleBuyItem));
  server.addCommand(7517, {.feature = "store"}, member(&Store::handleBuyPowerUps));
  server.addCommand(6109, {}, member(&Store::handleBuyGoldPackage));
  server.addCommand(151, {.feature = "store"}, [this, &accounts](Server&, Session& session, const Message& message) {
    handleBuySpecial(accounts, productList_, session, message);
  });
  server.addCommand(6020, {}, special(handleSpecialsList));
  server.addCommand(5602, {}, member(&Store::handleWearItem));
  accounts.views.specialProductList = [&server] { return specialProductList(server); };
}

void Store::handleBuyItem(Server& server, Session& session, const Message& message) {
  User* user = accounts_.requireUser(session, message);
  if (user == nullptr) return;
  const Settings& settings = *server.settings;
  const Json request = message.object();
  const std::string slot = request.get("object").asString("");
  const int64_t id = request.get("objectid").asInt(-1);
  const std::optional<int64_t> listed = itemPrice(settings, slot, id);
  if (!listed || holdsId(settings.catalog.get("hidden").get(slot), id))
    return refuse(server, session, message, kNotForSale);
  if (request.get("watchvideo").asBool(false)) return refuse(server, session, message, kNoVideos);
  if (holdsId(user->purchases.get(slot), id)) return refuse(server, session, message, kOwned);
  const int64_t price = discountedPrice(settings, slot, id, *listed);
  if (user->gold < price) return refuse(server, session, message, "Not Enough Gold");
  user->gold -= price;
  user->purchases[slot].push(Json(id));
  accounts_.database.markDirty(*user);
  logLine("INFO", "%s: bought %s %lld for %lld gold", sessionLabel(session).c_str(), slot.c_str(),
          static_cast<long long>(id), static_cast<long long>(price));
  server.sendJson(session, message.command, replyOk(balanceJson(*user)));
}

void Store::handleBuyPowerUps(Server& server, Session& session, const Message& message) {
  User* user = accounts_.requireUser(session, message);
  if (user == nullptr) return;
  const std::string item = message.object().get("item").asString("");
  const Json& entry = server.settings->catalog.get("itemGoldOrDiamond").get(item);
  size_t baseLength = item.size();
  while (baseLength > 0 && item[baseLength - 1] >= '0' && item[baseLength - 1] <= '9') --baseLength;
  const size_t digits = item.size() - baseLength;
  if (entry.type == Json::Null || baseLength == 0 || digits > kMaxCountDigits)
    return refuse(server, session, message, kNotForSale);
  const int64_t count = digits == 0 ? 1 : std::stoll(item.substr(baseLength));
  const int64_t gold = std::max<int64_t>(0, entry.get("gold").asInt(0));
  const int64_t diamonds = std::max<int64_t>(0, entry.get("diamond").asInt(0));
  if (gold < diamonds) {
    if (user->diamond < diamonds) return refuse(server, session, message, "Not Enough Diamond!");
    user->diamond -= diamonds;
  } else {
    if (user->gold < gold) return refuse(server, session, message, "Not Enough Gold");
    user->gold -= gold;
  }
  const std::string base = item.substr(0, baseLength);
  Json& held = user->powerups[base];
  held = saturatingAdd(held.asInt(0), count);
  accounts_.database.markDirty(*user);
  server.sendJson(session, message.command, replyOk(balanceJson(*user)));
}

void Store::handleBuyGoldPackage(Server& server, Session& session, const Message& message) {
  User* user = accounts_.requireUser(session, message);
  if (user == nullptr) return;
  const int64_t number = message.object().get("package").asInt(0);
  const Json& package = server.settings->game().get("goldPackages").get(std::to_string(number));
  const int64_t diamonds = package.get("diamond").asInt(0);
  const int64_t gold = package.get("gold").asInt(0);
  // A package without a price or without gold is no package: missing
  // numbers read as 0, and a free one would hand out gold for nothing.
  if (package.type == Json::Null || diamonds <= 0 || gold <= 0)
    return refuse(server, session, message, "unknown package");
  if (user->diamond < diamonds) return refuse(server, session, message, "Not Enough Diamond!");
  user->diamond -= diamonds;
  user->gold = saturatingAdd(user->gold, gold);
  accounts_.database.markDirty(*user);
  server.sendJson(session, message.command, replyOk(balanceJson(*user)));
}

void Store::handleWearItem(Server& server, Session& session, const Message& message) {
  User* user = accounts_.requireUser(session, message);
  if (user == nullptr) return;
  const Settings& settings = *server.settings;
  const Json request = message.object();
  for (const auto& row : kWearSlots) {
    if (!request.has(row.requestKey)) continue;
    const int64_t id = request.get(row.requestKey).asInt(0);
    const bool nothing = id <= 0 || (std::strcmp(row.slot, "gozluk") == 0 && id == kNoGlasses);
    if (!nothing && itemPrice(settings, row.slot, id) != int64_t{0} && !holdsId(user->purchases.get(row.slot), id)) {
      logLine("WARN", "%s: wears %s %lld it does not own", sessionLabel(session).c_str(), row.slot,
              static_cast<long long>(id));
      continue;
    }
    user->preferences[row.preferenceKey] = nothing ? int64_t{0} : id;
  }
  accounts_.database.markDirty(*user);
}

}  // namespace progression
