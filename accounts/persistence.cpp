// users.db: opening, loading, the one-time import of users.json, and saving.
//
// The whole state lives in memory; users.db is its copy. The open keeps each
// account's stored text as read and a digest of it (database.h); records are
// built on first use. Only a 64-bit hash per built user and per meta key is
// kept of what was last written. A save compares the built candidates' texts
// with those hashes and writes what differs through the statements prepared
// at open (the six of the store and one that rewrites a row's text alone), in
// one transaction that it begins only once there is
// something to write; an account never built is unchanged since the open and
// is passed over.
//
// A value kept in rows (kRowMetaKeys) is compared member by member, in
// one walk of its members in order (so that the rows of new members are
// placed in it): the flagged members and a rolling slice, or every member
// in a full save, which also deletes the rows of members that are gone.
//
// The rules that keep it correct: the saved hashes, `removedIds` and
// `savedNextId` change only after a COMMIT succeeded, and the members' flags
// are dropped only then. A save that fails rolls back whole and puts its
// candidates back among the marks they came from (the meta comparison back
// into `metaDirty`, the members it wrote back among the flagged), so the
// next save finds the same differences again. Every save takes every mark of
// markDirty, every flagged member and every removed account, so that no
// change that touched several of them is ever stored in part; only the
// job's marks of a marked save are taken a share at a time.
//
// The loop's connection never checkpoints the WAL; the `Checkpointer` does,
// on its own thread, after each commit. The loop's page cache is sized for
// the store (1/kCacheShare of users.db, within kMinCacheBytes and
// kMaxCacheBytes), so that the pages a save writes stay in memory until its
// COMMIT.
//
// Every value reaches SQLite through bound parameters; no SQL text is ever
// built from data.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "accounts/database.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/saturating.h"

