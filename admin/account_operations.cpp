// The operators' changes to accounts (POST /api/users): edit, ban and lift
// a ban, lift an address ban, delete (optionally banning the last address),
// and fill an account with the catalog, gold, diamonds and long boosts.
//
// Each operation checks everything before it changes anything, so a refused
// operation changes nothing and logs nothing; each change is one INFO line
// "admin panel: ...". Changed accounts are flagged dirty and reach users.db
// with the next save. A password is stored only as the account store's
// hash, and is never logged or returned. Players whose account was edited
// or filled are asked to reconnect (after their match) so that the game
// loads the changed account.
#include "admin/admin_panel.h"

#include "accounts/accounts.h"
#include "accounts/client_text.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "accounts/user_name.h"
#include "admin/flag_codes.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "server/server.h"
#include "settings/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace {

// The highest value an edit or a fill gives a counter, gold or diamonds.
constexpr int64_t kMaxCounter = 2147483647;
// A fill's boosts run this long: 3650 days.
constexpr int64_t kFillBoostSeconds = 315360000;

// The editable counters, in the order edits apply and log them.
struct Counter {
  const char* key;
  int64_t User::*field;
};
constexpr Counter accountCounters[] = {
    {"gold", &User::gold},     {"diamond", &User::diamond},   {"supporters", &User::supporters},
    {"points", &User::points}, {"win", &User::win},           {"draw", &User::draw},
    {"lose", &User::lose},     {"goalsFor", &User::goalsFor}, {"goalsAgainst", &User::goalsAgainst},
};

bool isCounter(const std::string& key) {
  return std::any_of(std::begin(accountCounters), std::end(accountCounters),
                     [&key](const Counter& c) { return key == c.key; });
}

// The boosts a fill extends (members of the state's "specials").
constexpr const char* fillSpecials[] = {"x2_gold", "x2_supporter", "x2_point"};

constexpr const char* kNoAccountText = "Hesap yok.";
constexpr const char* kBadNameText = "Kullanıcı adı 3-16 karakter olmalı: harf, rakam, '.', '_' veya '-'.";
constexpr const char* kTakenNameText = "Bu kullanıcı adı alınmış: ";
constexpr const char* kBadPasswordText = "Şifre 4-32 karakter olmalı: harf ya da rakam.";
constexpr const char* kBadCountryText = "Ülke, oyunda bayrağı olan 2 harfli bir kod olmalı (TR, US, DE gibi): ";
constexpr const char* kBadCounterText = ": 0 ile 2147483647 arasında bir tam sayı olmalı.";
constexpr const char* kUnknownFieldText = "Bilinmeyen alan: ";
constexpr const char* kBadFillText = "gold, diamond: 0 ile 2147483647 arasında bir tam sayı olmalı.";

bool isValidPassword(const std::string& password) {
  if (password.size() < 4 || password.size() > 32) return false;
  for (const char c : password)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// A whole number from 0 to kMaxCounter, read as a double; false otherwise.
bool wholeAmount(const Json& value, int64_t& out) {
  const double number = value.asDouble(-1);
  if (!(number >= 0 && number <= double(kMaxCounter)) || std::trunc(number) != number) return false;
  out = static_cast<int64_t>(number);
  return true;
}

// old + amount, at most kMaxCounter, but never below old: a balance already
// above the cap keeps its value.
int64_t addCapped(int64_t old, int64_t amount) {
  const int64_t sum = old > kMaxCounter - amount ? kMaxCounter : old + amount;
  return sum > old ? sum : old;
}

// What a checked edit will change.
struct Edit {
  std::string username;
  std::optional<std::string> password;
  std::string country;
  std::map<std::string, int64_t> counters;
};

// Checks the edit's members in order; the text of the first that fails
// its rule, else empty.
std::string checkEdit(const Database& database, const User& user, const Json& changes, Edit& edit) {
  for (const auto& [key, value] : changes.members) {
    if (key == "username") {
      edit.username = toLower(value.asString(""));
      if (!isValidUsername(edit.username)) return kBadNameText;
      const User* holder = database.findByName(edit.username);
      if (holder != nullptr && holder->id != user.id) return kTakenNameText + edit.username;
    } else if (key == "password") {
      edit.password = value.asString("");
      if (!isValidPassword(*edit.password)) return kBadPasswordText;
    } else if (key == "country") {
      edit.country = toUpper(http::trim(value.asString("")));
      if (!isFlagCode(edit.country)) return kBadCountryText + value.asString("");
    } else if (isCounter(key)) {
      int64_t amount = 0;
      if ((value.type != Json::Int && value.type != Json::Double) || !wholeAmount(value, amount))
        return key + kBadCounterText;
      edit.counters[key] = amount;
    } else {
      return kUnknownFieldText + key;
    }
  }
  return std::string();
}

}  // namespace

