// The account store: every account for the whole run, the server-wide named
// values in `Database::meta`, and their copy in users.db.
//
// Lookups: by id (`findUser`), by lower-case name (`findByName`) and by a
// former name together with the password (`findByFormerName`). Whoever changes
// a `User` calls `markDirty` (a weekly job, for the change it makes to one
// account alone, `markJobDirty`); whoever changes `meta` sets `metaDirty`, or,
// for a member of a value kept in rows (`kRowMetaKeys`), calls
// `metaMemberChanged`. The
// server tick calls `save(false)` once a second, the shutdown `save(true)`,
// a weekly job's timer `saveJobSlice`; nothing else writes users.db.
//
// No save splits a change: every account marked by `markDirty`, every
// flagged meta value and member, and every removed account is written by the
// next save that succeeds, in its one transaction, so what one change
// touched (the two sides of a match result or a friend series, a member who
// pays and the team's row) reaches users.db together or not at all. Only a
// weekly job's marks may be spread over saves, each being a whole change of
// its account (stamped on it, so that the job resumes after a crash).
//
// Records are built on first use. The open keeps each stored account as its
// stored text and a `UserDigest` of it; the `User` is built from that text
// the first time a lookup hands it out, and from then on lives as long as the
// account. A record built late is the one an open that built every record
// would have given (same text, same saved hash), so callers cannot tell the
// difference; walks over every account (`forEachAccount`,
// `findByFormerName`, `friendListCandidates`) read the digests and build
// nothing they do not hand out. The points order (`rankOf`) and the name
// search (`namesHolding`) are indexes built at the open and kept by every
// change, so that neither walks the accounts. An account not built since the open is
// unchanged since the open, so no save needs to look at it.
//
// Invariants: every account of `accounts` is entered in `byId` under its id
// and in `byName` under its (lower-case) name, and the indexes point at
// nothing else; `nextId` is above every id ever given, loaded, imported or
// stored in the sequence of users.db, so ids are never given twice, not even
// after every account was removed and the server restarted.
//
// Held amounts: a record's heldGold and heldDiamond are what was taken from
// it for matches that have not paid out, written by the beforeSave hooks;
// the open gives them back (settleHeld), since no match outlives the run.
//
// Persistence (accounts/persistence.cpp): users.db in the data folder, WAL
// journal, created readable by the owner only.
//
//   users(id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT, data TEXT)
//       one row per account; data is userToJson of the record
//   meta(key TEXT PRIMARY KEY, value TEXT)
//       one row per member of `meta` (but those kept in rows), value its
//       compact JSON text
//   meta_rows(place INTEGER PRIMARY KEY, key TEXT, member TEXT, value TEXT,
//             UNIQUE(key, member))
//       the values kept in rows (kRowMetaKeys): one row per member of the
//       object `meta[key]`, value the member's compact JSON text; `place`
//       gives the order of the members (a new member's row goes last, a
//       rewritten row keeps its place)
//   sqlite_sequence row 'users': seq = nextId - 1
//
// A save compares the text hash of the dirty users, plus the built users of a
// rolling slice of ceil(n/60) list positions (at most 256 of them), with the
// hash last written, and writes only what differs, in one transaction. A
// meta value is compared by a digest of the value first and written out to
// text only when that changed, so a large value (a rollover's standing) costs
// a walk at a save that compares the meta values, not a copy. A
// value kept in rows is compared member by member the same way: the flagged
// members and a rolling slice of ceil(n/60) of them (at most 64), so that a
// change of one team writes one row, not every team. A value kept in rows
// that a store of an earlier build holds as one meta row is read from it
// and rewritten in rows by the open (one transaction, the meta row deleted
// in it); a store holding both (an earlier build wrote the row after the
// rewrite) takes the rows, then the row's members over them. `saveMarked`
// (the save after each slice of a weekly job) leaves both rolling slices
// out and writes every user marked by markDirty, but at most
// kMarkedSaveAccounts of the job's marks. A failed save (rolled back whole)
// re-queues what it meant to write, each mark as what it was. The WAL is
// checkpointed by a `Checkpointer` on a thread of its own.
//
// Main thread only, apart from the checkpointer (accounts/checkpointer.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "accounts/checkpointer.h"
#include "accounts/name_search.h"
#include "accounts/points_order.h"
#include "accounts/user.h"
#include "foundation/json.h"

