// Records built on first use: on crafted stores (damaged records, duplicate
// ids, names and former names, ids at the limits) every lookup and rank
// answers as a store that built every record at the open; the open and the
// walks build nothing; an untouched record is never rewritten, a record
// built late and changed is saved; the inactive clean-up and the forgetting
// of a deleted account build only what they must.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "accounts/database.h"
#include "accounts/upkeep.h"
#include "foundation/text.h"
#include "tests/client/server_fixture.h"
#include "tests/foundation/temp_dir.h"

namespace {

using Rows = std::vector<std::pair<int64_t, std::string>>;  // users rows: id column, data column

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Runs SQL on users.db of the folder through a connection of its own.
void runSql(const std::string& folder, const std::string& sql, const Rows& rows = {}) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder + "/users.db").c_str(), &db), SQLITE_OK);
  if (rows.empty()) {
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  }
  sqlite3_stmt* insert = nullptr;
  if (!rows.empty()) {
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr), SQLITE_OK);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  }
  for (const auto& [id, text] : rows) {
    sqlite3_bind_int64(insert, 1, id);
    sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_reset(insert);
  }
  if (!rows.empty()) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

// A users.db holding exactly these rows (the username column is not read back).
void writeStore(const std::string& folder, const Rows& rows) {
  {
    Database schema;
    ASSERT_TRUE(schema.open(folder));
  }
  runSql(folder, "INSERT INTO users(id, username, data) VALUES(?1, 'x', ?2)", rows);
}

