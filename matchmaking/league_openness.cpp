// League openness (see league_openness.h).
#include "matchmaking/league_openness.h"

#include "settings/league_rules.h"
#include "settings/settings.h"

namespace matchmaking {

// The kinds are tried in the header's order, so an id listed as both special and Target 5 is
// judged only as special; "enabled" is read only after the switch passes.
bool isLeagueOpen(const Settings& settings, const Json& league) {
  const int64_t id = league.get("leagueId").asInt(0);
  const auto enabled = [&league] { return league.get("enabled").asBool(true); };
  if (isSpecialLeague(settings, id)) return featureOn(settings, "specialRooms") && enabled();
  if (isTeamMatchLeague(settings, id)) return featureOn(settings, "team");
  if (takeFiveLeague(settings, id) != nullptr) return featureOn(settings, "takeFive") && enabled();
  if (!featureOn(settings, "matchmaking") || !enabled()) return false;
  // For example, league 18 with "matchmaking" on and "enabled" true is still closed while "event"
  // is off; any other ordinary id is open once it gets here.
  return id != kEventLeagueId || featureOn(settings, "event");
}

bool isLeagueIdOpen(const Settings& settings, int64_t leagueId) {
  const Json* league = findLeague(settings, leagueId);
  return league != nullptr && isLeagueOpen(settings, *league);
}

}  // namespace matchmaking
