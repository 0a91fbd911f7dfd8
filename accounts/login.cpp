// Commands 100 (login) and 101 (sign-up). See login.h for what they promise.
//
// Login, first answer wins: unreadable payload; team-chat hand-off; the
// failed-login limiter; the account by current name with its password, else
// by a former name with the password; not found / wrong password (both
// counted); bans (account, then address; not counted); companion login;
// the login itself.
//
// Sign-up, first answer wins: unreadable payload; name rule; name filter;
// name taken; address banned; sign-up limiter; then the account is created,
// granted its starting goods and logged in.
#include "accounts/login.h"

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/name_filter.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "foundation/text.h"
#include "match/robot_level.h"
#include "server/server.h"
#include "settings/settings.h"

#include <cstdint>
#include <limits>
#include <string>

namespace {

// A reply text in both languages.
struct Text {
  // refuse picks the Turkish text only when the session's language is exactly "TR", and this
  // English one in every other case, including a session that never sent a language.
  const char* english;
  const char* turkish;
};

constexpr Text kTooManyFailedLogins{"Too many failed logins. Try again in a few minutes.",
                                    "Çok fazla hatalı giriş. Birkaç dakika sonra tekrar deneyin."};
constexpr Text kNotFound{"Username not found.", "Kullanıcı adı bulunamadı."};
constexpr Text kWrongPassword{"Wrong password.", "Şifre yanlış."};
constexpr Text kBanned{"You are banned from the game.", "Oyundan yasaklandınız."};
constexpr Text kNameRule{"Usernames are 3-16 letters, digits, '.', '_' or '-'.",
                         "Kullanıcı adı 3-16 karakter olmalı: harf, rakam, '.', '_' veya '-'."};
constexpr Text kNameBlocked{"This username cannot be taken.", "Bu kullanıcı adı alınamaz."};
constexpr Text kNameTaken{"This username is taken.", "Bu kullanıcı adı alınmış."};
constexpr Text kTooManySignUps{"Too many new accounts from your network. Try again later.",
                               "Ağınızdan çok fazla yeni hesap açıldı. Daha sonra tekrar deneyin."};

// The timed boosts of a new account, in the order they are written.
constexpr const char* kBoostNames[] = {"x2_gold", "x2_supporter", "x2_point"};

// Byte bounds that isUsernameAllowed checks on the lowered name. Only single-byte ASCII characters
// pass, so bytes and characters count the same.
constexpr size_t kMinNameBytes = 3;
constexpr size_t kMaxNameBytes = 16;
// Length of the random password made at sign-up. The sign-up reply hands it to the client, because
// the client never chooses one.
constexpr size_t kPasswordLength = 10;

// The error goes back under the request's own command number, so the client can pair it with the
// request it sent.
void refuse(Server& server, Session& session, const Message& message, const Text& text) {
  server.sendJson(session, message.command, replyError(session.language == "TR" ? text.turkish : text.english));
}

// Sent when the payload does not parse; unlike refuse, it has a single untranslated text.
void badRequest(Server& server, Session& session, const Message& message) {
  server.sendJson(session, message.command, replyError("bad request"));
}

// A stored text made safe for one log line: control bytes become '?', so a
// name that came from an old account file cannot start a forged line.
std::string forLog(const std::string& text) {
  // Works on a copy, so the stored account name itself stays as it is.
  std::string out = text;
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    // DEL (0x7f) counts as a control byte too; bytes from 0x80 up are kept, so multi-byte UTF-8
    // names stay readable.
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return out;
}

const Json& settingsSection(const Server& server, const char* name) {
  // A static empty value, so the returned reference stays valid when no settings are loaded and
  // callers fall back to their own defaults.
  static const Json none;
  if (server.settings == nullptr) return none;
  return server.settings->config.get(name);
}

// (now - before) / 86400 truncated toward zero, 0 when there was no earlier
// login; damaged stored times cannot overflow the difference.
int64_t daysBetween(int64_t before, int64_t now) {
  // 0 marks an account with no earlier login.
  if (before == 0) return 0;
  int64_t difference = 0;
  // Example: now 200000 and before 27200 give 172800 seconds, which is 2 days. A difference that
  // would overflow is clamped to the int64 limit on its side instead.
  if (__builtin_sub_overflow(now, before, &difference))
    difference = now > before ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return difference / 86400;
}

Json loginObject(const Server& server, const User& user, int64_t previousLoginAt) {
  // Price and currency come from "server"."usernameChange", with 0 and "diamond" as fallbacks.
  const Json& usernameChange = settingsSection(server, "server").get("usernameChange");
  const int64_t price = usernameChange.get("price").asInt(0);
  Json result(Json::Object);
  result["serverCountry"] = user.country;
  result["spinRight"] = int64_t{0};
  result["admin"] = false;
  result["debugball"] = false;
  result["debughead"] = false;
  // Measured from the value saved before accounts.login to the account's lastLoginAt as it stands
  // when this object is built.
  result["daysSinceLastLogin"] = daysBetween(previousLoginAt, user.lastLoginAt);
  // A negative configured price is shown as 0.
  result["usernameChangePrice"] = price < 0 ? int64_t{0} : price;
  result["usernameChangeCurrency"] = usernameChange.get("currency").asString("diamond");
  return result;
}

// End of the boost that starts now and lasts the given hours, saturated.
int64_t boostEnd(int64_t now, int64_t hours) {
  // Example: 48 hours from now = 1000 gives 1000 + 172800 = 173800. An overflow in either step
  // returns the int64 maximum.
  int64_t seconds = 0;
  int64_t end = 0;
  if (__builtin_mul_overflow(hours, int64_t{3600}, &seconds) || __builtin_add_overflow(now, seconds, &end))
    return std::numeric_limits<int64_t>::max();
  return end;
}

void grantStartingGoods(const Server& server, User& user) {
  const Json& newUser = settingsSection(server, "newUser");
  // Overwrites whatever balances the new record holds; a missing key gives 0.
  user.gold = newUser.get("gold").asInt(0);
  user.diamond = newUser.get("diamond").asInt(0);
  user.supporters = newUser.get("supporters").asInt(0);
  const Json& powerups = newUser.get("powerups");
  // A "powerups" setting that is not an object is replaced by an empty object.
  user.powerups = powerups.type == Json::Object ? powerups : Json(Json::Object);
  const int64_t boostHours = newUser.get("boostHours").asInt(0);
  if (boostHours > 0) {
    // Every boost gets the same length, but nowSeconds is read once for each name.
    for (const char* name : kBoostNames) user.state["specials"][name] = boostEnd(nowSeconds(), boostHours);
  }
}

}  // namespace