// Every users row, in id order, as stored.
Rows readRows(const std::string& folder) {
  Rows out;
  sqlite3* db = nullptr;
  sqlite3_open((folder + "/users.db").c_str(), &db);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, data FROM users ORDER BY id", -1, &query, nullptr);
  while (sqlite3_step(query) == SQLITE_ROW) {
    out.emplace_back(sqlite3_column_int64(query, 0), reinterpret_cast<const char*>(sqlite3_column_text(query, 1)));
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  return out;
}

// What a store that builds every record at the open answers, by the store's
// rules: the records in row order, the last of an id or a name wins its
// index entry, the first holder of a former name with the right password
// wins that lookup, ties in points go to the earlier record.
class Eager {
 public:
  explicit Eager(const Rows& rows) {
    for (const auto& [id, text] : rows) {
      Json value;
      EXPECT_TRUE(Json::parse(text, value));
      list.push_back(userFromJson(value));
    }
  }
  const User* byId(int64_t id) const {
    const User* found = nullptr;
    for (const User& user : list) {
      if (user.id == id) found = &user;
    }
    return found;
  }
  const User* byName(const std::string& name) const {
    const User* found = nullptr;
    for (const User& user : list) {
      if (user.username == toLower(name)) found = &user;
    }
    return found;
  }
  // Passwords in the crafted stores are clear texts: equal texts match.
  const User* byFormerName(const std::string& name, const std::string& password) const {
    for (const User& user : list) {
      const auto& names = user.formerNames;
      if (std::find(names.begin(), names.end(), toLower(name)) != names.end() && user.password == password) {
        return &user;
      }
    }
    return nullptr;
  }
  int64_t rank(size_t index) const {
    int64_t rank = 1;
    for (size_t j = 0; j < list.size(); ++j) {
      if (j == index) continue;
      if (list[j].points > list[index].points || (list[j].points == list[index].points && j < index)) ++rank;
    }
    return rank;
  }

  std::vector<User> list;
};

std::string textOf(const User* user) { return user == nullptr ? "null" : userToJson(*user); }

struct Store {
  const char* name;
  Rows rows;
};

const Store kStores[] = {
    {"sound",
     {{1, R"({"id":1,"username":"ali","password":"pa","points":5,"purchases":{},"state":{}})"},
      {2, R"({"id":2,"username":"bob","formerNames":["ali2","bobby"],"password":"pb","points":7})"},
      {3, R"({"id":3,"username":"cem","formerNames":["bobby"],"password":"pb","points":5})"}}},
    {"damaged",
     {{1, R"({"id":1,"username":"ali","password":"pw","points":5,"formerNames":["old","",7,null,"dup"]})"},
      {2, R"({"id":"2","username":"Bob","password":"pw2","points":"5"})"},
      {3, R"({"id":9,"username":"cem","password":"pw","points":5.9,"formerNames":["dup"]})"},
      {4, R"([1,2,3])"},
      {5, R"({"id":9,"username":"cem2","password":"pw","points":true,"formerNames":["dup","7"]})"},
      {6, R"({"id":6,"username":"ali","password":"x","points":-3})"},
      {7, R"({"id":7,"username":"dan","password":"pw","formerNames":"dup"})"},
      {8, R"({"id":8,"id":10,"username":"eve","password":"pw","formerNames":["dup"],"points":5})"},
      {9, R"( { "id" : 11 , "username":"fay", "password":"pw", "state":{"friends":[1,"9",9.7]}, "points": 1e3 } )"},
      {10, R"("just a text")"}}},
    {"limits",
     {{1, R"({"id":9223372036854775807,"username":"max","password":"pw","points":1e30})"},
      {2, R"({"id":-9223372036854775808,"username":"min","password":"pw","points":-9223372036854775808})"},
      {3, R"({"id":9223372036854775808,"username":"over","password":"pw","points":9223372036854775807})"},
      {4, R"({"id":0,"username":"zero","password":"pw","formerNames":["max"]})"},
      {5, R"({"id":-5,"username":"neg","password":"pw","formerNames":["max"],"points":-1e30})"}}},
};

// Lookups by id, name and former name, and every rank, on a store opened
// lazily and on one whose records were all built first.
TEST(LazyStore, LookupsAndRanksAnswerAsAStoreBuiltWhole) {
  for (const Store& store : kStores) {
    SCOPED_TRACE(store.name);
    TempDir dir;
    writeStore(dir.path(), store.rows);
    const Eager eager(store.rows);

    std::vector<int64_t> ids = {0, 1, 2, 3, 4, 99, -1, -5, kMax, kMin};
    std::vector<std::string> names = {"", "nobody", "ALI", "Bob", "bob", "max", "MIN"};
    std::vector<std::string> formerNames = {"dup", "DUP", "7", "old", "bobby", "max", "ali2", "none"};
    for (const User& user : eager.list) {
      ids.push_back(user.id);
      names.push_back(user.username);
    }
    const std::vector<std::string> passwords = {"pw", "pb", "pa", "x", "wrong"};

    for (bool builtFirst : {false, true}) {
      SCOPED_TRACE(builtFirst ? "built first" : "lazy");
      Database db;
      ASSERT_TRUE(db.open(dir.path()));
      ASSERT_EQ(db.userCount(), eager.list.size());
      EXPECT_EQ(db.builtCount(), 0u);
      if (builtFirst) {
        const std::vector<User*> all = db.users();
        ASSERT_EQ(all.size(), eager.list.size());
        for (size_t i = 0; i < all.size(); ++i) {
          EXPECT_EQ(userToJson(*all[i]), userToJson(eager.list[i]));
          EXPECT_EQ(db.rankOf(*all[i]), eager.rank(i)) << i;
        }
      }
      for (int64_t id : ids) EXPECT_EQ(textOf(db.findUser(id)), textOf(eager.byId(id))) << id;
      for (const std::string& name : names) {
        EXPECT_EQ(textOf(db.findByName(name)), textOf(eager.byName(name))) << name;
      }
      for (const std::string& name : formerNames) {
        for (const std::string& password : passwords) {
          // The password check rehashes a clear password it accepts; the
          // text is taken before that.
          const User* expected = eager.byFormerName(name, password);
          const User* found = db.findByFormerName(name, password);
          ASSERT_EQ(found == nullptr, expected == nullptr) << name << " " << password;
          if (found != nullptr) {
            EXPECT_EQ(found->id, expected->id) << name;
            EXPECT_EQ(found->username, expected->username) << name;
          }
        }
      }
      // Ranks of the records the lookups built, counted against the stored
      // points of all the others.
      for (int64_t id : ids) {
        const User* expected = eager.byId(id);
        if (expected == nullptr) continue;
        const size_t index = static_cast<size_t>(expected - eager.list.data());
        EXPECT_EQ(db.rankOf(*db.findUser(id)), eager.rank(index)) << id;
      }
    }
  }
}

// The open, the summaries, the ranks and a failed former-name login build
// nothing; a lookup builds the one record it hands out, once.
TEST(LazyStore, OnlyWhatIsHandedOutIsBuilt) {
  TempDir dir;
  writeStore(dir.path(), kStores[0].rows);
  Database db;
  ASSERT_TRUE(db.open(dir.path()));
  size_t walked = 0;
  db.forEachAccount([&walked](const AccountSummary& account) {
    ++walked;
    EXPECT_FALSE(account.username().empty());
  });
  EXPECT_EQ(walked, 3u);
  // A walk that stops: the accounts up to the first false, in list order.
  std::string names;
  db.forEachAccountWhile([&names](const AccountSummary& account) {
    names += std::string(account.username()) + " ";
    return account.username() != "bob";
  });
  EXPECT_EQ(names, "ali bob ");
  std::optional<AccountSummary> summary = db.summaryOf(2);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->username(), "bob");
  EXPECT_EQ(summary->formerNames().size(), 2u);
  EXPECT_FALSE(db.summaryOf(4));
  EXPECT_EQ(db.findByFormerName("nobody", "pb"), nullptr);
  EXPECT_EQ(db.builtCount(), 0u);

  User* bob = db.findUser(2);
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(db.findByName("BOB"), bob);
  EXPECT_EQ(db.builtCount(), 1u);
  EXPECT_EQ(db.rankOf(*bob), 1);
  // Two accounts once bore "bobby": the first whose password fits wins, and
  // only the holders whose passwords were checked are built.
  EXPECT_EQ(db.findByFormerName("bobby", "pb"), bob);
  EXPECT_EQ(db.builtCount(), 1u);
  EXPECT_EQ(db.findByFormerName("bobby", "wrong"), nullptr);
  EXPECT_EQ(db.builtCount(), 2u);
  // A built record's summary follows its changes.
  bob->points = 1;
  EXPECT_EQ(db.summaryOf(2)->points(), 1);
  EXPECT_EQ(db.rankOf(*bob), 3);
}

