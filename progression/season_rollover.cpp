// The season rollover (see seasons.h): started by the tick hook, driven by
// a timer in slices, each slice saved before the next.
//
// The meta value "season" is the season number in force at the last pass
// that saw a change. A pass whose clock gives that number does nothing
// else; any other number (forwards or backwards) is closed once. Its
// start stores, in the same save as the new number,
//
//   meta "seasonRollover" {"season": new number, "closed": new - 1,
//                          "id": unix ms of the start,
//                          "parts": P, "accounts": N}
//   meta "seasonStanding" (kept in rows) {"0": "<id>:<points>,...", ...,
//                          "P-1": ...}: the standing's text in parts of
//                          1,024 accounts, concatenated in order
//
// the standing being every account by points, highest first (ties in
// account order): the ranking the closed season ends with. A store of an
// earlier build holds the whole text in "seasonRollover" "standing"
// instead; it is read as well.
//
// The start is worked out in slices too (RolloverStart): it looks at every
// built account for points changed without a mark, takes a snapshot of the
// store's points order (one moment: a later change to the order does not
// reach the snapshot), copies the snapshot into the standing and its text
// parts (each part flagged for the save after the slice, so no save writes
// the whole text), indexes the places by account id, and its last slice
// stores "seasonRollover" with the new "season". Until then the boards
// answer as before the clock changed (a result of the new season already
// moves the closed season's record aside, as while the rollover runs), and
// a stop or a crash in the middle leaves the old number: the next start
// works the start out afresh (the parts it stored are written over, those
// beyond its count dropped). Each account is then rolled once, in the
// standing's order:
//
//   lastSeason = {"season": new - 1, "points", "rank", "win", "draw", "lose"}
//   points    -= its points in the standing (never below 0)
//   seasonRolled = the rollover's "id"
//
// the counts taken from the season record only when it belongs to the
// closed season (a result of the new season that came first moved that
// record to "seasonRecordBefore"); the first of the standing, when it had
// points, gains a championship. The stamp "seasonRolled" is what makes a
// rollover resumable: an account's roll and its stamp are saved together,
// so after a stop or a crash the rollover read back from the meta value
// skips the stamped accounts and rolls the others with the standing's
// ranks and points. Once every place is looked at the meta values go.
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/saturating.h"
#include "progression/seasons.h"
#include "server/server.h"
#include "settings/settings.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace progression {

