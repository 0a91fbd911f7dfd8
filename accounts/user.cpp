// The stored JSON text of an account record: writer and lenient reader.
//
// The writer appends straight into one reserved string instead of building a
// `Json` value of the whole record: it runs for every record at start and for
// every record each save considers. Its output depends on the record alone,
// byte for byte, because saves detect changes by a hash of this text.
#include "accounts/user.h"

#include <charconv>
#include <limits>

namespace {

// Appends ,"key": (or {"key": for the first key) and nothing else.
void appendKey(std::string& out, const char* key, bool first) {
  // Only the first key opens the object; appendUserJson passes first as true for "id" alone and
  // closes the object itself with the final '}'.
  out += first ? '{' : ',';
  out += '"';
  out += key;
  out += "\":";
}

void appendInt(std::string& out, const char* key, int64_t value, bool first = false) {
  appendKey(out, key, first);
  // 24 bytes hold any int64 in decimal (at most 19 digits and a sign), so to_chars never runs out
  // of room and result.ptr marks the end of the digits.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void appendText(std::string& out, const char* key, const std::string& value) {
  appendKey(out, key, false);
  appendJsonString(out, value);
}

void appendValue(std::string& out, const char* key, const Json& value) {
  appendKey(out, key, false);
  writeJson(value, out, false, 0);
}

const std::string kEmpty;

// A missing key, or a record that is not an object, reads as 0 through asInt's default, which is
// why omitted members round-trip to their defaults.
int64_t readInt(const Json& record, const char* key) { return record.get(key).asInt(0); }

std::string readText(const Json& record, const char* key) { return record.get(key).asString(kEmpty); }

// The stored former names in order, empty ones dropped.
void readFormerNames(const Json& record, std::vector<std::string>& out) {
  // The list is appended to, not replaced, so the caller's vector must start empty to hold exactly
  // the stored names.
  for (const Json& name : record.get("formerNames").items) {
    std::string text = name.asString(kEmpty);
    if (!text.empty()) out.push_back(std::move(text));
  }
}

// What readUserDigest keeps of a stored record: the digest's members, and of
// the state only the members the facts and the friend ids read.
constexpr Json::Keep kDigestState[] = {
    {"friends", {}}, {"friendRequests", {}}, {"lastSeason", {}}, {"championships", {}}};
// Json::parseSome keeps only these members, and inside "state" only the kDigestState ones;
// password, gameServicesId, preferences, powerups and skills are skipped. A member that
// readUserDigest reads but this table omits would always read as its default, and the digest would
// no longer equal digestOf of the built record.
constexpr Json::Keep kDigestMembers[] = {
    {"id", {}},        {"username", {}},    {"formerNames", {}},  {"country", {}},   {"gold", {}},
    {"diamond", {}},   {"points", {}},      {"supporters", {}},   {"win", {}},       {"lose", {}},
    {"draw", {}},      {"goalsFor", {}},    {"goalsAgainst", {}}, {"purchases", {}}, {"state", kDigestState},
    {"createdAt", {}}, {"lastLoginAt", {}}, {"lastSeenAt", {}},   {"lastIp", {}},    {"bannedAt", {}},
    {"heldGold", {}},  {"heldDiamond", {}}, {"device", {}},    {"language", {}},    {"version", {}},
};

// An object member, taken over; anything else reads as an empty object.
Json takeObject(Json& record, const char* key) {
  // Only the rvalue userFromJson calls this: the member is moved out, leaving the record's member
  // moved-from. The type checks keep operator[] on objects only; anything else yields a fresh
  // empty object.
  if (record.type != Json::Object) return Json(Json::Object);
  Json& value = record[key];
  return value.type == Json::Object ? std::move(value) : Json(Json::Object);
}

}  // namespace

