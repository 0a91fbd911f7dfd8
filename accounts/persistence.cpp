// users.db: opening, loading, the one-time import of users.json, and saving.
//
// The whole state lives in memory; users.db is its copy. Only a 64-bit hash
// per user and per meta key is kept of what was last written, never a second
// copy of the texts. A save compares the candidates' texts with those hashes
// and writes what differs through the six statements prepared at open, in one
// transaction that it begins only once there is something to write.
//
// The rule that keeps it correct: the saved hashes, `removedIds` and
// `savedNextId` change only after a COMMIT succeeded. A save that fails rolls
// back and puts its candidates back into `dirty` (and the meta comparison back
// into `metaDirty`), so the next save finds the same differences again.
//
// Every value reaches SQLite through bound parameters; no SQL text is ever
// built from data.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <string_view>
#include <thread>

#include "accounts/database.h"
#include "foundation/files.h"
#include "foundation/log.h"

namespace {

constexpr const char* kSchema =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
    "CREATE TABLE IF NOT EXISTS users(id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT NOT NULL, data TEXT NOT "
    "NULL);"
    "CREATE INDEX IF NOT EXISTS users_username ON users(username);"
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);";

constexpr const char* kUpsertUser =
    "INSERT INTO users(id, username, data) VALUES(?1, ?2, ?3) "
    "ON CONFLICT(id) DO UPDATE SET username = excluded.username, data = excluded.data";
constexpr const char* kDeleteUser = "DELETE FROM users WHERE id = ?1";
constexpr const char* kUpsertMeta =
    "INSERT INTO meta(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr const char* kDeleteMeta = "DELETE FROM meta WHERE key = ?1";
constexpr const char* kUpdateSequence = "UPDATE sqlite_sequence SET seq = ?1 WHERE name = 'users'";
constexpr const char* kInsertSequence = "INSERT INTO sqlite_sequence(name, seq) VALUES('users', ?1)";

// A full save (the one at shutdown) is tried this often, with this pause in
// between, before the failure is reported: a passing lock or a full disk
// that an operator is clearing should not lose the last second of play.
constexpr int kFullSaveAttempts = 3;
constexpr auto kFullSaveRetryPause = std::chrono::milliseconds(250);

// Only a hash of each stored text is kept; equal hashes count as equal texts.
uint64_t textHash(std::string_view text) { return std::hash<std::string_view>{}(text); }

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

// The writes of one save: one transaction, begun before the first write, so
// that a save with nothing to write touches no file. After the first failure
// every further write is refused and commit() rolls back.
class SaveBatch {
 public:
  explicit SaveBatch(sqlite3* db) : db_(db) {}

  // Runs a bound statement inside the transaction; false once anything failed.
  bool write(sqlite3_stmt* stmt) {
    if (!failed_ && !begun_) begin();
    if (failed_) {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
      return false;
    }
    failed_ = !stepWrite(db_, stmt);
    return !failed_;
  }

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
};

// users.db (and with it its WAL files, which SQLite creates with the mode of
// the database file) is made readable by the owner only: it holds password
// hashes, and older accounts may still hold clear passwords.
void createPrivateFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

Database::Database() = default;

Database::~Database() { close(); }

void Database::close() {
  for (sqlite3_stmt** stmt : {&upsertUser, &deleteUser, &upsertMeta, &deleteMeta, &updateSequence, &insertSequence}) {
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
  if (openStore(dataDir)) return true;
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
  if (!execLogged(db, kSchema)) return false;

  const std::pair<sqlite3_stmt**, const char*> statements[] = {
      {&upsertUser, kUpsertUser}, {&deleteUser, kDeleteUser},         {&upsertMeta, kUpsertMeta},
      {&deleteMeta, kDeleteMeta}, {&updateSequence, kUpdateSequence}, {&insertSequence, kInsertSequence}};
  for (const auto& [stmt, sql] : statements) {
    if (sqlite3_prepare_v2(db, sql, -1, stmt, nullptr) != SQLITE_OK) {
      logLine("ERROR", "database: %s: %s", sql, sqlite3_errmsg(db));
      return false;
    }
  }

  bool holdsData = false;
  {
    Query query(db, "SELECT EXISTS(SELECT 1 FROM users) OR EXISTS(SELECT 1 FROM meta)");
    if (query.get() == nullptr || sqlite3_step(query.get()) != SQLITE_ROW) {
      logLine("ERROR", "database: %s: %s", path.c_str(), sqlite3_errmsg(db));
      return false;
    }
    holdsData = sqlite3_column_int(query.get(), 0) != 0;
  }
  // The stored sequence counts also when every account was removed: ids
  // given once are never given again.
  if (!readSequence()) return false;
  return holdsData ? load() : importJson(dataDir + "/users.json");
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
    Query query(db, "SELECT data FROM users ORDER BY id");
    int rc = query.get() != nullptr ? SQLITE_ROW : SQLITE_ERROR;
    std::string text;  // one buffer for every record's text
    while (query.get() != nullptr && (rc = sqlite3_step(query.get())) == SQLITE_ROW) {
      Json value;
      std::string error;
      if (!Json::parse(columnText(query.get(), 0), value, &error)) {
        logLine("ERROR", "database: a users row: %s", error.c_str());
        return false;
      }
      auto user = std::make_unique<User>(userFromJson(std::move(value)));
      // The hash of the text as written now, not of the stored text: a record
      // stored in another form is rewritten once it changes.
      text.clear();
      appendUserJson(*user, text);
      savedHash[user->id] = textHash(text);
      nextId = std::max(nextId, after(user->id));
      enter(std::move(user));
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
      savedMetaHash[key] = textHash(value.dump(false));
      meta[key] = std::move(value);
    }
    if (rc != SQLITE_DONE) {
      logLine("ERROR", "database: meta: %s", sqlite3_errmsg(db));
      return false;
    }
  }
  logLine("INFO", "database: %zu users", userList.size());
  return true;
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
    auto user = std::make_unique<User>(userFromJson(std::move(element)));
    nextId = std::max(nextId, after(user->id));
    enter(std::move(user));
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
  logLine("INFO", "database: %zu users taken from %s", userList.size(), path.c_str());
  return true;
}

