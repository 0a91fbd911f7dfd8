// The store description: the catalog reshaped for the game client. For each
// item slot the price of every item as decimal text, then "available" (slot
// -> id -> "Y" offered / "N" named by the slot's hidden list), "version"
// (slot -> id -> 1) and copies of "itemGoldOrDiamond", "discountedItems" and
// "videoProducts". Every slot of `storeSlots` is present, in that order, also
// when the catalog has nothing for it; other members of "items" are left out.
// Building it never changes the catalog.
#pragma once

#include "foundation/json.h"

struct Settings;

// The item slots of the store, in order.
extern const char* const storeSlots[7];

// The description derived from a catalog document.
Json storeDescription(const Json& catalog);

// Replaces `Settings::store` with the description of `Settings::catalog`.
void buildStore(Settings& settings);