void AdminPanel::changeUsers(http::Connection& connection, const Json& body) {
  if (body.has("edit")) {
    editUser(connection, body.get("edit").asInt(0), body.get("set"));
  } else if (body.has("ban")) {
    banUser(connection, body.get("ban").asInt(0), body.get("banned").asBool(true));
  } else if (body.has("unbanIp")) {
    unbanAddress(connection, body.get("unbanIp").asString(""));
  } else if (body.has("profile")) {
    userProfile(connection, body.get("profile").asInt(0));
  } else if (body.has("full")) {
    fillUser(connection, body.get("full").asString(""), body.get("gold"), body.get("diamond"));
  } else {
    deleteUser(connection, body.get("delete").asInt(0), body.get("banIp").asBool(false));
  }
}

bool AdminPanel::askToReconnect(int64_t userId) {
  bool asked = false;
  for (Session* session : server.onlinePlayers()) {
    if (session->userId != userId) continue;
    // Differs from every settings generation: the account tick closes the
    // session once the player is out of a match, and the game logs in again.
    session->settingsGeneration = std::numeric_limits<uint64_t>::max();
    asked = true;
  }
  return asked;
}

void AdminPanel::editUser(http::Connection& connection, int64_t userId, const Json& changes) {
  Database& database = accounts_.database;
  User* user = database.findUser(userId);
  if (user == nullptr) {
    http.sendJson(connection, 404, http::errorJson(kNoAccountText));
    return;
  }
  if (changes.type != Json::Object) {
    http.sendJson(connection, 400, http::errorJson("bad JSON"));
    return;
  }
  Edit edit{user->username, std::nullopt, user->country, {}};
  if (const std::string error = checkEdit(database, *user, changes, edit); !error.empty()) {
    http.sendJson(connection, 400, http::errorJson(error));
    return;
  }

  std::string noted;
  auto note = [&noted](const std::string& text) { noted += (noted.empty() ? "" : ", ") + text; };
  if (edit.username != user->username) {
    note("username " + user->username + " -> " + edit.username);
    database.rename(*user, edit.username);
  }
  // The stored hash cannot be compared with the new password directly.
  if (edit.password && !database.checkPassword(*user, *edit.password)) {
    note("password changed");
    database.setPassword(*user, *edit.password);
  }
  if (edit.country != user->country) {
    note("country " + (user->country.empty() ? std::string("-") : clientText(user->country)) + " -> " + edit.country);
    user->country = edit.country;
  }
  for (const Counter& counter : accountCounters) {
    const auto found = edit.counters.find(counter.key);
    if (found == edit.counters.end() || found->second == (*user).*counter.field) continue;
    note(std::string(counter.key) + " " + std::to_string((*user).*counter.field) + " -> " +
         std::to_string(found->second));
    (*user).*counter.field = found->second;
  }

  bool told = false;
  if (!noted.empty()) {
    database.markDirty(*user);
    logLine("INFO", "admin panel: account %lld: %s", static_cast<long long>(userId), noted.c_str());
    told = askToReconnect(userId);
  }
  Json outcome(Json::Object);
  outcome["online"] = told;
  listsChanged();
  sendUsers(connection, outcome);
}

void AdminPanel::banUser(http::Connection& connection, int64_t userId, bool banned) {
  User* user = accounts_.database.findUser(userId);
  if (user == nullptr) {
    http.sendJson(connection, 404, http::errorJson("no such account"));
    return;
  }
  user->bannedAt = banned ? nowSeconds() : 0;
  accounts_.database.markDirty(*user);
  if (banned) {
    server.kickUser(userId, "account banned");
    dropPopups(userId);
  }
  logLine("INFO", "admin panel: account %lld (%s) %s", static_cast<long long>(userId), user->username.c_str(),
          banned ? "banned" : "unbanned");
  listsChanged();
  sendUsers(connection);
}

void AdminPanel::unbanAddress(http::Connection& connection, const std::string& address) {
  if (!server.isAddressBanned(address)) {
    http.sendJson(connection, 404, http::errorJson("no such ban"));
    return;
  }
  Database& database = accounts_.database;
  database.meta["ipBans"].erase(address);
  database.metaDirty = true;
  logLine("INFO", "admin panel: address %s unbanned", clientText(address).c_str());
  listsChanged();
  sendUsers(connection);
}

