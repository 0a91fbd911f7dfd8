// The lucky wheel (see rewards.h): twelve sections per wheel in the settings
// ("server"."wheel"."normal" and "special"), a normal spin paid with a
// stored spin, a special spin with diamonds. Spins are earned by won matches
// (countWinForWheel, one per "winsPerSpin") and by "spin" prizes.
//
// The daily streak: a normal spin on the day after the day of the last one
// moves the streak day on (1 to 7, then 1 again), a spin on the same day
// keeps it, and any other day starts again at 1. A normal spin landing on
// gold, diamonds or spins pays the section's value plus the ceiling of value
// x the day's factor, the product formed in single precision (100 on day 2:
// 100 + ceil(15.000001f) = 116). The reply names the section's own value.
//
// A spin draws before it charges: a list that cannot be drawn answers "no
// wheel" and takes nothing.
#include "accounts/accounts.h"
#include "accounts/client_text.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/log.h"
#include "foundation/saturating.h"
#include "settings/settings.h"
#include "social/missions.h"
#include "social/rewards.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace social {

namespace {

constexpr size_t kSections = 12;
constexpr int64_t kStreakDays = 7;
// The streak's share of a currency or spin prize by streak day 1 to 7.
constexpr float kStreakFactors[kStreakDays] = {0.05f, 0.15f, 0.25f, 0.40f, 0.55f, 0.70f, 1.00f};
// Keys of the older layout of "wheel": "extraSpins" counted with "spins".
constexpr const char* kOldKeys[] = {"extraSpins", "used", "roundStart"};
// Mission kinds the spins advance.
constexpr int32_t kSpecialSpinMission = 11;
constexpr int32_t kNormalSpinMission = 23;

int64_t utcDay(int64_t nowSec) { return nowSec / 86400; }

const Json& wheelSettings(const Settings& settings) { return settings.server().get("wheel"); }

int64_t specialSpinPrice(const Settings& settings) {
  // A negative price would credit the player.
  return std::max<int64_t>(0, wheelSettings(settings).get("specialDiamond").asInt(10));
}

bool hasOldLayout(const Json& wheel) {
  return std::any_of(std::begin(kOldKeys), std::end(kOldKeys), [&](const char* key) { return wheel.has(key); });
}

// The stored wheel in the current layout: an object, "extraSpins" added to
// "spins" and the older keys gone.
void foldOldLayout(Json& wheel) {
  if (wheel.type != Json::Object) wheel = Json(Json::Object);
  if (!hasOldLayout(wheel)) return;
  wheel["spins"] = saturatingAdd(wheel.get("spins").asInt(0), wheel.get("extraSpins").asInt(0));
  for (const char* key : kOldKeys) wheel.erase(key);
}

// A copy of the stored wheel in the current layout, for the readers.
Json currentWheel(const User& user) {
  Json wheel = user.state.get("wheel");
  foldOldLayout(wheel);
  return wheel;
}

// value + ceil(value x factor), the product rounded to single precision.
int64_t withStreak(int64_t value, int64_t day) {
  const float product = static_cast<float>(value) * kStreakFactors[day - 1];
  const float bonus = std::ceil(product);
  // 2^63 is exact in single precision; beyond the 64-bit range the bonus
  // stops at the limit.
  constexpr float kLimit = 9223372036854775808.0f;
  int64_t extra = 0;
  if (bonus >= kLimit)
    extra = std::numeric_limits<int64_t>::max();
  else if (bonus < -kLimit)
    extra = std::numeric_limits<int64_t>::min();
  else
    extra = static_cast<int64_t>(bonus);
  return saturatingAdd(value, extra);
}

// The sections of one wheel as the client draws them: {"type", "value"}.
Json sectionsJson(const Json& list) {
  Json out(Json::Array);
  for (const Json& section : list.items) {
    Json entry(Json::Object);
    entry["type"] = section.get("type").asString("");
    entry["value"] = section.get("value").asInt(0);
    out.push(std::move(entry));
  }
  return out;
}

}  // namespace