namespace {

constexpr const char* kLastSeasonKeys[] = {"season", "points", "rank", "win", "draw", "lose"};
constexpr size_t kLastSeasonSize = std::size(kLastSeasonKeys);

// Replaces the user's "lastSeason" by the values, in the key order above.
// A "lastSeason" of that very shape (every week's after the first) takes
// the values in place, which spares a rewrite of every account's state the
// allocation of six members and the freeing of six.
void writeLastSeason(Json& slot, const int64_t (&values)[kLastSeasonSize]) {
  bool sameShape = slot.type == Json::Object && slot.members.size() == kLastSeasonSize;
  size_t i = 0;
  for (auto member = slot.members.begin(); sameShape && member != slot.members.end(); ++member, ++i) {
    sameShape = member->first == kLastSeasonKeys[i];
  }
  if (!sameShape) {
    slot = Json(Json::Object);
    for (const char* key : kLastSeasonKeys) slot[key] = 0;
  }
  i = 0;
  for (auto& member : slot.members) member.second = values[i++];
}

// Appends the standing's entries as stored: "<id>:<points>," per account.
void appendStanding(const RankEntry* entries, size_t count, std::string& text) {
  char buffer[48];
  for (size_t i = 0; i < count; ++i) {
    char* end = std::to_chars(buffer, buffer + 20, entries[i].id).ptr;
    *end++ = ':';
    end = std::to_chars(end, buffer + sizeof buffer - 1, entries[i].value).ptr;
    *end++ = ',';
    text.append(buffer, end);
  }
}

// The standing read back and appended; false when the text is not a list
// of such pairs.
bool readStanding(std::string_view text, std::vector<RankEntry>& out) {
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (at < end) {
    RankEntry entry{};
    auto id = std::from_chars(at, end, entry.id);
    if (id.ec != std::errc() || id.ptr == end || *id.ptr != ':') return false;
    auto points = std::from_chars(id.ptr + 1, end, entry.value);
    if (points.ec != std::errc() || points.ptr == end || *points.ptr != ',') return false;
    out.push_back(entry);
    at = points.ptr + 1;
  }
  return true;
}

// The standing of a stored rollover: the whole text of an earlier build's
// "standing", else its "parts" from "seasonStanding", which must hold
// "accounts" entries. False when it cannot be read.
bool readStoredStanding(const Json& meta, const Json& stored, std::vector<RankEntry>& out) {
  out.clear();
  const Json& whole = stored.get("standing");
  if (whole.type == Json::String) return readStanding(whole.str, out);
  const Json& parts = stored.get("parts");
  const Json& accounts = stored.get("accounts");
  const Json& held = meta.get("seasonStanding");
  if (parts.type != Json::Int || accounts.type != Json::Int || parts.asInt(0) < 0 || accounts.asInt(0) < 0)
    return false;
  for (int64_t part = 0; part < parts.asInt(0); ++part) {
    const Json& text = held.get(std::to_string(part));
    if (text.type != Json::String || !readStanding(text.str, out)) return false;
  }
  return static_cast<int64_t>(out.size()) == accounts.asInt(0);
}

// The places of every standing entry by account id, none rolled yet, in
// one go: a rollover read back at the start of the server, or a start
// whose ids spread far wider than its accounts.
void indexPlaces(Seasons::Rollover& rollover) {
  const std::vector<RankEntry>& standing = rollover.standing;
  rollover.rolled.assign(standing.size(), false);
  rollover.places.clear();
  rollover.places.reserve(standing.size());
  for (size_t i = 0; i < standing.size(); ++i) rollover.places.push_back({static_cast<int64_t>(i), standing[i].id});
  std::stable_sort(rollover.places.begin(), rollover.places.end(),
                   [](const RankEntry& a, const RankEntry& b) { return a.id < b.id; });
}

// A unit of the start's work: at most this many accounts looked at, entries
// copied (one stored part of the standing, about 12 KB of text: the save
// after a slice writes the parts that slice made) or slots filled; twice or
// four times as many slots zeroed or read, which cost less each.
constexpr size_t kStartUnitEntries = 1024;
// A slice of the start over a small store (up to kStartUnitEntries
// accounts: five units, look, copy, zero, fill, read) looks at the clock
// after each unit from this one on, so that it starts whole in the hook's
// first slice however busy the machine; a slice over a larger store looks
// after every unit (six copies of a part with its text, before the clock,
// took up to 8.5 ms on a loaded machine).
constexpr size_t kStartMinUnits = 6;

}  // namespace

Seasons::~Seasons() = default;

void Seasons::seasonRolloverHook(int64_t nowMs, int64_t firstSliceUs) {
  const int64_t hookUs = steadyMicros();
  beginClosedRead();  // early: the first pass runs at start-up
  // Its timer drives a running start or rollover; the next number waits for its end.
  if (rollover_ != nullptr || start_ != nullptr) return;
  if (accounts_.meta.has("seasonRollover") && resumeRollover()) {
    makeRankingsStale();
    driveRollover();
    return;
  }
  const int64_t number = clock(nowMs / 1000).number;
  const Json& stored = accounts_.meta.get("season");
  if (stored.asInt(0) == number) return;
  makeRankingsStale();
  const bool firstPass = stored.type == Json::Null;
  if (firstPass || !featureOn(settings_, "season")) {
    accounts_.meta["season"] = number;
    accounts_.metaDirty = true;
    return;
  }
  beginStart(number, nowMs);
  if (server_ == nullptr) {
    while (!rolloverSlice(INT64_MAX)) {
    }
    return;
  }
  // The start's first slice in this pass: the time the hook took so far counts in it.
  rolloverSlice(std::max<int64_t>(firstSliceUs - (steadyMicros() - hookUs), 0));
  driveRollover();
}

