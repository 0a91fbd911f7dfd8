// The orders of teams that the lists and pages read (see Teams::cachedOrder):
// the fan ranking (most fans first, store order among equals, as
// rankedBySupporters) and the live league table of the week (points, wins,
// then fans, store order among equals, as weekRanking). Taking them reads
// every member of every team (100,000 account summaries at 10,000 teams),
// so a walk takes them in slices of kOrderSliceUs over passes, driven by a
// timer, while the orders last taken answer; the walk's first slice runs
// in the request that found the orders old, so a small store is whole at
// once. Only the first orders of a run are taken whole in one step: at
// the feature's start when the store holds teams, else by the first
// request.
//
// A week's table before any of its matches is the fan order (every team at
// 0 points and 0 wins), so a new week answers from the fan order until the
// walk of the new week ends. An order holds team ids, resolved to the
// teams through a sorted index of "teams" (teams are kept in a list, by id
// as they were founded): a team gone is left out, a team founded since
// comes at the end until the next walk places it. The resolved orders are
// kept beside the ids until the orders are taken again or the set of teams
// changes (a TeamSetMark tells), so that a list or a page does not resolve
// 10,000 ids each time; a team removed since changes the mark before any
// pointer to it is read again.
#include "foundation/clock.h"
#include "server/server.h"
#include "teams/league.h"
#include "teams/team_info.h"
#include "teams/teams.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace teams {

namespace {

using TeamIndex = std::vector<std::pair<int64_t, Team*>>;

// Every team by id (store order is by id but for a damaged store, which is
// sorted here).
TeamIndex indexTeams(Json& teams) {
  TeamIndex index;
  index.reserve(teams.members.size());
  for (auto& [key, team] : teams.members) index.emplace_back(team.get("id").asInt(0), &team);
  const auto byId = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(index.begin(), index.end(), byId)) std::stable_sort(index.begin(), index.end(), byId);
  return index;
}

// The place in the index of the team of that id, or index.size().
size_t placeOf(const TeamIndex& index, int64_t id) {
  const auto found = std::lower_bound(index.begin(), index.end(), id,
                                      [](const std::pair<int64_t, Team*>& entry, int64_t key) { return entry.first < key; });
  return found != index.end() && found->first == id ? static_cast<size_t>(found - index.begin()) : index.size();
}

// The teams of the ids that the index holds, in order, each once; then the
// teams the ids do not name (founded since), in store order.
std::vector<Team*> resolve(Json& teams, const TeamIndex& index, const std::vector<int64_t>& ids) {
  std::vector<bool> placed(index.size(), false);
  std::vector<Team*> resolved;
  resolved.reserve(index.size());
  for (const int64_t id : ids) {
    const size_t place = placeOf(index, id);
    if (place == index.size() || placed[place]) continue;  // gone
    placed[place] = true;
    resolved.push_back(index[place].second);
  }
  if (resolved.size() == index.size()) return resolved;
  // Teams founded since the order was taken, at the end in store order.
  for (auto& [key, team] : teams.members) {
    const size_t place = placeOf(index, team.get("id").asInt(0));
    if (place < index.size() && !placed[place] && index[place].second == &team) {
      placed[place] = true;
      resolved.push_back(&team);
    }
  }
  return resolved;
}

}  // namespace