void AdminPanel::deleteUser(http::Connection& connection, int64_t userId, bool banIp) {
  Database& database = accounts_.database;
  const User* user = database.findUser(userId);
  if (user == nullptr) {
    http.sendJson(connection, 404, http::errorJson("no such account"));
    return;
  }
  const std::string username = user->username;
  // This machine, or an address the account never had, is never banned.
  const std::string& last = user->lastIp;
  const bool local =
      last.empty() || last == "?" || last == "::1" || last.rfind("127.", 0) == 0 || last.rfind("::ffff:127.", 0) == 0;
  const std::string banned = banIp && !local ? last : std::string();

  accounts_.deleteAccount(userId);  // the record is gone from here on
  dropPopups(userId);
  logLine("INFO", "admin panel: account %lld (%s) deleted", static_cast<long long>(userId), username.c_str());
  if (!banned.empty()) {
    Json record(Json::Object);
    record["at"] = nowSeconds();
    record["id"] = userId;
    record["username"] = username;
    Json& bans = database.meta["ipBans"];
    bans.erase(banned);  // a new record replaces an earlier one
    bans[banned] = std::move(record);
    database.metaDirty = true;
    server.kickAddress(banned, "address banned");
    logLine("INFO", "admin panel: address %s banned (account %s)", clientText(banned).c_str(), username.c_str());
  }
  Json outcome(Json::Object);
  outcome["bannedIp"] = banned;
  listsChanged();
  sendUsers(connection, outcome);
}

void AdminPanel::fillUser(http::Connection& connection, const std::string& username, const Json& gold,
                          const Json& diamond) {
  Database& database = accounts_.database;
  User* user = database.findByName(toLower(http::trim(username)));
  if (user == nullptr) {
    http.sendJson(connection, 404, http::errorJson("Hesap yok: " + username));
    return;
  }
  int64_t goldAmount = 0;
  int64_t diamondAmount = 0;
  if ((gold.type != Json::Null && !wholeAmount(gold, goldAmount)) ||
      (diamond.type != Json::Null && !wholeAmount(diamond, diamondAmount))) {
    http.sendJson(connection, 400, http::errorJson(kBadFillText));
    return;
  }

  // Every priced, not hidden item of the catalog, each id once.
  const Json& catalog = server.settings->catalog;
  int64_t added = 0;
  int64_t total = 0;
  for (const auto& [category, prices] : catalog.get("items").members) {
    Json& list = user->purchases[category];
    std::set<int64_t> owned;
    for (const Json& id : list.items) owned.insert(id.asInt(0));
    std::set<int64_t> hidden;
    for (const Json& id : catalog.get("hidden").get(category).items) hidden.insert(id.asInt(0));
    for (const auto& [key, price] : prices.members) {
      const int64_t id = leadingInteger(key);
      if (price.asInt(0) <= 0 || hidden.count(id) != 0 || owned.count(id) != 0) continue;
      list.push(Json(id));
      owned.insert(id);
      ++added;
    }
    total += static_cast<int64_t>(owned.size());
  }

  const int64_t oldGold = user->gold;
  const int64_t oldDiamond = user->diamond;
  user->gold = addCapped(oldGold, goldAmount);
  user->diamond = addCapped(oldDiamond, diamondAmount);
  const int64_t until = nowSeconds() + kFillBoostSeconds;
  Json& specials = user->state["specials"];
  for (const char* special : fillSpecials) {
    Json& value = specials[special];
    if (value.asInt(0) < until) value = Json(until);
  }

  database.markDirty(*user);
  logLine("INFO", "admin panel: account %lld (%s) filled: %lld items added, gold %lld -> %lld, diamond %lld -> %lld",
          static_cast<long long>(user->id), user->username.c_str(), static_cast<long long>(added),
          static_cast<long long>(oldGold), static_cast<long long>(user->gold), static_cast<long long>(oldDiamond),
          static_cast<long long>(user->diamond));
  const bool told = askToReconnect(user->id);

  Json reply(Json::Object);
  reply["username"] = user->username;
  reply["gold"] = user->gold;
  reply["diamond"] = user->diamond;
  reply["added"] = added;
  reply["items"] = total;
  reply["online"] = told;
  listsChanged();
  http.sendJson(connection, 200, reply);
}
