// Skill upgrades (see skills.h): the settings readers, the forms of the
// commands with the time given, and the handlers that read the clock once.
//
// The lifecycle of one upgrade, per user and independent of sessions:
//   none --7512--> running --(now >= endsAt)--> done --7514--> none
//   running or done --7511 (diamonds; free once done)--> none
// Only 7512 writes "skillUpgrade" and only finishSkillUpgrade removes it.
#include "progression/skills.h"

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/skill_levels.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/saturating.h"
#include "match/robot_level.h"
#include "settings/settings.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace progression {

// The order of these four names fixes the order of every loop and reply below, and findSkill hands
// out these very pointers, so a found skill can be compared with an element by address.
const char* const skillNames[4] = {"move", "jump", "kick", "scale"};

namespace {

constexpr int64_t kMaxSkillLevel = 10;
constexpr int64_t kSecondsPerHour = 3600;
// How many levels a skill may stand above the lowest other skill before it
// can rise no further.
constexpr int64_t kMaxLead = 2;
// The price list of 7510 always has this many entries, "0" to "9".
constexpr int kListedPrices = 10;

// The skill of that exact name (case-sensitive), or null.
const char* findSkill(const std::string& name) {
  // Returns the array's own pointer rather than the text, which is what lets startUpgrade tell the
  // chosen skill from the others with a pointer comparison.
  for (const char* skill : skillNames) {
    if (name == skill) return skill;
  }
  return nullptr;
}

// Element index of a settings array read as an integer, 0 when the setting
// is no array or too short.
int64_t arrayElement(const Json& array, int64_t index) {
  // A negative index is rejected before the unsigned cast, so the size check never sees a wrapped
  // value. Example: with [100, 200], index 1 gives 200 and index 2 gives 0; an element that is not
  // an integer also reads as 0.
  if (array.type != Json::Array || index < 0 || static_cast<uint64_t>(index) >= array.items.size()) return 0;
  return array.items[static_cast<size_t>(index)].asInt(0);
}

Json emptyObject() { return Json(Json::Object); }

}  // namespace

int64_t skillPrice(const Settings& settings, int64_t level) {
  // The index is the owned level, so raising a skill from level 3 costs element 3. Clamping at 0
  // keeps a negative setting from adding gold when startUpgrade subtracts the price.
  return std::max<int64_t>(0, arrayElement(settings.server().get("skillPrices"), level));
}

int64_t skipCost(const Settings& settings, int64_t secondsLeft) {
  // Falls back to 4 diamonds per hour when the setting is absent.
  const int64_t perHour = settings.server().get("skillSkipDiamondPerHour").asInt(4);
  // Multiplying before dividing keeps fractions of an hour, and saturatingMul caps the product
  // instead of overflowing. Example: 5400 s at 4/h gives 21600 / 3600 = 6; 100 s gives 400 / 3600
  // ≈ 0.11, which the ceiling turns into 1.
  const double hours = static_cast<double>(saturatingMul(secondsLeft, perHour)) / static_cast<double>(kSecondsPerHour);
  // |hours| stays below 2^63 / 3600, so the ceiling converts exactly.
  const auto cost = static_cast<int64_t>(std::ceil(hours));
  // For a positive secondsLeft, the cost reaches 0 or less only when the per-hour rate is 0 or
  // negative; the floor of 1 keeps even then a skip from being free.
  return cost <= 0 ? 1 : cost;
}

int64_t upgradeSecondsLeft(const User& user, std::string_view skill, int64_t nowSec) {
  const Json& upgrade = user.state.get("skillUpgrade");
  // A running upgrade of a different skill also gives -1, so each skill reads as idle unless it is
  // the one stored. The -1 stays distinct from 0, which means done and waiting.
  if (!user.state.has("skillUpgrade") || upgrade.get("skill").asString("") != skill) return -1;
  // A passed end time clamps to 0 instead of going negative, so a done upgrade keeps reporting 0
  // until it is collected. saturatingSub keeps extreme "endsAt" values from overflowing.
  return std::max<int64_t>(0, saturatingSub(upgrade.get("endsAt").asInt(0), nowSec));
}

