// The team world of team_world.h with the weekly team league around it:
// teams of one captain made with a chosen number of fans, league records
// written straight into a team, orders of teams read back as their names,
// and the team commands of the league called as their operations at a time
// the test chooses.
#pragma once

#include "tests/settings/test_util.h"
#include "tests/teams/team_world.h"

#include "teams/league.h"
#include "teams/store.h"

#include <cstdint>
#include <string>
#include <vector>

namespace teamtest {

// Days of the team week of kNowSec, at 00:00 UTC.
constexpr int64_t kWednesdaySec = kWeekStartSec + 2 * 86400;
constexpr int64_t kSaturdaySec = kWeekStartSec + 5 * 86400;
constexpr int64_t kSundaySec = kWeekStartSec + 6 * 86400;

// The keys of an object, in order, separated by blanks.
inline std::string keys(const Json& object) {
  std::string out;
  for (const auto& [key, value] : object.members) out += (out.empty() ? "" : " ") + key;
  return out;
}

struct LeagueWorld : TeamWorld {
  void build(const std::string& properties = "") {
    TeamWorld::build(properties);
    week = teams::week(kNowSec);
  }

  // A team named name whose captain, an account of the same name, has the
  // fans; returns its id.
  int64_t teamOf(const std::string& name, int64_t fans = 0) {
    user(name).supporters = fans;
    return seedTeam(database, name, {{id(name), "captain"}});
  }
  // The team's league record of week w.
  void setLeague(int64_t teamId, int64_t w, int64_t points, int64_t win, int64_t lose, int64_t gold = 0) {
    Json& league = team(teamId)["league"];
    league = Json(Json::Object);
    league["week"] = w;
    league["points"] = points;
    league["win"] = win;
    league["lose"] = lose;
    league["gold"] = gold;
  }
  // The user's week record as stored, the week given as w.
  void setWeek(const std::string& name, const std::string& record) { user(name).state["teamMatch"] = parsed(record); }
  // Names of the teams, in order, separated by blanks.
  static std::string names(const std::vector<teams::Team*>& order) {
    std::string out;
    for (const teams::Team* t : order) out += (out.empty() ? "" : " ") + t->get("name").asString("");
    return out;
  }
  std::string chest(const std::string& name) { return user(name).state.get("teamChest").dump(); }
  std::string meta(const char* key) { return database.meta.get(key).dump(); }
  std::string w(int64_t offset = 0) const { return std::to_string(week + offset); }

  // The operations of the league commands, their replies as text.
  std::string teamCall(const std::string& name, const std::string& request, int64_t nowSec = kNowSec,
                       const std::string& language = "EN") {
    return teams().teamCall(session(name, language), user(name), parsed(request), nowSec * 1000).dump();
  }
  std::string season(const std::string& name, int64_t nowSec = kNowSec, const std::string& language = "EN") {
    return teams().season(session(name, language), user(name), Json(Json::Object), nowSec * 1000).dump();
  }
  Json page(const std::string& name, const std::string& request, int64_t nowSec = kNowSec,
            const std::string& language = "EN") {
    return teams().page(session(name, language), user(name), parsed(request), nowSec * 1000);
  }
  Json search(const std::string& name, const std::string& request, int64_t nowSec = kNowSec) {
    return teams().search(session(name), user(name), parsed(request), nowSec * 1000);
  }
  Json lists(const std::string& name, const std::string& request, int64_t nowSec = kNowSec) {
    return teams().lists(session(name), user(name), parsed(request), nowSec * 1000);
  }

  int64_t week = 0;
};

}  // namespace teamtest
