// Feeds arbitrary client rules through normalizeRules: the first byte picks
// a player room or not and which rule tabs the operator switched off, the
// rest is the client's JSON text. Whatever arrives, the result must be the
// complete rules object: 28 members of their kinds, each inside its range.
#include <cmath>
#include <cstdint>
#include <string>

#include "matchmaking/custom_rules.h"
#include "settings/settings.h"

namespace {

// A failed check traps at once, so the fuzzer records any out-of-range rule as a crash.
void require(bool ok) {
  if (!ok) __builtin_trap();
}

// Looks the key up in the rules and requires an Int within the closed range [lo, hi]; a Double
// holding the same number fails.
void intIn(const Json& rules, const char* key, int64_t lo, int64_t hi) {
  const Json& v = rules.get(key);
  require(v.type == Json::Int && v.number.i >= lo && v.number.i <= hi);
}

// Takes the value rather than a key, so it also serves nested members such as each skill side's
// numbers.
void doubleIn(const Json& v, double lo, double hi) {
  require(v.type == Json::Double && !std::isnan(v.number.d) && v.number.d >= lo && v.number.d <= hi);
}

// Requires a String that equals one of the choices exactly.
void textOf(const Json& rules, const char* key, std::initializer_list<const char*> choices) {
  const Json& v = rules.get(key);
  require(v.type == Json::String);
  bool found = false;
  for (const char* c : choices) found = found || v.str == c;
  require(found);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte there are no flags to read.
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  Settings settings;
  // Bit i+1 of the flags switches off ruleTabs[i], leaving bit 0 free for the room choice; for
  // example, flags 0x05 means a player room with ruleTabs[1] off.
  for (size_t i = 0; i < ruleTabs.size(); ++i) {
    if (flags & (1u << (i + 1))) settings.config["game"]["playerRoomTabs"][ruleTabs[i].name] = false;
  }
  Json client;
  // The parse result is ignored, so text that is not valid JSON still reaches normalizeRules.
  Json::parse(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), client);
  const bool forPlayerRoom = (flags & 1u) != 0;
  const Json rules = normalizeRules(settings, client, forPlayerRoom);

  require(rules.type == Json::Object && rules.size() == 28);
  for (const char* key : {"timed", "goldenGoal", "timeWasting", "hits"}) require(rules.get(key).type == Json::Bool);
  intIn(rules, "time", 15, 900);
  intIn(rules, "goalLimit", 0, 20);
  intIn(rules, "matches", 1, 10);
  intIn(rules, "stadium", 1, 2);
  intIn(rules, "ball", 1, 5);
  intIn(rules, "bombMin", 1, 30);
  // The lower bound is the bombMin already checked, so the pair must be ordered: with bombMin 12,
  // bombMax must lie in 12..30.
  intIn(rules, "bombMax", rules.get("bombMin").number.i, 30);
  intIn(rules, "powerSlots", 0, 5);
  intIn(rules, "botLevel", 1, 10);
  doubleIn(rules.get("goalArea"), 0.5, 1.5);
  for (const char* key : {"gravity", "ballSpeed", "ballSize"}) doubleIn(rules.get(key), 0.5, 2.0);
  doubleIn(rules.get("bounce"), 0.0, 1.3);
  doubleIn(rules.get("powerSeconds"), 3.0, 30.0);
  doubleIn(rules.get("warnSeconds"), 0.0, 30.0);
  doubleIn(rules.get("cardSeconds"), 0.0, 30.0);
  doubleIn(rules.get("penaltyArea"), 0.0, 200.0);
  textOf(rules, "mode", {"normal", "fireball", "bomb", "randomPower", "noPowers"});
  // A player room allows only "1v1" here and only "off" for macros.
  textOf(rules, "players",
         forPlayerRoom ? std::initializer_list<const char*>{"1v1"}
                       : std::initializer_list<const char*>{"1v1", "2v2", "arena"});
  textOf(rules, "skillsMode", {"own", "custom"});
  textOf(rules, "macros",
         forPlayerRoom ? std::initializer_list<const char*>{"off"}
                       : std::initializer_list<const char*>{"off", "half", "on"});
  require(rules.get("powers").type == Json::Array && rules.get("powers").size() <= 11);
  const Json& skills = rules.get("skills");
  require(skills.type == Json::Array && skills.size() == 2);
  for (const Json& side : skills.items) {
    require(side.size() == 4);
    for (const char* key : {"scale", "kick", "move", "jump"}) doubleIn(side.get(key), 0.5, 2.0);
  }
  // In a player room both sides' skills must be equal.
  if (forPlayerRoom) require(skills.items[0] == skills.items[1]);
  return 0;
}
