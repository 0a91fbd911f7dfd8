// Whether a special is in force, read from the settings at every call, and
// the extension of a special (see specials.h).
#include "accounts/specials.h"

#include "accounts/user.h"
#include "foundation/saturating.h"
#include "settings/settings.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace {

constexpr int64_t kSecondsPerHour = 3600;

template <size_t N>
bool listed(const char* const (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

}  // namespace

bool isBoost(std::string_view name) { return listed(kBoosts, name); }

bool isTimedSpecial(std::string_view name) { return isBoost(name) || listed(kStadiumItems, name); }

void extendSpecial(User& user, const std::string& name, int64_t hours, int64_t nowSec) {
  Json& specials = user.state["specials"];
  if (specials.type != Json::Object) specials = Json(Json::Object);
  const int64_t from = std::max(specials.get(name).asInt(0), nowSec);
  specials[name] = saturatingAdd(from, saturatingMul(hours, kSecondsPerHour));
}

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