void Seasons::driveRollover() {
  if (server_ == nullptr) {
    while (!rolloverSlice(INT64_MAX)) {
    }
    return;
  }
  saveDue_ = true;  // what the first slice stored is saved first, in a pass of its own
  server_->wakeAt(rolloverTimer_, steadyMicros());
}

void Seasons::beginStart(int64_t newSeason, int64_t nowMs) {
  auto start = std::make_unique<RolloverStart>();
  start->rollover = std::make_unique<Rollover>();
  Rollover& rollover = *start->rollover;
  rollover.season = newSeason;
  rollover.closed = saturatingSub(newSeason, 1);
  rollover.id = nowMs;
  // The parts an earlier start left (stopped before its end) go; the new
  // ones are written over them.
  Json& parts = accounts_.meta["seasonStanding"];
  for (const auto& [name, part] : parts.members) accounts_.metaMemberChanged("seasonStanding", name);
  parts = Json(Json::Object);
  start_ = std::move(start);
}

bool Seasons::startSlice(int64_t budgetUs) {
  const int64_t startUs = steadyMicros();
  for (size_t units = 1;; ++units) {
    startUnit();
    if (start_->step == RolloverStart::Step::Store) {
      storeStart();
      return true;
    }
    const bool mayStop = units >= kStartMinUnits || accounts_.userCount() > kStartUnitEntries;
    if (mayStop && steadyMicros() - startUs >= budgetUs) return false;
  }
}

void Seasons::startUnit() {
  RolloverStart& start = *start_;
  Rollover& rollover = *start.rollover;
  std::vector<RankEntry>& standing = rollover.standing;
  using Step = RolloverStart::Step;
  switch (start.step) {
    case Step::Reorder:
      start.at = accounts_.reorderChanged(start.at, kStartUnitEntries);
      if (start.at < accounts_.userCount()) return;
      // The store keeps every account in the standing's order already: a
      // copy, not a sort, of the order as it stands now.
      start.taken = accounts_.pointsOrder().snapshot();
      standing.reserve(start.taken.size());
      rollover.places.reserve(start.taken.size());
      start.at = 0;
      start.step = Step::Copy;
      return;
    case Step::Copy: {
      if (start.at < start.taken.size()) {
        const size_t first = standing.size();
        start.at += start.taken.forRange(start.at, kStartUnitEntries, [&](const PointsEntry& entry) {
          if (standing.empty()) start.lowest = start.highest = entry.id;
          start.lowest = std::min(start.lowest, entry.id);
          start.highest = std::max(start.highest, entry.id);
          standing.push_back({entry.points, entry.id});
        });
        const std::string name = std::to_string(start.parts++);
        Json& part = accounts_.meta["seasonStanding"][name];
        part = Json(std::string());
        part.str.reserve((standing.size() - first) * 14);
        appendStanding(standing.data() + first, standing.size() - first, part.str);
        accounts_.metaMemberChanged("seasonStanding", name);
      }
      if (start.at < start.taken.size()) return;
      start.taken = PointsOrder::Snapshot();
      start.at = 0;
      start.step = Step::Slots;
      return;
    }
    case Step::Slots: {
      // The places by account id: ids are given one after another, so the
      // places sort by id through slots by id from the lowest (a counting
      // sort), unless the ids spread far wider than the accounts (a store
      // imported with its own ids), which are sorted whole here.
      const size_t n = standing.size();
      const uint64_t span = static_cast<uint64_t>(start.highest) - static_cast<uint64_t>(start.lowest);
      if (n == 0 || span >= 4 * static_cast<uint64_t>(n)) {
        indexPlaces(rollover);
        start.step = Step::Store;
        return;
      }
      if (start.slot.capacity() < span + 1) start.slot.reserve(span + 1);
      if (start.slot.size() < span + 1) {
        // Zeroed a unit of pages at a time: fresh memory costs its first touch.
        start.slot.resize(std::min<uint64_t>(span + 1, start.slot.size() + 4 * kStartUnitEntries), 0);
        return;
      }
      const size_t end = std::min(n, start.at + kStartUnitEntries);
      const uint64_t lowest = static_cast<uint64_t>(start.lowest);
      for (; start.at < end; ++start.at) {
        uint32_t& taken = start.slot[static_cast<uint64_t>(standing[start.at].id) - lowest];
        if (taken == 0)
          taken = static_cast<uint32_t>(start.at + 1);
        else
          start.repeated.push_back({static_cast<int64_t>(start.at), standing[start.at].id});
      }
      if (start.at >= n) {
        start.at = 0;
        start.step = Step::Places;
      }
      return;
    }
    case Step::Places: {
      const size_t end = std::min(start.slot.size(), start.at + 2 * kStartUnitEntries);
      for (; start.at < end; ++start.at) {
        const uint32_t taken = start.slot[start.at];
        if (taken != 0) rollover.places.push_back({static_cast<int64_t>(taken - 1), standing[taken - 1].id});
      }
      if (start.at < start.slot.size()) return;
      // Two accounts of one id (a damaged store) keep the first place's
      // slot and come after it.
      if (!start.repeated.empty()) {
        rollover.places.insert(rollover.places.end(), start.repeated.begin(), start.repeated.end());
        std::stable_sort(rollover.places.begin(), rollover.places.end(),
                         [](const RankEntry& a, const RankEntry& b) { return a.id < b.id; });
      }
      rollover.rolled.assign(standing.size(), false);
      start.slot = {};
      start.step = Step::Store;
      return;
    }
    case Step::Store:
      return;
  }
}

