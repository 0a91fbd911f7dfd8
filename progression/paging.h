// Paging of the list commands, and the player summary their rows carry.
//
// A list command takes "perpage" and "page" from its request and answers a
// "pager" object {"page", "pages", "count"} beside its rows. Bad values are
// clamped, never refused: rows per page to 1..50, the page to 1..pages.
#pragma once

#include "foundation/json.h"

#include <cstdint>

struct User;

// The request's "perpage" as an integer (def when absent or no number);
// 0 or less gives 1, more than 50 gives 50.
int64_t perPage(const Json& request, int64_t def);

// {"page", "pages", "count"}: pages = max(1, ceil(count / perPage)), page
// the requested one held to 1..pages.
Json pagerJson(int64_t requestedPage, int64_t perPage, int64_t count);

// One page of a list of count positions.
struct Page {
  int64_t first = 0;  // position of the first row
  int64_t end = 0;    // one past the last row's position
  Json pager;         // pagerJson of the page
};
Page pageOf(int64_t requestedPage, int64_t perPage, int64_t count);

// {"id": the id as decimal text, "username", "country"}.
Json userBriefJson(const User& user);
