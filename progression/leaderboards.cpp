// The four rankings and the leaderboard commands 5600, 5612, 5606, 6000 and
// 6001 (see seasons.h). None answers an error: unknown accounts rank 0, bad
// paging values are clamped, and an account removed since the last rebuild
// is skipped on its page (the positions are not renumbered).
#include "accounts/database.h"
#include "accounts/specials.h"
#include "accounts/user.h"
#include "foundation/saturating.h"
#include "progression/calendar.h"
#include "progression/paging.h"
#include "progression/seasons.h"
#include "server/server.h"
#include "settings/settings.h"

#include <optional>
#include <string>
#include <utility>

namespace progression {

namespace {

constexpr int64_t kBoardRows = 10;    // season board and supporters rows per page
constexpr int64_t kChampionRows = 4;  // champions rows per page
constexpr int64_t kTopFiveRows = 5;   // board "top5"
constexpr int64_t kTopTenRows = 10;   // board "top10"
// Accounts the read of the closed seasons takes between two looks at the
// clock: about 20 us of work.
constexpr size_t kClosedReadUnit = 256;

int64_t stateCount(const User& user, const char* key) { return user.state.get(key).asInt(0); }

// The account a rank query names: "id" first, else "username"; null when
// the request names none or the account is unknown.
const User* namedAccount(const Database& accounts, const Json& request, bool byNameAlways) {
  if (request.has("id")) return accounts.findUser(request.get("id").asInt(0));
  if (request.has("username") || byNameAlways) return accounts.findByName(request.get("username").asString(""));
  return nullptr;
}

Json rankReply(int64_t rank, size_t players) {
  Json result(Json::Object);
  result["rank"] = rank;
  result["players"] = std::to_string(players);
  return replyOk(std::move(result));
}

}  // namespace

namespace {

// One entry per account of the list that belongs, in list order. The walk
// reads the accounts' summaries and builds no record.
template <class Value>
std::vector<RankEntry> walk(const Database& accounts, Value value) {
  std::vector<RankEntry> entries;
  entries.reserve(accounts.userCount());
  accounts.forEachAccount([&](const AccountSummary& account) {
    if (const std::optional<int64_t> v = value(account)) entries.push_back({*v, account.id()});
  });
  return entries;
}

}  // namespace

const std::vector<int64_t>& Seasons::pointsRanking(int64_t nowMs) {
  if (!points_.fresh(nowMs)) {
    std::vector<RankEntry> entries =
        walk(accounts_, [this](const AccountSummary& account) {
          return std::optional(livePoints(account.id(), account.points()));
        });
    points_.rebuild(entries, nowMs);
  }
  return points_.ids();
}

const std::vector<int64_t>& Seasons::supportersRanking(int64_t nowMs) {
  if (!supporters_.fresh(nowMs)) {
    std::vector<RankEntry> entries =
        walk(accounts_, [](const AccountSummary& account) { return std::optional(account.supporters()); });
    supporters_.rebuild(entries, nowMs);
  }
  return supporters_.ids();
}

// Also rebuilt when asked for another season than it holds: between a change
// of the clock and the rollover's next pass the cache must not pass off one
// season's list as another's.
const std::vector<int64_t>& Seasons::lastSeasonRanking(int64_t season, int64_t nowMs) {
  if (!lastSeason_.fresh(nowMs) || lastSeasonBuiltFor_ != season) {
    if (const std::vector<RankEntry>* standing = runningStanding(season)) {
      // While the rollover runs the closed season's list is its standing.
      std::vector<RankEntry> entries = *standing;
      lastSeason_.rebuild(entries, nowMs);
      lastSeasonBuiltFor_ = season;
      return lastSeason_.ids();
    }
    std::vector<RankEntry> entries = walk(accounts_, [&](const AccountSummary& account) -> std::optional<int64_t> {
      const ClosedSeason closed = closedOf(account);
      if (!closed.listed || closed.season != season) return std::nullopt;
      return closed.points;
    });
    lastSeason_.rebuild(entries, nowMs);
    lastSeasonBuiltFor_ = season;
  }
  return lastSeason_.ids();
}

const std::vector<int64_t>& Seasons::championsRanking(int64_t nowMs) {
  if (!champions_.fresh(nowMs)) {
    std::vector<RankEntry> entries = walk(accounts_, [&](const AccountSummary& account) -> std::optional<int64_t> {
      const ClosedSeason closed = closedOf(account);
      if (closed.championships <= 0) return std::nullopt;
      return closed.championships;
    });
    champions_.rebuild(entries, nowMs);
  }
  return champions_.ids();
}

Seasons::ClosedSeason Seasons::closedOf(const AccountSummary& account) const {
  if (closedRead_) {
    const auto found = closed_.find(account.id());
    return found == closed_.end() ? ClosedSeason{} : found->second;
  }
  const SeasonFacts season = account.season();
  return {season.listed, season.season, season.points, season.championships};
}

bool Seasons::readClosedSlice(int64_t budgetUs) {
  if (closedRead_) return true;
  const int64_t startUs = steadyMicros();
  if (!closedReading_) {
    // Room for every account: a rollover's slices add the accounts that had
    // no closed season, and a table that grew in one of them would move
    // every entry there. The rollover may have entered some already. The
    // room is a slice of its own: its buckets are fresh memory, zeroed
    // (about 2 ms at 100,000 accounts).
    closed_.reserve(accounts_.userCount());
    closedCursor_ = accounts_.accountCursor();
    closedReading_ = true;
    if (budgetUs != INT64_MAX) return false;
  }
  size_t read = 0;
  // Accounts added since the read began have no closed season: only the
  // rollover writes one, and it rolls the accounts of its start.
  const bool whole = accounts_.walkAccounts(closedCursor_, [&](const AccountSummary& account) {
    const SeasonFacts season = account.season();
    if (season.listed || season.championships != 0)
      closed_[account.id()] = {season.listed, season.season, season.points, season.championships};
    return ++read % kClosedReadUnit != 0 || steadyMicros() - startUs < budgetUs;
  });
  closedRead_ = whole;
  return whole;
}

void Seasons::beginClosedRead() {
  if (closedRead_) return;
  if (server_ == nullptr) {
    readClosedSlice(INT64_MAX);
    return;
  }
  if (closedWoken_) return;
  closedWoken_ = true;
  server_->wakeAt(closedTimer_, steadyMicros());
}

int64_t Seasons::closedReadTimer(int64_t nowUs) { return readClosedSlice(kRollSliceUs) ? 0 : nowUs; }

void Seasons::makeRankingsStale() {
  points_.makeStale();
  supporters_.makeStale();
  lastSeason_.makeStale();
  champions_.makeStale();
}

const std::vector<int64_t>& Seasons::boardList(bool last, int64_t nowMs) {
  if (last) return lastSeasonRanking(saturatingSub(clock(nowMs / 1000).number, 1), nowMs);
  return pointsRanking(nowMs);
}

Ranking& Seasons::boardRanking(bool last) { return last ? lastSeason_ : points_; }

Json Seasons::boardRow(const User& user, bool last, bool seasonCounts, int64_t nowSec) const {
  Json lastSeason = user.state.get("lastSeason");
  if (last) {
    // An account the running rollover has not rolled yet shows what its
    // roll will write.
    if (const std::optional<size_t> place = unrolledPlace(user.id)) {
      int64_t values[6];
      closedValues(user, *place, values);
      lastSeason = Json(Json::Object);
      lastSeason["points"] = values[1];
      lastSeason["win"] = values[3];
      lastSeason["draw"] = values[4];
      lastSeason["lose"] = values[5];
    }
  }
  Json row(Json::Object);
  row["user"] = userBriefJson(user);
  row["type"] = user.preferences;
  row["points"] = last ? lastSeason.get("points").asInt(0) : livePoints(user.id, user.points);
  for (const char* name : {"win", "lose", "draw"}) {
    int64_t count = 0;
    if (!seasonCounts) {
      count = name[0] == 'w' ? user.win : name[0] == 'l' ? user.lose : user.draw;
    } else if (last) {
      count = lastSeason.get(name).asInt(0);
    } else {
      count = seasonStat(user, name, nowSec);
    }
    row[name] = count;
  }
  row["x2point"] = hasSpecial(settings_, user, "x2_point", nowSec);
  return row;
}

Json Seasons::seasonBoard(const Json& request, int64_t nowMs) {
  const int64_t nowSec = nowMs / 1000;
  const bool last = request.get("season").asString("") == "last";
  const std::vector<int64_t>& list = boardList(last, nowMs);
  const std::string board = request.get("board").asString("list");
  int64_t rows = 0;
  if (board == "top5") {
    rows = kTopFiveRows;
  } else if (board == "top10") {
    rows = kTopTenRows;
  } else {
    rows = perPage(request, kBoardRows);
  }
  const int64_t requested = board == "list" ? request.get("page").asInt(1) : 1;
  const bool seasonCounts = featureOn(settings_, "season") && settings_.server().get("seasonRecord").asBool(true);
  Page page = pageOf(requested, rows, static_cast<int64_t>(list.size()));
  Json rowsJson(Json::Array);
  for (int64_t at = page.first; at < page.end; ++at) {
    const User* user = accounts_.findUser(list[static_cast<size_t>(at)]);
    if (user != nullptr) rowsJson.push(boardRow(*user, last, seasonCounts, nowSec));
  }
  Json result(Json::Object);
  result["leaderboard"] = std::move(rowsJson);
  result["pager"] = std::move(page.pager);
  return replyOk(std::move(result));
}

Json Seasons::seasonRank(const Json& request, int64_t sessionUserId, int64_t nowMs) {
  const bool last = request.get("season").asString("") == "last";
  const User* user = namedAccount(accounts_, request, false);
  if (user == nullptr && !request.has("id") && !request.has("username") && sessionUserId != 0) {
    user = accounts_.findUser(sessionUserId);
  }
  const std::vector<int64_t>& list = boardList(last, nowMs);
  return rankReply(user == nullptr ? 0 : boardRanking(last).rankOf(user->id), list.size());
}

Json Seasons::champions(const Json& request, int64_t nowMs) {
  const std::vector<int64_t>& list = championsRanking(nowMs);
  Page page = pageOf(request.get("page").asInt(1), perPage(request, kChampionRows), static_cast<int64_t>(list.size()));
  Json rows(Json::Array);
  for (int64_t at = page.first; at < page.end; ++at) {
    const User* user = accounts_.findUser(list[static_cast<size_t>(at)]);
    if (user == nullptr) continue;
    Json row(Json::Object);
    row["user"] = userBriefJson(*user);
    row["count"] = stateCount(*user, "championships");
    rows.push(std::move(row));
  }
  Json result(Json::Object);
  result["champions"] = std::move(rows);
  result["pager"] = std::move(page.pager);
  return replyOk(std::move(result));
}

Json Seasons::leaderboard(const Json& request, int64_t nowMs) {
  const std::vector<int64_t>& list = supportersRanking(nowMs);
  Page page = pageOf(request.get("page").asInt(1), perPage(request, kBoardRows), static_cast<int64_t>(list.size()));
  Json rows(Json::Array);
  for (int64_t at = page.first; at < page.end; ++at) {
    const User* user = accounts_.findUser(list[static_cast<size_t>(at)]);
    if (user == nullptr) continue;
    Json brief = userBriefJson(*user);
    brief["membersince"] = utcDateText(user->createdAt);
    const int64_t matches = saturatingAdd(saturatingAdd(user->win, user->lose), user->draw);
    Json row(Json::Object);
    row["user"] = std::move(brief);
    row["type"] = user->preferences;
    row["supporters"] = user->supporters;
    row["matches"] = matches;
    row["winrate"] = matches == 0 ? 0.0 : static_cast<double>(user->win) * 100.0 / static_cast<double>(matches);
    rows.push(std::move(row));
  }
  Json result(Json::Object);
  result["leaderboard"] = std::move(rows);
  result["pager"] = std::move(page.pager);
  return replyOk(std::move(result));
}

Json Seasons::supportersRank(const Json& request, int64_t nowMs) {
  const User* user = namedAccount(accounts_, request, true);
  const std::vector<int64_t>& list = supportersRanking(nowMs);
  return rankReply(user == nullptr ? 0 : supporters_.rankOf(user->id), list.size());
}

}  // namespace progression