bool Teams::walkOrders(int64_t untilUs) {
  Json& teams = all(database_);
  if (!walk_.running) {
    walk_.running = true;
    walk_.mark = teamSetMark(database_);
    walk_.ids.clear();
    walk_.ids.reserve(teams.members.size());
    for (const auto& [key, team] : teams.members) walk_.ids.push_back(team.get("id").asInt(0));
    walk_.next = 0;
    walk_.entries.clear();
    walk_.entries.reserve(walk_.ids.size());
  }
  const TeamIndex index = indexTeams(teams);
  const int64_t w = walk_.week;
  for (size_t n = 0; walk_.next < walk_.ids.size(); ++n) {
    // The clock is looked at every 64 teams: a store of up to 64 teams is
    // always whole in one slice, however busy the machine, and 64 teams
    // cost well under a millisecond beyond the slice.
    if ((n & 63) == 63 && steadyMicros() >= untilUs) return false;
    const size_t at = walk_.next++;
    const size_t place = placeOf(index, walk_.ids[at]);
    if (place == index.size()) continue;  // gone since the start
    Team& team = *index[place].second;
    walk_.entries.push_back({walk_.ids[at], at, supporters(database_, team), weekPoints(team, w, "points"),
                             weekPoints(team, w, "win"), &team});
  }
  std::vector<OrderEntry>& entries = walk_.entries;
  // No team came or went since the walk began, and no two teams share an
  // id (a damaged store): the teams it read are the set, each once and
  // where it was read, and the orders are resolved with them.
  const auto sameId = [](const auto& a, const auto& b) { return a.first == b.first; };
  const bool setKept = walk_.mark == teamSetMark(database_) &&
                       std::adjacent_find(index.begin(), index.end(), sameId) == index.end();
  const auto take = [setKept](const std::vector<OrderEntry>& sorted, std::vector<int64_t>& ids,
                              std::vector<Team*>& resolved) {
    ids.clear();
    ids.reserve(sorted.size());
    resolved.clear();
    if (setKept) resolved.reserve(sorted.size());
    for (const OrderEntry& entry : sorted) {
      ids.push_back(entry.id);
      if (setKept) resolved.push_back(entry.team);
    }
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [](const OrderEntry& a, const OrderEntry& b) { return a.fans > b.fans; });
  take(entries, orders_.fans, orders_.fanTeams);
  // Sorted by fans already, so a stable sort by points and wins leaves
  // equals by fans, then in store order.
  std::stable_sort(entries.begin(), entries.end(), [](const OrderEntry& a, const OrderEntry& b) {
    if (a.points != b.points) return a.points > b.points;
    return a.wins > b.wins;
  });
  take(entries, orders_.table, orders_.tableTeams);
  orders_.takenMs = walk_.startedMs;
  orders_.week = w;
  orders_.teams = &teams;
  orders_.teamCount = teams.members.size();
  walk_.running = false;
  walk_.ids = {};
  walk_.entries = {};
  // Else none are kept (a team the walk read may be gone): the next request
  // resolves them.
  orders_.resolvedIn = setKept ? walk_.mark : TeamSetMark{};
  return true;
}

int64_t Teams::orderSlice(int64_t nowUs) {
  if (!walk_.running) return 0;
  return walkOrders(steadyMicros() + kOrderSliceUs) ? 0 : nowUs;
}

std::vector<Team*> Teams::cachedOrder(bool table, int64_t nowMs, int64_t sliceUs) {
  Json& teams = all(database_);
  const int64_t current = week(nowMs / 1000);
  const bool changed = orders_.teams != &teams || orders_.teamCount != teams.members.size();
  if (orders_.takenMs == 0 || changed || nowMs - orders_.takenMs >= kTeamOrderMs || nowMs < orders_.takenMs ||
      orders_.week != current) {
    if (!walk_.running) {
      walk_.startedMs = nowMs;
      walk_.week = current;
      // The first orders of a run are taken whole; later ones over passes.
      const int64_t untilUs = orders_.takenMs == 0 ? INT64_MAX : steadyMicros() + sliceUs;
      if (!walkOrders(untilUs)) server_.wakeAt(orderTimer_, steadyMicros());
    }
    if (orders_.week != current) {
      // No match of the new week yet: its table is the fan order.
      orders_.table = orders_.fans;
      orders_.tableTeams = orders_.fanTeams;
      orders_.week = current;
    }
  }
  // Teams came or went since the orders were resolved: the pointers are
  // not read before they are resolved again.
  if (orders_.resolvedIn != teamSetMark(database_)) resolveOrders();
  return table ? orders_.tableTeams : orders_.fanTeams;
}

void Teams::resolveOrders() {
  Json& teams = all(database_);
  const TeamIndex index = indexTeams(teams);
  orders_.fanTeams = resolve(teams, index, orders_.fans);
  orders_.tableTeams = resolve(teams, index, orders_.table);
  orders_.resolvedIn = teamSetMark(database_);
}

}  // namespace teams
