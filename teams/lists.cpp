// Team search and team lists (see Teams::search and Teams::lists).
//
// 8004 {"term"}: {"list": [info]}, the 50 best-ranked teams whose name holds
//   the term (blanks around it cut, ASCII case ignored, bytes compared).
// 8004 {"listtype": "suggestion"}: {"list": {"invited": [info with
//   "invitor_user"], "suggestion": [info]}}: every team that invited the
//   user, and the first 10 public teams, not full, not banning him, whose
//   required fans he has.
// 8004 otherwise: {"list": [info], "pager": {"page", "pages", "count",
//   "perpage": 20}}, all teams by fans; "paged" picks the page, else the
//   page of "clanid", else page 1.
// 8009 {"listtype": "matchesreport"}: {"list": [row]}, the week of each
//   member of the user's team, in member order: {"style", "userName",
//   "userId" (decimal text), "winCount", "loseCount", "gainedPointCount",
//   "gainedGoldCount"}.
// 8009 otherwise: {"list": [league row], "pager": {"count", "page", "pages",
//   "perpage"}}: "top5old", and "top5" before team matches open this week,
//   last week's stored rows; "all" a page of the live table ("perpage" 1 to
//   50, default 10; the page of "clanid" before "paged"); anything else the
//   first five of the live table.
// Team info objects carry the fan rank and no matches left. Nothing here
// fails: an unknown list type or team, or a page past the end, gives a
// well-formed list. Only reads, apart from the weekly records it renews.
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/text.h"
#include "server/server.h"
#include "settings/json_path.h"
#include "settings/settings.h"
#include "teams/league.h"
#include "teams/team_info.h"
#include "teams/teams.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace teams {

namespace {

constexpr size_t kMaxNameMatches = 50;
constexpr size_t kMaxSuggestions = 10;
constexpr int64_t kSearchPageSize = 20;
constexpr int64_t kTablePageSize = 5;
constexpr int64_t kDefaultAllPageSize = 10;
constexpr int64_t kMaxAllPageSize = 50;

int64_t pageCount(int64_t count, int64_t perPage) { return std::max<int64_t>((count + perPage - 1) / perPage, 1); }

// The page asked for by "paged": at least 1, at most pages.
int64_t askedPage(const Json& request, int64_t pages) {
  return std::min(std::max<int64_t>(request.get("paged").asInt(1), 1), pages);
}

Json reportRow(const User& member, const Json& week) {
  Json row(Json::Object);
  row["style"] = member.preferences;
  row["userName"] = member.username;
  row["userId"] = std::to_string(member.id);
  row["winCount"] = week.get("win").asInt(0);
  row["loseCount"] = week.get("lose").asInt(0);
  row["gainedPointCount"] = week.get("points").asInt(0);
  row["gainedGoldCount"] = week.get("gold").asInt(0);
  return row;
}

}  // namespace

