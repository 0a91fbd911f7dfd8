// users.db round trips in a temporary folder: what a save writes and what it
// leaves alone, failed saves, meta values, the one-time import of users.json,
// damaged rows, id reuse, file modes, and the stored form as the sqlite3
// command-line tool sees it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accounts/database.h"
#include "accounts/password.h"
#include "tests/foundation/temp_dir.h"

namespace {

// A second connection to users.db, as another process would hold it.
class Peek {
 public:
  explicit Peek(const std::string& path) { sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr); }
  Peek(const Peek&) = delete;
  Peek& operator=(const Peek&) = delete;
  ~Peek() { sqlite3_close(db_); }

  bool exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

  // The first column of the first row as text ("" when there is none).
  std::string text(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW &&
        sqlite3_column_text(stmt, 0) != nullptr) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return out;
  }
  int64_t number(const std::string& sql) { return std::atoll(text(sql).c_str()); }
  std::string userData(int64_t id) { return text("SELECT data FROM users WHERE id = " + std::to_string(id)); }
  // Changes whenever another connection commits.
  int64_t version() { return number("PRAGMA data_version"); }

 private:
  sqlite3* db_ = nullptr;
};

class Store : public ::testing::Test {
 protected:
  std::string dbPath() const { return dir.file("users.db"); }

  std::unique_ptr<Database> open() {
    auto db = std::make_unique<Database>();
    EXPECT_TRUE(db->open(dir.path()));
    return db;
  }

  // Opens and returns what the store logged.
  std::string openLogged(Database& db, bool expected) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(db.open(dir.path()), expected);
    return testing::internal::GetCapturedStdout();
  }

  void writeFile(const std::string& name, const std::string& text) { std::ofstream(dir.file(name)) << text; }

  TempDir dir;
};

TEST_F(Store, ANewFolderStartsEmptyAndWritesTheSequence) {
  Database db;
  std::string log = openLogged(db, true);
  EXPECT_NE(log.find("database: no accounts"), std::string::npos) << log;
  db.meta["news"] = Json("hello");
  db.metaDirty = true;
  EXPECT_TRUE(db.save(false));
  Peek peek(dbPath());
  EXPECT_EQ(peek.text("SELECT seq FROM sqlite_sequence WHERE name = 'users'"), "0");
  EXPECT_EQ(peek.text("SELECT value FROM meta WHERE key = 'news'"), "\"hello\"");
}

