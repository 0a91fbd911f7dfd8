// The account store: every `User` in memory for the whole run, the
// server-wide named values in `Database::meta`, and their copy in users.db.
//
// Lookups: by id (`findUser`), by lower-case name (`findByName`) and by a
// former name together with the password (`findByFormerName`). Whoever changes
// a `User` calls `markDirty`; whoever changes `meta` sets `metaDirty`. The
// server tick calls `save(false)` once a second, the shutdown `save(true)`;
// nothing else writes users.db.
//
// Invariants: every record of `userList` is entered in `byId` under its id and
// in `byName` under its (lower-case) name, and the indexes hold nothing else;
// `nextId` is above every id ever given, loaded, imported or stored in the
// sequence of users.db, so ids are never given twice, not even after every
// account was removed and the server restarted.
//
// Persistence (accounts/persistence.cpp): users.db in the data folder, WAL
// journal, created readable by the owner only.
//
//   users(id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT, data TEXT)
//       one row per account; data is userToJson of the record
//   meta(key TEXT PRIMARY KEY, value TEXT)
//       one row per member of `meta`, value its compact JSON text
//   sqlite_sequence row 'users': seq = nextId - 1
//
// A save compares the text hash of the dirty users, plus a rolling slice of
// ceil(n/60) users, with the hash last written, and writes only what differs,
// in one transaction. A failed save re-queues what it meant to write.
//
// Main thread only; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "accounts/user.h"
#include "foundation/json.h"

struct sqlite3;
struct sqlite3_stmt;

class Database {
 public:
  Database();
  ~Database();  // closes users.db and frees every User; does not save
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens (creating when needed) dataDir + "/users.db" and loads every account
  // and meta value; a store that never held anything imports
  // dataDir + "/users.json" once. False on any failure, logged here.
  bool open(const std::string& dataDir);

  // Writes what changed since the last save in one transaction: the dirty
  // users, a round-robin slice of all users, removed accounts, and the meta
  // values when `metaDirty` is set or the slice wrapped. With `full` every
  // user and every meta value is compared, and a failure is retried a few
  // times before it is reported. True when users.db holds the compared state
  // (written, or nothing to write); false when not open or not written (the
  // differences are then found again by the next save).
  bool save(bool full);

  // Finalizes the statements and closes users.db; safe to call twice.
  void close();

  // Lookups; null when absent. A pointer stays valid until removeUser of that
  // account or the destruction of the store.
  User* findUser(int64_t id) const;
  User* findByName(const std::string& name) const;  // ASCII case ignored
  // The first account, in list order, that once bore the name (ASCII case
  // ignored) and whose password is the one given. Checks only those accounts.
  User* findByFormerName(const std::string& name, const std::string& password);

  // Every account, in load and creation order; a copy that may be walked
  // while accounts are removed (a removed account's pointer must not be used).
  std::vector<User*> users() const;
  size_t userCount() const { return userList.size(); }

  // A new account: next id, lower-cased name, the password stored as its hash,
  // the country unchanged, default worn items, created now; flagged dirty.
  // The caller has checked that the name is valid and free.
  User* createUser(const std::string& name, const std::string& password, const std::string& country);

  // Gives the account a new (lower-cased) name; the old one goes to the end of
  // the former names, which keep the 10 most recent. The caller has checked
  // that the name is valid and free. Renaming to the same name does nothing.
  void rename(User& user, const std::string& newName);

  // Removes an account for good (its row goes at the next save); an unknown
  // id is a no-op. The caller has detached it from sessions, rooms and teams.
  void removeUser(int64_t id);

  // Place in the ranking by points, 1 for the first; ties go to the account
  // standing earlier in the list.
  int64_t rankOf(const User& user) const;

  // Whether the password is the account's. A legacy clear password, or a hash
  // made with fewer rounds than today's, is replaced by a fresh hash on a
  // match (and the account flagged dirty). Constant time for a given account.
  bool checkPassword(User& user, const std::string& password);
  // Stores the hash of a new password and flags the account dirty.
  void setPassword(User& user, const std::string& password);

  void markDirty(const User& user) { dirty.insert(user.id); }

  // Server-wide named values (address bans, season, teams, news). A writer
  // indexes it by key, changes the value, then sets metaDirty.
  Json meta{Json::Object};
  bool metaDirty = false;

 private:
  void enter(std::unique_ptr<User> user);
  bool openStore(const std::string& dataDir);
  bool load();
  bool importJson(const std::string& path);
  bool readSequence();
  bool trySave(bool full);

  sqlite3* db = nullptr;
  sqlite3_stmt* upsertUser = nullptr;
  sqlite3_stmt* deleteUser = nullptr;
  sqlite3_stmt* upsertMeta = nullptr;
  sqlite3_stmt* deleteMeta = nullptr;
  sqlite3_stmt* updateSequence = nullptr;
  sqlite3_stmt* insertSequence = nullptr;

  std::set<int64_t> dirty;                          // users to compare at the next save
  std::vector<int64_t> removedIds;                  // removed since the last successful save, in order
  std::unordered_map<int64_t, uint64_t> savedHash;  // id -> hash of the text last written or loaded
  std::map<std::string, uint64_t> savedMetaHash;    // meta key -> hash of the value text last written or loaded
  int64_t savedNextId = 0;                          // the next id users.db holds; 0 until read or written
  size_t sweepCursor = 0;                           // list position of the next user of the round-robin slice
  int64_t nextId = 1;                               // the id the next created account receives

  std::vector<std::unique_ptr<User>> userList;  // owns every record, in load and creation order
  std::map<std::string, User*> byName;          // lower-case name -> record
  std::map<int64_t, User*> byId;                // id -> record
};
