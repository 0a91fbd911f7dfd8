// The ranking by points kept one change at a time: the blocked order
// against a plain sort, and the store's rankOf against a walk of every
// account after creations, changes, renames and removals.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "accounts/database.h"
#include "accounts/points_order.h"

namespace {

// The place a walk of every account gives (the ranking's definition).
int64_t walkedRank(const std::vector<User*>& users, const User& user) {
  int64_t rank = 1;
  bool before = true;
  for (const User* other : users) {
    if (other == &user) {
      before = false;
      continue;
    }
    if (other->points > user.points || (other->points == user.points && before)) ++rank;
  }
  return rank;
}

TEST(PointsOrder, CountsAndKeepsOrderThroughSplitsAndErases) {
  std::mt19937_64 random(7);
  PointsOrder order;
  std::vector<PointsEntry> plain;
  // Few distinct points, so that ties decide most places; enough entries
  // for many blocks to split and empty again.
  for (uint64_t seq = 0; seq < 5000; ++seq) {
    const PointsEntry entry{static_cast<int64_t>(random() % 40), seq, static_cast<int64_t>(seq) + 1};
    order.insert(entry);
    plain.push_back(entry);
  }
  for (int step = 0; step < 3000; ++step) {
    const size_t at = random() % plain.size();
    ASSERT_TRUE(order.erase(plain[at].points, plain[at].seq));
    plain[at].points = static_cast<int64_t>(random() % 40);
    order.insert(plain[at]);
  }
  for (size_t at = 0; at < plain.size(); at += 3) ASSERT_TRUE(order.erase(plain[at].points, plain[at].seq));
  std::erase_if(plain, [](const PointsEntry& entry) { return entry.seq % 3 == 0; });
  EXPECT_FALSE(order.erase(1000, 1));  // never entered
  ASSERT_TRUE(order.valid());
  ASSERT_EQ(order.size(), plain.size());

  std::sort(plain.begin(), plain.end(), [](const PointsEntry& a, const PointsEntry& b) {
    return pointsBefore(a.points, a.seq, b.points, b.seq);
  });
  std::vector<int64_t> walked;
  order.forEach([&](const PointsEntry& entry) { walked.push_back(entry.id); });
  for (size_t i = 0; i < plain.size(); ++i) {
    ASSERT_EQ(walked[i], plain[i].id) << i;
    ASSERT_EQ(order.countBefore(plain[i].points, plain[i].seq), i);
  }
  // A key not in the order: behind every entry with more points or as many.
  EXPECT_EQ(order.countBefore(-1, 0), plain.size());
  EXPECT_EQ(order.countBefore(1000, 0), 0U);
}

TEST(PointsOrder, ASnapshotKeepsItsMomentThroughLaterChanges) {
  std::mt19937_64 random(5);
  PointsOrder order;
  std::vector<PointsEntry> plain;
  for (uint64_t seq = 0; seq < 4000; ++seq) {
    plain.push_back({static_cast<int64_t>(random() % 50), seq, static_cast<int64_t>(seq) + 1});
    order.insert(plain.back());
  }
  std::vector<int64_t> atMoment;
  order.forEach([&](const PointsEntry& entry) { atMoment.push_back(entry.id); });
  const PointsOrder::Snapshot taken = order.snapshot();
  // Moves, inserts that split blocks, erases that empty them.
  for (int step = 0; step < 3000; ++step) {
    const size_t at = random() % plain.size();
    ASSERT_TRUE(order.erase(plain[at].points, plain[at].seq));
    plain[at].points = static_cast<int64_t>(random() % 3);
    order.insert(plain[at]);
  }
  for (uint64_t seq = 4000; seq < 6000; ++seq) order.insert({7, seq, static_cast<int64_t>(seq) + 1});
  for (size_t at = 0; at < plain.size(); at += 2) ASSERT_TRUE(order.erase(plain[at].points, plain[at].seq));
  ASSERT_TRUE(order.valid());
  EXPECT_EQ(order.size(), 4000U);

  ASSERT_EQ(taken.size(), atMoment.size());
  // Read in ranges of any length and start: the order of its moment.
  for (size_t length : {size_t{1}, size_t{333}, size_t{1024}, size_t{5000}}) {
    std::vector<int64_t> read;
    for (size_t from = 0; from < taken.size(); from += length)
      EXPECT_EQ(taken.forRange(from, length, [&](const PointsEntry& entry) { read.push_back(entry.id); }),
                std::min(length, taken.size() - from));
    EXPECT_EQ(read, atMoment) << length;
  }
  EXPECT_EQ(taken.forRange(taken.size(), 10, [](const PointsEntry&) {}), 0U);
}

TEST(PointsOrder, AssignTakesEntriesInAnyOrder) {
  PointsOrder order;
  order.assign({{5, 2, 30}, {9, 1, 20}, {5, 0, 10}});
  std::vector<int64_t> ids;
  order.forEach([&](const PointsEntry& entry) { ids.push_back(entry.id); });
  EXPECT_EQ(ids, (std::vector<int64_t>{20, 10, 30}));
  EXPECT_TRUE(order.valid());
}

TEST(PointsOrder, StoreRankFollowsMarkedChangesLikeAWalk) {
  std::mt19937_64 random(11);
  Database db;
  for (int i = 0; i < 1500; ++i) db.createUser("p" + std::to_string(i), "pw", "")->points = static_cast<int64_t>(random() % 30);
  // Points set before the first use count: the order is built from them.
  for (int round = 0; round < 4; ++round) {
    std::vector<User*> users = db.users();
    for (int step = 0; step < 400; ++step) {
      User& user = *users[random() % users.size()];
      user.points = static_cast<int64_t>(random() % 30);
      db.markDirty(user);
    }
    for (size_t at = round; at < users.size(); at += 97) {
      const int64_t id = users[at]->id;
      db.removeUser(id);
    }
    for (int i = 0; i < 20; ++i) {
      User* made = db.createUser("n" + std::to_string(round) + "_" + std::to_string(i), "pw", "");
      made->points = static_cast<int64_t>(random() % 30);
      db.markDirty(*made);
    }
    users = db.users();
    ASSERT_TRUE(db.pointsOrder().valid());
    ASSERT_EQ(db.pointsOrder().size(), users.size());
    for (size_t at = 0; at < users.size(); at += 7) ASSERT_EQ(db.rankOf(*users[at]), walkedRank(users, *users[at])) << at;
  }
  // A change not marked yet counts for the account asked about.
  User& last = *db.users().back();
  last.points = 1000;
  EXPECT_EQ(db.rankOf(last), 1);
}

}  // namespace
