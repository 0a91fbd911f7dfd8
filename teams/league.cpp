// The weekly team league (see league.h): the settings, the weekly records,
// the league order and rows, and the weekly job that closes a week.
#include "teams/league.h"

#include "accounts/client_text.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/saturating.h"
#include "settings/league_rules.h"
#include "settings/settings.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <unordered_map>
#include <string>
#include <utility>

namespace teams {

namespace {

constexpr int64_t kDefaultLeagueId = 19;
constexpr int64_t kDefaultWeekMatches = 20;
constexpr int64_t kDefaultPackMatches = 5;
constexpr int64_t kDefaultPackPrice = 10;
constexpr int64_t kDefaultCooldownSeconds = 3600;
// The rows of a closed week kept for the lists.
constexpr int64_t kTopRows = 5;

// A league row with the counters of week w.
Json rowOfWeek(Database& database, const Team& team, int64_t rank, int64_t w) {
  Json row(Json::Object);
  row["teamId"] = team.get("id").asInt(0);
  row["name"] = team.get("name").asString("");
  row["rank"] = rank;
  row["flagIndex"] = team.get("icon").asInt(1);
  row["point"] = weekPoints(team, w, "points");
  row["win"] = weekPoints(team, w, "win");
  row["lose"] = weekPoints(team, w, "lose");
  row["supporter"] = supporters(database, team);
  return row;
}

void putInChest(Database& database, User& user, const std::string& reward, int64_t value) {
  Json item(Json::Object);
  item["reward"] = reward;
  item["value"] = value;
  user.state["teamChest"].push(std::move(item));
  database.markDirty(user);
}

// The first tier whose "rankLimit" reaches the rank, or null.
const Json* tierOf(const Json& tiers, int64_t rank) {
  for (const Json& tier : tiers.items)
    if (tier.get("rankLimit").asInt(0) >= rank) return &tier;
  return nullptr;
}

// One account's part of a closed week: each chest item in paying order.
struct Payout {
  int64_t userId = 0;
  std::vector<std::pair<size_t, int64_t>> items;  // {index into the reward kinds, value}
};

// Encodes the payouts as "<user>:<kind>:<value>,<kind>:<value>;..." (every
// number in decimal).
std::string payoutText(const std::vector<Payout>& payouts) {
  std::string text;
  for (const Payout& payout : payouts) {
    text += std::to_string(payout.userId);
    for (size_t i = 0; i < payout.items.size(); ++i) {
      text += i == 0 ? ':' : ',';
      text += std::to_string(payout.items[i].first) + ':' + std::to_string(payout.items[i].second);
    }
    text += ';';
  }
  return text;
}

// The payout starting at `at` of the text; false at the end or when the text
// is not of that form.
bool nextPayout(std::string_view text, size_t& at, size_t kinds, Payout& out) {
  out.items.clear();
  if (at >= text.size()) return false;
  const char* p = text.data() + at;
  const char* end = text.data() + text.size();
  auto number = [&](int64_t& value) {
    const auto result = std::from_chars(p, end, value);
    if (result.ec != std::errc()) return false;
    p = result.ptr;
    return p < end;
  };
  if (!number(out.userId)) return false;
  while (*p == ':' || *p == ',') {
    ++p;
    int64_t kind = 0;
    int64_t value = 0;
    if (!number(kind) || *p != ':' || kind < 0 || static_cast<size_t>(kind) >= kinds) return false;
    ++p;
    if (!number(value)) return false;
    out.items.emplace_back(static_cast<size_t>(kind), value);
  }
  if (*p != ';') return false;
  at = static_cast<size_t>(p + 1 - text.data());
  return true;
}

// Works out what closing week `last` pays: each team's won gold shared out
// among its members, then the rank rewards; keeps the first rows as
// "teamTop5Old" and stores the payouts as "teamWeekClose" for the slices
// that pay them.
void startClose(Database& database, const Settings& settings, int64_t last, int64_t nowSec) {
  std::vector<Payout> payouts;
  std::unordered_map<int64_t, size_t> payoutOf;  // user id -> index in payouts
  Json kinds(Json::Array);
  auto kindIndex = [&](const std::string& reward) {
    for (size_t i = 0; i < kinds.items.size(); ++i)
      if (kinds.items[i].str == reward) return i;
    kinds.push(Json(reward));
    return kinds.items.size() - 1;
  };
  // Members without an account count in the share and get nothing.
  auto pay = [&](int64_t userId, size_t kind, int64_t value) {
    if (!database.summaryOf(userId)) return;
    auto [at, added] = payoutOf.try_emplace(userId, payouts.size());
    if (added) payouts.push_back({userId, {}});
    payouts[at->second].items.emplace_back(kind, value);
  };
  for (auto& [key, team] : all(database).members) {
    const int64_t gold = weekPoints(team, last, "gold");
    const Json& members = team.get("members");
    if (gold < 1 || members.size() == 0) continue;
    const int64_t share = gold / static_cast<int64_t>(members.size());
    const size_t kind = kindIndex("gold");
    for (const Json& member : members.items) pay(member.get("id").asInt(0), kind, share);
  }
  const Json& tiers = rewardTiers(settings);
  Json top(Json::Array);
  int64_t rank = 0;
  for (const Team* team : weekRanking(database, last, nowSec)) {
    ++rank;
    if (rank <= kTopRows) top.push(rowOfWeek(database, *team, rank, last));
    const Json* tier = tierOf(tiers, rank);
    if (tier == nullptr) continue;
    const size_t kind = kindIndex(tier->get("rewardType").asString("gold"));
    const int64_t value = tier->get("rewardValue").asInt(0);
    for (const Json& member : team->get("members").items) pay(member.get("id").asInt(0), kind, value);
    logLine("INFO", "team matches week %lld: team %s ranked %lld", static_cast<long long>(last),
            clientText(team->get("name").asString(""), kMaxTeamNameBytes).c_str(), static_cast<long long>(rank));
  }
  database.meta["teamTop5Old"] = std::move(top);
  if (payouts.empty()) return;
  Json close(Json::Object);
  close["week"] = last;
  close["kinds"] = std::move(kinds);
  close["payouts"] = payoutText(payouts);
  database.meta["teamWeekClose"] = std::move(close);
}

}  // namespace

int64_t teamLeagueId(const Settings& settings) {
  return teamMatchRoom(settings).get("leagueId").asInt(kDefaultLeagueId);
}

int64_t weekMatchCount(const Settings& settings) {
  return settings.game().get("teamBeginMatchCount").asInt(kDefaultWeekMatches);
}

int64_t packMatchCount(const Settings& settings) {
  return matchSettings(settings).get("increaseMatchCount").asInt(kDefaultPackMatches);
}

int64_t packPrice(const Settings& settings) {
  return std::max<int64_t>(settings.game().get("diamondToIncreaseMatchCount").asInt(kDefaultPackPrice), 0);
}

int64_t matchPrice(const Settings& settings) {
  return std::max<int64_t>(settings.game().get("diamondToPlayMatch").asInt(0), 0);
}

int64_t callCooldownSeconds(const Settings& settings) {
  return std::max<int64_t>(matchSettings(settings).get("callCooldownSeconds").asInt(kDefaultCooldownSeconds), 0);
}

const Json& rewardTiers(const Settings& settings) { return matchSettings(settings).get("rewards"); }

Json& weekLeague(Database& database, const Settings& settings, Team& team, int64_t nowSec) {
  startWeekClose(database, settings, nowSec);
  Json& league = team["league"];
  const int64_t current = week(nowSec);
  if (league.type == Json::Object && league.get("week").asInt(0) == current) return league;
  league = Json(Json::Object);
  league["week"] = current;
  return league;
}

Json& userWeek(User& user, int64_t nowSec) {
  Json& record = user.state["teamMatch"];
  const int64_t current = week(nowSec);
  if (record.type == Json::Object && record.get("week").asInt(0) == current) return record;
  const int64_t lastCall = record.get("lastCall").asInt(0);
  record = Json(Json::Object);
  record["week"] = current;
  record["lastCall"] = lastCall;
  return record;
}

int64_t matchesLeft(const Settings& settings, User& user, int64_t nowSec) {
  const Json& record = userWeek(user, nowSec);
  const int64_t pack = saturatingMul(record.get("bought").asInt(0), packMatchCount(settings));
  const int64_t left = saturatingSub(saturatingAdd(weekMatchCount(settings), pack), record.get("played").asInt(0));
  return std::max<int64_t>(left, 0);
}

int64_t weekPoints(const Team& team, int64_t w, std::string_view counter) {
  const Json& league = team.get("league");
  if (league.get("week").asInt(0) != w) return 0;
  return league.get(counter).asInt(0);
}

std::vector<Team*> weekRanking(Database& database, int64_t w, int64_t nowSec) {
  struct Entry {
    Team* team;
    int64_t points;
    int64_t wins;
    int64_t supporters;
  };
  const bool current = w == week(nowSec);
  std::vector<Entry> entries;
  for (auto& [key, team] : all(database).members) {
    const int64_t wins = weekPoints(team, w, "win");
    if (!current && wins == 0 && weekPoints(team, w, "lose") == 0) continue;
    entries.push_back({&team, weekPoints(team, w, "points"), wins, supporters(database, team)});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.points != b.points) return a.points > b.points;
    if (a.wins != b.wins) return a.wins > b.wins;
    return a.supporters > b.supporters;
  });
  std::vector<Team*> order;
  order.reserve(entries.size());
  for (const Entry& entry : entries) order.push_back(entry.team);
  return order;
}