TEST_F(Store, AccountsSurviveARestart) {
  std::string texts[3];
  {
    auto db = open();
    for (const char* name : {"ali", "bob", "cem"}) db->createUser(name, "pw", "TR");
    User* bob = db->findByName("bob");
    bob->gold = 77;
    bob->state["missions"].push(Json(1));
    db->rename(*db->findByName("cem"), "can");
    ASSERT_TRUE(db->save(false));
    for (int i = 0; i < 3; ++i) texts[i] = userToJson(*db->users()[i]);
  }
  auto db = open();
  ASSERT_EQ(db->userCount(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(userToJson(*db->users()[i]), texts[i]);
  EXPECT_EQ(db->findByName("bob")->gold, 77);
  EXPECT_TRUE(db->checkPassword(*db->findByName("ali"), "pw"));
  EXPECT_EQ(db->findByFormerName("cem", "pw"), db->findByName("can"));
  EXPECT_EQ(db->createUser("dan", "pw", "")->id, 4);
}

TEST_F(Store, RegularSavesWriteTheDirtyUsersAndASlice) {
  {
    auto db = open();
    for (int i = 0; i < 120; ++i) db->createUser("u" + std::to_string(i), "pw", "");
    ASSERT_TRUE(db->save(false));
  }
  auto db = open();
  Peek peek(dbPath());
  const std::string before = peek.userData(50);

  // Changed without markDirty: only the sweep (2 users a save) finds it, at
  // list position 49, in the 25th save.
  db->findUser(50)->gold = 5;
  int64_t version = peek.version();
  for (int save = 1; save <= 24; ++save) ASSERT_TRUE(db->save(false));
  EXPECT_EQ(peek.userData(50), before);
  EXPECT_EQ(peek.version(), version);  // nothing committed
  ASSERT_TRUE(db->save(false));
  EXPECT_NE(peek.userData(50), before);
  EXPECT_EQ(peek.userData(50), userToJson(*db->findUser(50)));

  // Marked: written by the next save, and only that row.
  std::string all =
      peek.text("SELECT group_concat(data, '|') FROM (SELECT data FROM users WHERE id != 100 ORDER BY id)");
  db->findUser(100)->diamond = 9;
  db->markDirty(*db->findUser(100));
  ASSERT_TRUE(db->save(false));
  EXPECT_EQ(peek.userData(100), userToJson(*db->findUser(100)));
  EXPECT_EQ(peek.text("SELECT group_concat(data, '|') FROM (SELECT data FROM users WHERE id != 100 ORDER BY id)"), all);

  // Marked but unchanged: no transaction at all.
  version = peek.version();
  db->markDirty(*db->findUser(7));
  ASSERT_TRUE(db->save(false));
  EXPECT_EQ(peek.version(), version);
}

// Marks are many and repeated on a busy turn (a pairing pass charges
// thousands): each marked change is written once, however often its user
// was marked, and a mark between saves is not lost to the folding.
TEST_F(Store, ManyRepeatedMarksWriteEachChangeOnce) {
  {
    auto db = open();
    const std::string hash = hashPassword("pw");  // once: thousands of hashes would take seconds
    for (int i = 0; i < 3000; ++i) db->createUserWithHash("u" + std::to_string(i), hash, "");
    ASSERT_TRUE(db->save(false));
  }
  auto db = open();
  Peek peek(dbPath());
  for (int round = 0; round < 3; ++round) {
    for (int64_t id = 1; id <= 3000; ++id) {
      User* user = db->findUser(id);
      user->gold = round * 10000 + id;
      db->markDirty(*user);
      if (id % 3 == 0) db->markDirty(*user);
    }
  }
  ASSERT_TRUE(db->save(false));
  EXPECT_EQ(peek.number("SELECT count(*) FROM users WHERE json_extract(data, '$.gold') = 20000 + id"), 3000);

  db->findUser(1234)->gold = 7;
  db->markDirty(*db->findUser(1234));
  ASSERT_TRUE(db->save(false));
  EXPECT_EQ(peek.userData(1234), userToJson(*db->findUser(1234)));
}

TEST_F(Store, AFailedSaveIsRetriedByTheNextOne) {
  auto db = open();
  User* kept = db->createUser("kept", "pw", "");
  int64_t goneId = db->createUser("gone", "pw", "")->id;
  ASSERT_TRUE(db->save(false));

  Peek peek(dbPath());
  ASSERT_TRUE(peek.exec("BEGIN IMMEDIATE"));  // another writer holds the lock
  kept->gold = 12;
  db->markDirty(*kept);
  db->removeUser(goneId);
  db->meta["season"] = Json(3);
  db->metaDirty = true;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(db->save(false));
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("database: not written, tried again at the next save"), std::string::npos) << log;
  ASSERT_TRUE(peek.exec("COMMIT"));

  ASSERT_TRUE(db->save(false));
  EXPECT_EQ(peek.userData(kept->id), userToJson(*kept));
  EXPECT_EQ(peek.number("SELECT count(*) FROM users WHERE id = " + std::to_string(goneId)), 0);
  EXPECT_EQ(peek.text("SELECT value FROM meta WHERE key = 'season'"), "3");
}

// A marked save's two ways: every save written, or the first one failing
// because another writer holds the store.
struct MarkedSaveCase {
  const char* what;
  bool lockedFirst;  // another writer holds the store at the first save
};
constexpr MarkedSaveCase kMarkedSaveCases[] = {{"every save written", false}, {"the first save failed", true}};

// A marked save while another writer holds the store: it fails, and every
// mark stays for the next one.
void failMarkedSave(Database& db, Peek& peek) {
  ASSERT_TRUE(peek.exec("BEGIN IMMEDIATE"));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(db.saveMarked());
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(peek.exec("COMMIT"));
  EXPECT_TRUE(db.marksPending());
}

// A marked save writes at most kMarkedSaveAccounts of a job's marked users,
// the lowest ids, and leaves the rest marked for the saves after it; a
// marked save that failed keeps every mark, those it meant to write and the
// rest.
TEST_F(Store, AMarkedSaveWritesItsShareAndKeepsTheRestMarked) {
  constexpr int64_t kMarked = 2 * static_cast<int64_t>(kMarkedSaveAccounts) + 10;  // three saves' worth
  auto db = open();
  std::vector<User*> users;
  for (int64_t i = 0; i < kMarked; ++i) users.push_back(db->createUser("u" + std::to_string(i), "pw", ""));
  ASSERT_TRUE(db->save(false));
  Peek peek(dbPath());
  const auto storedWith = [&](int64_t gold) {
    return peek.number("SELECT count(*) FROM users WHERE json_extract(data, '$.gold') = " + std::to_string(gold));
  };
  int64_t gold = 100;
  for (const MarkedSaveCase& c : kMarkedSaveCases) {
    SCOPED_TRACE(c.what);
    ++gold;
    for (User* user : users) {
      user->gold = gold;
      db->markJobDirty(*user);
    }
    if (c.lockedFirst) {
      ASSERT_NO_FATAL_FAILURE(failMarkedSave(*db, peek));
      EXPECT_EQ(storedWith(gold), 0);
    }
    ASSERT_TRUE(db->saveMarked());
    EXPECT_EQ(db->lastSaveFigures().rows, kMarkedSaveAccounts);
    EXPECT_TRUE(db->marksPending());
    EXPECT_EQ(storedWith(gold), static_cast<int64_t>(kMarkedSaveAccounts));
    EXPECT_EQ(peek.number("SELECT max(id) FROM users WHERE json_extract(data, '$.gold') = " + std::to_string(gold)),
              users[kMarkedSaveAccounts - 1]->id);
    int saves = 1;
    while (db->marksPending() && saves < 10) {
      ASSERT_TRUE(db->saveMarked());
      ++saves;
    }
    EXPECT_EQ(saves, 3);
    EXPECT_EQ(storedWith(gold), kMarked);
  }
}

// A marked save (the one after a weekly job's slice) writes every user
// marked by markDirty, however many, with at most kMarkedSaveAccounts of
// the job's own marks: a change that touched two accounts of far-apart ids
// (a match result) among more than kMarkedSaveAccounts other marked
// accounts reaches users.db whole, and an account marked both ways counts
// as marked by markDirty. A marked save that failed stores nothing and puts
// each mark back as what it was.
TEST_F(Store, AMarkedSaveWritesEveryChangeWholeAndAShareOfTheJobs) {
  constexpr int64_t kAccounts = 400;
  auto db = open();
  for (int64_t i = 1; i <= kAccounts; ++i) db->createUser("u" + std::to_string(i), "pw", "");
  ASSERT_TRUE(db->save(false));
  Peek peek(dbPath());
  const auto stored = [&](int64_t id) { return peek.userData(id) == userToJson(*db->findUser(id)); };
  // Marked by the job: 1..300. Marked by markDirty: 201..350 (each on its
  // own), and a result between 2 and kAccounts.
  const auto byJob = [](int64_t id) { return id <= 300; };
  const auto byChange = [](int64_t id) { return (id >= 201 && id <= 350) || id == 2 || id == kAccounts; };
  std::vector<int64_t> jobOnly;
  for (int64_t id = 1; id <= kAccounts; ++id)
    if (byJob(id) && !byChange(id)) jobOnly.push_back(id);
  const size_t changes = 152;
  ASSERT_GT(jobOnly.size(), kMarkedSaveAccounts);
  int64_t gold = 100;
  for (const MarkedSaveCase& c : kMarkedSaveCases) {
    SCOPED_TRACE(c.what);
    ++gold;
    for (int64_t id = 1; id <= kAccounts; ++id) {
      User* user = db->findUser(id);
      if (byJob(id)) {
        user->gold = gold;
        db->markJobDirty(*user);
      }
      if (byChange(id) && id != 2 && id != kAccounts) {
        user->diamond = gold;
        db->markDirty(*user);
      }
    }
    User* winner = db->findUser(kAccounts);
    User* loser = db->findUser(2);
    winner->win = gold;
    loser->lose = gold;
    db->markDirty(*winner);
    db->markDirty(*loser);
    if (c.lockedFirst) {
      ASSERT_NO_FATAL_FAILURE(failMarkedSave(*db, peek));
      EXPECT_FALSE(stored(2));
      EXPECT_FALSE(stored(kAccounts));
    }
    ASSERT_TRUE(db->saveMarked());
    EXPECT_EQ(db->lastSaveFigures().rows, changes + kMarkedSaveAccounts);
    EXPECT_TRUE(stored(2));
    EXPECT_TRUE(stored(kAccounts));
    int64_t changesStored = 0;
    for (int64_t id = 1; id <= kAccounts; ++id) changesStored += byChange(id) && stored(id) ? 1 : 0;
    EXPECT_EQ(changesStored, static_cast<int64_t>(changes));
    for (size_t i = 0; i < jobOnly.size(); ++i) EXPECT_EQ(stored(jobOnly[i]), i < kMarkedSaveAccounts) << jobOnly[i];
    EXPECT_TRUE(db->marksPending());
    ASSERT_TRUE(db->saveMarked());
    EXPECT_EQ(db->lastSaveFigures().rows, jobOnly.size() - kMarkedSaveAccounts);
    EXPECT_FALSE(db->marksPending());
    for (int64_t id = 1; id <= kAccounts; ++id) EXPECT_TRUE(stored(id)) << id;
  }
}

// A write that fails in the middle of a save (here a trigger that undoes
// the whole transaction, as SQLite does itself on some errors) stores
// nothing of that save, not even the rows written before it, and no write
// after it runs on its own; the next save writes every change.
TEST_F(Store, AWriteThatFailsInTheMiddleStoresNothingOfTheSave) {
  struct Case {
    const char* what;
    const char* raise;
  };
  const Case cases[] = {{"the statement undone", "ABORT"}, {"the transaction undone", "ROLLBACK"}};
  auto db = open();
  for (int64_t i = 1; i <= 5; ++i) db->createUser("u" + std::to_string(i), "pw", "");
  ASSERT_TRUE(db->save(false));
  Peek peek(dbPath());
  int64_t gold = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> before;
    for (int64_t id = 1; id <= 5; ++id) before.push_back(peek.userData(id));
    ASSERT_TRUE(peek.exec(std::string("CREATE TRIGGER refuse BEFORE UPDATE ON users WHEN new.id = 3 BEGIN SELECT "
                                      "RAISE(") +
                          c.raise + ", 'refused'); END"));
    ++gold;
    for (int64_t id = 1; id <= 5; ++id) {
      db->findUser(id)->gold = gold;
      db->markDirty(*db->findUser(id));
    }
    db->meta["round"] = gold;
    db->metaDirty = true;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(db->saveMarked());
    testing::internal::GetCapturedStdout();
    for (int64_t id = 1; id <= 5; ++id) EXPECT_EQ(peek.userData(id), before[static_cast<size_t>(id - 1)]) << id;
    EXPECT_NE(peek.text("SELECT value FROM meta WHERE key = 'round'"), std::to_string(gold));
    ASSERT_TRUE(peek.exec("DROP TRIGGER refuse"));
    ASSERT_TRUE(db->saveMarked());
    for (int64_t id = 1; id <= 5; ++id) EXPECT_EQ(peek.userData(id), userToJson(*db->findUser(id))) << id;
    EXPECT_EQ(peek.text("SELECT value FROM meta WHERE key = 'round'"), std::to_string(gold));
  }
}