void Seasons::storeStart() {
  std::unique_ptr<Rollover> rollover = std::move(start_->rollover);
  const size_t parts = start_->parts;
  start_.reset();
  Json stored(Json::Object);
  stored["season"] = rollover->season;
  stored["closed"] = rollover->closed;
  stored["id"] = rollover->id;
  stored["parts"] = static_cast<int64_t>(parts);
  stored["accounts"] = static_cast<int64_t>(rollover->standing.size());
  accounts_.meta["seasonRollover"] = std::move(stored);
  accounts_.meta["season"] = rollover->season;
  accounts_.metaDirty = true;
  logLine("INFO", "season %lld begins: %zu accounts to roll", static_cast<long long>(rollover->season),
          rollover->standing.size());
  rollover_ = std::move(rollover);
  makeRankingsStale();
}

bool Seasons::resumeRollover() {
  const Json& stored = accounts_.meta.get("seasonRollover");
  auto rollover = std::make_unique<Rollover>();
  rollover->season = stored.get("season").asInt(0);
  rollover->closed = stored.get("closed").asInt(0);
  rollover->id = stored.get("id").asInt(0);
  if (rollover->id == 0 || !readStoredStanding(accounts_.meta, stored, rollover->standing)) {
    logLine("WARN", "seasons: the stored rollover cannot be read; it is dropped");
    accounts_.meta.erase("seasonRollover");
    accounts_.metaDirty = true;
    dropStandingParts();
    return false;
  }
  logLine("INFO", "season %lld: the rollover goes on over %zu accounts", static_cast<long long>(rollover->season),
          rollover->standing.size());
  indexPlaces(*rollover);
  rollover_ = std::move(rollover);
  return true;
}

void Seasons::dropStandingParts() {
  if (!accounts_.meta.has("seasonStanding")) return;
  for (const auto& [name, part] : accounts_.meta.get("seasonStanding").members)
    accounts_.metaMemberChanged("seasonStanding", name);
  accounts_.meta.erase("seasonStanding");
}

bool Seasons::rolloverSlice(int64_t budgetUs) {
  if (start_ != nullptr) {
    startSlice(budgetUs);
    return false;
  }
  if (rollover_ == nullptr) return true;
  Rollover& rollover = *rollover_;
  const int64_t startUs = steadyMicros();
  for (size_t n = 0; n < kRollSliceAccounts && rollover.next < rollover.standing.size(); ++n) {
    rollAt(rollover.next++);
    if (steadyMicros() - startUs >= budgetUs) break;
  }
  if (rollover.next < rollover.standing.size()) return false;
  finishRollover();
  return true;
}