namespace {

constexpr const char* kSchema =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
    "CREATE TABLE IF NOT EXISTS users(id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT NOT NULL, data TEXT NOT "
    "NULL);"
    "CREATE INDEX IF NOT EXISTS users_username ON users(username);"
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS meta_rows(place INTEGER PRIMARY KEY, key TEXT NOT NULL, member TEXT NOT NULL, "
    "value TEXT NOT NULL, UNIQUE(key, member));";

// Run after the schema on the loop's connection: no automatic checkpoint
// (the Checkpointer's thread does them), and a WAL file cut back to
// kWalLimitBytes when it starts over (the number is written in the text).
constexpr const char* kLoopConnection = "PRAGMA wal_autocheckpoint = 0; PRAGMA journal_size_limit = 67108864;";
static_assert(kWalLimitBytes == 67108864, "journal_size_limit above must equal kWalLimitBytes");

// The page cache of the loop's connection: an eighth of users.db, at least
// 8 MB (the pages a save of a thousand accounts writes, about 4 MB, stay in
// it until the COMMIT, with the tree's inner pages) and at most 64 MB (it is
// resident memory; the rest of the file stays in the system's cache, and a
// larger cache measured no faster).
constexpr int64_t kCacheShare = 8;
constexpr int64_t kMinCacheBytes = int64_t{8} << 20;
constexpr int64_t kMaxCacheBytes = int64_t{64} << 20;

constexpr const char* kUpsertUser =
    "INSERT INTO users(id, username, data) VALUES(?1, ?2, ?3) "
    "ON CONFLICT(id) DO UPDATE SET username = excluded.username, data = excluded.data";
constexpr const char* kDeleteUser = "DELETE FROM users WHERE id = ?1";
constexpr const char* kUpsertMeta =
    "INSERT INTO meta(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr const char* kDeleteMeta = "DELETE FROM meta WHERE key = ?1";
// A new member's row takes the place after every row (the largest place
// plus one); a rewritten row keeps its place.
constexpr const char* kUpsertMetaRow =
    "INSERT INTO meta_rows(key, member, value) VALUES(?1, ?2, ?3) "
    "ON CONFLICT(key, member) DO UPDATE SET value = excluded.value";
constexpr const char* kDeleteMetaRow = "DELETE FROM meta_rows WHERE key = ?1 AND member = ?2";
constexpr const char* kUpdateSequence = "UPDATE sqlite_sequence SET seq = ?1 WHERE name = 'users'";
constexpr const char* kInsertSequence = "INSERT INTO sqlite_sequence(name, seq) VALUES('users', ?1)";
// A row whose username column already holds the name gets only its text:
// the upsert rewrites the name's index entry too, a third more pages per save.
constexpr const char* kUpdateUserData = "UPDATE users SET data = ?2 WHERE id = ?1";

// A regular save compares at most this many built accounts for its sweep:
// with every record of 100,000 built, a slice of 1,667 would cost more than
// the thousand changed accounts it rides along with. The sweep then takes
// longer to come round (every built account at least once in
// built / kMaxSweepCompares saves); positions of accounts never built cost
// nothing and do not count.
constexpr size_t kMaxSweepCompares = 256;
// The same for the members of a value kept in rows: a team's text is about
// 1.2 KB, so 64 of them cost a regular save well under a millisecond, and
// 10,000 teams are all compared within three minutes.
constexpr size_t kMaxSweepMembers = 64;

// The open reserves room for at most this many accounts up front; a store
// with more grows its indexes as it reads them.
constexpr int64_t kMaxReservedAccounts = 4'000'000;

// A full save (the one at shutdown) is tried this often, with this pause in
// between, before the failure is reported: a passing lock or a full disk
// that an operator is clearing should not lose the last second of play.
constexpr int kFullSaveAttempts = 3;
constexpr auto kFullSaveRetryPause = std::chrono::milliseconds(250);

// id + 1 without overflow, for ids read from damaged files.
int64_t after(int64_t id) { return id < std::numeric_limits<int64_t>::max() ? id + 1 : id; }

// A query statement finalized on every way out.
class Query {
 public:
  Query(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query() { sqlite3_finalize(stmt_); }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::string_view columnText(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, column))};
}

void bindText(sqlite3_stmt* stmt, int index, std::string_view text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// Runs a bound write statement once and resets it. False (logged) when it
// does not report done.
bool stepWrite(sqlite3* db, sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE) logLine("ERROR", "database: %s", sqlite3_errmsg(db));
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return rc == SQLITE_DONE;
}

// Runs SQL without results; on failure logs it with SQLite's message.
bool execLogged(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  logLine("ERROR", "database: %s: %s", sql, message != nullptr ? message : sqlite3_errmsg(db));
  sqlite3_free(message);
  return false;
}

// users.db (and with it its WAL files, which SQLite creates with the mode of
// the database file) is made readable by the owner only: it holds password
// hashes, and older accounts may still hold clear passwords.
void createPrivateFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

// The writes of one save: one transaction, begun before the first write, so
// that a save with nothing to write touches no file. After the first failure
// every further write is refused and commit() rolls back.
class SaveBatch {
 public:
  explicit SaveBatch(sqlite3* db) : db_(db) {}

  // Runs a bound statement inside the transaction; false once anything
  // failed. `bytes` is the size of the texts bound, for the figures.
  bool write(sqlite3_stmt* stmt, size_t bytes = 0) {
    if (!failed_ && !begun_) begin();
    if (failed_) {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
      return false;
    }
    failed_ = !stepWrite(db_, stmt);
    ++figures_.rows;
    figures_.bytes += bytes;
    return !failed_;
  }

  // The rows and bytes written so far.
  Database::SaveFigures figures() const { return figures_; }

  // Whether a transaction was begun (and, after a true commit(), committed).
  bool wrote() const { return begun_; }

  // True when everything was written and committed, or nothing was to write.
  bool commit() {
    if (!begun_) return !failed_;
    if (!failed_ && execLogged(db_, "COMMIT")) return true;
    execLogged(db_, "ROLLBACK");
    return false;
  }

 private:
  void begin() {
    begun_ = execLogged(db_, "BEGIN");
    failed_ = !begun_;
  }