bool Database::save(bool full) {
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

bool Database::trySave(bool full) {
  if (db == nullptr) return false;

  // The candidates: the dirty users, then every user or a round-robin slice.
  std::set<int64_t> ids;
  ids.swap(dirty);
  const size_t n = userList.size();
  if (full) {
    for (const auto& user : userList) ids.insert(user->id);
  } else if (n > 0) {
    for (size_t i = 0; i < (n + 59) / 60; ++i) {
      if (sweepCursor >= n) {
        sweepCursor = 0;
        metaDirty = true;  // the sweep wrapped: compare the meta values too
      }
      ids.insert(userList[sweepCursor++]->id);
    }
  }
  const bool compareMeta = full || metaDirty;
  metaDirty = false;

  SaveBatch batch(db);
  std::vector<std::pair<int64_t, uint64_t>> writtenUsers;
  std::string text;  // one buffer for every candidate's text
  for (int64_t id : ids) {
    const User* user = findUser(id);
    if (user == nullptr) continue;
    text.clear();
    appendUserJson(*user, text);
    uint64_t hash = textHash(text);
    auto saved = savedHash.find(id);
    if (saved != savedHash.end() && saved->second == hash) continue;
    sqlite3_bind_int64(upsertUser, 1, id);
    bindText(upsertUser, 2, user->username);
    bindText(upsertUser, 3, text);
    if (!batch.write(upsertUser)) break;
    writtenUsers.emplace_back(id, hash);
  }

  for (int64_t id : removedIds) {
    sqlite3_bind_int64(deleteUser, 1, id);
    if (!batch.write(deleteUser)) break;
  }

  std::vector<std::pair<std::string, uint64_t>> writtenMeta;
  std::vector<std::string> deletedKeys;
  if (compareMeta) {
    for (const auto& [key, value] : meta.members) {
      std::string valueText = value.dump(false);
      uint64_t hash = textHash(valueText);
      auto saved = savedMetaHash.find(key);
      if (saved != savedMetaHash.end() && saved->second == hash) continue;
      bindText(upsertMeta, 1, key);
      bindText(upsertMeta, 2, valueText);
      if (!batch.write(upsertMeta)) break;
      writtenMeta.emplace_back(key, hash);
    }
    for (const auto& entry : savedMetaHash) {
      if (meta.has(entry.first)) continue;
      bindText(deleteMeta, 1, entry.first);
      if (!batch.write(deleteMeta)) break;
      deletedKeys.push_back(entry.first);
    }
  }

  if (nextId != savedNextId) {
    sqlite3_bind_int64(updateSequence, 1, nextId - 1);
    if (batch.write(updateSequence) && sqlite3_changes(db) == 0) {
      sqlite3_bind_int64(insertSequence, 1, nextId - 1);
      batch.write(insertSequence);
    }
  }

  if (!batch.commit()) {
    // Everything this save meant to compare is compared again next time.
    dirty.insert(ids.begin(), ids.end());
    if (compareMeta) metaDirty = true;
    logLine("ERROR", "database: not written, tried again at the next save");
    return false;
  }
  for (const auto& [id, hash] : writtenUsers) savedHash[id] = hash;
  for (const auto& [key, hash] : writtenMeta) savedMetaHash[key] = hash;
  for (const std::string& key : deletedKeys) savedMetaHash.erase(key);
  removedIds.clear();
  savedNextId = nextId;
  return true;
}
