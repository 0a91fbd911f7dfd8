// Whether a special is in force (see specials.h), read from the settings at
// every call.
#include "accounts/specials.h"

#include "accounts/user.h"
#include "settings/settings.h"

#include <string_view>

bool hasSpecial(const Settings& settings, const User& user, const char* name, int64_t nowSeconds) {
  const std::string_view wanted = name ? name : "";
  const Json& products = settings.server().get("specialProducts");
  for (const Json& product : products.items) {
    const Json& productName = product.get("name");
    if (productName.type != Json::String || productName.str != wanted) continue;
    if (!product.get("enabled").asBool(true)) return false;
    if (product.get("permanent").asBool(false)) return true;
    break;  // a timed product: the user's own end time decides
  }
  return user.state.get("specials").get(wanted).asInt(0) > nowSeconds;
}