  sqlite3* db_;
  bool begun_ = false;
  bool failed_ = false;
  Database::SaveFigures figures_;
};

// Only a hash of each stored text is kept; equal hashes count as equal texts.
uint64_t Database::textHash(std::string_view text) { return std::hash<std::string_view>{}(text); }

namespace {

uint64_t mixDigest(uint64_t digest, uint64_t part) {
  part *= 0xff51afd7ed558ccdULL;
  part ^= part >> 33;
  digest ^= part;
  digest *= 0xc4ceb9fe1a85ec53ULL;
  return digest ^ (digest >> 29);
}

// A 64-bit digest of a value from its kind, numbers, texts and shape,
// without writing its text: values of equal digest count as equal, as
// texts of equal hash do. Numbers count by their bits, so two values of one
// text may differ in digest (then the text is compared), never the reverse
// but by a collision.
uint64_t valueDigest(const Json& value) {
  uint64_t digest = mixDigest(0x9e3779b97f4a7c15ULL, static_cast<uint64_t>(value.type));
  switch (value.type) {
    case Json::Null:
      break;
    case Json::Bool:
    case Json::Int:
    case Json::Double: {
      uint64_t bits = 0;
      std::memcpy(&bits, &value.number, sizeof bits);
      digest = mixDigest(digest, bits);
      break;
    }
    case Json::String:
      digest = mixDigest(mixDigest(digest, value.str.size()), std::hash<std::string_view>{}(value.str));
      break;
    case Json::Array:
      digest = mixDigest(digest, value.items.size());
      for (const Json& item : value.items) digest = mixDigest(digest, valueDigest(item));
      break;
    case Json::Object:
      digest = mixDigest(digest, value.members.size());
      for (const auto& [key, member] : value.members) {
        digest = mixDigest(mixDigest(digest, std::hash<std::string_view>{}(key)), valueDigest(member));
      }
      break;
  }
  return digest;
}

}  // namespace

Database::Database() = default;

Database::~Database() { close(); }

void Database::close() {
  checkpointer.stop();
  for (sqlite3_stmt** stmt :
       {&upsertUser, &deleteUser, &upsertMeta, &deleteMeta, &upsertMetaRow, &deleteMetaRow, &updateSequence,
        &insertSequence, &updateUserData}) {
    sqlite3_finalize(*stmt);
    *stmt = nullptr;
  }
  if (db != nullptr) {
    sqlite3_close(db);
    db = nullptr;
  }
}

bool Database::open(const std::string& dataDir) {
  close();
  if (openStore(dataDir) && checkpointer.start(dataDir + "/users.db")) return true;
  close();  // a failed open leaves no half-open connection to save through
  return false;
}

bool Database::openStore(const std::string& dataDir) {
  const std::string path = dataDir + "/users.db";
  createPrivateFile(path);
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    logLine("ERROR", "database: %s: %s", path.c_str(), db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    return false;
  }
  if (!execLogged(db, kSchema) || !execLogged(db, kLoopConnection)) return false;
  sizeCache();

  const std::pair<sqlite3_stmt**, const char*> statements[] = {
      {&upsertUser, kUpsertUser},        {&deleteUser, kDeleteUser},         {&upsertMeta, kUpsertMeta},
      {&deleteMeta, kDeleteMeta},        {&updateSequence, kUpdateSequence}, {&insertSequence, kInsertSequence},
      {&updateUserData, kUpdateUserData}, {&upsertMetaRow, kUpsertMetaRow}, {&deleteMetaRow, kDeleteMetaRow}};
  for (const auto& [stmt, sql] : statements) {
    if (sqlite3_prepare_v2(db, sql, -1, stmt, nullptr) != SQLITE_OK) {
      logLine("ERROR", "database: %s: %s", sql, sqlite3_errmsg(db));
      return false;
    }
  }

  bool holdsData = false;
  {
    Query query(db,
                "SELECT EXISTS(SELECT 1 FROM users) OR EXISTS(SELECT 1 FROM meta) OR EXISTS(SELECT 1 FROM meta_rows)");
    if (query.get() == nullptr || sqlite3_step(query.get()) != SQLITE_ROW) {
      logLine("ERROR", "database: %s: %s", path.c_str(), sqlite3_errmsg(db));
      return false;
    }
    holdsData = sqlite3_column_int(query.get(), 0) != 0;
  }
  // The stored sequence counts also when every account was removed: ids
  // given once are never given again.
  if (!readSequence()) return false;
  rowValues.clear();
  for (std::string_view key : kRowMetaKeys) rowValues.try_emplace(std::string(key));
  if (!(holdsData ? load() : importJson(dataDir + "/users.json"))) return false;
  // A value kept in rows that came as one meta row (a store of an earlier
  // build) is rewritten in rows now, its meta row deleted in the same
  // transaction.
  for (const auto& [key, rows] : rowValues) {
    if (!savedMetaHash.contains(key)) continue;
    if (!trySave(true)) {
      logLine("ERROR", "database: %s could not be rewritten one row per member", key.c_str());
      return false;
    }
    logLine("INFO", "database: %s rewritten one row per member", key.c_str());
    break;
  }
  settleHeld();
  orderAll();
  return true;
}

void Database::settleHeld() {
  for (const std::unique_ptr<Account>& account : accounts) {
    const int64_t gold = account->user ? account->user->heldGold : account->stored.facts.heldGold;
    const int64_t diamond = account->user ? account->user->heldDiamond : account->stored.facts.heldDiamond;
    if (gold == 0 && diamond == 0) continue;
    User* user = build(*account);
    // A negative amount comes from a damaged record: it takes nothing.
    user->gold = saturatingAdd(user->gold, std::max<int64_t>(0, gold));
    user->diamond = saturatingAdd(user->diamond, std::max<int64_t>(0, diamond));
    user->heldGold = 0;
    user->heldDiamond = 0;
    markDirty(*user);
    logLine("INFO", "database: user %lld gets back %lld gold and %lld diamonds held for unfinished matches",
            static_cast<long long>(user->id), static_cast<long long>(gold), static_cast<long long>(diamond));
  }
}

void Database::sizeCache() {
  int64_t bytes = 0;
  Query query(db, "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()");
  if (query.get() != nullptr && sqlite3_step(query.get()) == SQLITE_ROW) bytes = sqlite3_column_int64(query.get(), 0);
  const int64_t cacheBytes = std::clamp(bytes / kCacheShare, kMinCacheBytes, kMaxCacheBytes);
  // A negative cache_size counts KiB. The number is ours, not outside input.
  const std::string pragma = "PRAGMA cache_size = -" + std::to_string(cacheBytes / 1024);
  execLogged(db, pragma.c_str());
}

bool Database::readSequence() {
  Query query(db, "SELECT seq FROM sqlite_sequence WHERE name = 'users'");
  int rc = query.get() != nullptr ? sqlite3_step(query.get()) : SQLITE_ERROR;
  if (rc == SQLITE_ROW) {
    int64_t seq = sqlite3_column_int64(query.get(), 0);
    savedNextId = after(seq);
    nextId = std::max(nextId, after(seq));
    return true;
  }
  if (rc == SQLITE_DONE) return true;
  logLine("ERROR", "database: sqlite_sequence: %s", sqlite3_errmsg(db));
  return false;
}

bool Database::load() {
  {
    // Room for about as many accounts as the highest row id promises (found
    // without a walk of the table), so the indexes never grow step by step.
    Query highest(db, "SELECT max(id) FROM users");
    if (highest.get() != nullptr && sqlite3_step(highest.get()) == SQLITE_ROW) {
      const int64_t rows = std::clamp<int64_t>(sqlite3_column_int64(highest.get(), 0), 0, kMaxReservedAccounts);
      accounts.reserve(static_cast<size_t>(rows));
      byId.reserve(static_cast<size_t>(rows));
      byName.reserve(static_cast<size_t>(rows));
      // Every record built adds its saved hash: a table that grew while a
      // job builds every record (a season's rollover) would move all of it
      // in one slice.
      savedHash.reserve(static_cast<size_t>(rows));
    }
  }
  {
    Query query(db, "SELECT data, id, username FROM users ORDER BY id");
    int rc = query.get() != nullptr ? SQLITE_ROW : SQLITE_ERROR;
    while (query.get() != nullptr && (rc = sqlite3_step(query.get())) == SQLITE_ROW) {
      const std::string_view stored = columnText(query.get(), 0);
      auto account = std::make_unique<Account>();
      std::string error;
      if (!readUserDigest(stored, account->stored, &error)) {
        logLine("ERROR", "database: a users row: %s", error.c_str());
        return false;
      }
      account->text = keepText(stored);
      account->ownRow = sqlite3_column_int64(query.get(), 1) == account->stored.facts.id;
      account->rowName = textHash(columnText(query.get(), 2));
      nextId = std::max(nextId, after(account->stored.facts.id));
      enter(std::move(account));
    }
    if (rc != SQLITE_DONE) {
      logLine("ERROR", "database: users: %s", sqlite3_errmsg(db));
      return false;
    }
  }
  {
    Query query(db, "SELECT key, value FROM meta ORDER BY rowid");
    int rc = query.get() != nullptr ? SQLITE_ROW : SQLITE_ERROR;
    while (query.get() != nullptr && (rc = sqlite3_step(query.get())) == SQLITE_ROW) {
      std::string key(columnText(query.get(), 0));
      Json value;
      std::string error;
      if (!Json::parse(columnText(query.get(), 1), value, &error)) {
        logLine("ERROR", "database: meta row %s: %s", key.c_str(), error.c_str());
        return false;
      }
      savedMetaHash[key] = {textHash(value.dump(false)), valueDigest(value)};
      meta[key] = std::move(value);
    }
    if (rc != SQLITE_DONE) {
      logLine("ERROR", "database: meta: %s", sqlite3_errmsg(db));
      return false;
    }
  }
  if (!loadRows()) return false;
  logLine("INFO", "database: %zu users", accounts.size());
  return true;
}

bool Database::loadRows() {
  // The members read from rows, by key, in place order.
  std::map<std::string, Json, std::less<>> fromRows;
  Query query(db, "SELECT key, member, value FROM meta_rows ORDER BY place");
  int rc = query.get() != nullptr ? SQLITE_ROW : SQLITE_ERROR;
  while (query.get() != nullptr && (rc = sqlite3_step(query.get())) == SQLITE_ROW) {
    const std::string_view key = columnText(query.get(), 0);
    const std::string_view member = columnText(query.get(), 1);
    Json value;
    std::string error;
    if (!Json::parse(columnText(query.get(), 2), value, &error)) {
      logLine("ERROR", "database: meta_rows row %.*s %.*s: %s", static_cast<int>(key.size()), key.data(),
              static_cast<int>(member.size()), member.data(), error.c_str());
      return false;
    }
    auto [rows, added] = rowValues.try_emplace(std::string(key));
    auto [object, fresh] = fromRows.try_emplace(std::string(key), Json::Object);
    const auto [saved, first] = rows->second.saved.try_emplace(std::string(member), textHash(value.dump(false)));
    // UNIQUE(key, member) holds every member to one row.
    if (first) object->second.members.emplace_back(saved->first, std::move(value));
  }
  if (rc != SQLITE_DONE) {
    logLine("ERROR", "database: meta_rows: %s", sqlite3_errmsg(db));
    return false;
  }
  for (auto& [key, object] : fromRows) {
    Json& value = meta[key];
    if (value.type == Json::Object) {
      // Written as one meta row after the rows (by an earlier build): its
      // members go over the rows' and after them.
      // Room first: the map points into the members, which must not move.
      object.members.reserve(object.members.size() + value.members.size());
      std::unordered_map<std::string_view, Json*> byMember;
      for (auto& [member, held] : object.members) byMember.emplace(member, &held);
      for (auto& [member, held] : value.members) {
        auto found = byMember.find(member);
        if (found != byMember.end()) {
          *found->second = std::move(held);
        } else {
          object.members.emplace_back(member, std::move(held));
        }
      }
    }
    value = std::move(object);
  }
  return true;
}

void Database::metaMemberChanged(std::string_view key, std::string_view member) {
  auto rows = rowValues.find(key);
  if (rows == rowValues.end()) {
    metaDirty = true;
    return;
  }
  rows->second.dirty.emplace(member);
}

bool Database::metaPending() const {
  if (metaDirty) return true;
  return std::any_of(rowValues.begin(), rowValues.end(), [](const auto& rows) { return !rows.second.dirty.empty(); });
}

void Database::clearMetaFlags() {
  metaDirty = false;
  for (auto& [key, rows] : rowValues) rows.dirty.clear();
}

bool Database::importJson(const std::string& path) {
  std::string text;
  if (!readFile(path, text)) {
    logLine("INFO", "database: no accounts");
    return true;
  }
  Json file;
  std::string error;
  if (!Json::parse(text, file, &error)) {
    logLine("ERROR", "database: %s: %s", path.c_str(), error.c_str());
    return false;
  }
  nextId = std::max({nextId, file.get("nextId").asInt(1), int64_t{1}});
  if (file.get("meta").type == Json::Object) meta = file.get("meta");
  if (file.type != Json::Object) file = Json(Json::Object);
  for (Json& element : file["users"].items) {
    auto account = std::make_unique<Account>();
    account->user = std::make_unique<User>(userFromJson(std::move(element)));
    account->stored.facts.id = account->user->id;
    nextId = std::max(nextId, after(account->stored.facts.id));
    enter(std::move(account));
  }
  if (!save(true)) {
    logLine("ERROR", "database: %s could not be written to users.db", path.c_str());
    return false;
  }
  const std::string imported = path + ".imported";
  ::unlink(imported.c_str());
  if (std::rename(path.c_str(), imported.c_str()) != 0) {
    logLine("WARN", "database: %s could not be renamed", path.c_str());
  } else {
    ::chmod(imported.c_str(), 0600);
    logLine("WARN", "database: %s holds clear passwords; delete it once it is no longer needed", imported.c_str());
  }
  logLine("INFO", "database: %zu users taken from %s", accounts.size(), path.c_str());
  return true;
}

bool Database::save(bool full) {
  for (const std::function<void()>& hook : beforeSave) hook();
  if (!full) return trySave(false);
  for (int attempt = 1;; ++attempt) {
    if (trySave(true)) return true;
    if (attempt == kFullSaveAttempts) {
      logLine("ERROR", "database: the full save failed %d times; the changes since the last save are not stored",
              attempt);
      return false;
    }
    std::this_thread::sleep_for(kFullSaveRetryPause);
  }
}

bool Database::saveMarked() {
  for (const std::function<void()>& hook : beforeSave) hook();
  return trySave(false, false);
}

int64_t Database::saveJobSlice(bool running, bool& saveDue, int64_t nowUs) {
  const bool saved = saveMarked();
  saveDue = running && (!saved || marksPending());
  if (!running) return 0;
  return saved ? nowUs : nowUs + kMarkedSaveRetryUs;
}

bool Database::trySave(bool full, bool sweep) {
  if (db == nullptr) return false;

  // The candidates: the marked users, then every built user or the built
  // users of a round-robin slice of list positions. An account not built is
  // unchanged since the open and costs nothing here.
  //
  // Every user marked by markDirty is a candidate: a change that touched
  // several accounts marked them all, and they go into this one transaction
  // together. Of the job's marks, each a change of its account alone, a
  // marked save takes its share (the lowest ids); the rest stay marked for
  // the next.
  const std::vector<int64_t> marked = marks.take();
  std::set<int64_t> ids(marked.begin(), marked.end());
  std::vector<int64_t> jobIds = jobMarks.take();  // then: those of them this save takes
  std::sort(jobIds.begin(), jobIds.end());
  jobIds.erase(std::unique(jobIds.begin(), jobIds.end()), jobIds.end());
  std::erase_if(jobIds, [&](int64_t id) { return ids.contains(id); });
  if (!full && !sweep && jobIds.size() > kMarkedSaveAccounts) {
    jobMarks.ids.assign(jobIds.begin() + kMarkedSaveAccounts, jobIds.end());
    jobIds.resize(kMarkedSaveAccounts);
  }
  ids.insert(jobIds.begin(), jobIds.end());
  const size_t n = accounts.size();
  if (full) {
    for (const auto& account : accounts) {
      if (account->user) ids.insert(account->user->id);
    }
  } else if (n > 0 && sweep) {
    size_t compares = 0;
    for (size_t i = 0; i < (n + 59) / 60 && compares < kMaxSweepCompares; ++i) {
      if (sweepCursor >= n) {
        sweepCursor = 0;
        metaDirty = true;  // the sweep wrapped: compare the meta values too
      }
      const Account& account = *accounts[sweepCursor++];
      if (!account.user) continue;
      ids.insert(account.user->id);
      ++compares;
    }
  }
  const bool compareMeta = full || metaDirty;
  metaDirty = false;

  SaveBatch batch(db);
  std::vector<std::pair<int64_t, SavedRow>> writtenUsers;
  std::string text;  // one buffer for every candidate's text
  for (int64_t id : ids) {
    auto found = byId.find(id);
    if (found == byId.end() || !found->second->user) continue;  // gone, or unchanged since the open
    const User* user = found->second->user.get();
    if (indexed) notePoints(*user);  // a change that missed its markDirty is placed here
    text.clear();
    appendUserJson(*user, text);
    uint64_t hash = textHash(text);
    auto saved = savedHash.find(id);
    if (saved != savedHash.end() && saved->second.text == hash) continue;
    const uint64_t nameHash = textHash(user->username);
    if (saved != savedHash.end() && saved->second.nameKnown && saved->second.name == nameHash) {
      sqlite3_bind_int64(updateUserData, 1, id);
      bindText(updateUserData, 2, text);
      if (!batch.write(updateUserData, text.size())) break;
      if (sqlite3_changes(db) == 1) {
        writtenUsers.emplace_back(id, SavedRow{hash, nameHash, true});
        continue;
      }
    }
    sqlite3_bind_int64(upsertUser, 1, id);
    bindText(upsertUser, 2, user->username);
    bindText(upsertUser, 3, text);
    if (!batch.write(upsertUser, user->username.size() + text.size())) break;
    writtenUsers.emplace_back(id, SavedRow{hash, nameHash, true});
  }

  for (int64_t id : removedIds) {
    sqlite3_bind_int64(deleteUser, 1, id);
    if (!batch.write(deleteUser)) break;
  }

  std::vector<std::pair<std::string, SavedMeta>> writtenMeta;
  std::vector<std::string> deletedKeys;
  lastMetaText = 0;
  if (compareMeta) {
    for (const auto& [key, value] : meta.members) {
      if (rowValues.contains(key)) continue;  // compared member by member below
      // The digest first: a large value that did not change (the standing
      // of a running rollover, the payouts of a close) is walked, not
      // written out.
      const uint64_t digest = valueDigest(value);
      auto saved = savedMetaHash.find(key);
      if (saved != savedMetaHash.end() && saved->second.digest == digest) continue;
      text.clear();
      writeJson(value, text);
      lastMetaText += text.size();
      const uint64_t hash = textHash(text);
      if (saved != savedMetaHash.end() && saved->second.text == hash) {
        saved->second.digest = digest;  // the same text from a value built anew
        continue;
      }
      bindText(upsertMeta, 1, key);
      bindText(upsertMeta, 2, text);
      if (!batch.write(upsertMeta, key.size() + text.size())) break;
      writtenMeta.push_back({key, {hash, digest}});
    }
    for (const auto& entry : savedMetaHash) {
      // A value kept in rows leaves its meta row of the earlier form.
      if (meta.has(entry.first) && !rowValues.contains(entry.first)) continue;
      bindText(deleteMeta, 1, entry.first);
      if (!batch.write(deleteMeta)) break;
      deletedKeys.push_back(entry.first);
    }
  }

  std::vector<RowWrite> writtenRows;
  for (auto& [key, rows] : rowValues) {
    if (!compareRows(key, rows, full, sweep, batch, writtenRows, text)) break;
  }

  if (nextId != savedNextId) {
    sqlite3_bind_int64(updateSequence, 1, nextId - 1);
    if (batch.write(updateSequence) && sqlite3_changes(db) == 0) {
      sqlite3_bind_int64(insertSequence, 1, nextId - 1);
      batch.write(insertSequence);
    }
  }

  if (!batch.commit()) {
    // Nothing of it is stored (a failed write refuses every later one, and
    // the transaction is rolled back whole). Everything this save meant to
    // compare is compared again next time, each mark as what it was: a
    // user marked by markDirty is written with every other such one.
    for (int64_t id : ids) {
      if (!std::binary_search(jobIds.begin(), jobIds.end(), id)) marks.ids.push_back(id);
    }
    jobMarks.ids.insert(jobMarks.ids.end(), jobIds.begin(), jobIds.end());
    if (compareMeta) metaDirty = true;
    for (const RowWrite& row : writtenRows) rowValues[row.key].dirty.insert(row.member);
    logLine("ERROR", "database: not written, tried again at the next save");
    return false;
  }
  for (const auto& [id, row] : writtenUsers) savedHash[id] = row;
  for (const auto& [key, saved] : writtenMeta) savedMetaHash[key] = saved;
  for (const std::string& key : deletedKeys) savedMetaHash.erase(key);
  for (auto& [key, rows] : rowValues) rows.dirty.clear();
  for (RowWrite& row : writtenRows) {
    std::unordered_map<std::string, uint64_t>& saved = rowValues[row.key].saved;
    if (row.hash) {
      saved[std::move(row.member)] = *row.hash;
    } else {
      saved.erase(row.member);
    }
  }
  if (batch.wrote()) lastSave = batch.figures();
  removedIds.clear();
  savedNextId = nextId;
  if (batch.wrote()) checkpointer.committed();
  return true;
}

bool Database::compareRows(const std::string& key, RowValue& rows, bool full, bool sweep, SaveBatch& batch,
                           std::vector<RowWrite>& written, std::string& text) {
  // The flags stay until the save committed (trySave).
  const std::set<std::string>& flagged = rows.dirty;
  static const Json kNoMembers(Json::Object);
  const Json* found = meta.has(key) ? &meta.get(key) : &kNoMembers;
  const Json& value = found->type == Json::Object ? *found : kNoMembers;
  const size_t n = value.members.size();
  // The sweep's slice: positions [first, first + count) of the members,
  // wrapping at the end.
  const size_t count = full || !sweep || n == 0 ? 0 : std::min((n + 59) / 60, kMaxSweepMembers);
  const size_t first = rows.sweep < n ? rows.sweep : 0;
  rows.sweep = n == 0 ? 0 : (first + count) % n;
  if (!full && flagged.empty() && count == 0) return true;

  auto write = [&](const std::string& member, const Json& held) {
    text = held.dump(false);
    const uint64_t hash = textHash(text);
    auto saved = rows.saved.find(member);
    if (saved != rows.saved.end() && saved->second == hash) return true;
    bindText(upsertMetaRow, 1, key);
    bindText(upsertMetaRow, 2, member);
    bindText(upsertMetaRow, 3, text);
    if (!batch.write(upsertMetaRow, member.size() + text.size())) return false;
    written.push_back({key, member, hash});
    return true;
  };
  auto erase = [&](const std::string& member) {
    bindText(deleteMetaRow, 1, key);
    bindText(deleteMetaRow, 2, member);
    if (!batch.write(deleteMetaRow)) return false;
    written.push_back({key, member, std::nullopt});
    return true;
  };

  // One walk in member order, so that new members' rows are placed in it.
  std::set<std::string_view> seen;
  size_t position = 0;
  for (const auto& [member, held] : value.members) {
    const bool inSlice = (position - first + n) % n < count;
    ++position;
    if (!full && !inSlice && !flagged.contains(member)) continue;
    if (!full) seen.insert(member);
    if (!write(member, held)) return false;
  }
  // Rows of members that are gone: every saved member not walked with
  // `full`, else the flagged ones.
  if (full) {
    std::unordered_set<std::string_view> present;
    present.reserve(n);
    for (const auto& [member, held] : value.members) present.insert(member);
    std::vector<std::string> gone;
    for (const auto& [member, hash] : rows.saved)
      if (!present.contains(member)) gone.push_back(member);
    for (const std::string& member : gone)
      if (!erase(member)) return false;
    return true;
  }
  for (const std::string& member : flagged) {
    if (seen.contains(member) || !rows.saved.contains(member)) continue;
    if (!erase(member)) return false;
  }
  return true;
}
