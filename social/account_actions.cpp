// The small account commands (see rewards.h): logout (103), a new password
// (5604), a new user name for a price (6025), the head-to-head record of two
// players (7117), and the fixed refusals of 6105, 6120 and 7516 (registered
// in rewards.cpp).
//
// Passwords: the store keeps only salted hashes (Database::setPassword), and
// the clear password a session logged in with, or set by 5604, is held by
// the accounts' LoginPasswords in memory only; 6025 hands it back with the
// new name, since the client logs in with that pair next. Neither is ever
// logged.
//
// A logout leaves the connection open with no user: whatever is bound to
// the user there (its searches, its player room) is let go first, as the
// removal of an account does.
#include "accounts/accounts.h"
#include "accounts/client_text.h"
#include "accounts/database.h"
#include "accounts/name_filter.h"
#include "accounts/user.h"
#include "accounts/user_name.h"
#include "foundation/log.h"
#include "foundation/saturating.h"
#include "foundation/text.h"
#include "settings/settings.h"
#include "social/reply_text.h"
#include "social/rewards.h"

#include <algorithm>
#include <string>

namespace social {

namespace {

constexpr size_t kMinPasswordBytes = 4;
constexpr size_t kMaxPasswordBytes = 32;

constexpr ReplyText kPasswordRule{"Passwords are 4-32 characters.", "Şifre 4-32 karakter olmalı."};
constexpr ReplyText kNameRule{"Usernames are 3-16 letters, digits, '.', '_' or '-'.",
                              "Kullanıcı adı 3-16 karakter olmalı: harf, rakam, '.', '_' veya '-'."};
constexpr ReplyText kNameBlocked{"This username cannot be taken.", "Bu kullanıcı adı alınamaz."};
constexpr ReplyText kNameTaken{"This username is taken.", "Bu kullanıcı adı alınmış."};

// An id as the client sent it: a text unchanged, an integer in decimal,
// anything else the empty text.
std::string idText(const Json& value) {
  if (value.type == Json::String || value.type == Json::Int) return value.asString("");
  return "";
}

// The decimal number the text begins with; 0 when it begins with none or
// the number is beyond any account id.
int64_t leadingNumber(const std::string& text) {
  int64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    if (__builtin_mul_overflow(number, 10, &number) || __builtin_add_overflow(number, c - '0', &number)) return 0;
  }
  return number;
}

}  // namespace

void Rewards::countVersus(User& user, int64_t opponentId) {
  Json& count = user.state["versus"][std::to_string(opponentId)];
  count = saturatingAdd(count.asInt(0), 1);
}

void Rewards::logout(Session& session) {
  logLine("INFO", "%s: logged out", sessionLabel(session).c_str());
  const int64_t userId = session.userId;
  // A companion connection of the app holds nothing of the player's own.
  if (userId != 0 && !session.gameApp && !session.teamChat) {
    if (links_.cancelSearches) links_.cancelSearches(userId);
    if (links_.leavePlayerRoom) links_.leavePlayerRoom(userId);
  }
  accounts_.passwords.forget(session);
  session.userId = 0;
  session.iid.clear();
}

Json Rewards::changePassword(Session& session, User& user, const Json& request) {
  const std::string password = request.get("password").asString("");
  if (password.size() < kMinPasswordBytes || password.size() > kMaxPasswordBytes)
    return replyError(kPasswordRule.in(speaksTurkish(session.language)));
  accounts_.database.setPassword(user, password);
  accounts_.passwords.remember(session, password);
  logLine("INFO", "%s: password changed", sessionLabel(session).c_str());
  return replyOk(Json(Json::Object));
}

Json Rewards::changeUsername(Session& session, User& user, const Json& request) {
  const bool turkish = speaksTurkish(session.language);
  const std::string name = toLower(request.get("username").asString(""));
  if (!isValidUsername(name)) return replyError(kNameRule.in(turkish));
  if (isNameBlocked(*server_.settings, name)) return replyError(kNameBlocked.in(turkish));
  Database& database = accounts_.database;
  if (database.findByName(name) != nullptr) return replyError(kNameTaken.in(turkish));

  const Json& change = server_.settings->server().get("usernameChange");
  const int64_t price = std::max<int64_t>(0, change.get("price").asInt(0));
  const bool inGold = change.get("currency").asString("diamond") == "gold";
  int64_t& purse = inGold ? user.gold : user.diamond;
  if (purse < price) return replyError(inGold ? "Not Enough Gold!" : "Not Enough Diamond!");

  purse -= price;
  const std::string before = user.username;
  database.rename(user, name);
  logLine("INFO", "%s: renamed %s to %s for %lld %s", sessionLabel(session).c_str(), clientText(before).c_str(),
          user.username.c_str(), static_cast<long long>(price), inGold ? "gold" : "diamonds");
  const std::string* password = accounts_.passwords.find(session);
  if (password == nullptr) logLine("WARN", "%s: renamed without a known login password", sessionLabel(session).c_str());
  Json result(Json::Object);
  result["username"] = user.username;
  result["password"] = password != nullptr ? *password : std::string();
  return replyOk(std::move(result));
}

Json Rewards::versusRecord(const Json& request) const {
  const std::string first = idText(request.get("userid"));
  const std::string second = idText(request.get("opponentId"));
  const auto countOf = [this](const std::string& id, const std::string& opponent) -> int64_t {
    const User* user = accounts_.database.findUser(leadingNumber(id));
    return user != nullptr ? user->state.get("versus").get(opponent).asInt(0) : 0;
  };
  Json matches(Json::Object);
  matches[first] = countOf(first, second);
  matches[second] = countOf(second, first);
  Json result(Json::Object);
  result["matches"] = std::move(matches);
  return replyOk(std::move(result));
}

}  // namespace social