// Stored texts in other forms stay as they are through full saves, whether
// their records were built or not; a record built late and changed is saved
// in the form of today.
TEST(LazyStore, UntouchedRecordsAreNeverRewrittenAndChangedOnesAreSaved) {
  TempDir dir;
  const Rows rows = {
      {1, R"({"username":"ali","id":1,"password":"pw","gold":5})"},
      {2, R"( {"id":2, "username":"bob", "password":"pw", "extra":[1,2], "state":{"friends":[1]}} )"},
      {3, R"({"id":3,"username":"cem","password":"pw"})"},
  };
  writeStore(dir.path(), rows);
  {
    Database db;
    ASSERT_TRUE(db.open(dir.path()));
    ASSERT_TRUE(db.save(true));
    EXPECT_EQ(readRows(dir.path()), rows);
    // Built and marked, but unchanged: still not written.
    db.markDirty(*db.findUser(1));
    db.findUser(2);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(db.save(false));
    ASSERT_TRUE(db.save(true));
    EXPECT_EQ(readRows(dir.path()), rows);

    User* cem = db.findUser(3);
    cem->gold = 77;
    db.markDirty(*cem);
    ASSERT_TRUE(db.save(false));
    const Rows now = readRows(dir.path());
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(now[0], rows[0]);
    EXPECT_EQ(now[1], rows[1]);
    EXPECT_EQ(now[2].second, userToJson(*cem));

    // Changed without being marked: the sweep finds it.
    db.findUser(1)->gold = 6;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(db.save(false));
    EXPECT_EQ(readRows(dir.path())[0].second, userToJson(*db.findUser(1)));
  }
  Database reopened;
  ASSERT_TRUE(reopened.open(dir.path()));
  EXPECT_EQ(reopened.findUser(3)->gold, 77);
  EXPECT_EQ(reopened.findUser(1)->gold, 6);
}

