// The store description (see store.h). Rebuilt once per successful reload,
// never per request; readers copy it into their replies.
#include "settings/store.h"

#include <string>

#include "settings/settings.h"

const char* const storeSlots[7] = {"head", "sapka", "forma", "krampon", "kuyruk", "gozluk", "kombin"};

namespace {

bool isHidden(const Json& hidden, const std::string& id) {
  for (const Json& element : hidden.items) {
    if (element.asString("") == id) return true;
  }
  return false;
}

// A copy of the member when it has the expected kind, else an empty value.
Json copyOf(const Json& value, Json::Type kind) { return value.type == kind ? value : Json(kind); }

}  // namespace

Json storeDescription(const Json& catalog) {
  const Json& items = catalog.get("items");
  const Json& hidden = catalog.get("hidden");
  Json store(Json::Object), available(Json::Object), version(Json::Object);
  for (const char* slot : storeSlots) {
    Json prices(Json::Object), flags(Json::Object), versions(Json::Object);
    const Json& slotItems = items.get(slot);
    const Json& slotHidden = hidden.get(slot);
    if (slotItems.type == Json::Object) {
      for (const auto& [id, price] : slotItems.members) {
        flags[id] = Json(isHidden(slotHidden, id) ? "N" : "Y");
        versions[id] = Json(1);
        prices[id] = Json(std::to_string(price.asInt(0)));
      }
    }
    available[slot] = std::move(flags);
    version[slot] = std::move(versions);
    store[slot] = std::move(prices);
  }
  store["available"] = std::move(available);
  store["version"] = std::move(version);
  store["itemGoldOrDiamond"] = copyOf(catalog.get("itemGoldOrDiamond"), Json::Object);
  store["discountedItems"] = copyOf(catalog.get("discountedItems"), Json::Array);
  store["videoProducts"] = copyOf(catalog.get("videoProducts"), Json::Array);
  return store;
}

void buildStore(Settings& settings) { settings.store = storeDescription(settings.catalog); }