TEST_F(Store, AFullSaveThatKeepsFailingIsReported) {
  auto db = open();
  db->createUser("ali", "pw", "");
  Peek peek(dbPath());
  ASSERT_TRUE(peek.exec("BEGIN IMMEDIATE"));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(db->save(true));
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("database: the full save failed 3 times"), std::string::npos) << log;
  ASSERT_TRUE(peek.exec("COMMIT"));
  EXPECT_TRUE(db->save(true));
  EXPECT_EQ(peek.number("SELECT count(*) FROM users"), 1);
}

TEST_F(Store, MetaValuesPersistInOrderAndRemovedKeysGo) {
  {
    auto db = open();
    db->meta["clans"]["t1"]["name"] = Json("reds");
    db->meta["ipBans"]["1.2.3.4"] = Json(true);
    db->meta["news"] = Json(Json::Array);
    db->metaDirty = true;
    ASSERT_TRUE(db->save(false));
  }
  {
    auto db = open();
    EXPECT_EQ(db->meta.dump(), "{\"clans\":{\"t1\":{\"name\":\"reds\"}},\"ipBans\":{\"1.2.3.4\":true},\"news\":[]}");
    db->meta.erase("ipBans");
    db->meta["news"].push(Json("hi"));
    db->metaDirty = true;
    ASSERT_TRUE(db->save(false));
  }
  auto db = open();
  EXPECT_EQ(db->meta.dump(), "{\"clans\":{\"t1\":{\"name\":\"reds\"}},\"news\":[\"hi\"]}");
}