Json Teams::search(const Session&, User& user, const Json& request, int64_t nowMs) {
  const Settings& settings = *server_.settings;
  const int64_t nowSec = nowMs / 1000;
  const std::vector<Team*> ranking = cachedOrder(false, nowMs);
  const auto info = [&](const Team& team, size_t index) {
    return infoJson(database_, settings, team, static_cast<int64_t>(index) + 1, nullptr, nowSec);
  };
  Json reply(Json::Object);
  if (request.has("term")) {
    const std::string term = toLower(trimSpace(request.get("term").asString("")));
    Json list(Json::Array);
    for (size_t i = 0; i < ranking.size() && !term.empty() && list.size() < kMaxNameMatches; ++i)
      if (toLower(ranking[i]->get("name").asString("")).find(term) != std::string::npos)
        list.push(info(*ranking[i], i));
    reply["list"] = std::move(list);
    return replyOk(std::move(reply));
  }
  if (request.get("listtype").asString("") == "suggestion") {
    Json invited(Json::Array);
    Json suggestion(Json::Array);
    // The teams that invited the user, from the invitation index, in rank
    // order: one look at each place of the ranking while any is not placed.
    std::vector<const Team*> inviting;
    for (const int64_t id : invitingTeams(database_, user.id)) inviting.push_back(find(database_, id));
    for (size_t i = 0; i < ranking.size() && !inviting.empty(); ++i) {
      const Team& team = *ranking[i];
      const auto placed = std::find(inviting.begin(), inviting.end(), &team);
      if (placed == inviting.end()) continue;
      inviting.erase(placed);
      for (const Json& invite : team.get("invites").items) {
        if (invite.get("id").asInt(0) != user.id) continue;
        Json entry = info(team, i);
        entry["invitor_user"] = invite.get("by").asString("");
        invited.push(std::move(entry));
      }
    }
    const int64_t memberLimit = memberMax(settings);
    for (size_t i = 0; i < ranking.size() && suggestion.size() < kMaxSuggestions; ++i) {
      const Team& team = *ranking[i];
      // The ban last: it reads the settings.
      if (user.supporters >= team.get("minSupporter").asInt(0) &&
          static_cast<int64_t>(team.get("members").size()) < memberLimit &&
          team.get("type").asString("") == "public" && !isBanned(settings, team, user.id, nowSec))
        suggestion.push(info(team, i));
    }
    Json lists(Json::Object);
    lists["invited"] = std::move(invited);
    lists["suggestion"] = std::move(suggestion);
    reply["list"] = std::move(lists);
    return replyOk(std::move(reply));
  }
  const int64_t count = static_cast<int64_t>(ranking.size());
  const int64_t pages = pageCount(count, kSearchPageSize);
  int64_t page = 1;
  if (request.has("paged")) {
    page = askedPage(request, pages);
  } else if (const Team* team = find(database_, request.get("clanid").asInt(0)); team != nullptr) {
    page = std::min((rankIn(ranking, team) - 1) / kSearchPageSize + 1, pages);
  }
  Json list(Json::Array);
  for (int64_t i = (page - 1) * kSearchPageSize; i < std::min(page * kSearchPageSize, count); ++i)
    list.push(info(*ranking[static_cast<size_t>(i)], static_cast<size_t>(i)));
  Json pager(Json::Object);
  pager["page"] = page;
  pager["pages"] = pages;
  pager["count"] = count;
  pager["perpage"] = kSearchPageSize;
  reply["list"] = std::move(list);
  reply["pager"] = std::move(pager);
  return replyOk(std::move(reply));
}

Json Teams::lists(const Session&, User& user, const Json& request, int64_t nowMs) {
  const Settings& settings = *server_.settings;
  const int64_t nowSec = nowMs / 1000;
  const std::string listType = request.get("listtype").asString("");
  const bool closedWeek =
      listType == "top5old" || (listType == "top5" && secondsToMatchWindow(settings, nowSec) != 0);
  // A week the job has not closed yet is closed before its table is shown.
  // A close being worked out in slices goes on in them unless the list is
  // the closed week's rows.
  if (closedWeek || !closeStart_.running()) {
    settleCloseStart();
    startWeekClose(database_, settings, nowSec);
  }
  Json reply(Json::Object);
  if (listType == "matchesreport") {
    Json rows(Json::Array);
    if (const Team* team = ofUser(database_, user.id); team != nullptr) {
      for (const Json& member : team->get("members").items) {
        User* account = database_.findUser(member.get("id").asInt(0));
        if (account != nullptr) rows.push(reportRow(*account, userWeek(*account, nowSec)));
      }
    }
    reply["list"] = std::move(rows);
    return replyOk(std::move(reply));
  }
  Json list(Json::Array);
  int64_t count = 0;
  int64_t page = 1;
  int64_t perPage = kTablePageSize;
  if (closedWeek) {
    const Json& stored = database_.meta.get("teamTop5Old");
    if (stored.type == Json::Array) list = stored;
    count = static_cast<int64_t>(list.size());
  } else {
    const std::vector<Team*> table = cachedOrder(true, nowMs);
    count = static_cast<int64_t>(table.size());
    if (listType == "all") {
      perPage = std::clamp<int64_t>(request.get("perpage").asInt(kDefaultAllPageSize), 1, kMaxAllPageSize);
      const int64_t pages = pageCount(count, perPage);
      if (const Team* team = request.has("clanid") ? find(database_, request.get("clanid").asInt(0)) : nullptr;
          team != nullptr) {
        const int64_t place = rankIn(table, team);
        page = place == 0 ? 1 : std::min((place - 1) / perPage + 1, pages);
      } else {
        page = askedPage(request, pages);
      }
    }
    for (int64_t i = (page - 1) * perPage; i < std::min(page * perPage, count); ++i)
      list.push(leagueRow(database_, *table[static_cast<size_t>(i)], i + 1, nowSec));
  }
  Json pager(Json::Object);
  pager["count"] = count;
  pager["page"] = page;
  pager["pages"] = pageCount(count, perPage);
  pager["perpage"] = perPage;
  reply["list"] = std::move(list);
  reply["pager"] = std::move(pager);
  return replyOk(std::move(reply));
}

}  // namespace teams
