// Robot profiles and robot matches (see robots.h).
#include "matchmaking/robots.h"

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "accounts/database.h"
#include "accounts/skill_levels.h"
#include "accounts/user.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "foundation/saturating.h"
#include "hosting/league_rules.h"
#include "hosting/matches.h"
#include "match/bot_player.h"
#include "match/power_ups.h"
#include "match/robot_level.h"
#include "matchmaking/looks.h"
#include "matchmaking/pair_rules.h"
#include "progression/take_five.h"
#include "server/server.h"
#include "settings/settings.h"
#include "teams/teams.h"

namespace matchmaking {

namespace {

// The skills in the order the robot log line shows them.
constexpr const char* kLogSkills[4] = {"scale", "jump", "kick", "move"};
// The same skills in the order of the robot level arrays (scale, kick,
// move, jump): index k of those arrays is skill kLevelSkills[k].
constexpr const char* kLevelSkills[4] = {"scale", "kick", "move", "jump"};
// Robot name numbers stay within 31 bits, whatever the settings say, so
// that the span of the draw cannot overflow.
constexpr int64_t kMaxRobotNumber = 0x7fffffff;

// A random element of a settings list as text; fallback for an empty list.
std::string pickText(const Json& list, const std::string& fallback) {
  // A missing value, a value that is not an array, or an empty array all return the fallback. An
  // element that is not text becomes "".
  if (list.type != Json::Array || list.items.empty()) return fallback;
  return list.items[random32() % list.items.size()].asString("");
}

// value + a draw in [0, span) - offset, not below 0.
int64_t jitter(int64_t value, int64_t span, int64_t offset) {
  // span must be positive. For example, value 100, span 61, offset 30 gives 100 + [0, 60] - 30,
  // which is 70 to 130. A result below 0 becomes 0.
  const int64_t drawn = static_cast<int64_t>(random32() % static_cast<uint64_t>(span));
  return std::max<int64_t>(0, saturatingAdd(value, drawn - offset));
}

std::string robotName(const Json& section) {
  std::string name = pickText(section.get("robotNames"), "player");
  // max is clamped to at least min, so max - min + 1 is at least 1. With the defaults 10 and 999,
  // the suffix is 10 + a draw in [0, 989]. When both are 0, no number is added.
  const int64_t min = std::clamp<int64_t>(section.get("robotNumberMin").asInt(10), 0, kMaxRobotNumber);
  const int64_t max = std::clamp<int64_t>(section.get("robotNumberMax").asInt(999), min, kMaxRobotNumber);
  if (max != 0) name += std::to_string(min + static_cast<int64_t>(random32() % static_cast<uint64_t>(max - min + 1)));
  return name;
}

}  // namespace

Robots::Robots(Server& server, Database& database, hosting::Matches& matches, const progression::TakeFive& takeFive,
               const teams::Teams& teams, PairRules& pairs)
    : server_(server), database_(database), matches_(matches), takeFive_(takeFive), teams_(teams), pairs_(pairs) {
  // Registering as a listener lets the match table call findRobotProfile for seats that hold robot
  // ids.
  matches.addListener(*this);
}

int64_t Robots::robotProfile(const User& user) {
  const int64_t serial = nextSerial_++;
  const int64_t id = robotIdOf(serial);
  const Json& section = server_.settings->server();

  Json stats(Json::Object);
  stats["points"] = jitter(user.points, 61, 30);
  // The rank is the user's rank plus or minus 50, then plus 1, so the shown rank is never below 1.
  stats["rank"] = jitter(database_.rankOf(user), 101, 50) + 1;
  stats["win"] = jitter(user.win, 41, 15);
  stats["lose"] = jitter(user.lose, 41, 15);
  stats["draw"] = jitter(user.draw, 11, 5);
  stats["average"] = 0;

  Json shown(Json::Object);
  shown["id"] = std::to_string(id);
  shown["username"] = robotName(section);
  shown["country"] = pickText(section.get("robotCountries"), user.country);
  const int64_t supporters = user.supporters;
  // The supporters spread is a quarter of the count above 83, otherwise 20. For example, 200
  // supporters gives spread 50 and a shown value from 150 to 250, while 10 supporters gives 0 to
  // 30, because jitter stops at 0.
  const int64_t spread = supporters > 83 ? supporters / 4 : 20;
  shown["supporters"] = std::to_string(jitter(supporters, 2 * spread + 1, spread));
  std::string lastMatches;
  // Each of the five characters is '0', '1' or '2', drawn on its own.
  for (int i = 0; i < 5; ++i) lastMatches += static_cast<char>('0' + random32() % 3);
  shown["lastmatches"] = lastMatches;

  Json skills(Json::Object);
  for (const char* skill : {"move", "jump", "kick", "scale"}) {
    Json level(Json::Object);
    // New profiles show base levels. startRobotMatch later overwrites them with the levels the
    // robot really plays at.
    level["level"] = skillBaseLevel(server_, skill);
    skills[skill] = std::move(level);
  }

  Json profile(Json::Object);
  profile["stats"] = std::move(stats);
  profile["user"] = std::move(shown);
  profile["preferences"] = randomPreferences(*server_.settings);
  profile["skill"] = std::move(skills);
  profile["isFriend"] = false;
  profile["friendRequestSent"] = false;
  Json clan(Json::Object);
  clan["hasclan"] = false;
  profile["clan"] = std::move(clan);

  const auto old = profiles_.find(id);
  // If this id is already kept, its old serial is dropped from byAge_ first, so the two maps stay
  // one-to-one and eviction never erases a profile through a stale serial.
  if (old != profiles_.end()) byAge_.erase(old->second.serial);
  profiles_[id] = Profile{std::move(profile), serial};
  byAge_[serial] = id;
  // byAge_ begins at the smallest serial, so the profile removed is always the oldest one created,
  // never the one with the smallest id.
  while (profiles_.size() > kMaxRobotProfiles) {
    profiles_.erase(byAge_.begin()->second);
    byAge_.erase(byAge_.begin());
  }
  return id;
}

const Json* Robots::findRobotProfile(int64_t robotId) const {
  const auto found = profiles_.find(robotId);
  return found == profiles_.end() ? nullptr : &found->second.json;
}

Json* Robots::editRobotProfile(int64_t robotId) {
  const auto found = profiles_.find(robotId);
  return found == profiles_.end() ? nullptr : &found->second.json;
}

bool Robots::startRobotMatch(User& user, int64_t league, bool touch, int64_t nowUs, int64_t searchDiamonds) {
  MatchOrder order;
  order.league = league;
  const uint32_t seatDraw = random32();

  const int64_t robot = robotProfile(user);
  // Just made; kept unless the table was emptied meanwhile (it cannot be).
  Json& profile = profiles_[robot].json;
  if (touch)
    profile["device"] = random32() % 2 == 1 ? "ANDROID" : "IOS";
  else
    profile["device"] = random32() % 2 == 1 ? "PC" : "WINDOWS";
  if (isTeamMatchLeague(server_, league)) profile["clan"] = teams_.robotBadge(user.id);
  const bool takeFive = takeFive_.takeFiveRoom(league) != nullptr;
  if (takeFive) progression::TakeFive::addTakeFiveFields(user, profile["user"]);

  // The robot's seat comes from a draw made before the profile. The human takes the other seat,
  // and that seat carries what the search paid.
  const int robotSeat = static_cast<int>(seatDraw % 2);
  order.users[static_cast<size_t>(robotSeat)] = robot;
  order.users[static_cast<size_t>(1 - robotSeat)] = user.id;
  order.searchDiamonds[static_cast<size_t>(1 - robotSeat)] = searchDiamonds;
  order.robotSeat = robotSeat;
  order.randomPower = leagueHasFeature(server_, league, "random_power");
  order.noPowers = leagueHasFeature(server_, league, "no_powers");
  std::mt19937 gen(random32());
  int playLevels[4];
  int robotLevels[4];
  for (size_t k = 0; k < 4; ++k) {
    playLevels[k] = static_cast<int>(skillPlayLevel(server_, user, kLevelSkills[k]));
    robotLevels[k] = static_cast<int>(skillBaseLevel(server_, kLevelSkills[k]));
  }
  bool easy = false;
  // Without the "skills" feature, the robot plays at the base levels. Either way, the levels are
  // clamped to 1..10 before they are shown or used.
  if (featureOn(*server_.settings, "skills")) chooseRobotLevel(user.state, playLevels, gen, robotLevels, easy);
  int logged[4] = {};
  for (size_t k = 0; k < 4; ++k) {
    robotLevels[k] = std::clamp(robotLevels[k], 1, 10);
    profile["skill"][kLevelSkills[k]]["level"] = robotLevels[k];
    for (size_t j = 0; j < 4; ++j) {
      // Copies each level from array order into log order. For example, "jump" is at k = 3 in
      // kLevelSkills and lands at j = 1 in kLogSkills.
      if (std::string(kLogSkills[j]) == kLevelSkills[k]) logged[j] = robotLevels[k];
    }
  }

  float skillFactor = 1.0f;
  // A Target 5 room scales the robot by the user's tfStep, which addTakeFiveFields put into the
  // profile above. A missing tfStep counts as 1.
  if (takeFive) skillFactor = robotSkillFactor(league, profile.get("user").get("tfStep").asInt(1));
  bool beginner = false;
  const float mistakes =
      robotMistakeFrequency(user.state, server_.settings->game(), user.supporters, easy, skillFactor, gen, beginner);
  order.robot = std::make_unique<BotPlayer>(robotSeat, mistakes, beginner, random32());
  // With random powers, the robot chooses no power-ups here and its item list stays empty.
  if (!order.randomPower) {
    match::Config config = newMatchConfig();
    config.continuousPowershot = leagueHasFeature(server_, league, "continuous_powershot");
    order.items[static_cast<size_t>(robotSeat)] = order.robot->choosePowerUps(config, order.noPowers != 0);
  }
  // The count is taken now, because order is moved into create on the next line.
  const size_t powerUps = order.items[static_cast<size_t>(robotSeat)].size();
  const PvpMatch* match = matches_.create(std::move(order), nowUs);
  // When the match cannot be created, the robot profile stays kept and no one is told anything.
  if (match == nullptr) return false;

  logLine("INFO",
          "match %llu: user %lld against robot %s in league %lld (mistakes %.2f%s, levels %d %d %d %d, power-ups %zu)",
          static_cast<unsigned long long>(match->id), static_cast<long long>(user.id),
          profile.get("user").get("username").asString("").c_str(), static_cast<long long>(league),
          static_cast<double>(mistakes), beginner ? ", a beginners'" : "", logged[0], logged[1], logged[2], logged[3],
          powerUps);
  pairs_.sendMatchFound(*match);
  return true;
}

}  // namespace matchmaking
