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
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

void putInChest(User& user, const std::string& reward, int64_t value) {
  Json item(Json::Object);
  item["reward"] = reward;
  item["value"] = value;
  user.state["teamChest"].push(std::move(item));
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

// Appends one payout to the stored text: the payouts are
// "<user>:<kind>:<value>,<kind>:<value>;..." (every number in decimal).
void appendPayout(const Payout& payout, std::string& text) {
  char buffer[24];
  auto number = [&](int64_t value) {
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, result.ptr);
  };
  number(payout.userId);
  for (size_t i = 0; i < payout.items.size(); ++i) {
    text += i == 0 ? ':' : ',';
    number(static_cast<int64_t>(payout.items[i].first));
    text += ':';
    number(payout.items[i].second);
  }
  text += ';';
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

// The stored parts of the payouts go (each flagged, so the save deletes
// its row).
void dropPayoutParts(Database& database) {
  if (!database.meta.has("teamWeekPayouts")) return;
  for (const auto& [name, part] : database.meta.get("teamWeekPayouts").members)
    database.metaMemberChanged("teamWeekPayouts", name);
  database.meta.erase("teamWeekPayouts");
}

// The parts of a stored close's payouts: one, the whole text, in the
// earlier form; -1 when the close names neither.
int64_t payoutParts(const Json& close) {
  if (close.get("payouts").type == Json::String) return 1;
  const Json& parts = close.get("parts");
  return parts.type == Json::Int && parts.asInt(-1) >= 0 ? parts.asInt(-1) : -1;
}

// The text of one part of the stored payouts, or null when it is missing.
const std::string* payoutPart(const Json& meta, const Json& close, size_t part) {
  const Json& whole = close.get("payouts");
  if (whole.type == Json::String) return part == 0 ? &whole.str : nullptr;
  const Json& text = meta.get("teamWeekPayouts").get(std::to_string(part));
  return text.type == Json::String ? &text.str : nullptr;
}

// Users to their payout, by open addressing: a table of a power of two
// slots {user id, payout index + 1} (0: empty) at most half full, probed in
// turn from the id's mixed bits. Its room is made a unit of zeroed slots at
// a time (fresh memory costs its first touch), so neither its making nor a
// growth holds a slice: a map of 100,000 users would take its room, or move
// every entry, in one unit.
class PayoutIndex {
 public:
  // Slots a unit of making room zeroes: one 4 KB page, about 11 us on a
  // virtual machine, so that kCloseStartUnits of them stay within a
  // slice's budget between two looks at the clock.
  static constexpr size_t kSlotsPerUnit = 256;
  // Begins room for `users` distinct users.
  void begin(size_t users) {
    size_t wanted = 16;
    while (wanted < 2 * users) wanted *= 2;
    slots_.clear();
    slots_.reserve(wanted);
    mask_ = wanted - 1;
  }
  // A unit of the room; false once it is made.
  bool makeRoom() {
    if (slots_.size() > mask_) return false;
    slots_.resize(std::min(mask_ + 1, slots_.size() + kSlotsPerUnit));
    return true;
  }
  // The payout index + 1 of the user, 0 when he has none yet (then the
  // caller sets it through the reference). The room must be made and the
  // users no more than begin was given.
  uint32_t& of(int64_t userId) {
    for (size_t at = mixed(userId) & mask_;; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.taken == 0) {
        slot.userId = userId;
        return slot.taken;
      }
      if (slot.userId == userId) return slot.taken;
    }
  }

 private:
  struct Slot {
    int64_t userId = 0;
    uint32_t taken = 0;
  };
  static size_t mixed(int64_t id) {
    uint64_t x = static_cast<uint64_t>(id) + 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<size_t>(x ^ (x >> 31));
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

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

// What a running start holds: the closed week's figures of every team as
// the first walk took them, and what the slices worked out of them.
struct CloseStart::State {
  // One team as the walk found it; the ranking's "supporters" are summed
  // by a later slice.
  struct Figures {
    int64_t id = 0;
    std::string name;
    int64_t icon = 1;
    int64_t points = 0;
    int64_t win = 0;
    int64_t lose = 0;
    int64_t gold = 0;
    size_t firstMember = 0;  // into memberIds
    size_t memberCount = 0;
    int64_t supporters = 0;
  };
  // One account's items, a chain through `items` (no allocation per
  // account: 100,000 of them would be freed in one unit).
  struct Account {
    int64_t userId = 0;
    uint32_t first = 0;  // into items
    uint32_t last = 0;
  };
  struct Item {
    size_t kind = 0;
    int64_t value = 0;
    uint32_t next = 0;  // the account's next item; 0: none (item 0 is nobody's next)
  };
  // The steps, in order: the figures and members per team, the room for
  // the payouts (a page of the index per unit), gold shares per team,
  // supporters of the ranked teams, the ranking (one step), rank rewards
  // per rank, the stored text per payout, the working memory let go (a
  // table per unit), then the store.
  enum class Step { Walk, Reserve, Gold, Supporters, Rank, Rewards, Text, Release, Store };

  int64_t last = 0;     // the week it closes ("teamWeek" at the walk)
  int64_t current = 0;  // the week it stores
  std::vector<Figures> teams;     // in store order, as walked
  std::vector<int64_t> memberIds; // every team's members' "id", in order
  Step step = Step::Walk;
  size_t next = 0;                // the next team, rank or payout of the step
  // The position of the walk's next team in "teams": a team is removed only
  // after takeFigures ended the walk, and one added comes after it.
  size_t nextTeam = 0;
  std::vector<size_t> ranking;    // indexes into teams, ranked
  Json tiers;                     // the rank tiers, read at the ranking
  Json top{Json::Array};          // the first rows of the ranking
  Json kinds{Json::Array};        // reward kinds in order of first use
  std::vector<Account> payouts;   // in order of each account's first payout
  std::vector<Item> items;        // every payout's items, chained per account
  PayoutIndex payoutOf;           // user id -> index in payouts
  Payout scratch;                 // the payout being written out
  std::string text;               // the stored text's part being written
  size_t parts = 0;               // parts stored so far

  size_t kindIndex(const std::string& reward) {
    for (size_t i = 0; i < kinds.items.size(); ++i)
      if (kinds.items[i].str == reward) return i;
    kinds.push(Json(reward));
    return kinds.items.size() - 1;
  }
  // Every member of the team gets the item; members without an account
  // count in a share and get nothing.
  void payMembers(Database& database, const Figures& team, size_t kind, int64_t value) {
    for (size_t i = team.firstMember; i < team.firstMember + team.memberCount; ++i) {
      const int64_t userId = memberIds[i];
      if (!database.summaryOf(userId)) continue;
      uint32_t& taken = payoutOf.of(userId);
      const auto item = static_cast<uint32_t>(items.size());
      items.push_back({kind, value, 0});
      if (taken == 0) {
        payouts.push_back({userId, item, item});
        taken = static_cast<uint32_t>(payouts.size());
      } else {
        Account& account = payouts[taken - 1];
        items[account.last].next = item;
        account.last = item;
      }
    }
  }
  // One unit of the current step; false when the step has no unit left
  // (the next step then begins).
  bool work(Database& database, const Settings& settings);
  void nextStep() {
    step = static_cast<Step>(static_cast<int>(step) + 1);
    next = 0;
  }
  void rank(const Settings& settings);
  void store(Database& database);
};

CloseStart::CloseStart() = default;
CloseStart::~CloseStart() = default;

bool CloseStart::begin(Database& database, int64_t nowSec) {
  if (state_ != nullptr) return true;
  const int64_t current = week(nowSec);
  Json& meta = database.meta;
  if (meta.get("teamWeek").asInt(0) == current) return false;
  // A close still paying (the server was down across a Monday in the
  // middle of one) ends before the next starts. It erases its own keys
  // from the meta values, so "teamWeek" is read after it.
  CloseCursor cursor;
  while (!payWeekClose(database, cursor, SIZE_MAX)) {
  }
  const Json& stored = meta.get("teamWeek");
  if (stored.type == Json::Null) {
    // The first run: nothing to close.
    if (meta.get("teamSeasonBase").type == Json::Null) meta["teamSeasonBase"] = current;
    meta["teamWeek"] = current;
    database.metaDirty = true;
    return false;
  }
  auto state = std::make_unique<State>();
  state->last = stored.asInt(0);
  state->current = current;
  state->teams.reserve(all(database).members.size());
  state_ = std::move(state);
  return true;
}

void CloseStart::takeFigures(Database& database, const Settings& settings) {
  if (state_ == nullptr || state_->step != State::Step::Walk) return;
  while (state_->work(database, settings)) {
  }
  state_->nextStep();
}

bool CloseStart::slice(Database& database, const Settings& settings, int64_t budgetUs) {
  if (state_ == nullptr) return true;
  // Worked out whole meanwhile (weekLeague), or the week changed by hand.
  const Json& stored = database.meta.get("teamWeek");
  if (stored.type == Json::Null || stored.asInt(0) != state_->last) {
    state_.reset();
    return true;
  }
  const int64_t startUs = steadyMicros();
  for (size_t units = 1;; ++units) {
    if (state_->step == State::Step::Store) {
      state_->store(database);
      state_.reset();
      return true;
    }
    if (!state_->work(database, settings)) state_->nextStep();
    // A unit of letting go may return megabytes: the clock is looked at
    // after each.
    const bool look = units % kCloseStartUnits == 0 || state_->step == State::Step::Release;
    if (look && steadyMicros() - startUs >= budgetUs) return false;
  }
}

bool CloseStart::State::work(Database& database, const Settings& settings) {
  switch (step) {
    case Step::Walk: {
      if (nextTeam >= all(database).members.size()) return false;
      const Team& team = all(database).members[nextTeam++].second;
      Figures& figures = teams.emplace_back();
      figures.id = team.get("id").asInt(0);
      figures.name = team.get("name").asString("");
      figures.icon = team.get("icon").asInt(1);
      const Json& league = team.get("league");
      if (league.get("week").asInt(0) == last) {
        figures.points = league.get("points").asInt(0);
        figures.win = league.get("win").asInt(0);
        figures.lose = league.get("lose").asInt(0);
        figures.gold = league.get("gold").asInt(0);
      }
      figures.firstMember = memberIds.size();
      for (const Json& member : team.get("members").items) memberIds.push_back(member.get("id").asInt(0));
      figures.memberCount = memberIds.size() - figures.firstMember;
      return true;
    }
    case Step::Reserve:
      // Room for every payout before the first: growing them would move
      // them all in one unit. The payouts' room is taken untouched; the
      // index's is zeroed a unit at a time.
      if (next == 0) {
        // A member is paid at most twice: his gold share and his rank's
        // reward (a damaged store listing him in several teams grows the
        // items past that, which costs time, not a wrong payout).
        payouts.reserve(memberIds.size());
        items.reserve(2 * memberIds.size());
        payoutOf.begin(memberIds.size());
        next = 1;
        return true;
      }
      return payoutOf.makeRoom();
    case Step::Gold: {
      if (next >= teams.size()) return false;
      const Figures& team = teams[next++];
      if (team.gold < 1 || team.memberCount == 0) return true;
      payMembers(database, team, kindIndex("gold"), team.gold / static_cast<int64_t>(team.memberCount));
      return true;
    }
    case Step::Supporters: {
      if (next >= teams.size()) return false;
      Figures& team = teams[next++];
      if (team.win == 0 && team.lose == 0) return true;  // not ranked
      for (size_t i = team.firstMember; i < team.firstMember + team.memberCount; ++i) {
        const std::optional<AccountSummary> account = database.summaryOf(memberIds[i]);
        if (account) team.supporters = saturatingAdd(team.supporters, account->supporters());
      }
      return true;
    }
    case Step::Rank:
      if (next > 0) return false;
      rank(settings);
      next = 1;
      return true;
    case Step::Rewards: {
      if (next >= ranking.size()) return false;
      const int64_t rankOf = static_cast<int64_t>(next) + 1;
      const Figures& team = teams[ranking[next++]];
      const Json* tier = tierOf(tiers, rankOf);
      if (tier == nullptr) return true;
      payMembers(database, team, kindIndex(tier->get("rewardType").asString("gold")),
                 tier->get("rewardValue").asInt(0));
      logLine("INFO", "team matches week %lld: team %s ranked %lld", static_cast<long long>(last),
              clientText(team.name, kMaxTeamNameBytes).c_str(), static_cast<long long>(rankOf));
      return true;
    }
    case Step::Text: {
      if (next >= payouts.size()) return false;
      if (next == 0) dropPayoutParts(database);  // those of a start stopped before its store
      const Account& account = payouts[next++];
      scratch.userId = account.userId;
      scratch.items.clear();
      for (uint32_t at = account.first;; at = items[at].next) {
        scratch.items.emplace_back(items[at].kind, items[at].value);
        if (at == account.last) break;
      }
      appendPayout(scratch, text);
      if (next % kPayoutsPerPart == 0 || next == payouts.size()) {
        // A part is whole: it goes into its row, flagged for the save after
        // this slice.
        const std::string name = std::to_string(parts++);
        database.meta["teamWeekPayouts"][name] = Json(std::move(text));
        database.metaMemberChanged("teamWeekPayouts", name);
        text = std::string();
      }
      return true;
    }
    case Step::Release:
      // Each table goes in a unit of its own: letting go of megabytes
      // returns their pages, which costs as their first touch did.
      switch (next++) {
        case 0: payoutOf = PayoutIndex(); return true;
        case 1: items = {}; return true;
        case 2: payouts = {}; return true;
        case 3: memberIds = {}; return true;
        case 4: teams = {}; return true;
        case 5: ranking = {}; return true;
        default: return false;
      }
    case Step::Store:
      return false;
  }
  return false;
}

// The teams that won or lost in the closed week: more points first, then
// more wins, then more supporters, then store order (the order weekRanking
// gives a week other than the current one); the first rows kept.
void CloseStart::State::rank(const Settings& settings) {
  for (size_t i = 0; i < teams.size(); ++i)
    if (teams[i].win != 0 || teams[i].lose != 0) ranking.push_back(i);
  std::stable_sort(ranking.begin(), ranking.end(), [&](size_t a, size_t b) {
    const Figures& x = teams[a];
    const Figures& y = teams[b];
    if (x.points != y.points) return x.points > y.points;
    if (x.win != y.win) return x.win > y.win;
    return x.supporters > y.supporters;
  });
  for (size_t at = 0; at < ranking.size() && at < static_cast<size_t>(kTopRows); ++at) {
    const Figures& team = teams[ranking[at]];
    Json row(Json::Object);
    row["teamId"] = team.id;
    row["name"] = team.name;
    row["rank"] = static_cast<int64_t>(at) + 1;
    row["flagIndex"] = team.icon;
    row["point"] = team.points;
    row["win"] = team.win;
    row["lose"] = team.lose;
    row["supporter"] = team.supporters;
    top.push(std::move(row));
  }
  tiers = rewardTiers(settings);
}

void CloseStart::State::store(Database& database) {
  Json& meta = database.meta;
  if (meta.get("teamSeasonBase").type == Json::Null) meta["teamSeasonBase"] = current;
  meta["teamTop5Old"] = std::move(top);
  if (parts > 0) {  // a payout or more (the tables are let go by now)
    Json close(Json::Object);
    close["week"] = last;
    close["kinds"] = std::move(kinds);
    close["parts"] = static_cast<int64_t>(parts);
    meta["teamWeekClose"] = std::move(close);
  }
  meta["teamWeek"] = current;
  database.metaDirty = true;
}

bool startWeekClose(Database& database, const Settings& settings, int64_t nowSec) {
  if (database.meta.get("teamWeek").asInt(0) != week(nowSec)) {
    CloseStart start;
    if (start.begin(database, nowSec)) {
      while (!start.slice(database, settings, INT64_MAX)) {
      }
    }
  }
  return database.meta.has("teamWeekClose");
}

bool payWeekClose(Database& database, CloseCursor& cursor, size_t maxAccounts, int64_t budgetUs) {
  const Json& close = database.meta.get("teamWeekClose");
  if (close.type == Json::Null) return true;
  const int64_t closed = close.get("week").asInt(0);
  if (cursor.week != closed) cursor = {closed, 0, 0};
  const Json& kinds = close.get("kinds");
  const int64_t parts = payoutParts(close);
  const int64_t startUs = steadyMicros();
  Payout payout;
  bool readable = parts >= 0;
  // The cursor's part moved past the parts read to their end: its text, or
  // null once every part is read or when one is missing (not readable).
  auto unread = [&]() -> const std::string* {
    for (; cursor.part < static_cast<size_t>(parts); ++cursor.part, cursor.at = 0) {
      const std::string* text = payoutPart(database.meta, close, cursor.part);
      readable = text != nullptr;
      if (!readable || cursor.at < text->size()) return text;
    }
    return nullptr;
  };
  for (size_t n = 0; readable && n < maxAccounts; ++n) {
    const std::string* text = unread();
    if (text == nullptr) break;
    readable = nextPayout(*text, cursor.at, kinds.size(), payout);
    if (!readable) break;
    User* user = database.findUser(payout.userId);
    // Paid before a restart: the stamp is saved with the chest.
    if (user == nullptr || user->state.get("teamWeekPaid").asInt(0) == closed) continue;
    for (const auto& [kind, value] : payout.items) putInChest(*user, kinds.items[kind].str, value);
    user->state["teamWeekPaid"] = closed;
    // The items and their stamp are this account's alone: the save after
    // the slice may write them apart from the other accounts' payouts.
    database.markJobDirty(*user);
    if (steadyMicros() - startUs >= budgetUs) break;
  }
  // The last payout made ends the close.
  if (readable) unread();
  if (readable && cursor.part < static_cast<size_t>(parts)) return false;
  if (readable) {
    logLine("INFO", "team matches week %lld: every payout is made", static_cast<long long>(closed));
  } else {
    logLine("WARN", "team matches week %lld: the stored payouts cannot be read; the rest is dropped",
            static_cast<long long>(closed));
  }
  database.meta.erase("teamWeekClose");
  dropPayoutParts(database);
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