// A large meta value that stays as it is (a running rollover's standing)
// is written once; a later save that compares the meta values does not write
// it out to text again, and any change of it, even one that keeps its size,
// is written.
TEST_F(Store, AnUnchangedLargeMetaValueIsNotWrittenOutAgain) {
  auto db = open();
  Json& big = db->meta["seasonRollover"];
  big["id"] = Json(7);
  big["standing"] = Json(std::string(1 << 20, '1'));
  db->meta["season"] = Json(3);
  db->metaDirty = true;
  ASSERT_TRUE(db->save(false));
  EXPECT_GT(db->lastMetaTextBytes(), size_t{1} << 20);
  Peek peek(dbPath());
  EXPECT_EQ(peek.text("SELECT value FROM meta WHERE key = 'seasonRollover'"), db->meta["seasonRollover"].dump());

  // Another meta value changes: it alone is written out and stored.
  const int64_t version = peek.version();
  db->meta["season"] = Json(4);
  db->metaDirty = true;
  ASSERT_TRUE(db->save(false));
  EXPECT_EQ(db->lastMetaTextBytes(), 1u);
  EXPECT_EQ(db->lastSaveFigures().rows, 1u);
  EXPECT_EQ(peek.text("SELECT value FROM meta WHERE key = 'season'"), "4");
  EXPECT_NE(peek.version(), version);

  // Changes of the large value that keep its size, in its text and in a
  // number, are each written.
  struct Change {
    const char* what;
    std::function<void(Json&)> make;
  };
  const Change changes[] = {
      {"a byte of the text", [](Json& value) { value["standing"].str[1000] = '2'; }},
      {"a number", [](Json& value) { value["id"] = Json(8); }},
      {"a member's key", [](Json& value) { value.members.front().first = "ie"; }},
      {"a number's kind", [](Json& value) { value["ie"] = Json(8.0); }},
  };
  for (const Change& change : changes) {
    change.make(db->meta["seasonRollover"]);
    db->metaDirty = true;
    ASSERT_TRUE(db->save(false)) << change.what;
    EXPECT_EQ(db->lastSaveFigures().rows, 1u) << change.what;
    EXPECT_EQ(peek.text("SELECT value FROM meta WHERE key = 'seasonRollover'"), db->meta["seasonRollover"].dump())
        << change.what;
  }

  // A value built anew with the same text is compared by its text once,
  // then not again.
  Json copy;
  ASSERT_TRUE(Json::parse(db->meta["seasonRollover"].dump(), copy));
  db->meta["seasonRollover"] = std::move(copy);
  db->metaDirty = true;
  const int64_t before = peek.version();
  ASSERT_TRUE(db->save(false));
  EXPECT_EQ(peek.version(), before);
  db->metaDirty = true;
  ASSERT_TRUE(db->save(false));
  EXPECT_EQ(db->lastMetaTextBytes(), 0u);

  // Read back by a new open, the value is not written out at its first
  // compare either.
  const std::string whole = db->meta.dump();
  db.reset();
  db = open();
  EXPECT_EQ(db->meta.dump(), whole);
  db->metaDirty = true;
  ASSERT_TRUE(db->save(false));
  EXPECT_EQ(db->lastMetaTextBytes(), 0u);
  ASSERT_TRUE(db->save(true));
  EXPECT_EQ(db->lastMetaTextBytes(), 0u);
}

