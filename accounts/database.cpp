// The account store in memory: creating, finding, renaming, ranking and
// removing accounts, and the password checks that go with them.
//
// `userList` owns the records; `byId` and `byName` point into it. Every
// operation that adds or removes a record updates all three together, and
// every change of a record is followed by `markDirty`. Persistence lives in
// accounts/persistence.cpp.
#include <algorithm>

#include "accounts/database.h"
#include "accounts/password.h"
#include "foundation/clock.h"
#include "foundation/text.h"

namespace {

// A former-name list keeps at most this many entries, oldest dropped first.
constexpr size_t kMaxFormerNames = 10;

void eraseName(std::vector<std::string>& names, const std::string& name) {
  names.erase(std::remove(names.begin(), names.end(), name), names.end());
}

}  // namespace

void Database::enter(std::unique_ptr<User> user) {
  User* record = user.get();
  byName[record->username] = record;
  byId[record->id] = record;
  userList.push_back(std::move(user));
}

User* Database::findUser(int64_t id) const {
  auto it = byId.find(id);
  return it == byId.end() ? nullptr : it->second;
}

User* Database::findByName(const std::string& name) const {
  auto it = byName.find(toLower(name));
  return it == byName.end() ? nullptr : it->second;
}

User* Database::findByFormerName(const std::string& name, const std::string& password) {
  const std::string lower = toLower(name);
  std::vector<User*> holders;
  for (const auto& user : userList) {
    const auto& names = user->formerNames;
    if (std::find(names.begin(), names.end(), lower) != names.end()) holders.push_back(user.get());
  }
  for (User* user : holders) {
    if (checkPassword(*user, password)) return user;
  }
  return nullptr;
}

std::vector<User*> Database::users() const {
  std::vector<User*> out;
  out.reserve(userList.size());
  for (const auto& user : userList) out.push_back(user.get());
  return out;
}

User* Database::createUser(const std::string& name, const std::string& password, const std::string& country) {
  auto user = std::make_unique<User>();
  user->id = nextId++;
  user->username = toLower(name);
  user->password = hashPassword(password);
  user->country = country;
  user->preferences = defaultPreferences();
  user->purchases = Json(Json::Object);
  user->powerups = Json(Json::Object);
  user->skills = Json(Json::Object);
  user->state = Json(Json::Object);
  user->createdAt = nowSeconds();
  User* record = user.get();
  enter(std::move(user));
  markDirty(*record);
  return record;
}

void Database::rename(User& user, const std::string& newName) {
  const std::string lower = toLower(newName);
  if (lower == user.username) return;
  auto it = byName.find(user.username);
  if (it != byName.end() && it->second == &user) byName.erase(it);
  eraseName(user.formerNames, user.username);
  user.formerNames.push_back(user.username);
  eraseName(user.formerNames, lower);
  if (user.formerNames.size() > kMaxFormerNames) {
    user.formerNames.erase(user.formerNames.begin(),
                           user.formerNames.end() - static_cast<std::ptrdiff_t>(kMaxFormerNames));
  }
  user.username = lower;
  byName[lower] = &user;
  markDirty(user);
}

void Database::removeUser(int64_t id) {
  auto it = byId.find(id);
  if (it == byId.end()) return;
  auto named = byName.find(it->second->username);
  if (named != byName.end()) byName.erase(named);
  byId.erase(it);
  userList.erase(std::remove_if(userList.begin(), userList.end(),
                                [id](const std::unique_ptr<User>& user) { return user->id == id; }),
                 userList.end());
  dirty.erase(id);
  savedHash.erase(id);
  removedIds.push_back(id);
}

int64_t Database::rankOf(const User& user) const {
  int64_t rank = 1;
  bool before = true;  // still walking the records in front of the user
  for (const auto& other : userList) {
    if (other.get() == &user) {
      before = false;
      continue;
    }
    if (other->points > user.points || (other->points == user.points && before)) ++rank;
  }
  return rank;
}

bool Database::checkPassword(User& user, const std::string& password) {
  PasswordCheck check = ::checkPassword(user.password, password);
  if (check.rehash) setPassword(user, password);
  return check.matches;
}

void Database::setPassword(User& user, const std::string& password) {
  user.password = hashPassword(password);
  markDirty(user);
}
