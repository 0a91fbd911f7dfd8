// Custom match rules: the tab table, the reading of every member with its
// default and clamp, and the entry point that applies the operator's tabs and
// the differences of player rooms.
#include "matchmaking/custom_rules.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "match/power_ups.h"
#include "settings/settings.h"

// Each tab lists the client members that normalizeRules copies only while the operator leaves that
// tab on; a key named in no tab, such as "players", "botLevel" or "macros", is handled outside
// this table.
const std::array<RuleTab, 5> ruleTabs = {{
    {"match", {"timed", "time", "goalLimit", "matches", "goldenGoal", "goalArea", "stadium", "mode"}},
    {"ball", {"ball", "gravity", "ballSpeed", "bounce", "ballSize"}},
    {"powers", {"powers", "powerSlots", "powerSeconds", "bombMin", "bombMax"}},
    {"rules", {"timeWasting", "hits", "warnSeconds", "cardSeconds", "penaltyArea"}},
    {"characters", {"skillsMode", "skills"}},
}};

namespace {

// Only JSON integers and doubles count as numbers, so a number sent as text, such as "90", falls
// back to the member's default.
bool isNumber(const Json& value) { return value.type == Json::Int || value.type == Json::Double; }

// Only a JSON bool is read; 0, 1 or the text "true" give the default.
bool readBool(const Json& value, bool def) { return value.type == Json::Bool ? value.number.b : def; }

// Out-of-range numbers are clamped, not refused: a "time" of 5 becomes 15 and one of 1000 becomes
// 900.
int64_t readInt(const Json& value, int64_t def, int64_t lo, int64_t hi) {
  return isNumber(value) ? std::clamp(value.asInt(def), lo, hi) : def;
}

double readDouble(const Json& value, double def, double lo, double hi) {
  if (!isNumber(value)) return def;
  const double v = value.asDouble(def);
  // NaN is tested before the clamp because std::clamp's comparisons with NaN are all false and
  // would pass it through unchanged; infinities end up at the bounds.
  return std::isnan(v) ? def : std::clamp(v, lo, hi);
}

Json readPowers(const Json& value) {
  Json powers(Json::Array);
  // The loop runs over the power-up kinds, not over the client's list, so the result keeps kind
  // order, holds each name at most once and drops unknown names; a value that is not an array
  // chooses every kind, while an empty array chooses none.
  for (int kind = 1; kind <= match::kPowerUpKinds; ++kind) {
    const std::string name = match::powerUpName(kind);
    const bool chosen =
        value.type != Json::Array || std::any_of(value.items.begin(), value.items.end(),
                                                 [&name](const Json& item) { return item.asString("") == name; });
    if (chosen) powers.push(Json(name));
  }
  return powers;
}

Json readSkills(const Json& value) {
  Json skills(Json::Array);
  for (size_t side = 0; side < 2; ++side) {
    // A non-array value or a missing side reads from nullJson, so all four fields of that side
    // take 1.0; array items past the second are ignored.
    const Json& source = value.type == Json::Array && value.items.size() > side ? value.items[side] : nullJson;
    Json skill(Json::Object);
    for (const char* name : {"scale", "kick", "move", "jump"})
      skill[name] = readDouble(source.get(name), 1.0, 0.5, 2.0);
    skills.push(std::move(skill));
  }
  return skills;
}

}  // namespace

std::string pickChoice(const Json& value, std::initializer_list<const char*> choices) {
  const std::string text = value.asString("");
  for (const char* choice : choices) {
    if (text == choice) return text;
  }
  // Nothing matched, so the first choice is the default; callers must pass at least one choice.
  return *choices.begin();
}