std::string usernameColumn(const std::string& folder, int64_t id) {
  sqlite3* db = nullptr;
  sqlite3_open((folder + "/users.db").c_str(), &db);
  sqlite3_stmt* query = nullptr;
  std::string out;
  sqlite3_prepare_v2(db, "SELECT username FROM users WHERE id = ?1", -1, &query, nullptr);
  sqlite3_bind_int64(query, 1, id);
  if (sqlite3_step(query) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
  sqlite3_finalize(query);
  sqlite3_close(db);
  return out;
}

// A changed record's username column holds its name after the save, whether
// the name changed or the column held another (the crafted rows hold "x").
TEST(LazyStore, TheUsernameColumnFollowsTheName) {
  TempDir dir;
  writeStore(dir.path(), {{1, R"({"id":1,"username":"ali","password":"pw"})"},
                          {2, R"({"id":2,"username":"bob","password":"pw"})"}});
  Database db;
  ASSERT_TRUE(db.open(dir.path()));
  User* ali = db.findUser(1);
  ali->gold = 1;
  db.markDirty(*ali);
  ASSERT_TRUE(db.save(false));
  EXPECT_EQ(usernameColumn(dir.path(), 1), "ali");
  EXPECT_EQ(usernameColumn(dir.path(), 2), "x");  // untouched
  db.rename(*ali, "Veli");
  ASSERT_TRUE(db.save(false));
  EXPECT_EQ(usernameColumn(dir.path(), 1), "veli");
  ali->gold = 2;
  db.markDirty(*ali);
  ASSERT_TRUE(db.save(false));
  EXPECT_EQ(usernameColumn(dir.path(), 1), "veli");
  EXPECT_EQ(readRows(dir.path())[0].second, userToJson(*ali));
}

// With every record built, a regular save compares at most 256 accounts for
// its sweep, so the sweep comes round more slowly: 15,600 accounts make a
// slice of 260 positions, of which 256 are compared.
TEST(LazyStore, TheSweepComparesAtMost256BuiltAccountsASave) {
  TempDir dir;
  Rows rows;
  for (int64_t id = 1; id <= 15600; ++id) {
    rows.emplace_back(id, R"({"id":)" + std::to_string(id) + R"(,"username":"u)" + std::to_string(id) + R"("})");
  }
  writeStore(dir.path(), rows);
  Database db;
  ASSERT_TRUE(db.open(dir.path()));
  const std::vector<User*> all = db.users();
  all.back()->gold = 1;  // changed without markDirty, at list position 15,599
  for (int save = 1; save <= 60; ++save) ASSERT_TRUE(db.save(false));
  EXPECT_EQ(readRows(dir.path()).back().second, rows.back().second);
  ASSERT_TRUE(db.save(false));  // 15,599 / 256 = 60.9: the 61st save
  EXPECT_EQ(readRows(dir.path()).back().second, userToJson(*all.back()));
}

// A damaged store with two records of one id: removing the id removes both
// and leaves no name pointing at either.
TEST(LazyStore, RemovingAnIdHeldTwiceLeavesNoNameBehind) {
  TempDir dir;
  writeStore(dir.path(), {{1, R"({"id":5,"username":"first","password":"pw"})"},
                          {2, R"({"id":5,"username":"second","password":"pw"})"},
                          {3, R"({"id":6,"username":"third","password":"pw"})"}});
  Database db;
  ASSERT_TRUE(db.open(dir.path()));
  EXPECT_EQ(db.findByName("first")->id, 5);
  db.removeUser(5);
  EXPECT_EQ(db.findByName("first"), nullptr);
  EXPECT_EQ(db.findByName("second"), nullptr);
  EXPECT_EQ(db.findUser(5), nullptr);
  EXPECT_EQ(db.userCount(), 1u);
  // The deletion is of row 5, which this damaged store never had.
  ASSERT_TRUE(db.save(false));
  EXPECT_EQ(readRows(dir.path()).size(), 3u);
}

// A server whose account store is opened from crafted rows.
class LazyUpkeep : public ServerFixture {
 protected:
  void openWith(const Rows& rows) {
    writeStore(dir.path(), rows);
    start();
  }
};

// The hourly clean-up reads summaries: it builds only the accounts it
// deletes; forgetting them builds only the records whose friend lists name
// them, and those lose the id.
TEST_F(LazyUpkeep, CleanupAndForgettingBuildOnlyWhatTheyChange) {
  constexpr int64_t kNow = 1'800'000'000;
  const std::string idle = R"(,"password":"pw","createdAt":1000,"purchases":{"head":[]})";
  openWith({{1, R"({"id":1,"username":"idle")" + idle + "}"},
            {2, R"({"id":2,"username":"player","win":1)" + idle + "}"},
            {3, R"({"id":3,"username":"buyer","purchases":{"head":[4]},"password":"pw","createdAt":1000})"},
            {4, R"({"id":4,"username":"friend","state":{"friends":[2,1],"chats":{"1":[],"2":[]}},"win":3})"},
            {5, R"({"id":5,"username":"asker","state":{"friendRequests":["1"]},"win":3})"},
            {6, R"({"id":6,"username":"other","state":{"friends":[2,11]},"win":3})"}});
  InactiveCleanup cleanup;
  testing::internal::CaptureStdout();
  cleanup.run(accounts(), kNow);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("account 1 (idle) deleted"), std::string::npos) << log;
  EXPECT_EQ(database.userCount(), 5u);
  EXPECT_EQ(database.findUser(1), nullptr);
  // Built: the two that named account 1, nothing else.
  EXPECT_EQ(database.builtCount(), 2u);
  EXPECT_EQ(database.findUser(4)->state.dump(), R"({"friends":[2],"chats":{"2":[]}})");
  EXPECT_EQ(database.findUser(5)->state.dump(), R"({"friendRequests":[]})");
  EXPECT_EQ(database.builtCount(), 2u);
}

}  // namespace