Skills::Skills(Server& server, Accounts& accounts) : server_(server), accounts_(accounts) {
  using Handler = void (Skills::*)(Server&, Session&, const Message&);
  // One row per command: its number, its registration info, the member to call and whether the
  // call also goes through upgradesOn.
  const struct {
    int32_t command;
    CommandInfo info;
    Handler handler;
    bool whileUpgradesOn;  // wrapped by upgradesOn
  } commands[] = {
      {7510, {.feature = "skills"}, &Skills::handleSkillInfo, false},
      {7511, {.feature = "skills"}, &Skills::handleSkillSkip, true},
      {7512, {.feature = "skills"}, &Skills::handleSkillUpgrade, true},
      {7513, {.feature = "skills"}, &Skills::handleSkillAck, true},
      {7514, {.feature = "skills"}, &Skills::handleSkillCollect, true},
      {7518, {}, &Skills::handleSkillNoop, false},
      {7519, {.feature = "skills"}, &Skills::handleSkillPlay, true},
  };
  for (const auto& entry : commands) {
    // The lambda keeps the raw this pointer. This object must therefore stay alive and in place
    // for as long as the server can dispatch these commands, which the deleted copy operations
    // support.
    CommandHandler handler = [this, handler = entry.handler](Server& s, Session& session, const Message& message) {
      (this->*handler)(s, session, message);
    };
    // Only 7510 and 7518 are registered without the upgradesOn check.
    server.addCommand(entry.command, entry.info, entry.whileUpgradesOn ? upgradesOn(std::move(handler)) : handler);
  }
}

CommandHandler Skills::upgradesOn(CommandHandler handler) const {
  return [handler = std::move(handler)](Server& server, Session& session, const Message& message) {
    // The feature is read at each call rather than at registration, so a settings change applies
    // at once. With no settings loaded the check is skipped and the handler runs.
    if (server.settings != nullptr && !featureOn(*server.settings, "skills")) {
      server.sendJson(session, message.command, replyError("off"));
      return;
    }
    handler(server, session, message);
  };
}

void Skills::finishSkillUpgrade(User& user, const std::string& skill) {
  // The new level is one above the current owned level, and the cap holds it at 10 even if
  // finishing is repeated.
  const int64_t level = std::min(skillLevel(server_, user, skill.c_str()) + 1, kMaxSkillLevel);
  user.skills[skill] = level;
  Json& play = user.state["skillPlay"];
  // operator[] creates "skillPlay" when it is missing, and a value that is not an object is
  // replaced, so the erase below always has an object to work on.
  if (play.type != Json::Object) play = Json(Json::Object);
  // With the entry gone, no chosen play level below the new owned level is left for this skill.
  play.erase(skill);
  // Removing the key frees the single upgrade slot, so startUpgrade accepts the next upgrade.
  user.state.erase("skillUpgrade");
  robotStartEasy(user.state);
  accounts_.database.markDirty(user);
}

Json Skills::skillInfo(const User& user, int64_t nowSec) const {
  // Needs server_.settings to be set, because it is dereferenced here.
  const Settings& settings = *server_.settings;
  Json skills(Json::Object);
  for (const char* skill : skillNames) {
    const int64_t left = upgradeSecondsLeft(user, skill, nowSec);
    Json entry(Json::Object);
    // True only when this skill's upgrade is done and waiting: -1 (no upgrade) and a positive
    // value (running) both give false.
    entry["levelUp"] = left == 0;
    entry["level"] = skillPlayLevel(server_, user, skill);
    entry["maxLevel"] = skillLevel(server_, user, skill);
    // A skip is priced only while the upgrade runs. A done upgrade shows 0, matching skipUpgrade,
    // which finishes it for free.
    entry["skipDiamond"] = left > 0 ? skipCost(settings, left) : 0;
    // The -1 of "no upgrade" is shown as 0.
    entry["remainingTime"] = std::max<int64_t>(0, left);
    skills[skill] = std::move(entry);
  }
  Json prices(Json::Object);
  // Always lists levels 0 to 9, whatever the length of the settings array; missing elements show a
  // price of 0.
  for (int level = 0; level < kListedPrices; ++level) {
    Json price(Json::Object);
    price["price"] = skillPrice(settings, level);
    prices[std::to_string(level)] = std::move(price);
  }
  // Every skill has the same price list.
  Json config(Json::Object);
  for (const char* skill : skillNames) config[skill] = prices;
  Json info(Json::Object);
  info["watchVideo"] = false;
  info["userCharData"] = std::move(skills);
  info["config"] = std::move(config);
  return replyOk(std::move(info));
}

Json Skills::skipUpgrade(User& user, const Json& request, int64_t nowSec) {
  const std::string skill = request.get("skill").asString("");
  // The raw request text is used here. An unknown name never matches the stored skill, so it
  // yields -1 and the reply "not upgrading".
  const int64_t left = upgradeSecondsLeft(user, skill, nowSec);
  if (left < 0) return replyError("not upgrading");
  const int64_t cost = left > 0 ? skipCost(*server_.settings, left) : 0;
  // Checked before anything changes, so a refused skip keeps both the diamonds and the upgrade.
  // Example: at 4/h with 1800 s left the cost is 2, and a user holding 1 diamond gets the error.
  if (user.diamond < cost) return replyError("Not Enough Diamond!");
  user.diamond -= cost;
  finishSkillUpgrade(user, skill);
  return replyOk(emptyObject());
}

