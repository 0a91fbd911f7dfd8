// Paging of the list commands and the player summary (see paging.h).
#include "progression/paging.h"

#include "accounts/user.h"

#include <algorithm>
#include <string>

namespace {

constexpr int64_t kMaxPerPage = 50;

}  // namespace

int64_t perPage(const Json& request, int64_t def) {
  // A def outside 1..50 is clamped as well, so a caller may pass any default.
  return std::clamp<int64_t>(request.get("perpage").asInt(def), 1, kMaxPerPage);
}

Json pagerJson(int64_t requestedPage, int64_t perPage, int64_t count) {
  // Ceiling division in integers: 21 rows at 10 per page give 2 + 1 = 3 pages. A count of 0 gives
  // 0, which is raised to 1 so an empty list still has page 1. perPage must be at least 1.
  const int64_t pages = std::max<int64_t>(1, count / perPage + (count % perPage != 0 ? 1 : 0));
  Json pager(Json::Object);
  pager["page"] = std::clamp<int64_t>(requestedPage, 1, pages);
  pager["pages"] = pages;
  pager["count"] = count;
  return pager;
}

Page pageOf(int64_t requestedPage, int64_t perPage, int64_t count) {
  Page page;
  page.pager = pagerJson(requestedPage, perPage, count);
  // Rows follow the clamped page: page 3 of 21 rows at 10 per page gives positions 20 up to 21,
  // and an empty list gives 0 up to 0, so no rows.
  const int64_t number = page.pager.get("page").asInt(1);
  page.first = (number - 1) * perPage;
  page.end = std::min(count, number * perPage);
  return page;
}

Json userBriefJson(const User& user) {
  Json brief(Json::Object);
  brief["id"] = std::to_string(user.id);
  brief["username"] = user.username;
  brief["country"] = user.country;
  return brief;
}
