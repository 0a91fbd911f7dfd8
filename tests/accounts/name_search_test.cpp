// The name search: hits only inside one name, dead entries never found,
// compaction keeping every live name, and the store keeping it through
// sign-ups, renames and removals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/database.h"
#include "accounts/name_search.h"

namespace {

// Runs NameSearch::holding into a fresh vector, so each call returns only its own hits; limit caps
// how many ids come back.
std::vector<int64_t> search(const NameSearch& names, std::string_view text, size_t limit = 100, int64_t skip = 0) {
  std::vector<int64_t> found;
  names.holding(text, limit, skip, found);
  return found;
}

TEST(NameSearch, FindsPartsOfOneNameOnly) {
  NameSearch names;
  names.set(1, "alice");
  names.set(2, "bob");
  names.set(3, "malice");
  struct Case {
    const char* text;
    std::vector<int64_t> ids;
  };
  // A hit must lie inside one name, so text that reaches across the newline between two names, or
  // past the last name, finds nothing.
  const Case cases[] = {
      {"lice", {1, 3}},  {"alice", {1, 3}}, {"bob", {2}}, {"e\nb", {}},  // across two names
      {"\nbob", {}},     {"b\nm", {}},      {"e", {1, 3}}, {"bobx", {}},  // past the last name
  };
  for (const Case& c : cases) EXPECT_EQ(search(names, c.text), c.ids) << c.text;
  EXPECT_EQ(search(names, "lice", 1), (std::vector<int64_t>{1}));
  // With a skip of 1, id 1 is passed over and only the later hit, id 3, is returned.
  EXPECT_EQ(search(names, "lice", 100, 1), (std::vector<int64_t>{3}));
  EXPECT_TRUE(search(names, "").empty());
}

TEST(NameSearch, RenamedAndRemovedNamesAreGone) {
  NameSearch names;
  names.set(1, "alice");
  names.set(2, "bob");
  names.set(1, "carol");  // a rename: the new name at the end
  EXPECT_TRUE(search(names, "alice").empty());
  // Hits come in stored order, and the renamed id 1 now sits after bob, so "o" gives 2 before 1.
  EXPECT_EQ(search(names, "o"), (std::vector<int64_t>{2, 1}));
  names.remove(2);
  names.remove(99);  // unknown: nothing happens
  EXPECT_EQ(search(names, "o"), (std::vector<int64_t>{1}));
  EXPECT_EQ(names.size(), 1U);
}

TEST(NameSearch, CompactionKeepsEveryLiveNameInOrder) {
  NameSearch names;
  const std::string pad(40, 'x');
  // Each name is "n<id>" plus 40 x's, so removing the 4000 ids that are not multiples of 5 leaves
  // mostly dead text behind.
  for (int64_t id = 1; id <= 5000; ++id) names.set(id, "n" + std::to_string(id) + pad);
  const size_t full = names.textBytes();
  for (int64_t id = 1; id <= 5000; ++id)
    if (id % 5 != 0) names.remove(id);
  EXPECT_LT(names.textBytes(), full);  // compacted at least once
  const std::vector<int64_t> found = search(names, pad, 10000);
  ASSERT_EQ(found.size(), 1000U);
  // The survivors are 5, 10, ... 5000 in rising order: found[0] is 5 and found[999] is 5000.
  for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i], static_cast<int64_t>(i + 1) * 5);
  EXPECT_EQ(search(names, "n4995x"), (std::vector<int64_t>{4995}));
  EXPECT_TRUE(search(names, "n4996x").empty());
}

TEST(NameSearch, StoreKeepsItThroughSignUpsRenamesAndRemovals) {
  Database db;
  User* ali = db.createUser("Ali", "pw", "");
  db.createUser("alican", "pw", "");
  // "Ali" counts as a hit for "ali", so the store's search here does not depend on letter case.
  EXPECT_EQ(db.namesHolding("ali", 10).size(), 2U);  // the first use builds it
  User* late = db.createUser("Kalip", "pw", "");
  // Kalip, signed up after the build, is found without a rebuild because it holds "ali" too.
  EXPECT_EQ(db.namesHolding("ali", 10), (std::vector<int64_t>{ali->id, ali->id + 1, late->id}));
  EXPECT_EQ(db.namesHolding("ali", 10, ali->id), (std::vector<int64_t>{ali->id + 1, late->id}));
  db.rename(*ali, "veli");
  EXPECT_EQ(db.namesHolding("ali", 10), (std::vector<int64_t>{ali->id + 1, late->id}));
  EXPECT_EQ(db.namesHolding("vel", 10), (std::vector<int64_t>{ali->id}));
  db.removeUser(late->id);
  EXPECT_EQ(db.namesHolding("ali", 10), (std::vector<int64_t>{ali->id + 1}));
}

}  // namespace
