// The simulation settings of a match start (see match_rules.h).
#include "hosting/match_rules.h"

#include <algorithm>
#include <limits>

#include "foundation/random.h"
#include "hosting/league_rules.h"
#include "hosting/pvp_match.h"
#include "settings/league_rules.h"
#include "settings/settings.h"

namespace {

// Multipliers by skill level 1..10: scale, kick, move, jump.
constexpr match::Skill kSkillTable[kSkillLevels] = {
    {1.0f, 1.0f, 1.0f, 1.0f},      {1.06f, 1.042f, 1.02f, 1.06f}, {1.12f, 1.078f, 1.03f, 1.12f},
    {1.16f, 1.114f, 1.05f, 1.16f}, {1.18f, 1.144f, 1.06f, 1.18f}, {1.22f, 1.174f, 1.08f, 1.22f},
    {1.26f, 1.21f, 1.09f, 1.28f},  {1.28f, 1.24f, 1.1f, 1.32f},   {1.32f, 1.27f, 1.11f, 1.34f},
    {1.36f, 1.3f, 1.2f, 1.36f},
};

// A friendly match's mode codes, carried in its league id.
constexpr int64_t kFriendlyFireballMode = 7;
// hostConfig compares a friendly match's league id with these two codes: 7 turns on continuous
// power shots and 20 turns on the bomb. Any other id turns on neither.
constexpr int64_t kFriendlyBombMode = 20;
// The stadium number of the arena.
constexpr int64_t kArenaStadium = 2;
// The floor of the time-wasting times and the caps of the penalty area and
// of the keepers' jump delay.
constexpr double kLeastWastingSeconds = 0.5;
// hostConfig holds a positive penalty area at 200 at most and turns zero or a negative value into
// 0. The keepers' jump delay is capped at 10 in the same way.
constexpr double kMostPenaltyArea = 200;
constexpr double kMostKeeperJumpDelay = 10;

// The integer is clamped in 64 bits before it is narrowed. For example, matchTickRate 500 gives
// 128 and 5 gives 20, and an absent key takes the fallback as asInt's default.
int32_t clampInt(const Json& section, const char* key, int64_t fallback, int64_t low, int64_t high) {
  return static_cast<int32_t>(std::clamp(section.get(key).asInt(fallback), low, high));
}

// A number of the settings or of a friendly match's options as the 32 bits
// of a Config member, held at their limits.
int32_t toInt32(int64_t value) {
  // Clamping before the cast holds an out-of-range value at its limit instead of wrapping it, so
  // 5,000,000,000 becomes 2,147,483,647.
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Clamping to the largest finite float keeps a very large double from turning into infinity in the
// cast, so 1e300 becomes the float maximum.
float configFloat(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  return static_cast<float>(std::clamp(value, -kMax, kMax));
}

// Level 0 or below reads row 0, level 11 or above reads the last row, and level 3 reads row 2.
match::Skill skillScales(int64_t level) { return kSkillTable[std::clamp<int64_t>(level, 1, kSkillLevels) - 1]; }

bool hasCustomRules(const PvpMatch& match) { return match.roomId != 0 || match.rules.has("mode"); }

int64_t powerSlotCount(const Settings& settings, const PvpMatch& match) {
  return powerSlotCount(settings, match.rules, match.roomId);
}

// This makes the same test as hasCustomRules from the rules and the room id alone, so a match that
// is not built yet can ask.
int64_t powerSlotCount(const Settings& settings, const Json& rules, int64_t roomId) {
  if (roomId != 0 || rules.has("mode")) return rules.get("powerSlots").asInt(3);
  return settings.game().get("NUMBER_OF_SUPER_POWERS").asInt(3);
}

// Only a friendly match reads "macros", and only the exact strings "on" and "half" count. A league
// match with the same rules gets 0.
int macrosMode(const PvpMatch& match) {
  if (!match.friendly) return 0;
  const std::string macros = match.rules.get("macros").asString("");
  if (macros == "on") return 2;
  if (macros == "half") return 1;
  return 0;
}

// The match's own arena flag wins over everything else. After that each kind reads only its own
// source, so a custom-rules match never looks at options or at the league. The default stadiums, 1
// for custom rules and 0 for friendlies, both mean no arena.
bool isArenaMatch(const Settings& settings, const PvpMatch& match) {
  if (match.arena) return true;
  if (hasCustomRules(match)) return match.rules.get("stadium").asInt(1) == kArenaStadium;
  if (match.friendly) return match.options.get("stadium").asInt(0) == kArenaStadium;
  return isTeamMatchLeague(settings, match.league);
}

// This is the same clamp as skillScales, but it returns the row index. A missing level gives the
// default 1, which is index 0.
int skillTableIndex(const Json& profile, const char* skill) {
  const int64_t level = profile.get("skill").get(skill).get("level").asInt(1);
  return static_cast<int>(std::clamp<int64_t>(level, 1, kSkillLevels) - 1);
}

match::HostLimits readHostLimits(const Json& server) {
  match::HostLimits limits;
  limits.tickRate = clampInt(server, "matchTickRate", 30, 20, 128);
  // The min is applied before the max. With matchCmdRate 50 and tickRate 30 the result is 30, and
  // with matchCmdRate 5 it is lifted to 20. Because tickRate is at least 20, inputRate always ends
  // within 20..tickRate.
  limits.inputRate = static_cast<int32_t>(
      std::max<int64_t>(std::min<int64_t>(server.get("matchCmdRate").asInt(30), limits.tickRate), 20));
  limits.inputDelayCapMs = clampInt(server, "matchInputDelayMs", 0, 0, 200);
  limits.opponentBehindMs = clampInt(server, "matchOpponentBehindMs", 17, 0, 100);
  limits.jump.minGapMs = clampInt(server, "matchJumpMinGapMs", 0, 0, 500);
  limits.jump.burst = clampInt(server, "matchJumpBurst", 15, 0, 100);
  limits.jump.refillMs = clampInt(server, "matchJumpRefillMs", 100, 0, 5000);
  limits.jump.together = 0;
  limits.kick.minGapMs = clampInt(server, "matchKickMinGapMs", 0, 0, 500);
  limits.kick.burst = clampInt(server, "matchKickBurst", 30, 0, 100);
  limits.kick.refillMs = clampInt(server, "matchKickRefillMs", 80, 0, 5000);
  limits.kick.together = server.get("matchKickTogether").asBool(true) ? 1 : 0;
  limits.hostingFlag = 1;
  return limits;
}

match::HostLimits matchHostLimits(const Json& server, const PvpMatch& match) {
  match::HostLimits limits = readHostLimits(server);
  // Macro mode 2 zeroes all four fields of both press limits. Modes 0 and 1 keep the server's
  // limits unchanged.
  if (macrosMode(match) == 2) limits.jump = limits.kick = match::PressLimit{0, 0, 0, 0};
  return limits;
}

match::Config hostConfig(const Settings& settings, const PvpMatch& match) {
  const Json& game = settings.game();
  const Json& server = settings.server();
  const bool fourSeats = match.seatCount == 4;

  match::Config config;
  // The bomb times are set for every kind of match before the branch by kind runs.
  config.bombMin = toInt32(game.get("bombMinTime").asInt(3));
  config.bombMax = toInt32(game.get("bombMaxTime").asInt(9));

  const bool custom = hasCustomRules(match);
  if (custom) {
    applyRoomRules(match.rules, config);
  } else if (match.friendly) {
    config.lengthSeconds = toInt32(match.options.get("time").asInt(90));
    config.goalArea = configFloat(match.options.get("goalarea").asDouble(1.0));
    config.continuousPowershot = match.league == kFriendlyFireballMode;
    config.bomb = match.league == kFriendlyBombMode;
  } else {
    const Json* league = findLeague(settings, match.league);
    // A missing league room gives a length of 90 seconds. The feature flags still ask the league
    // helpers with the same id.
    config.lengthSeconds = league ? toInt32(league->get("length").asInt(90)) : 90;
    config.continuousPowershot = leagueHasFeature(settings, match.league, "continuous_powershot");
    config.bomb = leagueHasFeature(settings, match.league, "bomb");
    // Golden goal is only set for league matches: special leagues, leagues with a take-five entry,
    // and every four-seat league match.
    config.goldenGoal =
        isSpecialLeague(settings, match.league) || takeFiveLeague(settings, match.league) != nullptr || fourSeats;
  }

  if (isArenaMatch(settings, match)) {
    config.extraWidth = static_cast<float>(game.get("stadiumSizeExtraWidth").asInt(80));
    config.extraHeight = static_cast<float>(game.get("stadiumSizeExtraHeight").asInt(0));
  }
  // Precise simulation needs the server switch and is never used with four seats.
  config.preciseSimulation = server.get("matchPreciseSimulation").asBool(false) && !fourSeats;
  config.arena = match.arena;
  // Keepers play only in four-seat matches that are not arena matches.
  config.keepers = fourSeats && !match.arena;
  if (match.botSeats != 0) {
    config.botSkill = skillScales(roomBotLevel(match));
    config.botSeats = match.botSeats;
  }

  // Keepers and arena read their own keys, with shorter defaults of 2 and 1.5 against 6 and 4.
  // Every time is raised to at least 0.5, so 0.2 becomes 0.5. Only this branch gives a penalty
  // area from the settings: 150 for the arena and 120 for keepers.
  if (config.keepers || config.arena) {
    config.warnSeconds = std::max(server.get("matchKeeperWarnSeconds").asDouble(2), kLeastWastingSeconds);
    config.cardSeconds = std::max(server.get("matchKeeperCardSeconds").asDouble(1.5), kLeastWastingSeconds);
    const double area = config.arena ? server.get("matchArenaPenaltyArea").asDouble(150)
                                     : server.get("matchKeeperPenaltyArea").asDouble(120);
    config.penaltyArea = area > 0 ? std::min(area, kMostPenaltyArea) : 0;
  } else {
    config.warnSeconds = std::max(server.get("matchWarnSeconds").asDouble(6), kLeastWastingSeconds);
    config.cardSeconds = std::max(server.get("matchCardSeconds").asDouble(4), kLeastWastingSeconds);
  }
  if (custom) {
    // The rules' own values win as they stand.
    const double warn = match.rules.get("warnSeconds").asDouble(0);
    const double card = match.rules.get("cardSeconds").asDouble(0);
    // A custom penaltyArea above 0 also applies to a match without keepers or arena, and it is
    // taken without the 200 cap.
    const double area = match.rules.get("penaltyArea").asDouble(0);
    if (warn > 0) config.warnSeconds = warn;
    if (card > 0) config.cardSeconds = card;
    if (area > 0) config.penaltyArea = area;
  }
  // The jump delay is set for every match, whether or not it has keepers.
  const double jumpDelay = server.get("matchKeeperJumpDelay").asDouble(2);
  config.keeperJumpDelay = jumpDelay > 0 ? std::min(jumpDelay, kMostKeeperJumpDelay) : 0;
  // The OR with 1 makes the seed odd and never 0. For example, a draw of 0x10 becomes 0x11.
  config.seed = random32() | 1u;
  return config;
}
