// League and room rules over the settings documents (see league_rules.h).
//
// Every function reads the current documents and writes its default at the
// read.
#include "settings/league_rules.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "match/power_ups.h"
#include "match/types.h"
#include "settings/settings.h"

namespace {

// A league without a usable leagueId counts as 0.
int64_t leagueIdOf(const Json& league) { return league.get("leagueId").asInt(0); }

// A JSON number as a single-precision setting. Values beyond the float range
// become infinities (the IEEE rounding), which the plain conversion leaves
// undefined in C++; NaN stays NaN.
float toFloat(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // 1e39 becomes +infinity and -1e39 becomes -infinity; finite values within range round to the
  // nearest float.
  if (value > kMax) return std::numeric_limits<float>::infinity();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// An integer setting in a 32-bit field: the low 32 bits, as every conversion
// to int32 gives them.
int32_t toInt32(int64_t value) { return static_cast<int32_t>(value); }

}  // namespace

const Json* findLeagueIn(const Json& rooms, int64_t leagueId) {
  if (rooms.type != Json::Array) return nullptr;
  // Elements that are not objects are skipped, and when ids repeat, the first match wins.
  for (const Json& room : rooms.items) {
    if (room.type == Json::Object && leagueIdOf(room) == leagueId) return &room;
  }
  return nullptr;
}

const Json& teamMatchRoom(const Settings& settings) { return settings.server().get("teamMatchRoom"); }

const Json* takeFiveLeague(const Settings& settings, int64_t leagueId) {
  return findLeagueIn(settings.server().get("takeFiveRooms"), leagueId);
}

bool isTeamMatchLeague(const Settings& settings, int64_t leagueId) {
  const Json& room = teamMatchRoom(settings);
  return room.type == Json::Object && leagueIdOf(room) == leagueId;
}

const Json* findLeague(const Settings& settings, int64_t leagueId) {
  const Json& server = settings.server();
  // The lists are searched in this order and the team-match room comes last, so an id present in
  // two places resolves to the earlier one.
  for (const char* list : {"seasonRooms", "specialRooms", "takeFiveRooms"}) {
    if (const Json* league = findLeagueIn(server.get(list), leagueId)) return league;
  }
  if (isTeamMatchLeague(settings, leagueId)) return &teamMatchRoom(settings);
  return nullptr;
}

const Json& leagueFeatures(const Settings& settings, int64_t leagueId) {
  // Built once (thread-safe static initialisation) and never written.
  static const Json noFeatures(Json::Array);
  const Json* league = findLeague(settings, leagueId);
  // A missing league, or features that are not an array, both give the empty array, so callers can
  // always iterate.
  if (!league) return noFeatures;
  const Json& features = league->get("features");
  return features.type == Json::Array ? features : noFeatures;
}

bool leagueHasFeature(const Settings& settings, int64_t leagueId, const char* name) {
  // A null name reads as empty text, and a feature that is not a String also reads as empty, so
  // such a feature matches only an empty or null name.
  const std::string_view wanted = name ? name : "";
  for (const Json& feature : leagueFeatures(settings, leagueId).items) {
    const std::string_view text = feature.type == Json::String ? std::string_view(feature.str) : "";
    if (text == wanted) return true;
  }
  return false;
}

bool isTwoAsideLeague(const Settings& settings, int64_t leagueId) {
  return leagueHasFeature(settings, leagueId, "keeper") || leagueHasFeature(settings, leagueId, "arena");
}

bool isSpecialLeague(const Settings& settings, int64_t leagueId) {
  return findLeagueIn(settings.server().get("specialRooms"), leagueId) != nullptr;
}

void applyRoomRules(const Json& rules, match::Config& config) {
  const bool timed = rules.get("timed").asBool(true);
  config.timed = timed;
  // An untimed room gets length 0 whatever "time" says; a time of 4294967386 (2^32 + 90) keeps its
  // low 32 bits, giving 90.
  config.lengthSeconds = timed ? toInt32(rules.get("time").asInt(90)) : 0;
  config.goalLimit = toInt32(rules.get("goalLimit").asInt(0));
  config.goldenGoal = rules.get("goldenGoal").asBool(false);
  config.goalArea = toFloat(rules.get("goalArea").asDouble(1.0));
  const std::string mode = rules.get("mode").asString("normal");
  // Only "fireball" and "bomb" set a mode flag; any other text, "normal" included, clears both.
  config.continuousPowershot = mode == "fireball";
  config.bomb = mode == "bomb";
  config.bombMin = toInt32(rules.get("bombMin").asInt(3));
  config.bombMax = toInt32(rules.get("bombMax").asInt(9));
  config.gravity = toFloat(rules.get("gravity").asDouble(1.0));
  config.ballSpeed = toFloat(rules.get("ballSpeed").asDouble(1.0));
  config.bounce = toFloat(rules.get("bounce").asDouble(1.0));
  config.ballSize = toFloat(rules.get("ballSize").asDouble(1.0));
  // The mask is cleared before it is rebuilt, so a reused config keeps no earlier powers.
  config.powerUpMask = 0;
  for (const Json& power : rules.get("powers").items) {
    if (power.type != Json::String) continue;
    const int kind = match::powerUpKind(std::string_view(power.str));
    // Kind k sets bit k, so kind 3 gives 0x0008; bit 0 is never set, and kinds outside
    // 1..kPowerUpKinds are skipped.
    if (kind >= 1 && kind <= match::kPowerUpKinds) config.powerUpMask |= static_cast<uint16_t>(1u << kind);
  }
  config.powerSeconds = toFloat(rules.get("powerSeconds").asDouble(10.0));
  config.timeWasting = rules.get("timeWasting").asBool(true);
  config.hits = rules.get("hits").asBool(true);
}