void Seasons::closedValues(const User& user, size_t place, int64_t (&values)[kLastSeasonSize]) const {
  const Rollover& rollover = *rollover_;
  const Json& before = user.state.get("seasonRecordBefore");
  const Json& record =
      before.get("season").asInt(0) == rollover.closed ? before : user.state.get("seasonRecord");
  const bool ofClosedSeason = record.get("season").asInt(0) == rollover.closed;
  auto count = [&](const char* name) { return ofClosedSeason ? record.get(name).asInt(0) : 0; };
  values[0] = rollover.closed;
  values[1] = rollover.standing[place].value;
  values[2] = static_cast<int64_t>(place) + 1;
  values[3] = count("win");
  values[4] = count("draw");
  values[5] = count("lose");
}

void Seasons::rollAt(size_t place) {
  Rollover& rollover = *rollover_;
  if (rollover.rolled[place]) return;
  rollover.rolled[place] = true;
  User* user = accounts_.findUser(rollover.standing[place].id);
  if (user == nullptr) return;  // removed since the start
  if (user->state.get("seasonRolled").asInt(0) == rollover.id) return;  // rolled before a restart
  int64_t values[kLastSeasonSize];
  closedValues(*user, place, values);
  writeLastSeason(user->state["lastSeason"], values);
  user->state.erase("seasonRecordBefore");
  int64_t championships = user->state.get("championships").asInt(0);
  if (place == 0 && values[1] >= 1) {
    Json& stored = user->state["championships"];
    stored = saturatingAdd(stored.asInt(0), 1);
    championships = stored.asInt(0);
  }
  closed_[user->id] = {true, rollover.closed, values[1], championships};
  user->points = std::max<int64_t>(saturatingSub(user->points, values[1]), 0);
  user->state["seasonRolled"] = rollover.id;
  // The roll and its stamp are this account's alone: the save after the
  // slice may write them apart from the other accounts' rolls.
  accounts_.markJobDirty(*user);
  ++rollover.rolledCount;
}

void Seasons::finishRollover() {
  logLine("INFO", "season %lld: %zu accounts rolled over", static_cast<long long>(rollover_->season),
          rollover_->rolledCount);
  rollover_.reset();
  accounts_.meta.erase("seasonRollover");
  accounts_.metaDirty = true;
  dropStandingParts();
  makeRankingsStale();
}

int64_t Seasons::rolloverTimer(int64_t nowUs) {
  // A slice marks every account it rolls and flags every part it makes.
  if (saveDue_) return accounts_.saveJobSlice(rollover_ != nullptr || start_ != nullptr, saveDue_, nowUs);
  if (rollover_ == nullptr && start_ == nullptr) return 0;
  rolloverSlice(kRollSliceUs);
  saveDue_ = true;
  return nowUs;
}

std::optional<size_t> Seasons::unrolledPlace(int64_t userId) const {
  if (rollover_ == nullptr) return std::nullopt;
  const std::vector<RankEntry>& places = rollover_->places;
  const auto found = std::lower_bound(places.begin(), places.end(), userId,
                                      [](const RankEntry& entry, int64_t id) { return entry.id < id; });
  if (found == places.end() || found->id != userId) return std::nullopt;
  const size_t place = static_cast<size_t>(found->value);
  if (rollover_->rolled[place]) return std::nullopt;
  return place;
}

int64_t Seasons::livePoints(int64_t userId, int64_t points) const {
  const std::optional<size_t> place = unrolledPlace(userId);
  if (!place) return points;
  return std::max<int64_t>(saturatingSub(points, rollover_->standing[*place].value), 0);
}

const Seasons::Rollover* Seasons::closingRollover() const {
  if (rollover_ != nullptr) return rollover_.get();
  return start_ != nullptr ? start_->rollover.get() : nullptr;
}

const std::vector<RankEntry>* Seasons::runningStanding(int64_t closedSeason) const {
  return rollover_ != nullptr && rollover_->closed == closedSeason ? &rollover_->standing : nullptr;
}

}  // namespace progression