Json leagueRow(Database& database, const Team& team, int64_t rank, int64_t nowSec) {
  return rowOfWeek(database, team, rank, week(nowSec));
}

bool startWeekClose(Database& database, const Settings& settings, int64_t nowSec) {
  const int64_t current = week(nowSec);
  Json& meta = database.meta;
  const Json& stored = meta.get("teamWeek");
  if (stored.asInt(0) == current) return meta.has("teamWeekClose");
  // A close still paying (the server was down across a Monday in the
  // middle of one) ends before the next starts.
  CloseCursor cursor;
  while (!payWeekClose(database, cursor, SIZE_MAX)) {
  }
  const bool ranBefore = stored.type != Json::Null;
  const int64_t last = stored.asInt(0);
  if (meta.get("teamSeasonBase").type == Json::Null) meta["teamSeasonBase"] = current;
  if (ranBefore) startClose(database, settings, last, nowSec);
  meta["teamWeek"] = current;
  database.metaDirty = true;
  return meta.has("teamWeekClose");
}

bool payWeekClose(Database& database, CloseCursor& cursor, size_t maxAccounts, int64_t budgetUs) {
  const Json& close = database.meta.get("teamWeekClose");
  if (close.type == Json::Null) return true;
  const int64_t closed = close.get("week").asInt(0);
  if (cursor.week != closed) cursor = {closed, 0};
  size_t& next = cursor.at;
  const Json& kinds = close.get("kinds");
  const Json& text = close.get("payouts");
  const int64_t startUs = steadyMicros();
  Payout payout;
  bool readable = text.type == Json::String;
  for (size_t n = 0; readable && n < maxAccounts; ++n) {
    const size_t at = next;
    if (at >= text.str.size()) break;
    readable = nextPayout(text.str, next, kinds.size(), payout);
    if (!readable) break;
    User* user = database.findUser(payout.userId);
    // Paid before a restart: the stamp is saved with the chest.
    if (user == nullptr || user->state.get("teamWeekPaid").asInt(0) == closed) continue;
    for (const auto& [kind, value] : payout.items) putInChest(database, *user, kinds.items[kind].str, value);
    user->state["teamWeekPaid"] = closed;
    if (steadyMicros() - startUs >= budgetUs) break;
  }
  if (readable && next < text.str.size()) return false;
  if (readable) {
    logLine("INFO", "team matches week %lld: every payout is made", static_cast<long long>(closed));
  } else {
    logLine("WARN", "team matches week %lld: the stored payouts cannot be read; the rest is dropped",
            static_cast<long long>(closed));
  }
  database.meta.erase("teamWeekClose");
  database.metaDirty = true;
  return true;
}

void weeklyTick(Database& database, const Settings& settings, int64_t nowSec) {
  if (!startWeekClose(database, settings, nowSec)) return;
  CloseCursor cursor;
  while (!payWeekClose(database, cursor, SIZE_MAX)) {
  }
}

}  // namespace teams
