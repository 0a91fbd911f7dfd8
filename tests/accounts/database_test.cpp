// The account store in memory: lookups, former names, renames, ranking,
// removal and password checks. No file is opened here.
#include <gtest/gtest.h>

#include "accounts/database.h"
#include "accounts/password.h"

namespace {

TEST(Database, CreatesAccountsWithRisingIdsAndHashedPasswords) {
  Database db;
  User* a = db.createUser("Ali", "pw1", "TR");
  User* b = db.createUser("bob", "pw2", "");
  EXPECT_EQ(a->id, 1);
  EXPECT_EQ(b->id, 2);
  EXPECT_EQ(a->username, "ali");
  EXPECT_EQ(a->country, "TR");
  EXPECT_TRUE(isPasswordHash(a->password));
  EXPECT_EQ(a->preferences.dump(), defaultPreferences().dump());
  EXPECT_EQ(a->state.type, Json::Object);
  EXPECT_GT(a->createdAt, 0);
  db.removeUser(2);
  EXPECT_EQ(db.createUser("cem", "pw3", "")->id, 3);
}

// Accounts made with a hash made once: each stores that value, is like one
// made with the password, and a later change of one password is its own.
TEST(Database, AccountsOfOneStoredHash) {
  Database db;
  const std::string hash = hashPassword("shared");
  User* a = db.createUserWithHash("Ayla", hash, "TR");
  User* b = db.createUserWithHash("berk", hash, "");
  EXPECT_EQ(a->password, hash);
  EXPECT_EQ(b->password, hash);
  EXPECT_EQ(a->username, "ayla");
  EXPECT_EQ(b->id, a->id + 1);
  EXPECT_EQ(a->preferences.dump(), db.createUser("cem", "shared", "TR")->preferences.dump());
  EXPECT_TRUE(db.checkPassword(*a, "shared"));
  EXPECT_EQ(a->password, hash) << "a hash of today's rounds is kept";
  db.setPassword(*a, "own");
  EXPECT_TRUE(db.checkPassword(*a, "own"));
  EXPECT_TRUE(db.checkPassword(*b, "shared"));
  EXPECT_FALSE(db.checkPassword(*b, "own"));
}

TEST(Database, FindsByIdAndByNameIgnoringCase) {
  Database db;
  User* ali = db.createUser("ali", "pw", "");
  EXPECT_EQ(db.findUser(ali->id), ali);
  EXPECT_EQ(db.findUser(99), nullptr);
  EXPECT_EQ(db.findByName("Ali"), ali);
  EXPECT_EQ(db.findByName("ALI"), ali);
  db.rename(*ali, "veli");
  EXPECT_EQ(db.findByName("ali"), nullptr);
  EXPECT_EQ(db.findByName("Veli"), ali);
}

TEST(Database, ChecksPasswordsAndMigratesClearOnes) {
  Database db;
  User* user = db.createUser("ali", "Secret", "");
  EXPECT_TRUE(db.checkPassword(*user, "Secret"));
  EXPECT_FALSE(db.checkPassword(*user, "secret"));

  user->password = "legacy";  // as an older account file holds it
  EXPECT_FALSE(db.checkPassword(*user, "Legacy"));
  EXPECT_EQ(user->password, "legacy");
  EXPECT_TRUE(db.checkPassword(*user, "legacy"));
  EXPECT_TRUE(isPasswordHash(user->password));
  EXPECT_TRUE(db.checkPassword(*user, "legacy"));

  db.setPassword(*user, "new");
  EXPECT_FALSE(db.checkPassword(*user, "legacy"));
  EXPECT_TRUE(db.checkPassword(*user, "new"));
}

TEST(Database, FormerNameLoginNeedsTheRightPassword) {
  Database db;
  User* a = db.createUser("ali", "pa", "");
  User* b = db.createUser("bob", "pb", "");
  User* c = db.createUser("cem", "pb", "");
  db.rename(*a, "ali2");
  db.rename(*b, "bob2");
  db.rename(*b, "ali");  // bob2 is now called ali; its former names are bob, bob2
  db.rename(*c, "bob");  // cem is now bob; bob is also a former name of b
  struct Case {
    const char* name;
    const char* password;
    User* expected;
  } cases[] = {
      {"ALI", "pa", a},        // a's former name with a's password
      {"ali", "pb", nullptr},  // b now bears ali, but it is no former name of b
      {"ali", "px", nullptr},    {"bob2", "pb", b},
      {"cem", "pb", c},          {"bob", "pb", b},  // b and c share password; b stands first
      {"nobody", "pa", nullptr},
  };
  for (const Case& k : cases)
    EXPECT_EQ(db.findByFormerName(k.name, k.password), k.expected) << k.name << "/" << k.password;
}

TEST(Database, RenameKeepsTheTenMostRecentFormerNames) {
  Database db;
  User* user = db.createUser("ali", "pw", "");
  db.rename(*user, "ALI");
  EXPECT_TRUE(user->formerNames.empty());

  db.rename(*user, "bob");
  db.rename(*user, "ali");
  EXPECT_EQ(user->formerNames, (std::vector<std::string>{"bob"}));

  for (int i = 0; i < 11; ++i) db.rename(*user, "n" + std::to_string(i));
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) expected.push_back("n" + std::to_string(i));  // bob and ali dropped
  EXPECT_EQ(user->formerNames, expected);
  EXPECT_EQ(user->username, "n10");
}

TEST(Database, RanksByPointsWithTiesToTheOlderAccount) {
  Database db;
  User* a = db.createUser("a", "pw", "");
  User* b = db.createUser("b", "pw", "");
  User* c = db.createUser("c", "pw", "");
  a->points = 100;
  b->points = 100;
  c->points = 150;
  EXPECT_EQ(db.rankOf(*c), 1);
  EXPECT_EQ(db.rankOf(*a), 2);
  EXPECT_EQ(db.rankOf(*b), 3);
  User outsider;
  outsider.points = 100;
  EXPECT_EQ(db.rankOf(outsider), 4);
}

TEST(Database, RemovesAccountsFromEveryIndex) {
  Database db;
  const int64_t id = db.createUser("a", "pw", "")->id;
  db.createUser("b", "pw", "");
  std::vector<User*> before = db.users();
  db.removeUser(id);
  db.removeUser(id);
  db.removeUser(77);
  EXPECT_EQ(db.findUser(1), nullptr);
  EXPECT_EQ(db.findByName("a"), nullptr);
  ASSERT_EQ(db.users().size(), 1u);
  EXPECT_EQ(db.users()[0], before[1]);
  EXPECT_EQ(db.userCount(), 1u);
}

}  // namespace
