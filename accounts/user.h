// One player account in memory, and its stored JSON text.
//
// `User` is a plain record owned by the account store (`Database`); every
// subsystem reads and changes accounts through it and then flags the record
// with `Database::markDirty`. The store keeps each record as one JSON text:
// the data column of its users row, or one element of the "users" array of an
// imported users.json.
//
// The rule that keeps it correct: `userToJson` is a pure function of the
// record (fixed key order, no whitespace, the `Json` members in their stored
// member order), because the store finds changed records by comparing a hash
// of that text with the hash of the text it last wrote. `userFromJson` never
// fails: an absent or wrongly typed member reads as its default.
//
// `User::password` never holds a clear password once the account was created
// or logged in here: it holds the salted hash of accounts/password.h. Older
// records may still hold a clear text; `Database::checkPassword` replaces it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/json.h"

struct Session;

struct User {
  int64_t id = 0;                        // unique, from the store's next-id counter
  std::string username;                  // lower case (the store lowers it)
  std::vector<std::string> formerNames;  // earlier names, oldest first, at most 10 after a rename
  std::string password;                  // stored password: a salted hash (or a legacy clear text)
  std::string country;                   // two upper-case letters, or empty
  std::string gameServicesId;            // carried through reading and writing only
  int64_t gold = 0;
  int64_t diamond = 0;
  // Entries and stakes taken from gold and diamonds for matches and friend
  // series that have not paid out yet: stored beside the counters they left,
  // so that a store written after the charge and before the result (a
  // crash) still knows them; the next open gives them back.
  int64_t heldGold = 0;
  int64_t heldDiamond = 0;
  int64_t supporters = 0;  // supporter (fan) count
  int64_t points = 0;      // league points; the ranking order
  int64_t win = 0;
  int64_t lose = 0;
  int64_t draw = 0;
  int64_t goalsFor = 0;      // goals scored, summed over matches
  int64_t goalsAgainst = 0;  // goals conceded, summed over matches
  Json preferences;          // worn items: item kind -> item id (see defaultPreferences)
  Json purchases;            // owned items: item kind -> array of item ids
  Json powerups;             // power-up name -> count
  Json skills;               // skill name -> level
  Json state;                // per-feature data, one member per feature key
  int64_t createdAt = 0;     // Unix seconds
  int64_t lastLoginAt = 0;   // Unix seconds of the last login
  int64_t lastSeenAt = 0;    // Unix seconds when the last session closed
  std::string lastIp;        // address of the last login, without port
  int64_t bannedAt = 0;      // Unix seconds of the ban; 0 = not banned
  std::string device;        // client texts as of the last login
  std::string language;      // "TR" selects Turkish texts
  std::string version;

  // goalsFor - goalsAgainst, saturated at the int64 limits (stored counters
  // may come from a damaged file).
  int64_t goalDifference() const;

  // Whether the player plays with the keyboard on the session's install:
  // state "controls" is "keys" and was chosen on that install id. False
  // without a session or install id (accounts/platform.cpp).
  bool usesKeyControls(const Session* session) const;
};

// The worn-item defaults: {"headid":0,"yakaid":0,"kramponid":0,"sapkaid":0,
// "gozlukid":0,"kuyrukid":0,"kombinid":0}, in this order.
Json defaultPreferences();

// The stored text of the record: compact JSON, keys in member order;
// "formerNames" only when the list is not empty, "bannedAt", "heldGold" and
// "heldDiamond" only when not 0.
std::string userToJson(const User& user);
// The same text appended to out (lets a caller reuse one buffer).
void appendUserJson(const User& user, std::string& out);

// Reads a parsed stored record leniently: numbers through Json::asInt (default
// 0), texts through Json::asString (default ""), empty former names dropped,
// stored preferences laid over the defaults (a negative value reads as 0),
// and "purchases", "powerups", "skills", "state" an empty object unless the
// stored value is an object. A value that is not an object gives id 0 and
// every default.
User userFromJson(const Json& value);
// The same, taking the stored members over instead of copying them; the
// value is left in a valid but unspecified state.
User userFromJson(Json&& value);

// What the season rollover leaves in a record's state, as the table of
// closed seasons reads it.
struct SeasonFacts {
  bool listed = false;        // the state's "lastSeason" has a "season" member
  int64_t season = 0;         // its "season", read by Json::asInt(0)
  int64_t points = 0;         // its "points", read alike
  int64_t championships = 0;  // the state's "championships", read alike

  bool operator==(const SeasonFacts&) const = default;
};
SeasonFacts seasonFacts(const Json& state);

// The numbers of an account that walks over every account read (the
// ranking and the leaderboards, the inactive clean-up, the table of closed
// seasons, the admin panel's account list), each as the record holds it or
// as `userFromJson` would read it from the stored text.
struct AccountFacts {
  int64_t id = 0;
  int64_t gold = 0;
  int64_t diamond = 0;
  int64_t points = 0;
  int64_t supporters = 0;
  int64_t win = 0;
  int64_t lose = 0;
  int64_t draw = 0;
  int64_t goalsFor = 0;
  int64_t goalsAgainst = 0;
  int64_t createdAt = 0;
  int64_t lastLoginAt = 0;
  int64_t lastSeenAt = 0;
  int64_t bannedAt = 0;
  int64_t heldGold = 0;
  int64_t heldDiamond = 0;
  bool ownsItems = false;  // some member of "purchases" holds an element (see ownsItems)
  SeasonFacts season;

  bool operator==(const AccountFacts&) const = default;
};

// The short texts of an account that the admin panel's account list shows.
struct AccountTexts {
  std::string country;
  std::string lastIp;
  std::string device;
  std::string language;
  std::string version;

  bool operator==(const AccountTexts&) const = default;
};

// The facts and the short texts of a record in memory.
AccountFacts factsOf(const User& user);
AccountTexts textsOf(const User& user);

// What the account store keeps of an account it has not built into a `User`
// yet, beside its stored text: its facts, its names, its short texts, and
// the ids its friend lists name (see appendFriendIds). Read from the stored
// text exactly as `userFromJson` reads those members, so a digest always
// equals the one of the record built from the same text (`digestOf`).
struct UserDigest {
  AccountFacts facts;
  std::string username;
  std::vector<std::string> formerNames;
  AccountTexts texts;
  std::vector<int64_t> friendIds;

  bool operator==(const UserDigest&) const = default;
};

// Reads the digest of a stored text without building the record: the text
// is checked whole, as Json::parse checks it. False, with the parser's error
// in *error, when the text is not JSON.
bool readUserDigest(std::string_view text, UserDigest& out, std::string* error = nullptr);
// The digest of a record in memory.
UserDigest digestOf(const User& user);

// Whether some member of a "purchases" object holds an element (an array or
// object member of size above 0); false for anything else.
bool ownsItems(const Json& purchases);
// Appends, in order, every element of the state's "friends" list and then of
// its "friendRequests" list, each read by Json::asInt with default 0; a list
// that is not an array adds nothing. These are the ids by which other
// accounts are named in a record.
void appendFriendIds(const Json& state, std::vector<int64_t>& out);
