// The season rollover tick hook (see seasons.h).
//
// The meta value "season" is its only memory: the season number in force at
// the last pass that saw a change. A pass whose clock gives that number does
// nothing else; any other number (forwards or backwards) is closed once:
//
//   lastSeason = {"season": new - 1, "points", "rank", "win", "draw", "lose"}
//
// for every account in the order of the points ranking (ties in account
// order), the counts taken from the season record only when it belongs to
// the closed season; then every account's points go to 0 and the leader, when
// it had points, gains a championship.
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/log.h"
#include "foundation/saturating.h"
#include "progression/seasons.h"
#include "settings/settings.h"

#include <iterator>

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

}  // namespace

void Seasons::seasonRolloverHook(int64_t nowMs) {
  closedSeasons();  // read once, early: the first pass runs at start-up
  const int64_t number = clock(nowMs / 1000).number;
  const Json& stored = accounts_.meta.get("season");
  if (stored.asInt(0) == number) return;
  const bool firstPass = stored.type == Json::Null;
  if (!firstPass && featureOn(settings_, "season")) {
    logLine("INFO", "season %lld begins", static_cast<long long>(number));
    closeSeason(number);
  }
  makeRankingsStale();
  accounts_.meta["season"] = number;
  accounts_.metaDirty = true;
}

// The points ranking of every account, taken afresh; every account gets a
// closed season, so the table of closed seasons is made anew on the way.
void Seasons::closeSeason(int64_t newSeason) {
  const int64_t closed = saturatingSub(newSeason, 1);
  const std::vector<User*> users = accounts_.users();
  std::vector<RankEntry> ranking;  // {points, position in users}
  ranking.reserve(users.size());
  for (size_t i = 0; i < users.size(); ++i) ranking.push_back({users[i]->points, static_cast<int64_t>(i)});
  sortByValueDescending(ranking);

  closed_.clear();
  closed_.reserve(users.size());
  int64_t rank = 0;
  for (const RankEntry& entry : ranking) {
    User& user = *users[static_cast<size_t>(entry.id)];
    const Json& record = user.state.get("seasonRecord");
    const bool ofClosedSeason = record.get("season").asInt(0) == closed;
    auto count = [&](const char* name) { return ofClosedSeason ? record.get(name).asInt(0) : 0; };
    const int64_t values[kLastSeasonSize] = {closed, user.points, ++rank, count("win"), count("draw"), count("lose")};
    writeLastSeason(user.state["lastSeason"], values);
    closed_[user.id] = {true, closed, user.points, user.state.get("championships").asInt(0)};
    user.points = 0;
    accounts_.markDirty(user);
  }
  if (!ranking.empty()) {
    User& leader = *users[static_cast<size_t>(ranking.front().id)];
    if (leader.state.get("lastSeason").get("points").asInt(0) >= 1) {
      Json& championships = leader.state["championships"];
      championships = saturatingAdd(championships.asInt(0), 1);
      closed_[leader.id].championships = championships.asInt(0);
    }
  }
  closedRead_ = true;
}

}  // namespace progression