bool isUsernameAllowed(std::string_view lowerName) {
  // Length is checked before the characters, so an overlong name is refused without scanning it.
  if (lowerName.size() < kMinNameBytes || lowerName.size() > kMaxNameBytes) return false;
  for (const char c : lowerName) {
    // Only lowercase letters pass, so callers must lower the name first, as handleSignUp does;
    // "Bob" itself would be refused.
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

void handleLogin(Accounts& accounts, Session& session, const Message& message) {
  Server& server = accounts.server;
  Json payload;
  if (!message.json(payload)) {
    badRequest(server, session, message);
    return;
  }
  // The reply goes out before closeLater, so the client still sees "not logged in" before the
  // connection ends.
  if (!payload.has("username") && payload.has("userid")) {
    if (accounts.attachChatSession) {
      accounts.attachChatSession(session, payload);
      return;
    }
    server.sendJson(session, message.command, replyError("not logged in"));
    server.closeLater(session);
    return;
  }
  const std::string address = sessionAddress(session);
  // Checked before any lookup, so a blocked address learns nothing about whether a name exists.
  if (!accounts.loginLimiter.allowed(address)) {
    refuse(server, session, message, kTooManyFailedLogins);
    return;
  }
  const std::string password = payload.get("password").asString("");
  const std::string name = payload.get("username").asString("");
  Database& database = accounts.database;

  // The current holder of the name is tried first; the former-name lookup runs only when that
  // fails.
  User* current = database.findByName(name);
  User* account = nullptr;
  if (current != nullptr && database.checkPassword(*current, password)) account = current;
  // The same password is tried on a former name, so a name that was given up and taken by someone
  // else still reaches the old account.
  if (account == nullptr) account = database.findByFormerName(name, password);
  if (account == nullptr) {
    accounts.loginLimiter.note(address);
    if (current == nullptr) {
      refuse(server, session, message, kNotFound);
      return;
    }
    logLine("WARN", "%s: wrong password for %s", sessionLabel(session).c_str(), forLog(current->username).c_str());
    refuse(server, session, message, kWrongPassword);
    return;
  }

  const char* banKind = nullptr;
  // An account ban is reported ahead of an address ban; only the log line tells them apart, since
  // both send kBanned.
  if (account->bannedAt != 0)
    banKind = "account";
  else if (server.isAddressBanned(address))
    banKind = "address";
  if (banKind != nullptr) {
    logLine("WARN", "%s: login to %s refused: %s banned", sessionLabel(session).c_str(),
            forLog(account->username).c_str(), banKind);
    refuse(server, session, message, kBanned);
    return;
  }

  // The companion login binds the user id and remembers the password, but skips accounts.login and
  // answers with an empty object instead of the login object.
  if (payload.get("app").asString("") == "game") {
    session.gameApp = true;
    session.userId = account->id;
    accounts.passwords.remember(session, password);
    server.sendJson(session, message.command, replyOk(Json(Json::Object)));
    return;
  }

  // Saved before accounts.login so that daysSinceLastLogin measures from the earlier login.
  const int64_t previousLoginAt = account->lastLoginAt;
  accounts.login(session, *account);
  accounts.passwords.remember(session, password);
  logLine("INFO", "%s: logged in as %s", sessionLabel(session).c_str(), forLog(account->username).c_str());
  server.sendJson(session, message.command, replyOk(loginObject(server, *account, previousLoginAt)));
}

void handleSignUp(Accounts& accounts, Session& session, const Message& message) {
  Server& server = accounts.server;
  Json payload;
  if (!message.json(payload)) {
    badRequest(server, session, message);
    return;
  }
  // Lowered before every check, so "Bob" and "bob" are the same name for the rule, the filter and
  // the taken test.
  const std::string name = toLower(payload.get("username").asString(""));
  std::string country = payload.get("country").asString("");
  // Only ASCII letters are raised to upper case; any other byte is left as it is.
  for (char& c : country) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }

  if (!isUsernameAllowed(name)) {
    refuse(server, session, message, kNameRule);
    return;
  }
  if (isNameBlocked(settingsSection(server, "server").get("nameFilter").get("words"), name)) {
    refuse(server, session, message, kNameBlocked);
    return;
  }
  if (accounts.database.findByName(name) != nullptr) {
    refuse(server, session, message, kNameTaken);
    return;
  }
  const std::string address = sessionAddress(session);
  if (server.isAddressBanned(address)) {
    logLine("WARN", "%s: sign up from a banned address", sessionLabel(session).c_str());
    refuse(server, session, message, kBanned);
    return;
  }
  if (!accounts.signUpLimiter.allowed(address)) {
    logLine("WARN", "%s: too many sign ups from its address", sessionLabel(session).c_str());
    refuse(server, session, message, kTooManySignUps);
    return;
  }
  // Noted only after every other check has passed, so refused attempts do not use up the address's
  // allowance.
  accounts.signUpLimiter.note(address);

  // Kept only at exactly two bytes: "tr" is stored as "TR", while "TUR" or an empty value is
  // stored as empty.
  const std::string storedCountry = country.size() == 2 ? country : std::string();
  const std::string password = randomToken(kPasswordLength);
  User* account = accounts.database.createUser(name, password, storedCountry);
  grantStartingGoods(server, *account);
  account->language = session.language;
  account->device = session.device;
  robotStartBeginner(account->state);

  // Logged in before the reply is sent; the reply carries the generated password because the
  // client has no other way to learn it.
  accounts.login(session, *account);
  accounts.passwords.remember(session, password);
  logLine("INFO", "%s: new user %s", sessionLabel(session).c_str(), account->username.c_str());

  Json reply(Json::Object);
  reply["status"] = "ok";
  reply["username"] = account->username;
  reply["password"] = password;
  server.sendJson(session, message.command, reply);
}
