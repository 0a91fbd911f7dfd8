// Target 5 rooms and runs (see take_five.h).
#include "progression/take_five.h"

#include "accounts/accounts.h"
#include "accounts/user.h"
#include "server/server.h"
#include "settings/league_rules.h"
#include "settings/settings.h"

#include <algorithm>

namespace progression {

namespace {

const Json* activeTakeFive(const User& user) {
  const Json& run = user.state.get("takeFive");
  if (run.type != Json::Object) return nullptr;
  if (run.get("lost").asBool(false) || run.get("step").asInt(0) <= 0) return nullptr;
  return &run;
}

}  // namespace

TakeFive::TakeFive(Server& server, Accounts& accounts) : server_(server) {
  for (const int32_t command : {7201, 7202, 400}) server_.addCommand(command, {.feature = "takeFive"}, {});
  accounts.views.addTakeFiveFields = [this](const User& user, Json& out) { addTakeFiveFields(user, out); };
  accounts.views.takeFiveWinsNeeded = [this](const User& user) { return takeFiveWinsNeeded(user); };
}

const Json* TakeFive::takeFiveRoom(int64_t leagueId) const { return takeFiveLeague(*server_.settings, leagueId); }

void TakeFive::addTakeFiveFields(const User& user, Json& out) const {
  const Json* run = activeTakeFive(user);
  if (run == nullptr) return;
  out["tfStep"] = run->get("step").asInt(0);
  out["tfGold"] = run->get("gold").asInt(0);
}

// The season wins are not counted yet (the season clock is not built), so a
// player needs the whole number the setting asks for.
int64_t TakeFive::takeFiveWinsNeeded(const User&) const {
  const int64_t needed =
      server_.settings == nullptr ? 0 : server_.settings->server().get("takeFiveSeasonWins").asInt(0);
  return std::max<int64_t>(0, needed);
}

}  // namespace progression
