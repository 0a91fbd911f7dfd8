// Target 5 rooms and runs.
//
// Rooms: the leagues of Target 5 runs, found in the settings'
// "server"."takeFiveRooms". A league found here charges no entry; the run
// itself pays out instead. Read anew at every call (a reload may replace the
// list); the pointer stays valid only until the next reload.
//
// Runs: the user's state "takeFive" {"leagueId", "step", "gold", "lost"}; a
// run is active while "lost" is false and "step" is above 0.
#include "accounts/user.h"
#include "server/server.h"
#include "settings/league_rules.h"
#include "settings/settings.h"

#include <algorithm>

namespace {

const Json* activeTakeFive(const User& user) {
  const Json& run = user.state.get("takeFive");
  if (run.type != Json::Object) return nullptr;
  if (run.get("lost").asBool(false) || run.get("step").asInt(0) <= 0) return nullptr;
  return &run;
}

}  // namespace

const Json* Server::takeFiveRoom(int64_t leagueId) const { return takeFiveLeague(*settings, leagueId); }

void User::addTakeFiveFields(Json& out) const {
  const Json* run = activeTakeFive(*this);
  if (run == nullptr) return;
  out["tfStep"] = run->get("step").asInt(0);
  out["tfGold"] = run->get("gold").asInt(0);
}

// The season wins are not counted yet (the season clock is not built), so a
// player needs the whole number the setting asks for.
int64_t Server::takeFiveWinsNeeded(const User&) const {
  const int64_t needed = settings == nullptr ? 0 : settings->server().get("takeFiveSeasonWins").asInt(0);
  return std::max<int64_t>(0, needed);
}