Json Skills::startUpgrade(const Session& session, User& user, const Json& request, int64_t nowSec) {
  const Settings& settings = *server_.settings;
  const char* skill = findSkill(request.get("skill").asString(""));
  if (skill == nullptr) return replyError("cannot be upgraded");
  const int64_t level = skillLevel(server_, user, skill);
  // The order of these checks decides which error is reported when several apply.
  if (level >= kMaxSkillLevel) return replyError("cannot be upgraded");
  if (user.state.has("skillUpgrade")) return replyError("another upgrade is running");
  for (const char* other : skillNames) {
    // Example: with this skill at 5, another skill at 2 blocks the upgrade (2 < 5 - 2), while one
    // at 3 lets it through.
    if (other != skill && skillLevel(server_, user, other) < level - kMaxLead)
      return replyError("upgrade the other skills first");
  }
  const int64_t price = skillPrice(settings, level);
  if (user.gold < price) return replyError("Not Enough Gold");
  user.gold -= price;
  // A missing duration reads as 0, so "endsAt" equals now and the upgrade is collectable at once.
  const int64_t seconds = arrayElement(settings.server().get("skillUpgradeSeconds"), level);
  Json upgrade(Json::Object);
  upgrade["skill"] = skill;
  // saturatingAdd keeps a huge duration from wrapping around to a time in the past.
  upgrade["endsAt"] = saturatingAdd(nowSec, seconds);
  user.state["skillUpgrade"] = std::move(upgrade);
  accounts_.database.markDirty(user);
  logLine("INFO", "%s: upgrading %s from level %lld", sessionLabel(session).c_str(), skill,
          static_cast<long long>(level));
  return replyOk(emptyObject());
}

Json Skills::collectUpgrade(User& user, const Json& request, int64_t nowSec) {
  const std::string skill = request.get("skill").asString("");
  // Only exactly 0 passes; no upgrade, another skill's upgrade and a still-running one all answer
  // "not ready".
  if (upgradeSecondsLeft(user, skill, nowSec) != 0) return replyError("not ready");
  finishSkillUpgrade(user, skill);
  return replyOk(emptyObject());
}

Json Skills::choosePlayLevel(User& user, const Json& request) {
  const char* skill = findSkill(request.get("skill").asString(""));
  if (skill == nullptr) return replyError("no such skill");
  const int64_t owned = skillLevel(server_, user, skill);
  // The request's "level" defaults to the owned level and is clamped to the range 1 to owned.
  // Example: with owned 4, a request for 7 gives 4, 0 gives 1 and 2 gives 2.
  const int64_t level = std::max<int64_t>(1, std::min(request.get("level").asInt(owned), owned));
  Json& play = user.state["skillPlay"];
  if (play.type != Json::Object) play = Json(Json::Object);
  // Choosing the owned level erases the entry instead of storing it, so "skillPlay" holds only
  // levels below the owned one.
  if (level == owned) {
    play.erase(skill);
  } else {
    play[skill] = level;
  }
  accounts_.database.markDirty(user);
  Json result(Json::Object);
  result["level"] = level;
  result["maxLevel"] = owned;
  return replyOk(std::move(result));
}

void Skills::handleSkillInfo(Server& server, Session& session, const Message& message) {
  const User* user = accounts_.requireUser(session, message);
  // Without a logged-in user the handler returns here and sends nothing itself.
  if (user == nullptr) return;
  // The clock is read once and passed down, so all four skills are judged against the same
  // instant.
  server.sendJson(session, message.command, skillInfo(*user, nowSeconds()));
}

void Skills::handleSkillSkip(Server& server, Session& session, const Message& message) {
  User* user = accounts_.requireUser(session, message);
  if (user == nullptr) return;
  server.sendJson(session, message.command, skipUpgrade(*user, message.object(), nowSeconds()));
}

void Skills::handleSkillUpgrade(Server& server, Session& session, const Message& message) {
  User* user = accounts_.requireUser(session, message);
  if (user == nullptr) return;
  server.sendJson(session, message.command, startUpgrade(session, *user, message.object(), nowSeconds()));
}

void Skills::handleSkillAck(Server& server, Session& session, const Message& message) {
  // Answers ok without looking up a user or changing anything.
  server.sendJson(session, message.command, replyOk(emptyObject()));
}

void Skills::handleSkillCollect(Server& server, Session& session, const Message& message) {
  User* user = accounts_.requireUser(session, message);
  if (user == nullptr) return;
  server.sendJson(session, message.command, collectUpgrade(*user, message.object(), nowSeconds()));
}

// Command 7518 is accepted and sends no reply.
void Skills::handleSkillNoop(Server&, Session&, const Message&) {}

void Skills::handleSkillPlay(Server& server, Session& session, const Message& message) {
  User* user = accounts_.requireUser(session, message);
  if (user == nullptr) return;
  server.sendJson(session, message.command, choosePlayLevel(*user, message.object()));
}

}  // namespace progression
