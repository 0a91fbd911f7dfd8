// The special products of the settings, priced and flagged as the store
// sells them (see special_products.h). Read anew at every call.
#include "progression/special_products.h"

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/specials.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/saturating.h"
#include "server/server.h"
#include "server/settings_reply.h"
#include "settings/settings.h"

#include <algorithm>

namespace {

// What a permanent special shows as its time left: 3650 days.
constexpr int64_t kPermanentSeconds = 315360000;

// The settings are read again on every call, so a settings change shows up at the next request.
const Json& productArray(const Settings& settings) { return settings.server().get("specialProducts"); }

// The first product of that name, or null.
const Json* firstProduct(const Settings& settings, const std::string& name) {
  const Json& products = productArray(settings);
  // A missing list, or one that is not an array, makes every name unknown.
  if (products.type != Json::Array) return nullptr;
  for (const Json& product : products.items) {
    // The first match wins, so later products with the same name never count for the permanent or
    // enabled lookups.
    if (product.get("name").asString("") == name) return &product;
  }
  return nullptr;
}

std::string nameText(const Json& value) {
  // An integer becomes its decimal text, so an includes entry of 5 names the product "5".
  if (value.type == Json::String || value.type == Json::Int) return value.asString("");
  return "";
}

// A negative "diamond" counts as 0: it would credit the buyer.
int64_t salePrice(const Settings& settings, const Json& product, const std::vector<std::string>& includes) {
  // A product that includes nothing extends nothing and is free.
  if (includes.empty()) return 0;
  for (const std::string& name : includes) {
    // The full price applies as soon as one included name is not permanent. Example: with includes
    // ["a", "b"], where only "a" is permanent, the product costs its "diamond".
    if (!isPermanentSpecial(settings, name)) return std::max<int64_t>(0, product.get("diamond").asInt(0));
  }
  return 0;
}

// A product is off sale when it is disabled itself (a bundle too, whatever
// it includes) or when an included name's first product is disabled.
bool onSale(const Settings& settings, const Json& product, const std::vector<std::string>& includes) {
  // "enabled" defaults to true.
  if (!product.get("enabled").asBool(true)) return false;
  for (const std::string& name : includes) {
    // An included name with no product entry does not block the sale.
    const Json* product = firstProduct(settings, name);
    if (product != nullptr && !product->get("enabled").asBool(true)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> productIncludes(const Json& product) {
  const Json& includes = product.get("includes");
  if (includes.type != Json::Array) return {product.get("name").asString("")};
  std::vector<std::string> names;
  names.reserve(includes.items.size());
  for (const Json& name : includes.items) names.push_back(nameText(name));
  return names;
}

bool isPermanentSpecial(const Settings& settings, const std::string& name) {
  const Json* product = firstProduct(settings, name);
  // A disabled product never counts as permanent, so it is neither shown with the permanent time
  // nor bought free because of it.
  return product != nullptr && product->get("permanent").asBool(false) && product->get("enabled").asBool(true);
}

Json specialProductList(Server& server) {
  Json list(Json::Array);
  if (server.settings == nullptr) return list;
  const Settings& settings = *server.settings;
  const Json& products = productArray(settings);
  if (products.type != Json::Array) return list;
  // The ids are 1-based positions, matching the n - 1 lookup in handleBuySpecial. Disabled
  // products stay in the list with "enabled" false, so the positions never shift.
  int64_t position = 0;
  for (const Json& product : products.items) {
    const std::vector<std::string> includes = productIncludes(product);
    Json entry(Json::Object);
    entry["id"] = ++position;
    entry["diamond"] = salePrice(settings, product, includes);
    entry["enabled"] = onSale(settings, product, includes);
    list.push(std::move(entry));
  }
  return list;
}

Json specialsJson(Server& server, const Json& userSpecials, int64_t nowSec) {
  // Needs server.settings to be set, because it is dereferenced unchecked.
  const Settings& settings = *server.settings;
  Json list(Json::Object);
  Json permanent(Json::Object);
  auto add = [&](const char* name) {
    const Json* product = firstProduct(settings, name);
    // Being disabled wins over being permanent, so such an item shows 0.
    if (product != nullptr && !product->get("enabled").asBool(true)) {
      list[name] = 0;
    } else if (isPermanentSpecial(settings, name)) {
      list[name] = kPermanentSeconds;
      permanent[name] = true;
    } else {
      // A missing end time reads as 0, which lies in the past and shows as 0 seconds left.
      list[name] = std::max<int64_t>(0, saturatingSub(userSpecials.get(name).asInt(0), nowSec));
    }
  };
  for (const char* name : kBoosts) add(name);
  for (const char* name : kStadiumItems) add(name);
  list["permanent"] = std::move(permanent);
  int64_t color = userSpecials.get("stadiumJersey_color").asInt(0);
  // A stored color of 0, or none at all, falls back to 1 when "stadiumJersey" is permanent.
  if (color == 0) color = isPermanentSpecial(settings, "stadiumJersey") ? 1 : 0;
  list["stadiumJersey_color"] = color;
  return list;
}

void handleSpecialsList(Accounts& accounts, Session& session, const Message& message) {
  Server& server = accounts.server;
  const User* user = accounts.requireUser(session, message);
  if (user == nullptr) return;
  server.sendJson(session, message.command, replyOk(specialsJson(server, user->state.get("specials"), nowSeconds())));
}

Json productListReply(Server& server) {
  Json result(Json::Object);
  result["products"] = specialProductList(server);
  return replyOk(std::move(result));
}

void handleBuySpecial(Accounts& accounts, SettingsReply& productList, Session& session, const Message& message) {
  Server& server = accounts.server;
  User* user = accounts.requireUser(session, message);
  if (user == nullptr) return;
  const Settings& settings = *server.settings;
  const Json request = message.object();
  const Json& id = request.get("productID");
  // Only a string or an integer counts as an id. Any other kind, or an empty string, gets the
  // product list instead of a purchase.
  const std::string idText = id.type == Json::String || id.type == Json::Int ? id.asString("") : "";
  if (idText.empty()) {
    productList.send(server, session, message.command);
    return;
  }
  const Json& products = productArray(settings);
  const int64_t count = products.type == Json::Array ? static_cast<int64_t>(products.items.size()) : 0;
  const int64_t n = id.asInt(0);
  // Every refusal below returns before anything is changed, so an error leaves the diamonds, the
  // specials and the color as they were.
  if (n < 1 || n > count) {
    server.sendJson(session, message.command, replyError("unknown product"));
    return;
  }
  const Json& product = products.items[static_cast<size_t>(n - 1)];
  const std::string name = product.get("name").asString("");
  const std::vector<std::string> includes = productIncludes(product);
  // A boost also needs the "boosts" feature, on top of being on sale.
  if ((isBoost(name) && !featureOn(settings, "boosts")) || !onSale(settings, product, includes)) {
    server.sendJson(session, message.command, replyError("off"));
    return;
  }
  const int64_t price = salePrice(settings, product, includes);
  if (user->diamond < price) {
    server.sendJson(session, message.command, replyError("Not Enough Diamond!"));
    return;
  }
  user->diamond -= price;
  const int64_t nowSec = nowSeconds();
  // Defaults to 24 hours.
  const int64_t hours = product.get("hours").asInt(24);
  for (const std::string& special : includes) {
    // Permanent specials are skipped, since they are shown as permanent no matter what end time is
    // stored.
    if (!isPermanentSpecial(settings, special)) extendSpecial(*user, special, hours, nowSec);
  }
  // The color is stored only after a successful purchase, into a "specials" object that is created
  // or reset when it is missing or malformed.
  if (request.has("color")) {
    Json& specials = user->state["specials"];
    if (specials.type != Json::Object) specials = Json(Json::Object);
    specials["stadiumJersey_color"] = request.get("color").asInt(0);
  }
  // A single markDirty covers both the diamond change and the specials changes.
  accounts.database.markDirty(*user);
  logLine("INFO", "%s: bought %s for %lld diamonds", sessionLabel(session).c_str(), name.c_str(),
          static_cast<long long>(price));
  Json purchase(Json::Object);
  purchase["diamond"] = user->diamond;
  Json result(Json::Object);
  result["purchase"] = std::move(purchase);
  server.sendJson(session, message.command, replyOk(std::move(result)));
}
