// The account store in memory: creating, finding, renaming, ranking and
// removing accounts, building records on first use, and the password checks
// that go with them.
//
// `accounts` owns every account; `byId` and `byName` point into it. Every
// operation that adds or removes an account updates all three together, and
// every change of a record is followed by `markDirty`. An account is built at
// most once, by `build`, and only a lookup that hands the record out builds
// it; walks read `summarize`, which takes the built record's values when
// there is one. Persistence lives in accounts/persistence.cpp.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "accounts/database.h"
#include "accounts/password.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace {

// A former-name list keeps at most this many entries, oldest first.
constexpr size_t kMaxFormerNames = 10;

// Stored texts are packed into blocks of this size (a longer text gets a
// block of its own): few allocations at open, no per-text overhead.
constexpr size_t kTextBlockBytes = size_t{1} << 20;

void eraseName(std::vector<std::string>& names, const std::string& name) {
  names.erase(std::remove(names.begin(), names.end(), name), names.end());
}

bool holdsName(std::span<const std::string> names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string_view Database::keepText(std::string_view text) {
  if (text.size() > textBlockSize - textBlockUsed) {
    textBlockSize = std::max(kTextBlockBytes, text.size());
    texts.push_back(std::make_unique_for_overwrite<char[]>(textBlockSize));
    textBlockUsed = 0;
  }
  char* at = texts.back().get() + textBlockUsed;
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  textBlockUsed += text.size();
  return {at, text.size()};
}

void Database::enter(std::unique_ptr<Account> account) {
  Account* entered = account.get();
  byName[nameOf(*entered)] = entered;
  byId[idOf(*entered)] = entered;
  if (entered->user) ++built;
  entered->seq = nextSeq++;
  entered->orderedPoints = summarize(*entered).points();
  if (indexed) {
    byPoints.insert({entered->orderedPoints, entered->seq, idOf(*entered)});
    names.set(idOf(*entered), nameOf(*entered));
  }
  accounts.push_back(std::move(account));
}

void Database::orderAll() const {
  std::vector<PointsEntry> entries;
  entries.reserve(accounts.size());
  names.clear();
  for (const auto& account : accounts) {
    account->orderedPoints = summarize(*account).points();
    entries.push_back({account->orderedPoints, account->seq, idOf(*account)});
    names.set(idOf(*account), nameOf(*account));
  }
  byPoints.assign(std::move(entries));
  indexed = true;
}

void Database::notePoints(const User& user) const {
  Account* account = accountOf(user);
  if (account == nullptr || account->orderedPoints == user.points) return;
  byPoints.erase(account->orderedPoints, account->seq);
  account->orderedPoints = user.points;
  byPoints.insert({user.points, account->seq, user.id});
}

const PointsOrder& Database::pointsOrder() const {
  if (!indexed) orderAll();
  return byPoints;
}

size_t Database::reorderChanged(size_t from, size_t count) const {
  if (!indexed || from >= accounts.size()) return accounts.size();
  const size_t end = accounts.size() - from > count ? from + count : accounts.size();
  for (size_t at = from; at < end; ++at) {
    const Account& account = *accounts[at];
    if (account.user && account.user->points != account.orderedPoints) notePoints(*account.user);
  }
  return end;
}

std::vector<int64_t> Database::namesHolding(std::string_view text, size_t limit, int64_t skipId) const {
  if (!indexed) orderAll();
  std::vector<int64_t> found;
  names.holding(text, limit, skipId, found);
  return found;
}

User* Database::build(Account& account) const {
  if (account.user) return account.user.get();
  Json value;
  std::string error;
  // The text passed this parser whole at the open and has not changed since.
  if (!Json::parse(account.text, value, &error)) {
    logLine("ERROR", "database: account %lld: %s", static_cast<long long>(account.stored.facts.id), error.c_str());
  }
  account.user = std::make_unique<User>(userFromJson(std::move(value)));
  const int64_t id = account.user->id;
  account.stored = UserDigest();
  account.stored.facts.id = id;
  account.text = {};
  ++built;
  // The hash of the text as written now, not of the stored text: a record
  // stored in another form is rewritten once it changes. Only the account
  // that the id finds is ever compared by a save.
  auto indexed = byId.find(id);
  if (indexed != byId.end() && indexed->second == &account) {
    std::string text;
    appendUserJson(*account.user, text);
    savedHash[id] = SavedRow{textHash(text), account.rowName, account.ownRow};
  }
  return account.user.get();
}

Database::Account* Database::accountOf(const User& user) const {
  auto it = byId.find(user.id);
  if (it != byId.end() && it->second->user.get() == &user) return it->second;
  // A second account of the same id: only a damaged store holds one.
  for (const auto& account : accounts) {
    if (account->user.get() == &user) return account.get();
  }
  return nullptr;
}

void Database::Marks::fold(size_t accountCount) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // No fold before the list could hold every account twice (what it holds
  // stays within that), and doubling keeps the folds' cost per mark
  // constant.
  foldAt = std::max(2 * accountCount + 1024, 2 * ids.size());
}

std::vector<int64_t> Database::Marks::take() {
  foldAt = 1024;
  return std::exchange(ids, {});
}

User* Database::findUser(int64_t id) const {
  auto it = byId.find(id);
  return it == byId.end() ? nullptr : build(*it->second);
}

User* Database::findByName(const std::string& name) const {
  auto it = byName.find(toLower(name));
  return it == byName.end() ? nullptr : build(*it->second);
}