// The teams, a value kept one member per row: ten teams of some size.
Json sampleTeams(int count) {
  Json teams(Json::Object);
  for (int t = 1; t <= count; ++t) {
    Json& team = teams[std::to_string(t)];
    team["id"] = t;
    team["name"] = "team" + std::to_string(t);
    team["chat"] = Json(std::string(500, 'x'));
  }
  return teams;
}

// The save after a job's slice: what was marked and flagged, and no sweep,
// which the regular save of the tick still runs from where it stood.
TEST_F(Store, ASaveOfTheMarkedWritesTheMarkedAloneAndLeavesTheSweepToTheTick) {
  {
    auto db = open();
    for (int i = 0; i < 120; ++i) db->createUser("u" + std::to_string(i), "pw", "");
    db->meta["teams"] = sampleTeams(120);
    ASSERT_TRUE(db->save(true));
  }
  auto db = open();
  Peek peek(dbPath());
  for (int64_t id = 1; id <= 120; ++id) db->findUser(id);  // every record built: each in reach of a sweep
  const std::string unmarked = peek.userData(1);
  const std::string unflagged = peek.text("SELECT value FROM meta_rows WHERE member = '1'");
  db->findUser(1)->gold = 5;                      // at the sweep's first position, not marked
  db->meta["teams"]["1"]["name"] = Json("late");  // the same for the rows, not flagged
  db->findUser(60)->gold = 6;
  db->markDirty(*db->findUser(60));
  db->meta["teams"]["60"]["name"] = Json("flagged");
  db->metaMemberChanged("teams", "60");
  for (int save = 0; save < 3; ++save) ASSERT_TRUE(db->saveMarked());
  EXPECT_EQ(peek.userData(60), userToJson(*db->findUser(60)));
  EXPECT_EQ(peek.text("SELECT value FROM meta_rows WHERE member = '60'"), db->meta["teams"]["60"].dump());
  EXPECT_EQ(peek.userData(1), unmarked);
  EXPECT_EQ(peek.text("SELECT value FROM meta_rows WHERE member = '1'"), unflagged);
  // The regular save's sweep begins where it stood: at the first position.
  ASSERT_TRUE(db->save(false));
  EXPECT_EQ(peek.userData(1), userToJson(*db->findUser(1)));
  EXPECT_EQ(peek.text("SELECT value FROM meta_rows WHERE member = '1'"), db->meta["teams"]["1"].dump());
}

TEST_F(Store, ASaveAfterATeamChangedWritesThatTeamAlone) {
  auto db = open();
  db->meta["teams"] = sampleTeams(200);
  for (const auto& [key, team] : db->meta["teams"].members) db->metaMemberChanged("teams", key);
  ASSERT_TRUE(db->save(false));
  Peek peek(dbPath());
  EXPECT_EQ(peek.number("SELECT count(*) FROM meta_rows WHERE key = 'teams'"), 200);
  EXPECT_EQ(peek.number("SELECT count(*) FROM meta"), 0);

  // One team changes: one row of its size is written, the rest left alone.
  db->meta["teams"]["17"]["name"] = Json("renamed");
  db->metaMemberChanged("teams", "17");
  ASSERT_TRUE(db->save(false));
  const std::string text = db->meta["teams"]["17"].dump();
  EXPECT_EQ(db->lastSaveFigures().rows, 1u);
  EXPECT_EQ(db->lastSaveFigures().bytes, text.size() + 2);
  EXPECT_EQ(peek.text("SELECT value FROM meta_rows WHERE key = 'teams' AND member = '17'"), text);
  // The flag is not needed twice, nor is a flag on an unchanged team written.
  const int64_t version = peek.version();
  db->metaMemberChanged("teams", "18");
  db->metaDirty = true;  // other meta values compared: the teams are not among them
  ASSERT_TRUE(db->save(false));
  EXPECT_EQ(peek.version(), version);

  // A team that goes loses its row; one that comes takes the last place.
  db->meta["teams"].erase("3");
  db->metaMemberChanged("teams", "3");
  db->meta["teams"]["201"]["id"] = Json(201);
  db->metaMemberChanged("teams", "201");
  ASSERT_TRUE(db->save(false));
  EXPECT_EQ(db->lastSaveFigures().rows, 2u);
  EXPECT_EQ(peek.number("SELECT count(*) FROM meta_rows WHERE member = '3'"), 0);
  EXPECT_EQ(peek.text("SELECT member FROM meta_rows ORDER BY place DESC LIMIT 1"), "201");

  // The store reads back every team in its order.
  const std::string whole = db->meta["teams"].dump();
  db.reset();
  EXPECT_EQ(open()->meta["teams"].dump(), whole);
}

