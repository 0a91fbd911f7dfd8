// Robot levels: the ladder kept in the player's state and the set-up of a
// robot match from it. See robot_level.h.
//
// The counters "beginner", "easy" and "same" are only ever decremented while
// they are at least 1, so these functions never make them negative; every
// counter is written as a Json integer and "harder" as a Json boolean.
#include "match/robot_level.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kSkillCount = 4;
constexpr int kMaxSkillLevel = 10;
constexpr int kMinLevelSum = 4;        // four skills at level 1
constexpr int kMaxPointsToPlace = 36;  // four skills from 1 to 10
constexpr int kMaxPlacementTries = 100000;
constexpr int64_t kCountedLossSupporters = 99;  // losses count up to this many supporters
constexpr int64_t kLossesBeforeBeginner = 4;    // the fifth counted loss in a row resets

uint32_t draw(std::mt19937& gen, uint32_t n) { return (gen() >> 1) % n; }

// The "robot" object of a state, made an object when it is not one.
Json& robotObject(Json& state) {
  Json& robot = state["robot"];
  if (robot.type != Json::Type::Object) robot = Json(Json::Type::Object);
  return robot;
}

int64_t readInt(const Json& robot, const char* key) { return robot.get(key).asInt(0); }

// One more, without overflowing on a damaged record.
int64_t plusOne(int64_t value) { return value == INT64_MAX ? value : value + 1; }

void ladder(Json& robot, int outcome) {
  if (readInt(robot, "easy") >= 1) {
    if (outcome == 1) {
      robot["easy"] = readInt(robot, "easy") - 1;
      if (readInt(robot, "easy") == 0) robot["same"] = int64_t(10);
    }
  } else if (readInt(robot, "same") >= 1) {
    robot["same"] = readInt(robot, "same") - 1;
    if (readInt(robot, "same") == 0) {
      robot["harder"] = true;
      robot["harderWins"] = int64_t(0);
    }
  } else if (outcome == 1 && robot.get("harder").asBool(false)) {
    robot["harderWins"] = plusOne(readInt(robot, "harderWins"));
  }
}

// The robot's level sum in the harder rung: the player's sum plus 20 % per
// 15 harder wins, at most +100 %.
int64_t harderTarget(int64_t total, int64_t harderWins) {
  const float quotient = float(harderWins) / 15.0f;
  int64_t pct;
  if (quotient >= 4.0f) {
    pct = 100;
  } else {
    // Far below zero every value gives a sum under the minimum anyway.
    pct = 20 * (int64_t(std::max(quotient, -1000.0f)) + 1);
  }
  return total + int64_t(float(pct * total) * 0.01f);
}

}  // namespace

void robotStartBeginner(Json& state) { robotObject(state)["beginner"] = int64_t(3); }

void robotStartEasy(Json& state) { robotObject(state)["easy"] = int64_t(10); }

void updateRobotLevel(Json& state, int outcome, int64_t supportersBefore, bool robotMatch) {
  Json& robot = robotObject(state);
  if (outcome == 1) {
    robot["lost"] = int64_t(0);
    if (!robotMatch) {
      robot["wins"] = int64_t(0);
      return;
    }
    if (readInt(robot, "beginner") < 1) {
      robot["wins"] = plusOne(readInt(robot, "wins"));
    } else {
      robot["beginner"] = readInt(robot, "beginner") - 1;
    }
  } else if (outcome == -1) {
    int64_t lost = 0;
    if (supportersBefore <= kCountedLossSupporters) {
      lost = readInt(robot, "lost");
      if (lost == kLossesBeforeBeginner) {
        robot["beginner"] = int64_t(3);
        lost = 0;
      } else {
        lost = plusOne(lost);
      }
    }
    robot["lost"] = lost;
    robot["wins"] = int64_t(0);
    if (!robotMatch) return;
  } else {
    outcome = 0;
    if (!robotMatch) return;
  }
  ladder(robot, outcome);
}

void chooseRobotLevel(const Json& state, const int playLevels[4], std::mt19937& gen, int robotLevels[4], bool& easy) {
  const Json& robot = state.get("robot");
  const int64_t easyLeft = readInt(robot, "easy");
  const int64_t sameLeft = readInt(robot, "same");
  const bool harder = robot.get("harder").asBool(false);

  int64_t total = 0;
  for (int k = 0; k < kSkillCount; ++k) total += playLevels[k];
  easy = easyLeft > 0;

  int64_t target;
  bool hard = false;
  if (easy) {
    target = total - 1 - int64_t(draw(gen, 10));
  } else if (sameLeft > 0) {
    target = total - 4 + int64_t(draw(gen, 9));
  } else {
    hard = harder;
    target = hard ? harderTarget(total, readInt(robot, "harderWins")) : total;
  }
  target = std::max<int64_t>(target, kMinLevelSum);

  for (int k = 0; k < kSkillCount; ++k) robotLevels[k] = 1;
  if (target == kMinLevelSum) return;

  int64_t points = std::min<int64_t>(target - kMinLevelSum, kMaxPointsToPlace);
  for (int tries = 0; tries < kMaxPlacementTries; ++tries) {
    int k = int(draw(gen, kSkillCount));
    // Hard robots lean towards scale, easy ones away from it.
    if ((k != 0 && hard) || (k == 0 && easy)) k = int(draw(gen, kSkillCount));
    const int v = robotLevels[k];
    if (v == kMaxSkillLevel) continue;
    // On the easy rung the robot's scale never exceeds the player's.
    if (k == 0 && easy && robotLevels[0] == playLevels[0]) continue;
    // Above 4, levels never spread more than 3 apart.
    if (v > 3 && std::any_of(robotLevels, robotLevels + kSkillCount, [v](int level) { return level < v - 3; })) {
      continue;
    }
    robotLevels[k] = v + 1;
    if (--points == 0) break;
  }
}

float robotMistakeFrequency(const Json& state, const Json& gameSettings, int64_t supporters, bool easy,
                            float skillFactor, std::mt19937& gen, bool& beginner) {
  const Json& robot = state.get("robot");
  beginner = readInt(robot, "beginner") > 0;
  if (beginner) return 1.0f;

  const double maxPct = gameSettings.get("mistakeFrequencyMax").asDouble(100);
  const double maxFans = gameSettings.get("mistakeFrequencyMaxFans").asDouble(700);
  const float fans = float(std::max(maxFans, 1.0));
  const float x = std::max((fans - float(supporters)) / fans, 0.0f);
  float m = (((x + 1.0f) * (x + 1.0f) - 1.0f) / 3.0f) * float(maxPct * 0.01);
  if (std::isnan(m)) m = 0.0f;  // settings out of range (infinite supporters cap)
  m = std::clamp(m, 0.0f, 1.0f);

  m = m + float(draw(gen, 200)) * 0.001f - 0.1f;
  m = std::clamp(m, 0.0f, 1.0f);
  if (easy) m = std::min(1.0f, m + (1.0f - m) * 0.5f);
  m = m - float(readInt(robot, "wins")) * 0.025f;
  m = m * std::min(skillFactor, 1.0f);
  return std::clamp(m, 0.0f, 1.0f);
}

float robotSkillFactor(int64_t leagueId, int64_t step) {
  const float d = (6.0f - float(step)) / 9.0f;
  switch (leagueId) {
    case 13:
      return 0.45f + d;
    case 14:
      return 0.35f + d;
    case 15:
      return 0.25f + d;
    default:
      return 1.0f;
  }
}
