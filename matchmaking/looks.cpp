// Made-up worn items (see looks.h).
#include "matchmaking/looks.h"

#include <vector>

#include "foundation/random.h"
#include "settings/settings.h"

namespace matchmaking {

// The ids are gathered in the catalog's order before any draw, so the chosen id depends only on
// that order and on the random32 values.
int64_t randomItemId(const Settings& settings, const char* category, bool force) {
  const Json& items = settings.catalog.get("items").get(category);
  std::vector<int64_t> kept;
  if (items.type == Json::Object) {
    for (const auto& [name, value] : items.members) {
      const int64_t id = Json(name).asInt(-1);
      // A name that is no decimal integer (-1) is no item id.
      if (id >= 0 && id <= kMaxDrawnItemId) kept.push_back(id);
    }
  }
  // An empty list returns before any draw, so a missing or empty category uses up no random32
  // value, forced or not.
  if (kept.empty()) return 0;
  if (!force && random32() % 3 == 0) return 0;
  // The index is the draw modulo the count: with 5 kept ids a draw of 17 picks kept[2].
  return kept[random32() % kept.size()];
}

Json randomPreferences(const Settings& settings) {
  Json looks(Json::Object);
  // Each forced category with items takes one random32; each unforced one takes one or two.
  looks["headid"] = randomItemId(settings, "head", true);
  looks["yakaid"] = randomItemId(settings, "forma", true);
  looks["kramponid"] = randomItemId(settings, "krampon", true);
  looks["sapkaid"] = randomItemId(settings, "sapka", false);
  looks["gozlukid"] = randomItemId(settings, "gozluk", false);
  looks["kuyrukid"] = randomItemId(settings, "kuyruk", false);
  looks["kombinid"] = 0;
  return looks;
}

}  // namespace matchmaking