struct sqlite3;
struct sqlite3_stmt;
class SaveBatch;  // the writes of one save (persistence.cpp)

// One account as a walk over every account reads it, without building its
// record: each member is read from the built record when there is one (at
// the time of the call), else from what the open stored. Valid until the
// store next adds or removes an account.
class AccountSummary {
 public:
  AccountSummary(const User* user, const UserDigest* stored) : user_(user), stored_(stored) {}

  int64_t id() const { return user_ ? user_->id : stored_->facts.id; }
  std::string_view username() const { return user_ ? user_->username : stored_->username; }
  std::span<const std::string> formerNames() const {
    return user_ ? std::span<const std::string>(user_->formerNames) : stored_->formerNames;
  }
  int64_t gold() const { return user_ ? user_->gold : stored_->facts.gold; }
  int64_t diamond() const { return user_ ? user_->diamond : stored_->facts.diamond; }
  int64_t points() const { return user_ ? user_->points : stored_->facts.points; }
  int64_t supporters() const { return user_ ? user_->supporters : stored_->facts.supporters; }
  int64_t win() const { return user_ ? user_->win : stored_->facts.win; }
  int64_t lose() const { return user_ ? user_->lose : stored_->facts.lose; }
  int64_t draw() const { return user_ ? user_->draw : stored_->facts.draw; }
  int64_t goalsFor() const { return user_ ? user_->goalsFor : stored_->facts.goalsFor; }
  int64_t goalsAgainst() const { return user_ ? user_->goalsAgainst : stored_->facts.goalsAgainst; }
  int64_t createdAt() const { return user_ ? user_->createdAt : stored_->facts.createdAt; }
  int64_t lastLoginAt() const { return user_ ? user_->lastLoginAt : stored_->facts.lastLoginAt; }
  int64_t lastSeenAt() const { return user_ ? user_->lastSeenAt : stored_->facts.lastSeenAt; }
  int64_t bannedAt() const { return user_ ? user_->bannedAt : stored_->facts.bannedAt; }
  std::string_view country() const { return user_ ? user_->country : stored_->texts.country; }
  std::string_view lastIp() const { return user_ ? user_->lastIp : stored_->texts.lastIp; }
  std::string_view device() const { return user_ ? user_->device : stored_->texts.device; }
  std::string_view language() const { return user_ ? user_->language : stored_->texts.language; }
  std::string_view version() const { return user_ ? user_->version : stored_->texts.version; }
  bool ownsItems() const { return user_ ? ::ownsItems(user_->purchases) : stored_->facts.ownsItems; }
  SeasonFacts season() const { return user_ ? seasonFacts(user_->state) : stored_->facts.season; }

 private:
  const User* user_;          // the built record, or null
  const UserDigest* stored_;  // what the open stored, when not built
};

// Meta values that are objects too large to write whole at every change:
// each member is a row of meta_rows. The teams: 10,000 of them are about
// 12 MB of text, and a team changes every few seconds. The standing of a
// season's close: 1.2 MB of text at 100,000 accounts, stored part by part
// as its start makes it. The payouts of a team week's close: 2 MB of text
// at 100,000 members, stored part by part the same way.
inline constexpr std::string_view kRowMetaKeys[] = {"teams", "seasonStanding", "teamWeekPayouts"};

// The most of a weekly job's marks (markJobDirty) one saveMarked writes. A
// save writes each account's whole text (about 1.6 KB, some 10 us a row in
// SQLite on an idle machine, two or three times that on a loaded one), so
// this keeps the job's part of it to a few milliseconds; at least the slice
// of a weekly job (100 accounts, held to it where the jobs are), so that a
// slice's marks are written by the one save after it. The accounts marked by
// markDirty are not counted against it: they are every change the game made
// since the last save (a pass's worth), written whole so that none is split.
constexpr size_t kMarkedSaveAccounts = 128;
// A job whose marked save failed (the store locked: a checkpoint that
// starts the WAL over holds it for up to a second) saves again after this
// pause before it goes on, instead of slicing on while its marks pile up.
constexpr int64_t kMarkedSaveRetryUs = 20000;