int64_t User::goalDifference() const {
  int64_t difference = 0;
  // Overflow needs opposite signs. Example: goalsFor -2 and goalsAgainst INT64_MAX fall below the
  // minimum and give INT64_MIN; goalsFor 0 and goalsAgainst INT64_MIN rise above the maximum and
  // give INT64_MAX.
  if (!__builtin_sub_overflow(goalsFor, goalsAgainst, &difference)) return difference;
  return goalsFor < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

Json defaultPreferences() {
  Json preferences(Json::Object);
  for (const char* key : {"headid", "yakaid", "kramponid", "sapkaid", "gozlukid", "kuyrukid", "kombinid"}) {
    preferences[key] = Json(0);
  }
  return preferences;
}

std::string userToJson(const User& user) {
  std::string out;
  // Only a capacity hint; a larger record grows the string as usual.
  out.reserve(4096);
  appendUserJson(user, out);
  return out;
}

void appendUserJson(const User& user, std::string& out) {
  // Every call writes the keys in this fixed order, so the text, and the hash that saves compare,
  // change only when a field does.
  appendInt(out, "id", user.id, true);
  appendText(out, "username", user.username);
  // Omitted when empty, as bannedAt, heldGold and heldDiamond are when 0: the reader gives the
  // same defaults for absent members, so leaving them out changes nothing that is read back.
  if (!user.formerNames.empty()) {
    appendKey(out, "formerNames", false);
    out += '[';
    for (size_t i = 0; i < user.formerNames.size(); ++i) {
      if (i > 0) out += ',';
      appendJsonString(out, user.formerNames[i]);
    }
    out += ']';
  }
  appendText(out, "password", user.password);
  appendText(out, "country", user.country);
  appendText(out, "gameServicesId", user.gameServicesId);
  appendInt(out, "gold", user.gold);
  appendInt(out, "diamond", user.diamond);
  appendInt(out, "supporters", user.supporters);
  appendInt(out, "points", user.points);
  appendInt(out, "win", user.win);
  appendInt(out, "lose", user.lose);
  appendInt(out, "draw", user.draw);
  appendInt(out, "goalsFor", user.goalsFor);
  appendInt(out, "goalsAgainst", user.goalsAgainst);
  appendValue(out, "preferences", user.preferences);
  appendValue(out, "purchases", user.purchases);
  appendValue(out, "powerups", user.powerups);
  appendValue(out, "skills", user.skills);
  appendValue(out, "state", user.state);
  appendInt(out, "createdAt", user.createdAt);
  appendInt(out, "lastLoginAt", user.lastLoginAt);
  appendInt(out, "lastSeenAt", user.lastSeenAt);
  appendText(out, "lastIp", user.lastIp);
  if (user.bannedAt != 0) appendInt(out, "bannedAt", user.bannedAt);
  if (user.heldGold != 0) appendInt(out, "heldGold", user.heldGold);
  if (user.heldDiamond != 0) appendInt(out, "heldDiamond", user.heldDiamond);
  appendText(out, "device", user.device);
  appendText(out, "language", user.language);
  appendText(out, "version", user.version);
  out += '}';
}

User userFromJson(const Json& value) {
  // Copies the parsed value once and hands the copy to the rvalue overload, so both overloads
  // share one reader.
  Json copy = value;
  return userFromJson(std::move(copy));
}

User userFromJson(Json&& value) {
  User user;
  user.id = readInt(value, "id");
  user.username = readText(value, "username");
  readFormerNames(value, user.formerNames);
  user.password = readText(value, "password");
  user.country = readText(value, "country");
  user.gameServicesId = readText(value, "gameServicesId");
  user.gold = readInt(value, "gold");
  user.diamond = readInt(value, "diamond");
  user.supporters = readInt(value, "supporters");
  user.points = readInt(value, "points");
  user.win = readInt(value, "win");
  user.lose = readInt(value, "lose");
  user.draw = readInt(value, "draw");
  user.goalsFor = readInt(value, "goalsFor");
  user.goalsAgainst = readInt(value, "goalsAgainst");

  // Defaults first, then each stored preference over them: a stored key among the defaults
  // replaces its 0, any other key is added, and a value whose asInt is negative becomes 0.
  // Example: stored {"headid":5,"yakaid":-3} gives headid 5, yakaid 0 and the other five 0.
  user.preferences = defaultPreferences();
  // Guarded like takeObject, so operator[] is used only on an object value.
  if (value.type == Json::Object) {
    for (auto& [key, stored] : value["preferences"].members) {
      user.preferences[key] = stored.asInt(0) < 0 ? Json(0) : std::move(stored);
    }
  }
  // Each object is taken over rather than copied, which is the saving this overload exists for.
  user.purchases = takeObject(value, "purchases");
  user.powerups = takeObject(value, "powerups");
  user.skills = takeObject(value, "skills");
  user.state = takeObject(value, "state");

  user.createdAt = readInt(value, "createdAt");
  user.lastLoginAt = readInt(value, "lastLoginAt");
  user.lastSeenAt = readInt(value, "lastSeenAt");
  user.lastIp = readText(value, "lastIp");
  user.bannedAt = readInt(value, "bannedAt");
  user.heldGold = readInt(value, "heldGold");
  user.heldDiamond = readInt(value, "heldDiamond");
  user.device = readText(value, "device");
  user.language = readText(value, "language");
  user.version = readText(value, "version");
  return user;
}

bool readUserDigest(std::string_view text, UserDigest& out, std::string* error) {
  Json value;
  if (!Json::parseSome(text, kDigestMembers, value, error)) return false;
  // Reset only after a successful parse: a failed read leaves out as it was, and a reused out does
  // not keep earlier formerNames or friendIds, both of which are appended to.
  out = UserDigest();
  AccountFacts& facts = out.facts;
  facts.id = readInt(value, "id");
  facts.gold = readInt(value, "gold");
  facts.diamond = readInt(value, "diamond");
  facts.points = readInt(value, "points");
  facts.supporters = readInt(value, "supporters");
  facts.win = readInt(value, "win");
  facts.lose = readInt(value, "lose");
  facts.draw = readInt(value, "draw");
  facts.goalsFor = readInt(value, "goalsFor");
  facts.goalsAgainst = readInt(value, "goalsAgainst");
  facts.createdAt = readInt(value, "createdAt");
  facts.lastLoginAt = readInt(value, "lastLoginAt");
  facts.lastSeenAt = readInt(value, "lastSeenAt");
  facts.bannedAt = readInt(value, "bannedAt");
  facts.heldGold = readInt(value, "heldGold");
  facts.heldDiamond = readInt(value, "heldDiamond");
  // userFromJson keeps these two only when they are objects; what is read
  // of them finds nothing in a value of another kind either.
  const Json& state = value.get("state");
  facts.ownsItems = ownsItems(value.get("purchases"));
  facts.season = seasonFacts(state);
  out.username = readText(value, "username");
  readFormerNames(value, out.formerNames);
  AccountTexts& texts = out.texts;
  texts.country = readText(value, "country");
  texts.lastIp = readText(value, "lastIp");
  texts.device = readText(value, "device");
  texts.language = readText(value, "language");
  texts.version = readText(value, "version");
  // Friend ids come from the same state value that seasonFacts read, holding only the kDigestState
  // members.
  appendFriendIds(state, out.friendIds);
  return true;
}

// Must match readUserDigest field for field: a fact added here but not there, or not listed in
// kDigestMembers, makes a record's digest differ from the digest of its stored text.
AccountFacts factsOf(const User& user) {
  AccountFacts facts;
  facts.id = user.id;
  facts.gold = user.gold;
  facts.diamond = user.diamond;
  facts.points = user.points;
  facts.supporters = user.supporters;
  facts.win = user.win;
  facts.lose = user.lose;
  facts.draw = user.draw;
  facts.goalsFor = user.goalsFor;
  facts.goalsAgainst = user.goalsAgainst;
  facts.createdAt = user.createdAt;
  facts.lastLoginAt = user.lastLoginAt;
  facts.lastSeenAt = user.lastSeenAt;
  facts.bannedAt = user.bannedAt;
  facts.heldGold = user.heldGold;
  facts.heldDiamond = user.heldDiamond;
  facts.ownsItems = ownsItems(user.purchases);
  facts.season = seasonFacts(user.state);
  return facts;
}

AccountTexts textsOf(const User& user) {
  return AccountTexts{user.country, user.lastIp, user.device, user.language, user.version};
}

UserDigest digestOf(const User& user) {
  UserDigest digest;
  digest.facts = factsOf(user);
  digest.username = user.username;
  digest.formerNames = user.formerNames;
  digest.texts = textsOf(user);
  // The digest starts empty, so friendIds holds exactly the ids appended here.
  appendFriendIds(user.state, digest.friendIds);
  return digest;
}

SeasonFacts seasonFacts(const Json& state) {
  SeasonFacts facts;
  const Json& lastSeason = state.get("lastSeason");
  // listed looks only at whether "season" exists, not at its kind, so an account can be listed
  // with season 0.
  facts.listed = lastSeason.has("season");
  facts.season = lastSeason.get("season").asInt(0);
  facts.points = lastSeason.get("points").asInt(0);
  facts.championships = state.get("championships").asInt(0);
  return facts;
}

bool ownsItems(const Json& purchases) {
  if (purchases.type != Json::Object) return false;
  for (const auto& [kind, items] : purchases.members) {
    // One member with an element is enough. Example: {"hats":[],"shoes":[3]} gives true, while
    // {"hats":[]} and {} give false.
    if (items.size() != 0) return true;
  }
  return false;
}

void appendFriendIds(const Json& state, std::vector<int64_t>& out) {
  // Friends come first, then requests; duplicates and elements that read as 0 are kept, and out is
  // appended to, not cleared.
  for (const char* name : {"friends", "friendRequests"}) {
    for (const Json& item : state.get(name).items) out.push_back(item.asInt(0));
  }
}