TEST_F(Store, ATeamChangedWithoutItsFlagIsWrittenByTheSweepOrAFullSave) {
  auto db = open();
  db->meta["teams"] = sampleTeams(120);  // a slice of 2 per save
  ASSERT_TRUE(db->save(true));
  Peek peek(dbPath());
  EXPECT_EQ(peek.number("SELECT count(*) FROM meta_rows"), 120);
  db->meta["teams"]["120"]["name"] = Json("late");
  db->meta["teams"]["1"]["name"] = Json("early");
  ASSERT_TRUE(db->save(false));  // the sweep compares teams 1 and 2
  EXPECT_EQ(db->lastSaveFigures().rows, 1u);
  EXPECT_EQ(peek.text("SELECT value FROM meta_rows WHERE member = '1'"), db->meta["teams"]["1"].dump());
  for (int i = 0; i < 58; ++i) ASSERT_TRUE(db->save(false));
  EXPECT_EQ(peek.text("SELECT value FROM meta_rows WHERE member = '120'"),
            "{\"id\":120,\"name\":\"team120\",\"chat\":\"" + std::string(500, 'x') + "\"}");
  ASSERT_TRUE(db->save(false));  // the sweep's slice of teams 119 and 120
  EXPECT_EQ(peek.text("SELECT value FROM meta_rows WHERE member = '120'"), db->meta["teams"]["120"].dump());

  // Replaced whole without flags: the full save writes it, stale rows go.
  db->meta["teams"] = sampleTeams(3);
  db->meta["teams"]["2"]["name"] = Json("new");
  ASSERT_TRUE(db->save(true));
  EXPECT_EQ(peek.number("SELECT count(*) FROM meta_rows"), 3);
  db.reset();
  EXPECT_EQ(open()->meta["teams"].get("2").get("name").asString(""), "new");
}

TEST_F(Store, AFailedSaveFlagsTheTeamsItMeantToWriteAgain) {
  auto db = open();
  db->meta["teams"] = sampleTeams(200);
  ASSERT_TRUE(db->save(true));
  Peek peek(dbPath());
  ASSERT_TRUE(peek.exec("BEGIN IMMEDIATE"));
  db->meta["teams"]["50"]["name"] = Json("fifty");
  db->metaMemberChanged("teams", "50");
  db->meta["teams"].erase("60");
  db->metaMemberChanged("teams", "60");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(db->save(false));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(peek.exec("COMMIT"));
  ASSERT_TRUE(db->save(false));
  EXPECT_EQ(peek.text("SELECT value FROM meta_rows WHERE member = '50'"), db->meta["teams"]["50"].dump());
  EXPECT_EQ(peek.number("SELECT count(*) FROM meta_rows WHERE member = '60'"), 0);
}

// users.db as the earlier build wrote it: every team in one meta row, and
// an account. With `rowsToo` rows of the later form as well (the file went
// back to an earlier build after it was rewritten, which wrote the row).
void writeEarlierStore(const std::string& path, const std::string& teams, bool rowsToo) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string sql =
      "PRAGMA journal_mode = WAL;"
      "CREATE TABLE users(id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT NOT NULL, data TEXT NOT NULL);"
      "CREATE INDEX users_username ON users(username);"
      "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "INSERT INTO users(id, username, data) VALUES(4, 'ali', '{\"id\":4,\"username\":\"ali\"}');"
      "INSERT INTO meta(key, value) VALUES('season', '2');"
      "INSERT INTO meta(key, value) VALUES('teams', '" +
      teams +
      "');"
      "INSERT INTO meta(key, value) VALUES('nextTeamId', '12');";
  if (rowsToo) {
    sql +=
        "CREATE TABLE meta_rows(place INTEGER PRIMARY KEY, key TEXT NOT NULL, member TEXT NOT NULL, "
        "value TEXT NOT NULL, UNIQUE(key, member));"
        "INSERT INTO meta_rows(key, member, value) VALUES('teams', '1', '{\"id\":1,\"name\":\"rows\"}');"
        "INSERT INTO meta_rows(key, member, value) VALUES('teams', '3', '{\"id\":3,\"name\":\"three\"}');";
  }
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST_F(Store, TeamsInOneMetaRowAreRewrittenOneRowPerTeam) {
  // Not in id order: the order is kept as stored.
  const std::string teams =
      "{\"7\":{\"id\":7,\"name\":\"sevens\",\"members\":[{\"id\":4,\"role\":\"captain\"}]},"
      "\"2\":{\"id\":2,\"name\":\"twos\"},\"11\":{\"id\":11,\"name\":\"elevens\"}}";
  writeEarlierStore(dbPath(), teams, false);
  {
    Database db;
    const std::string log = openLogged(db, true);
    EXPECT_NE(log.find("database: teams rewritten one row per member"), std::string::npos) << log;
    EXPECT_EQ(db.meta.get("teams").dump(), teams);
    EXPECT_EQ(db.meta.get("season").asInt(0), 2);
    EXPECT_EQ(db.meta.get("nextTeamId").asInt(0), 12);
    ASSERT_NE(db.findUser(4), nullptr);
  }
  Peek peek(dbPath());
  EXPECT_EQ(peek.number("SELECT count(*) FROM meta WHERE key = 'teams'"), 0);
  EXPECT_EQ(peek.text("SELECT group_concat(member, ',') FROM (SELECT member FROM meta_rows ORDER BY place)"), "7,2,11");
  // Opened again: the same teams, and nothing more to rewrite.
  Database db;
  const std::string log = openLogged(db, true);
  EXPECT_EQ(log.find("rewritten"), std::string::npos) << log;
  EXPECT_EQ(db.meta.get("teams").dump(), teams);
}