Json& Rewards::wheel(User& user) {
  Json& wheel = user.state["wheel"];
  foldOldLayout(wheel);
  return wheel;
}

int64_t Rewards::winsPerSpin() const {
  return std::max<int64_t>(1, wheelSettings(*server_.settings).get("winsPerSpin").asInt(5));
}

int64_t Rewards::streakDay(const User& user, int64_t nowSec) {
  const Json wheel = currentWheel(user);
  const int64_t day = wheel.get("streakDay").asInt(0);
  const int64_t date = wheel.get("streakDate").asInt(0);
  const int64_t today = utcDay(nowSec);
  if (day < 1 || day > kStreakDays) return 1;
  if (date == today) return day;
  if (date == today - 1) return day % kStreakDays + 1;
  return 1;
}

Json Rewards::wheelStatusJson(const User& user) const {
  const Json wheel = currentWheel(user);
  Json status(Json::Object);
  status["spinRight"] = wheel.get("spins").asInt(0);
  status["spinWins"] = wheel.get("wins").asInt(0);
  status["spinWinsGoal"] = winsPerSpin();
  return status;
}

void Rewards::countWinForWheel(User& user) {
  if (!featureOn(*server_.settings, "wheel")) return;
  Json& stored = wheel(user);
  int64_t wins = saturatingAdd(stored.get("wins").asInt(0), 1);
  if (wins >= winsPerSpin()) {
    stored["spins"] = saturatingAdd(stored.get("spins").asInt(0), 1);
    wins = 0;
  }
  stored["wins"] = wins;
}

Json Rewards::wheelSpin(User& user, const Json& request, const std::string& label, int64_t nowSec) {
  const Settings& settings = *server_.settings;
  const Json& config = wheelSettings(settings);
  const std::string spinType = request.get("spintype").asString("");
  if (spinType.empty()) {
    Json spins(Json::Object);
    spins["normal"] = sectionsJson(config.get("normal"));
    spins["special"] = sectionsJson(config.get("special"));
    Json result(Json::Object);
    result["spins"] = std::move(spins);
    result["dailySpin"] = streakDay(user, nowSec);
    result["spinstatus"] = wheelStatusJson(user);
    result["specialWheelDiamond"] = specialSpinPrice(settings);
    result["videoWatchForSpin"] = false;
    return replyOk(std::move(result));
  }

  const bool special = spinType == "special";
  const Json& sections = config.get(special ? "special" : "normal");
  if (sections.type != Json::Array || sections.size() != kSections || !drawable(sections))
    return replyError("no wheel");
  const int64_t price = special ? specialSpinPrice(settings) : 0;
  if (special && user.diamond < price) return replyError("Not Enough Diamond!");
  if (!special && currentWheel(user).get("spins").asInt(0) < 1) return replyError("no spins left");

  size_t position = 0;
  const Json* section = pickWeighted(sections, &position);
  if (section == nullptr) return replyError("no wheel");  // not reached: the list is drawable
  const std::string type = section->get("type").asString("");
  const int64_t value = section->get("value").asInt(0);
  int64_t given = value;
  if (special) {
    user.diamond -= price;
  } else {
    const int64_t day = streakDay(user, nowSec);
    Json& stored = wheel(user);
    stored["spins"] = stored.get("spins").asInt(0) - 1;
    stored["streakDay"] = day;
    stored["streakDate"] = utcDay(nowSec);
    if (type == "gold" || type == "diamond" || type == "spin") given = withStreak(value, day);
  }
  giveReward(user, type, given, nowSec);
  accounts_.database.markDirty(user);
  missions_.progressMission(user, special ? kSpecialSpinMission : kNormalSpinMission, 1, "", nowSec);
  logLine("INFO", "%s: wheel %s -> %s %lld (%lld given)", label.c_str(), clientText(spinType).c_str(), type.c_str(),
          static_cast<long long>(value), static_cast<long long>(given));
  Json result(Json::Object);
  result["spinSection"] = static_cast<int64_t>(position);
  result["value"] = value;
  return replyOk(std::move(result));
}

}  // namespace social
