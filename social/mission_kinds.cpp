// The mission kinds and the draw (see mission_kinds.h).
#include "social/mission_kinds.h"

#include "foundation/random.h"

#include <algorithm>
#include <cmath>

namespace social {

// What advances each kind is social::Missions' business (mission_progress.cpp).
const std::array<MissionKind, kMissionKindCount> missionKinds = {{
    {0, 3, 1, 3, false, 2500000, 25000000},         // a league win in which one side scored no goal
    {1, 1, 2, 10, true, 1000000, 5000000},          // a league win by exactly param1 goals
    {2, 2, 2, 20, false, 1000000, 3000000},         // a league win
    {3, 0, 2, 20, false, 500000, 2500000},          // retired
    {4, 3, 1, 1, false, 5000000, 5000000},          // opening the timed bag
    {5, 1, 5, 25, false, 500000, 2500000},          // a new friend, each other player once a day
    {6, 0, 10000, 750000, true, 500000, 25000000},  // retired
    {7, 2, 12, 50, false, 1000000, 5000000},        // league points: 3 per win, 1 per draw
    {8, 3, 10, 500, false, 1000000, 5000000},       // supporters gained in a match
    {9, 1, 3, 20, false, 500000, 5000000},          // a friendly match played to the end
    {10, 2, 2, 10, false, 1000000, 5000000},        // a league win without a power-up
    {11, 3, 1, 1, false, 10000000, 10000000},       // a spin of the special wheel
    {12, 1, 2, 10, false, 500000, 2000000},         // a win in the item league param2
    {13, 0, 1, 5, false, 5000000, 25000000},        // retired
    {14, 0, 10, 50, false, 500000, 2500000},        // retired
    {15, 3, 1, 8, false, 1000000, 7500000},         // a league draw
    {16, 1, 2, 6, false, 200000, 600000},           // a goal while the power-up effect param2 holds
    {17, 1, 2, 10, false, 500000, 5000000},         // a win in the tier league param2
    {18, 1, 10, 100, false, 500000, 5000000},       // a goal of the player's side
    {19, 2, 1, 5, false, 1000000, 5000000},         // an opponent falling into a coma
    {20, 0, 1, 1, false, 100000, 100000},           // retired
    {21, 0, 1, 1, false, 5000000, 5000000},         // retired
    {22, 1, 2, 10, false, 100000, 600000},          // a match with an emote sent
    {23, 1, 1, 1, false, 100000, 100000},           // a spin of the normal wheel
    {24, 1, 60, 120, true, 250000, 250000},         // a long friendly match with the goal area param2
    {25, 1, 2, 5, false, 500000, 1500000},          // a friendly match in the mode param2
    {26, 2, 2, 20, false, 1200000, 3600000},        // a league win while in a team
    {27, 2, 2, 5, false, 520000, 1600000},          // a friendly match against a team mate
}};

const std::array<const char*, 6> missionPowerNames = {"Invisibility", "Power Shot", "Move Reverse",
                                                      "Freeze",       "Large Goal", "Giant Player"};
const std::array<NamedLeague, 3> itemLeagueNames = {{{"Random Item", 10}, {"Fire Ball", 7}, {"Bomb", 20}}};
const std::array<NamedLeague, 3> tierLeagueNames = {{{"Star", 3}, {"Fantastic", 12}, {"Legend", 5}}};
const std::array<NamedLeague, 5> tierLeagueIds = {
    {{"Amateur", 0}, {"Star", 3}, {"Legend", 5}, {"Champions", 11}, {"Fantastic", 12}}};
const std::array<NamedLeague, 5> friendlyModeNames = {
    {{"Arena", 6}, {"Fire Ball", 7}, {"Brim", 9}, {"Random Item", 10}, {"Bomb", 20}}};
const std::array<const char*, 4> missionGoalAreas = {"50", "75", "125", "150"};

namespace {

// Kinds 0 to 17 are not offered two days running; 18 to 27 may come again.
constexpr int32_t kLastHeldBackKind = 17;
// Draws of one generation; the last one stands even when its kinds clash.
constexpr int kMaxDraws = 10;

template <class T>
const T& randomElement(const std::vector<T>& list) {
  return list[random32() % static_cast<uint32_t>(list.size())];
}

bool offered(const MissionKind& kind, const MissionOffers& offers) {
  switch (kind.id) {
    case 4:
      return offers.timedBag;
    case 5:
    case 9:
    case 24:
    case 25:
      return offers.social;
    case 11:
    case 23:
      return offers.wheel;
    case 26:
      return offers.team;
    case 27:
      return offers.team && offers.social;
    case 12:
      return !offers.itemLeagues.empty();
    case 17:
      return !offers.tierLeagues.empty();
    default:
      return true;
  }
}

bool heldBack(int32_t id, const Json& previous) {
  if (id > kLastHeldBackKind || previous.type != Json::Array) return false;
  return std::any_of(previous.items.begin(), previous.items.end(),
                     [id](const Json& item) { return item.asInt(0) == id; });
}

// The groups of the first and the second pick at the level.
std::array<int, 2> pickGroups(int64_t level) {
  if (level <= 4) return {1, 1};
  if (level <= 19) return {1, 2};
  if (level <= 24) return {2, 2};
  if (level <= 44) return {3, 2};
  if (level <= 59) return {3, 3};
  return {3, 2};
}

int32_t groupOf(int32_t id) {
  const MissionKind* kind = findMissionKind(id);
  return kind == nullptr ? 0 : kind->group;
}

// Three distinct kinds drawn from the end of the list, each uniformly among
// those not drawn yet.
bool pickFromAll(std::vector<int32_t> all, std::array<int32_t, 3>& out) {
  const size_t n = all.size();
  if (n < out.size()) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    const size_t j = random32() % static_cast<uint32_t>(n - i);
    out[i] = all[j];
    all[j] = all[n - 1 - i];
    all[n - 1 - i] = out[i];
  }
  return true;
}

// trunc(value) held to lo..hi; the comparison comes first, so a value out of
// the integer range is never converted.
int32_t truncatedWithin(float value, int32_t lo, int32_t hi) {
  if (!(value >= static_cast<float>(lo))) return lo;
  if (value >= static_cast<float>(hi)) return hi;
  return static_cast<int32_t>(value);
}

int64_t clampedLevel(int64_t level) { return std::clamp<int64_t>(level, 0, kMaxMissionLevel); }

}  // namespace