TEST_F(Store, TeamsInRowsAndInAMetaRowAreJoinedTheMetaRowWinning) {
  writeEarlierStore(dbPath(), "{\"3\":{\"id\":3,\"name\":\"later\"},\"9\":{\"id\":9}}", true);
  {
    auto db = open();
    EXPECT_EQ(db->meta.get("teams").dump(),
              "{\"1\":{\"id\":1,\"name\":\"rows\"},\"3\":{\"id\":3,\"name\":\"later\"},\"9\":{\"id\":9}}");
  }
  auto db = open();
  EXPECT_EQ(db->meta.get("teams").dump(),
            "{\"1\":{\"id\":1,\"name\":\"rows\"},\"3\":{\"id\":3,\"name\":\"later\"},\"9\":{\"id\":9}}");
  Peek peek(dbPath());
  EXPECT_EQ(peek.number("SELECT count(*) FROM meta WHERE key = 'teams'"), 0);
}

TEST_F(Store, WithoutUsersMetaChangesNeedTheirFlagOrAFullSave) {
  auto db = open();
  db->meta["season"] = Json(1);
  db->metaDirty = true;
  ASSERT_TRUE(db->save(false));
  Peek peek(dbPath());
  db->meta["season"] = Json(2);
  ASSERT_TRUE(db->save(false));
  EXPECT_EQ(peek.text("SELECT value FROM meta WHERE key = 'season'"), "1");
  ASSERT_TRUE(db->save(true));
  EXPECT_EQ(peek.text("SELECT value FROM meta WHERE key = 'season'"), "2");
}

TEST_F(Store, TheSweepComparesMetaValuesWhenItWraps) {
  auto db = open();
  db->createUser("ali", "pw", "");
  db->createUser("bob", "pw", "");
  ASSERT_TRUE(db->save(true));
  Peek peek(dbPath());
  db->meta["season"] = Json(9);  // changed without setting metaDirty
  ASSERT_TRUE(db->save(false));  // sweep takes ali
  ASSERT_TRUE(db->save(false));  // sweep takes bob
  EXPECT_EQ(peek.number("SELECT count(*) FROM meta"), 0);
  ASSERT_TRUE(db->save(false));  // sweep wraps to ali: meta compared
  EXPECT_EQ(peek.text("SELECT value FROM meta WHERE key = 'season'"), "9");
}

TEST_F(Store, UsersJsonIsImportedOnceAndRenamed) {
  writeFile("users.json",
            "{\"nextId\":0,\"meta\":{\"season\":4},\"users\":["
            "{\"id\":3,\"username\":\"ali\",\"password\":\"clear1\",\"gold\":10},"
            "{\"id\":7,\"username\":\"bob\",\"password\":\"clear2\"},"
            "\"not a user\"]}");
  {
    Database db;
    std::string log = openLogged(db, true);
    EXPECT_NE(log.find("database: 3 users taken from " + dir.file("users.json")), std::string::npos) << log;
    EXPECT_NE(log.find("holds clear passwords"), std::string::npos) << log;
    EXPECT_EQ(db.findByName("ali")->gold, 10);
    EXPECT_EQ(db.meta.get("season").asInt(0), 4);
    EXPECT_EQ(db.createUser("cem", "pw", "")->id, 8);
    ASSERT_TRUE(db.save(false));
  }
  struct stat info {};
  EXPECT_NE(::stat(dir.file("users.json").c_str(), &info), 0);
  ASSERT_EQ(::stat(dir.file("users.json.imported").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  writeFile("users.json", "{\"users\":[{\"id\":1,\"username\":\"intruder\"}]}");  // never read again
  Database db;
  std::string log = openLogged(db, true);
  EXPECT_NE(log.find("database: 4 users"), std::string::npos) << log;
  EXPECT_EQ(db.findByName("intruder"), nullptr);
  // Clear passwords from the old file still work once, then are stored hashed.
  User* ali = db.findByName("ali");
  EXPECT_FALSE(db.checkPassword(*ali, "clear2"));
  EXPECT_TRUE(db.checkPassword(*ali, "clear1"));
  ASSERT_TRUE(db.save(false));
  Peek peek(dbPath());
  EXPECT_TRUE(isPasswordHash(peek.text("SELECT json_extract(data, '$.password') FROM users WHERE id = 3")));
  EXPECT_EQ(peek.text("SELECT json_extract(data, '$.password') FROM users WHERE id = 7"), "clear2");
}

TEST_F(Store, DamagedFilesStopTheStart) {
  struct Case {
    const char* name;
    const char* sql;   // run on users.db before the open, when set
    const char* json;  // written to users.json, when set
    const char* message;
  } cases[] = {
      {"users row", "INSERT INTO users(id, username, data) VALUES(1, 'a', '{\"id\":1,')", nullptr,
       "database: a users row: "},
      {"meta row", "INSERT INTO meta(key, value) VALUES('news', 'nope')", nullptr, "database: meta row news: "},
      {"team row", "INSERT INTO meta_rows(key, member, value) VALUES('teams', '4', '{\"id\":')", nullptr,
       "database: meta_rows row teams 4: "},
      {"users.json", nullptr, "{\"users\":[", "users.json: "},
  };
  for (const Case& c : cases) {
    TempDir folder;
    if (c.sql != nullptr) {
      Database create;
      ASSERT_TRUE(create.open(folder.path()));
      create.close();
      Peek peek(folder.file("users.db"));
      ASSERT_TRUE(peek.exec(c.sql)) << c.name;
    }
    if (c.json != nullptr) std::ofstream(folder.file("users.json")) << c.json;
    Database db;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(db.open(folder.path())) << c.name;
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(c.message), std::string::npos) << c.name << ": " << log;
  }
}

TEST_F(Store, OpenFailsInAMissingFolder) {
  Database db;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(db.open(dir.file("missing")));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("database: "), std::string::npos);
  EXPECT_FALSE(db.save(false));
}