User* Database::findByFormerName(const std::string& name, const std::string& password) {
  const std::string lower = toLower(name);
  std::vector<Account*> holders;
  for (const auto& account : accounts) {
    if (holdsName(summarize(*account).formerNames(), lower)) holders.push_back(account.get());
  }
  for (Account* account : holders) {
    User* user = build(*account);
    if (checkPassword(*user, password)) return user;
  }
  return nullptr;
}

std::vector<User*> Database::users() const {
  std::vector<User*> out;
  out.reserve(accounts.size());
  for (const auto& account : accounts) out.push_back(build(*account));
  return out;
}

void Database::forEachAccount(const std::function<void(const AccountSummary&)>& fn) const {
  for (const auto& account : accounts) fn(summarize(*account));
}

void Database::forEachAccountWhile(const std::function<bool(const AccountSummary&)>& fn) const {
  for (const auto& account : accounts)
    if (!fn(summarize(*account))) return;
}

bool Database::walkAccounts(AccountCursor& cursor, const std::function<bool(const AccountSummary&)>& fn) const {
  // Seq ascends with the list: the first account not walked is found by
  // a search, whatever was removed since the last call.
  auto at = std::lower_bound(accounts.begin(), accounts.end(), cursor.next,
                             [](const std::unique_ptr<Account>& account, uint64_t seq) { return account->seq < seq; });
  for (; at != accounts.end() && (*at)->seq < cursor.end; ++at) {
    cursor.next = (*at)->seq + 1;
    if (!fn(summarize(**at))) return cursor.next >= cursor.end;
  }
  cursor.next = cursor.end;
  return true;
}

uint64_t Database::nextInstance() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

std::optional<AccountSummary> Database::summaryOf(int64_t id) const {
  auto it = byId.find(id);
  if (it == byId.end()) return std::nullopt;
  return summarize(*it->second);
}

std::vector<User*> Database::friendListCandidates(std::span<const int64_t> ids) {
  std::vector<int64_t> sought(ids.begin(), ids.end());
  std::sort(sought.begin(), sought.end());
  std::vector<User*> out;
  for (const auto& account : accounts) {
    if (account->user) {
      out.push_back(account->user.get());
      continue;
    }
    const std::vector<int64_t>& named = account->stored.friendIds;
    if (std::any_of(named.begin(), named.end(),
                    [&sought](int64_t id) { return std::binary_search(sought.begin(), sought.end(), id); }))
      out.push_back(build(*account));
  }
  return out;
}

User* Database::createUser(const std::string& name, const std::string& password, const std::string& country) {
  return createUserWithHash(name, hashPassword(password), country);
}

User* Database::createUserWithHash(const std::string& name, const std::string& passwordHash,
                                   const std::string& country) {
  auto account = std::make_unique<Account>();
  account->user = std::make_unique<User>();
  User* user = account->user.get();
  user->id = nextId++;
  user->username = toLower(name);
  user->password = passwordHash;
  user->country = country;
  user->preferences = defaultPreferences();
  user->purchases = Json(Json::Object);
  user->powerups = Json(Json::Object);
  user->skills = Json(Json::Object);
  user->state = Json(Json::Object);
  user->createdAt = nowSeconds();
  account->stored.facts.id = user->id;
  enter(std::move(account));
  markDirty(*user);
  return user;
}

void Database::rename(User& user, const std::string& newName) {
  const std::string lower = toLower(newName);
  if (lower == user.username) return;
  Account* account = accountOf(user);
  auto it = byName.find(user.username);
  if (it != byName.end() && it->second == account) byName.erase(it);
  eraseName(user.formerNames, user.username);
  user.formerNames.push_back(user.username);
  eraseName(user.formerNames, lower);
  if (user.formerNames.size() > kMaxFormerNames) {
    user.formerNames.erase(user.formerNames.begin(),
                           user.formerNames.end() - static_cast<std::ptrdiff_t>(kMaxFormerNames));
  }
  user.username = lower;
  if (account != nullptr) byName[lower] = account;
  // The search holds one name per id: the name of the account the id finds.
  if (const auto owner = byId.find(user.id); indexed && owner != byId.end() && owner->second == account)
    names.set(user.id, lower);
  markDirty(user);
}

void Database::removeUser(int64_t id) {
  auto it = byId.find(id);
  if (it == byId.end()) return;
  auto named = byName.find(nameOf(*it->second));
  if (named != byName.end()) byName.erase(named);
  byId.erase(it);
  // Every account of the id goes, and so does any name entry still pointing
  // at one of them (a damaged store may hold two accounts of one id).
  auto gone =
      std::stable_partition(accounts.begin(), accounts.end(),
                            [this, id](const std::unique_ptr<Account>& account) { return idOf(*account) != id; });
  for (auto at = gone; at != accounts.end(); ++at) {
    auto entry = byName.find(nameOf(**at));
    if (entry != byName.end() && entry->second == at->get()) byName.erase(entry);
    if ((*at)->user) --built;
    if (indexed) byPoints.erase((*at)->orderedPoints, (*at)->seq);
  }
  if (indexed) names.remove(id);
  accounts.erase(gone, accounts.end());
  std::erase(marks.ids, id);
  std::erase(jobMarks.ids, id);
  savedHash.erase(id);
  removedIds.push_back(id);
}

int64_t Database::rankOf(const User& user) const {
  if (!indexed) orderAll();
  Account* account = accountOf(user);
  if (account == nullptr) return static_cast<int64_t>(byPoints.countBefore(user.points, UINT64_MAX)) + 1;
  notePoints(user);  // a change not marked yet counts already
  return static_cast<int64_t>(byPoints.countBefore(user.points, account->seq)) + 1;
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