const MissionKind* findMissionKind(int64_t id) {
  if (id < 0 || id >= static_cast<int64_t>(missionKinds.size())) return nullptr;
  return &missionKinds[static_cast<size_t>(id)];
}

MissionPools missionPools(const Json& previous, const MissionOffers& offers) {
  MissionPools pools;
  for (const MissionKind& kind : missionKinds) {
    if (kind.group == 0 || heldBack(kind.id, previous) || !offered(kind, offers)) continue;
    pools[static_cast<size_t>(kind.group - 1)].push_back(kind.id);
  }
  return pools;
}

bool pickMissionKinds(const MissionPools& pools, int64_t level, std::array<int32_t, 3>& out) {
  std::vector<int32_t> all;
  for (const std::vector<int32_t>& pool : pools) all.insert(all.end(), pool.begin(), pool.end());
  const auto [first, second] = pickGroups(level);
  const std::vector<int32_t>& firstPool = pools[static_cast<size_t>(first - 1)];
  if (firstPool.empty()) return pickFromAll(std::move(all), out);
  out[0] = randomElement(firstPool);

  std::vector<int32_t> secondPool = pools[static_cast<size_t>(second - 1)];
  std::erase(secondPool, out[0]);
  if (secondPool.empty()) return pickFromAll(std::move(all), out);
  out[1] = randomElement(secondPool);

  std::vector<int32_t> candidates;
  for (const int32_t id : all) {
    if (id == out[0] || id == out[1]) continue;
    if (level <= 4 && groupOf(id) == 3) continue;
    candidates.push_back(id);
  }
  if (candidates.empty()) return pickFromAll(std::move(all), out);
  out[2] = randomElement(candidates);
  return true;
}