TEST_F(Store, IdsAreNeverGivenTwice) {
  {
    auto db = open();
    for (int i = 1; i <= 9; ++i) db->createUser("u" + std::to_string(i), "pw", "");
    for (int64_t id : {7, 8, 9}) db->removeUser(id);
    ASSERT_TRUE(db->save(false));
  }
  {
    auto db = open();
    EXPECT_EQ(db->createUser("ten", "pw", "")->id, 10);
    for (User* user : db->users()) db->removeUser(user->id);
    ASSERT_TRUE(db->save(true));
    Peek peek(dbPath());
    EXPECT_EQ(peek.number("SELECT count(*) FROM users"), 0);
  }
  auto db = open();  // an emptied store still knows its last id
  EXPECT_EQ(db->createUser("eleven", "pw", "")->id, 11);
}

TEST_F(Store, TheCommandLineToolSeesWalASequenceAndHashes) {
  auto db = open();
  for (const char* name : {"ali", "bob", "cem"}) db->createUser(name, "plain-secret", "");
  db->removeUser(3);
  ASSERT_TRUE(db->save(false));

  auto tool = [&](const std::string& sql) {
    std::string command = "sqlite3 -batch '" + dbPath() + "' \"" + sql + "\" 2>&1";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
  };
  EXPECT_EQ(tool("PRAGMA journal_mode;"), "wal\n");
  EXPECT_EQ(tool("SELECT seq FROM sqlite_sequence WHERE name = 'users';"), "3\n");
  std::string passwords = tool("SELECT json_extract(data, '$.password') FROM users ORDER BY id;");
  EXPECT_EQ(passwords.find("plain-secret"), std::string::npos) << passwords;
  EXPECT_EQ(passwords.rfind("pbkdf2-sha256$", 0), 0u) << passwords;
  EXPECT_EQ(tool("SELECT count(*) FROM users WHERE json_extract(data, '$.password') LIKE 'pbkdf2-sha256$%';"), "2\n");
}

TEST_F(Store, FilesAreReadableByTheOwnerOnly) {
  auto db = open();
  db->createUser("ali", "pw", "");
  ASSERT_TRUE(db->save(false));
  for (const char* name : {"users.db", "users.db-wal", "users.db-shm"}) {
    struct stat info {};
    ASSERT_EQ(::stat(dir.file(name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 077, 0u) << name;
  }
}

}  // namespace

namespace {

// What a run held for matches it never settled comes back at the next open,
// once: the held amounts are stored beside the counters, returned to them,
// and the store written after that holds nothing. A negative amount (a
// damaged record) takes nothing away.
TEST_F(Store, HeldAmountsComeBackAtTheNextOpenOnce) {
  int64_t ali = 0, bob = 0, cem = 0;
  {
    auto db = open();
    User* a = db->createUser("ali", "pw", "");
    a->gold = 100;
    a->heldGold = 20000;
    a->diamond = 3;
    a->heldDiamond = 7;
    User* b = db->createUser("bob", "pw", "");
    b->gold = 50;
    User* c = db->createUser("cem", "pw", "");
    c->gold = 10;
    c->heldGold = -40;
    ali = a->id;
    bob = b->id;
    cem = c->id;
    // The save hook runs first: what it writes goes into the same save.
    db->beforeSave.push_back([b] { b->heldGold = 500; });
    ASSERT_TRUE(db->save(true));
  }
  {
    Peek peek(dbPath());
    EXPECT_NE(peek.userData(ali).find("\"heldGold\":20000"), std::string::npos) << peek.userData(ali);
    EXPECT_NE(peek.userData(bob).find("\"heldGold\":500"), std::string::npos) << peek.userData(bob);
  }
  {
    auto db = open();
    EXPECT_EQ(db->builtCount(), 3u);
    const User* a = db->findUser(ali);
    EXPECT_EQ(a->gold, 20100);
    EXPECT_EQ(a->diamond, 10);
    EXPECT_EQ(a->heldGold, 0);
    EXPECT_EQ(a->heldDiamond, 0);
    EXPECT_EQ(db->findUser(bob)->gold, 550);
    EXPECT_EQ(db->findUser(cem)->gold, 10);
    EXPECT_EQ(db->findUser(cem)->heldGold, 0);
    ASSERT_TRUE(db->save(false));
  }
  {
    Peek peek(dbPath());
    EXPECT_EQ(peek.userData(ali).find("held"), std::string::npos) << peek.userData(ali);
    auto db = open();
    EXPECT_EQ(db->builtCount(), 0u) << "nothing held, nothing to build";
    EXPECT_EQ(db->findUser(ali)->gold, 20100);
    EXPECT_EQ(db->findUser(bob)->gold, 550);
  }
}

}  // namespace