class Database {
 public:
  Database();
  ~Database();  // closes users.db and frees every User; does not save
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens (creating when needed) dataDir + "/users.db" and reads every
  // account and meta value; a store that never held anything imports
  // dataDir + "/users.json" once. False on any failure, logged here: a
  // stored account whose text is not JSON fails the open.
  bool open(const std::string& dataDir);

  // Writes what changed since the last save in one transaction: the dirty
  // users, the built users of a round-robin slice, removed accounts, and the meta
  // values when `metaDirty` is set or the slice wrapped. With `full` every
  // built user and every meta value is compared, and a failure is retried a
  // few times before it is reported. True when users.db holds the compared
  // state (written, or nothing to write); false when not open or not written
  // (the differences are then found again by the next save).
  bool save(bool full);
  // The same without the round-robin slices (of the built users and of the
  // members of values kept in rows): only the marked users, removed
  // accounts, the meta values when `metaDirty` is set and the flagged
  // members. Every user marked by markDirty is written; of the job's marks
  // (markJobDirty) at most kMarkedSaveAccounts, the lowest ids of those not
  // marked by markDirty too, the rest staying marked for the next save (see
  // marksPending). The save after each slice of a job that marks everything
  // it changes, many times a second: the slices are left to the save of the
  // tick.
  bool saveMarked();
  // Whether users are marked for a save: the job's marks that saveMarked
  // left, or what a failed save put back. A job saves again before its next
  // slice while this holds, so that its marks never pile up into one long
  // save.
  bool marksPending() const { return !marks.ids.empty() || !jobMarks.ids.empty(); }
  // The save step of a weekly job's timer (the rollover, the team close),
  // in the pass after a slice that marked what it changed: saveMarked, and
  // saveDue says whether the step comes again before the next slice. While
  // the job runs (running) no slice follows before its marks are written: a
  // save that failed is tried again after kMarkedSaveRetryUs, one that
  // wrote only its share goes on in the next pass. Once the job is over,
  // what is left is the tick's save's. Returns the timer's next due time
  // (0 once the job is over).
  int64_t saveJobSlice(bool running, bool& saveDue, int64_t nowUs);
  // Called first by every save, in order: the owners of amounts held for
  // matches write them into the records here (User::heldGold,
  // User::heldDiamond), so that a charge and what it holds reach users.db
  // in the same transaction.
  std::vector<std::function<void()>> beforeSave;

  // Stops the checkpointer, finalizes the statements and closes users.db;
  // safe to call twice.
  void close();

  // Lookups; null when absent. They build the record they hand out. A
  // pointer stays valid until removeUser of that account or the destruction
  // of the store.
  User* findUser(int64_t id) const;
  User* findByName(const std::string& name) const;  // ASCII case ignored
  // The first account, in list order, that once bore the name (ASCII case
  // ignored) and whose password is the one given. Builds and checks only
  // those accounts.
  User* findByFormerName(const std::string& name, const std::string& password);

  // Every account, in load and creation order; a copy that may be walked
  // while accounts are removed (a removed account's pointer must not be
  // used). Builds every record: a walk that reads only what AccountSummary
  // holds uses forEachAccount instead.
  std::vector<User*> users() const;
  size_t userCount() const { return accounts.size(); }
  // How many records are built (for tests and figures).
  size_t builtCount() const { return built; }

  // Calls fn with the summary of every account, in list order; builds
  // nothing. fn must not add or remove accounts.
  void forEachAccount(const std::function<void(const AccountSummary&)>& fn) const;
  // The same, stopping after the first account for which fn returns false.
  void forEachAccountWhile(const std::function<bool(const AccountSummary&)>& fn) const;
  // The summary of the account the id finds; none when the id is absent.
  std::optional<AccountSummary> summaryOf(int64_t id) const;

