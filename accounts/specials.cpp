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

// A linear search that compares each listed name as text with the given name.
template <size_t N>
bool listed(const char* const (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

}  // namespace

bool isBoost(std::string_view name) { return listed(kBoosts, name); }

bool isTimedSpecial(std::string_view name) { return isBoost(name) || listed(kStadiumItems, name); }

// A "specials" that is not an object is replaced by an empty one. With a stored end of 1000, now
// at 5000 and 2 hours, the new end is 5000 + 7200 = 12200.
void extendSpecial(User& user, const std::string& name, int64_t hours, int64_t nowSec) {
  Json& specials = user.state["specials"];
  if (specials.type != Json::Object) specials = Json(Json::Object);
  const int64_t from = std::max(specials.get(name).asInt(0), nowSec);
  specials[name] = saturatingAdd(from, saturatingMul(hours, kSecondsPerHour));
}

// A null name becomes "". rule.name views the caller's string, so the rule is valid only while
// that string lives. A product that is both disabled and permanent gives Never, and non-string
// names are skipped.
SpecialRule specialRule(const Settings& settings, const char* name) {
  SpecialRule rule;
  rule.name = name ? name : "";
  const Json& products = settings.server().get("specialProducts");
  for (const Json& product : products.items) {
    const Json& productName = product.get("name");
    if (productName.type != Json::String || productName.str != rule.name) continue;
    if (!product.get("enabled").asBool(true))
      rule.kind = SpecialRule::Kind::Never;
    else if (product.get("permanent").asBool(false))
      rule.kind = SpecialRule::Kind::Always;
    break;  // the first product of the name decides; a timed one leaves it to the user
  }
  return rule;
}

// The end must lie strictly after now, so an end equal to nowSeconds is not in force.
bool hasSpecial(const SpecialRule& rule, const User& user, int64_t nowSeconds) {
  if (rule.kind != SpecialRule::Kind::PerUser) return rule.kind == SpecialRule::Kind::Always;
  return user.state.get("specials").get(rule.name).asInt(0) > nowSeconds;
}

bool hasSpecial(const Settings& settings, const User& user, const char* name, int64_t nowSeconds) {
  return hasSpecial(specialRule(settings, name), user, nowSeconds);
}
