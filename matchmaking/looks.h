// The worn items of a player the server makes up: a robot opponent and a
// bot filling a friend room's empty slot. Drawn from the catalog's "items"
// (one object per category, keyed by item id in decimal), among the ids up
// to 100 (the everyday items: the rarer ones stay the players' own).
#pragma once

#include <cstdint>

#include "foundation/json.h"

struct Settings;

namespace matchmaking {

// Ids above this are never drawn.
constexpr int64_t kMaxDrawnItemId = 100;

// A random id of the category's items up to kMaxDrawnItemId, in the
// catalog's order; 0 when the category is missing or has none. Not forced,
// one draw in three (a random32 divisible by 3) gives 0: nothing worn.
int64_t randomItemId(const Settings& settings, const char* category, bool force);

// The worn-item object, members in this order: "headid" (category "head",
// forced), "yakaid" ("forma", forced), "kramponid" ("krampon", forced),
// "sapkaid" ("sapka"), "gozlukid" ("gozluk"), "kuyrukid" ("kuyruk"),
// "kombinid" 0.
Json randomPreferences(const Settings& settings);

}  // namespace matchmaking