  // A walk over the accounts in list order that goes on across calls while
  // accounts come and go: it reads each account that was in the list when
  // the cursor was made and is still there, once, and none added since.
  struct AccountCursor {
    uint64_t next = 0;  // entry order (seq) of the first account not walked yet
    uint64_t end = 0;   // entry order of the first account entered after the cursor was made
  };
  AccountCursor accountCursor() const { return {0, nextSeq}; }
  // Calls fn with the summary of each account from the cursor on, moving
  // the cursor past it, until fn returns false (that account counts as
  // walked); builds nothing. True when the walk has reached its end. fn
  // must not add or remove accounts. A search, then the walk: no cost for
  // the accounts before the cursor.
  bool walkAccounts(AccountCursor& cursor, const std::function<bool(const AccountSummary&)>& fn) const;

  // A number no other store of this process had: the key of indexes kept
  // beside a store (a new store may take a destroyed one's address).
  uint64_t instance() const { return instance_; }

  // The records that may name one of the ids in their friend lists (see
  // appendFriendIds), in list order: every built record, and every other
  // record whose stored lists hold one of them, built now. A record left out
  // names none of the ids in either list.
  std::vector<User*> friendListCandidates(std::span<const int64_t> ids);

  // A new account: next id, lower-cased name, the password stored as its hash,
  // the country unchanged, default worn items, created now; flagged dirty.
  // The caller has checked that the name is valid and free.
  User* createUser(const std::string& name, const std::string& password, const std::string& country);
  // The same with the stored form of the password given (a value of
  // hashPassword, accounts/password.h), for callers that make many accounts
  // of one password and hash it once.
  User* createUserWithHash(const std::string& name, const std::string& passwordHash, const std::string& country);

  // Gives the account a new (lower-cased) name; the old one goes to the end of
  // the former names, which keep the 10 most recent. The caller has checked
  // that the name is valid and free. Renaming to the same name does nothing.
  void rename(User& user, const std::string& newName);

  // Removes an account for good (its row goes at the next save); an unknown
  // id is a no-op. The caller has detached it from sessions, rooms and teams.
  void removeUser(int64_t id);

  // Place in the ranking by points, 1 for the first; ties go to the account
  // standing earlier in the list. Read from the points order (below): a
  // search, not a walk. A record that is not the store's own (a copy)
  // ranks behind every account with as many points.
  int64_t rankOf(const User& user) const;
  // Every account by points, highest first, ties in list order: built at
  // the open (or at its first use), then kept by createUser, removeUser and
  // markDirty, which moves an account whose points changed (and by
  // rankOf and the save, for the account they read).
  const PointsOrder& pointsOrder() const;
  // Places every built account whose points changed without a markDirty
  // (one pass over the accounts, nothing built): before an order that must
  // be exact is read whole.
  void reorderChanged() const { reorderChanged(0, SIZE_MAX); }
  // The same for the accounts at list positions [from, from + count), for
  // a pass made in slices; returns the position after the last looked at
  // (userCount() once the list is passed).
  size_t reorderChanged(size_t from, size_t count) const;

  // The ids of accounts whose name holds the text (a byte search: names
  // are lower case), at most `limit`, in the order the names were taken,
  // skipping skipId. Read from a text of every name kept by createUser,
  // rename and removeUser (see name_search.h).
  std::vector<int64_t> namesHolding(std::string_view text, size_t limit, int64_t skipId = 0) const;

  // Whether the password is the account's. A legacy clear password, or a hash
  // made with fewer rounds than today's, is replaced by a fresh hash on a
  // match (and the account flagged dirty). Constant time for a given account.
  bool checkPassword(User& user, const std::string& password);
  // Stores the hash of a new password and flags the account dirty.
  void setPassword(User& user, const std::string& password);

  // Flags the record for the next save's compare: the next save that
  // succeeds writes it, with every other record so flagged, in one
  // transaction. Also moves the account in the points order when its points
  // changed.
  void markDirty(const User& user) {
    marks.add(user.id, accounts.size());
    if (indexed) notePoints(user);
  }
  // The same for a weekly job's change of this account alone: one that is
  // whole without any other account's row, and stamped on the account so
  // that the job, resumed after a crash, neither makes it twice nor misses
  // it. saveMarked may write these a share at a time (kMarkedSaveAccounts);
  // every other save writes them all. A change that touches other accounts
  // too is marked by markDirty, even when a job makes it.
  void markJobDirty(const User& user) {
    jobMarks.add(user.id, accounts.size());
    if (indexed) notePoints(user);
  }

