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
//                          "standing": "<id>:<points>,<id>:<points>,..."}
//
// the standing being every account by points, highest first (ties in
// account order): the ranking the closed season ends with. Each account is
// then rolled once, in the standing's order:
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
// ranks and points. Once every place is looked at the meta value goes.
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

// The standing as stored: "<id>:<points>," per account.
std::string standingText(const std::vector<RankEntry>& standing) {
  std::string text;
  text.reserve(standing.size() * 12);
  char buffer[48];
  for (const RankEntry& entry : standing) {
    char* end = std::to_chars(buffer, buffer + 20, entry.id).ptr;
    *end++ = ':';
    end = std::to_chars(end, buffer + sizeof buffer - 1, entry.value).ptr;
    *end++ = ',';
    text.append(buffer, end);
  }
  return text;
}

// The standing read back; false when the text is not a list of such pairs.
bool readStanding(std::string_view text, std::vector<RankEntry>& out) {
  out.clear();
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

// The rollover's places by account id, and none rolled yet: ids are given
// one after another, so the places sort by id in one pass through slots by
// id from the lowest (a counting sort), unless the ids spread far wider
// than the accounts (a store imported with its own ids), which are sorted.
void indexPlaces(Seasons::Rollover& rollover) {
  const std::vector<RankEntry>& standing = rollover.standing;
  rollover.rolled.assign(standing.size(), false);
  rollover.places.clear();
  rollover.places.reserve(standing.size());
  if (standing.empty()) return;
  int64_t lowest = standing.front().id;
  int64_t highest = lowest;
  for (const RankEntry& entry : standing) {
    lowest = std::min(lowest, entry.id);
    highest = std::max(highest, entry.id);
  }
  const uint64_t span = static_cast<uint64_t>(highest) - static_cast<uint64_t>(lowest);
  if (span >= 4 * static_cast<uint64_t>(standing.size())) {
    for (size_t i = 0; i < standing.size(); ++i) rollover.places.push_back({static_cast<int64_t>(i), standing[i].id});
    std::sort(rollover.places.begin(), rollover.places.end(),
              [](const RankEntry& a, const RankEntry& b) { return a.id < b.id; });
    return;
  }
  // slot[id - lowest] = place + 1; 0: no account. Two accounts of one id
  // (a damaged store) keep the first place's slot and come after it.
  std::vector<uint32_t> slot(span + 1, 0);
  std::vector<RankEntry> repeated;
  for (size_t i = 0; i < standing.size(); ++i) {
    uint32_t& taken = slot[static_cast<uint64_t>(standing[i].id) - static_cast<uint64_t>(lowest)];
    if (taken == 0)
      taken = static_cast<uint32_t>(i + 1);
    else
      repeated.push_back({static_cast<int64_t>(i), standing[i].id});
  }
  for (uint64_t offset = 0; offset <= span; ++offset)
    if (slot[offset] != 0)
      rollover.places.push_back({static_cast<int64_t>(slot[offset] - 1), standing[slot[offset] - 1].id});
  if (repeated.empty()) return;
  rollover.places.insert(rollover.places.end(), repeated.begin(), repeated.end());
  std::stable_sort(rollover.places.begin(), rollover.places.end(),
                   [](const RankEntry& a, const RankEntry& b) { return a.id < b.id; });
}

}  // namespace

Seasons::~Seasons() = default;

void Seasons::seasonRolloverHook(int64_t nowMs) {
  closedSeasons();  // read once, early: the first pass runs at start-up
  if (rollover_ != nullptr) return;  // its timer drives it; the next number waits for its end
  bool started = accounts_.meta.has("seasonRollover") && resumeRollover();
  if (!started) {
    const int64_t number = clock(nowMs / 1000).number;
    const Json& stored = accounts_.meta.get("season");
    if (stored.asInt(0) == number) return;
    const bool firstPass = stored.type == Json::Null;
    if (!firstPass && featureOn(settings_, "season")) {
      startRollover(number, nowMs);
      started = true;
    }
    accounts_.meta["season"] = number;
    accounts_.metaDirty = true;
  }
  makeRankingsStale();
  if (!started) return;
  if (server_ == nullptr) {
    while (!rolloverSlice(INT64_MAX)) {
    }
    return;
  }
  saveDue_ = true;  // the standing is saved first, in a pass of its own
  server_->wakeAt(rolloverTimer_, steadyMicros());
}

void Seasons::startRollover(int64_t newSeason, int64_t nowMs) {
  auto rollover = std::make_unique<Rollover>();
  rollover->season = newSeason;
  rollover->closed = saturatingSub(newSeason, 1);
  rollover->id = nowMs;
  // The store keeps every account in this order already: a copy, not a
  // sort.
  rollover->standing.reserve(accounts_.userCount());
  accounts_.reorderChanged();
  accounts_.pointsOrder().forEach(
      [&](const PointsEntry& entry) { rollover->standing.push_back({entry.points, entry.id}); });

  Json stored(Json::Object);
  stored["season"] = newSeason;
  stored["closed"] = rollover->closed;
  stored["id"] = nowMs;
  stored["standing"] = standingText(rollover->standing);
  accounts_.meta["seasonRollover"] = std::move(stored);
  accounts_.metaDirty = true;
  logLine("INFO", "season %lld begins: %zu accounts to roll", static_cast<long long>(newSeason),
          rollover->standing.size());
  indexPlaces(*rollover);
  rollover_ = std::move(rollover);
}

bool Seasons::resumeRollover() {
  const Json& stored = accounts_.meta.get("seasonRollover");
  auto rollover = std::make_unique<Rollover>();
  rollover->season = stored.get("season").asInt(0);
  rollover->closed = stored.get("closed").asInt(0);
  rollover->id = stored.get("id").asInt(0);
  const Json& standing = stored.get("standing");
  if (standing.type != Json::String || rollover->id == 0 || !readStanding(standing.str, rollover->standing)) {
    logLine("WARN", "seasons: the stored rollover cannot be read; it is dropped");
    accounts_.meta.erase("seasonRollover");
    accounts_.metaDirty = true;
    return false;
  }
  logLine("INFO", "season %lld: the rollover goes on over %zu accounts", static_cast<long long>(rollover->season),
          rollover->standing.size());
  indexPlaces(*rollover);
  rollover_ = std::move(rollover);
  return true;
}

bool Seasons::rolloverSlice(int64_t budgetUs) {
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
  accounts_.markDirty(*user);
  ++rollover.rolledCount;
}

void Seasons::finishRollover() {
  logLine("INFO", "season %lld: %zu accounts rolled over", static_cast<long long>(rollover_->season),
          rollover_->rolledCount);
  rollover_.reset();
  accounts_.meta.erase("seasonRollover");
  accounts_.metaDirty = true;
  makeRankingsStale();
}

int64_t Seasons::rolloverTimer(int64_t nowUs) {
  if (saveDue_) {
    saveDue_ = false;
    accounts_.save(false);
    return rollover_ != nullptr ? nowUs : 0;
  }
  if (rollover_ == nullptr) return 0;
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

const std::vector<RankEntry>* Seasons::runningStanding(int64_t closedSeason) const {
  return rollover_ != nullptr && rollover_->closed == closedSeason ? &rollover_->standing : nullptr;
}

}  // namespace progression