bool clashingKinds(const std::array<int32_t, 3>& kinds) {
  const auto holds = [&kinds](int32_t id) { return std::find(kinds.begin(), kinds.end(), id) != kinds.end(); };
  const int leagueWins = int{holds(2)} + int{holds(17)} + int{holds(26)};
  return leagueWins >= 2 || (holds(9) && holds(27));
}

bool drawMissionKinds(const MissionPools& pools, int64_t level, std::array<int32_t, 3>& out) {
  for (int draw = 1; draw <= kMaxDraws; ++draw) {
    if (!pickMissionKinds(pools, level, out)) return false;
    if (!clashingKinds(out)) break;
  }
  return true;
}

MissionRange missionRange(const MissionKind& kind, int64_t supporters) {
  if (kind.id != 8) return {kind.min, kind.max};
  const float s = static_cast<float>(supporters);
  return {truncatedWithin(0.1f * s, 10, 800), truncatedWithin(0.3f * s, 500, 2500)};
}

int32_t roundMissionAmount(int32_t amount) {
  if (amount > 1000) return amount / 100 * 100;
  if (amount > 100) return amount / 10 * 10;
  return amount;
}

int32_t missionAmount(MissionRange range, int64_t level) {
  const int64_t spread = (static_cast<int64_t>(range.hi) - range.lo) * clampedLevel(level);
  const float amount = static_cast<float>(spread) / 60.0f + static_cast<float>(range.lo);
  return roundMissionAmount(static_cast<int32_t>(amount));
}

Json buildMission(const MissionKind& kind, int64_t level, int64_t supporters, const MissionOffers& offers) {
  const MissionRange range = missionRange(kind, supporters);
  // Kind 24 asks for a match length of 60 to 120 seconds in steps of 15,
  // whatever the level (120 only when the draw is exactly 60).
  const int32_t amount =
      kind.id == 24 ? static_cast<int32_t>((random32() % 61 + 60) / 15 * 15) : missionAmount(range, level);
  std::string param2;
  switch (kind.id) {
    case 0:
    case 1:
    case 2:
    case 15:
      param2 = "Season";
      break;
    case 12:
      if (!offers.itemLeagues.empty()) param2 = randomElement(offers.itemLeagues);
      break;
    case 16:
      param2 = missionPowerNames[random32() % missionPowerNames.size()];
      break;
    case 17:
      if (!offers.tierLeagues.empty()) {
        // The level's share of the open tiers: the first at level 0, the last at 60.
        const float share = static_cast<float>(clampedLevel(level)) / 60.0f;
        const auto index = static_cast<size_t>(static_cast<float>(offers.tierLeagues.size() - 1) * share);
        param2 = offers.tierLeagues[std::min(index, offers.tierLeagues.size() - 1)];
      }
      break;
    case 24:
      param2 = missionGoalAreas[random32() % missionGoalAreas.size()];
      break;
    case 25:
      param2 = itemLeagueNames[random32() % itemLeagueNames.size()].name;
      break;
    default:
      break;
  }
  Json mission(Json::Object);
  mission["id"] = kind.id;
  mission["param1"] = amount;
  mission["param2"] = std::move(param2);
  mission["goal"] = range.lo == range.hi || kind.oneMatch ? 1 : amount;
  mission["progress"] = 0;
  mission["rewardCollected"] = false;
  return mission;
}

int64_t missionGold(int64_t kind, int64_t level) {
  const MissionKind* row = findMissionKind(kind);
  if (row == nullptr) return 0;
  const double share =
      static_cast<double>(row->rewardHigh - row->rewardLow) * (static_cast<double>(clampedLevel(level)) / 60.0);
  return (row->rewardLow + static_cast<int64_t>(share)) / 250 * 250;
}

}  // namespace social