  // The checkpointer's figures (how many checkpoints ran and how long they
  // took on their thread).
  CheckpointStats checkpointStats() const { return checkpointer.stats(); }

  // Server-wide named values (address bans, season, teams, news). A writer
  // indexes it by key, changes the value, then sets metaDirty; a value kept
  // in rows (kRowMetaKeys) is an object whose members a writer changes in
  // place and then flags by metaMemberChanged (metaDirty does not compare
  // them; replacing the whole value is seen by a full save).
  Json meta{Json::Object};
  bool metaDirty = false;
  // Flags a member of a value kept in rows for the next save, which writes
  // its row alone, or deletes the row when the member is gone. A key not
  // kept in rows is flagged as metaDirty. A member changed without its flag
  // reaches users.db with the slice of the rows' sweep, as a user changed
  // without markDirty does.
  void metaMemberChanged(std::string_view key, std::string_view member);
  // Whether the next save has meta values to compare: metaDirty, or a
  // flagged member of a value kept in rows.
  bool metaPending() const;
  // Forgets every flag of `meta` (metaDirty and the members'): for tests
  // that look at what one action flags. The values stay; a full save still
  // writes them.
  void clearMetaFlags();

  // What the last save that wrote anything handed SQLite: rows written or
  // deleted, and the bytes of the texts written (for tests and figures).
  struct SaveFigures {
    size_t rows = 0;
    size_t bytes = 0;
  };
  SaveFigures lastSaveFigures() const { return lastSave; }
  // Bytes of meta values (not those kept in rows) that the last save wrote
  // out as text, to compare or to store: a value whose digest is unchanged
  // is not written out (for tests and figures).
  size_t lastMetaTextBytes() const { return lastMetaText; }

 private:
  // One account: its record once built, until then its stored text and the
  // digest of that text.
  struct Account {
    std::unique_ptr<User> user;  // null until the first use
    std::string_view text;       // the stored text (in `texts`) while not built
    UserDigest stored;           // read from the text; only its id is kept once built
    bool ownRow = false;         // read from the users row of its own id
    uint64_t rowName = 0;        // then: the hash of that row's username column
    uint64_t seq = 0;            // its place in the order accounts were entered (ascending with the list)
    int64_t orderedPoints = 0;   // the points its entry of the points order holds
  };

  int64_t idOf(const Account& account) const { return account.user ? account.user->id : account.stored.facts.id; }
  const std::string& nameOf(const Account& account) const {
    return account.user ? account.user->username : account.stored.username;
  }
  AccountSummary summarize(const Account& account) const {
    return AccountSummary(account.user.get(), account.user ? nullptr : &account.stored);
  }
  // The account's record, built now when it is not yet. Building changes
  // nothing a caller sees, which is why the lookups that call it are const.
  User* build(Account& account) const;
  // The account whose record this is (by id, else by a walk: only a
  // damaged store holds two accounts of one id), or null.
  Account* accountOf(const User& user) const;
  // The points order and the name search, built from every account.
  void orderAll() const;
  // Moves the user's entry of the points order to its points.
  void notePoints(const User& user) const;
  void enter(std::unique_ptr<Account> account);
  std::string_view keepText(std::string_view text);

  static uint64_t textHash(std::string_view text);

  bool openStore(const std::string& dataDir);
  void sizeCache();
  bool load();
  bool importJson(const std::string& path);
  bool readSequence();
  // Gives back what the last run still held for matches when it ended
  // without settling them (a crash): each such account's held gold and
  // diamonds return to its counters, flagged for the first save. Builds
  // only those accounts.
  void settleHeld();
  // sweep: with the round-robin slices (not with full, which compares all).
  bool trySave(bool full, bool sweep = true);
  // The members of the values kept in rows that the open read and the
  // rows that hold them; false on a row that is not JSON (logged).
  bool loadRows();