Json readRuleFields(const Json& in) {
  Json r(Json::Object);
  r["timed"] = readBool(in.get("timed"), true);
  r["time"] = readInt(in.get("time"), 90, 15, 900);
  r["goalLimit"] = readInt(in.get("goalLimit"), 0, 0, 20);
  r["matches"] = readInt(in.get("matches"), 1, 1, 10);
  r["goldenGoal"] = readBool(in.get("goldenGoal"), false);
  r["goalArea"] = readDouble(in.get("goalArea"), 1.0, 0.5, 1.5);
  r["stadium"] = readInt(in.get("stadium"), 1, 1, 2);
  r["ball"] = readInt(in.get("ball"), 1, 1, 5);
  r["mode"] = pickChoice(in.get("mode"), {"normal", "fireball", "bomb", "randomPower", "noPowers"});
  const int64_t bombMin = readInt(in.get("bombMin"), 3, 1, 30);
  r["bombMin"] = bombMin;
  // The longest fuse is never shorter than the shortest one.
  const Json& bombMax = in.get("bombMax");
  const int64_t maxValue = isNumber(bombMax) ? bombMax.asInt(9) : 9;
  // bombMax gets no lower clamp of its own: with bombMin 5, a bombMax of 2 becomes 5 and one of 50
  // becomes 30.
  r["bombMax"] = maxValue >= bombMin ? std::min<int64_t>(maxValue, 30) : bombMin;
  r["gravity"] = readDouble(in.get("gravity"), 1.0, 0.5, 2.0);
  r["ballSpeed"] = readDouble(in.get("ballSpeed"), 1.0, 0.5, 2.0);
  r["bounce"] = readDouble(in.get("bounce"), 1.0, 0.0, 1.3);
  r["ballSize"] = readDouble(in.get("ballSize"), 1.0, 0.5, 2.0);
  r["powers"] = readPowers(in.get("powers"));
  r["powerSlots"] = readInt(in.get("powerSlots"), 3, 0, 5);
  r["powerSeconds"] = readDouble(in.get("powerSeconds"), 10.0, 3.0, 30.0);
  r["timeWasting"] = readBool(in.get("timeWasting"), true);
  r["hits"] = readBool(in.get("hits"), true);
  r["warnSeconds"] = readDouble(in.get("warnSeconds"), 0.0, 0.0, 30.0);
  r["cardSeconds"] = readDouble(in.get("cardSeconds"), 0.0, 0.0, 30.0);
  r["penaltyArea"] = readDouble(in.get("penaltyArea"), 0.0, 0.0, 200.0);
  r["players"] = pickChoice(in.get("players"), {"1v1", "2v2", "arena"});
  r["botLevel"] = readInt(in.get("botLevel"), 5, 1, 10);
  r["skillsMode"] = pickChoice(in.get("skillsMode"), {"own", "custom"});
  r["skills"] = readSkills(in.get("skills"));
  return r;
}

Json normalizeRules(const Settings& settings, const Json& clientRules, bool forPlayerRoom) {
  Json filtered(Json::Object);
  // These two members belong to no tab, so the operator's tab switches never drop them.
  for (const char* key : {"players", "botLevel"}) {
    if (clientRules.has(key)) filtered[key] = clientRules.get(key);
  }
  const Json& tabs = settings.game().get("playerRoomTabs");
  for (const RuleTab& tab : ruleTabs) {
    // asBool(true) keeps a tab on when its setting is missing; only an explicit false makes the
    // defaults stand for its members.
    if (!tabs.get(tab.name).asBool(true)) continue;
    for (const char* key : tab.keys) {
      if (clientRules.has(key)) filtered[key] = clientRules.get(key);
    }
  }
  Json rules = readRuleFields(filtered);
  if (forPlayerRoom) {
    Json& skills = rules["skills"];
    // readSkills always yields two sides, so index 1 exists; the second side becomes a copy of the
    // first.
    skills.items[1] = skills.items[0];
    rules["players"] = "1v1";
    rules["macros"] = "off";
  } else {
    // macros is read from the client's rules directly, not from the filtered copy, so no tab
    // switch can reset it.
    rules["macros"] = pickChoice(clientRules.get("macros"), {"off", "half", "on"});
  }
  return rules;
}