  // A meta value kept in rows, as far as a save needs to know.
  struct RowValue {
    std::unordered_map<std::string, uint64_t> saved;  // member -> hash of its row's text, last written or loaded
    std::set<std::string> dirty;                      // members flagged since the last save
    size_t sweep = 0;                                 // position of the first member of the next sweep slice
  };
  std::map<std::string, RowValue, std::less<>> rowValues;  // by meta key: every kRowMetaKeys, and keys read from rows
  // Adds to the batch the rows of the value that differ from what is saved:
  // every member with `full`, else the flagged ones and a sweep slice.
  // Returns the writes to apply once committed ({member, hash}; hash
  // nullopt for a deleted row).
  struct RowWrite {
    std::string key;
    std::string member;
    std::optional<uint64_t> hash;
  };
  bool compareRows(const std::string& key, RowValue& rows, bool full, bool sweep, SaveBatch& batch,
                   std::vector<RowWrite>& written, std::string& text);
  SaveFigures lastSave;
  size_t lastMetaText = 0;

  sqlite3* db = nullptr;
  sqlite3_stmt* upsertUser = nullptr;
  sqlite3_stmt* deleteUser = nullptr;
  sqlite3_stmt* upsertMeta = nullptr;
  sqlite3_stmt* deleteMeta = nullptr;
  sqlite3_stmt* upsertMetaRow = nullptr;
  sqlite3_stmt* deleteMetaRow = nullptr;
  sqlite3_stmt* updateSequence = nullptr;
  sqlite3_stmt* insertSequence = nullptr;
  sqlite3_stmt* updateUserData = nullptr;  // a row whose username stays: its index entry is left alone
  Checkpointer checkpointer;               // the WAL's checkpoints, on their own thread and connection

  // Users to compare at the next save, a user possibly more than once: a
  // pass that charges thousands of players only appends. Folded to one
  // entry per user whenever it reaches foldAt (first at 1024 marks, then at
  // twice the accounts or twice the folded list).
  struct Marks {
    std::vector<int64_t> ids;
    size_t foldAt = 1024;
    void add(int64_t id, size_t accountCount) {
      ids.push_back(id);
      if (ids.size() >= foldAt) fold(accountCount);
    }
    void fold(size_t accountCount);
    // Hands out every mark, leaving none.
    std::vector<int64_t> take();
  };
  Marks marks;     // by markDirty: every save writes them all, together
  Marks jobMarks;  // by markJobDirty: saveMarked writes a share
  std::vector<int64_t> removedIds;  // removed since the last successful save, in order
  // What a users row holds, as far as a save needs to know: the hash of its
  // text (of the record as built, for a row not written since the open) and,
  // when known, of its username column.
  struct SavedRow {
    uint64_t text = 0;
    uint64_t name = 0;
    bool nameKnown = false;
  };
  mutable std::unordered_map<int64_t, SavedRow> savedHash;  // id -> the row last written or built from
  // What a meta row holds, as far as a save needs to know: the hash of its
  // text, and the digest of the value that text was written from (see
  // valueDigest in persistence.cpp): a value whose digest did not change is
  // not written out again to be compared.
  struct SavedMeta {
    uint64_t text = 0;
    uint64_t digest = 0;
  };
  std::map<std::string, SavedMeta> savedMetaHash;  // meta key -> the row last written or loaded
  int64_t savedNextId = 0;                                  // the next id users.db holds; 0 until read or written
  size_t sweepCursor = 0;    // list position of the next account of the round-robin slice
  int64_t nextId = 1;        // the id the next created account receives
  mutable size_t built = 0;  // accounts whose record is built

  // The indexes built from every account at the open (orderAll) and kept
  // from then on; until then (a store not opened) the first use builds them.
  mutable PointsOrder byPoints;
  mutable NameSearch names;
  mutable bool indexed = false;        // byPoints and names are built
  uint64_t nextSeq = 0;                // the seq of the next account entered

  std::vector<std::unique_ptr<Account>> accounts;    // every account, in load and creation order
  const uint64_t instance_ = nextInstance();
  static uint64_t nextInstance();
  std::unordered_map<std::string, Account*> byName;  // lower-case name -> account
  std::unordered_map<int64_t, Account*> byId;        // id -> account
  // The stored texts of the accounts read at open, packed in large blocks;
  // never changed, freed with the store.
  std::vector<std::unique_ptr<char[]>> texts;
  size_t textBlockUsed = 0;  // bytes used of the last block
  size_t textBlockSize = 0;  // bytes in the last block
};
