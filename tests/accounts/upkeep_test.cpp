// Account upkeep: the reconnect after a settings change, the hourly clean-up
// of inactive accounts (with the clock passed in) and account deletion.
#include "accounts/upkeep.h"
#include "tests/client/server_fixture.h"

namespace {

// Drives the inactive-account clean-up, the settings-change hook and account deletion against a
// started fixture server. The clock is passed in as kNow, so the thirty-day limit can be reached
// to the second. idleUser dates creation back and zeroes login and seen times, so only createdAt
// sets an account's age. In the cases checked, an account is deleted only when it is thirty days
// old, its win, lose and draw counters sum to 0, it owns no item, it has no session, and it has no
// recent login or sighting. Deletion runs the disconnect hooks while the record still exists,
// removes the id from accounts that hold it as a friend, and only then drops the record. Batch
// deletion calls a per-account hook for each account, then one hook for the whole set.
constexpr int64_t kNow = 1'800'000'000;
constexpr int64_t kThirtyDays = 2'592'000;

class Upkeep : public ServerFixture {
 protected:
  void SetUp() override { start(); }
  // createdAt is set idleSeconds back from kNow, so kThirtyDays - 1 leaves an account one second
  // short of the limit.
  User& idleUser(const std::string& name, int64_t idleSeconds) {
    User& user = addUser(name);
    user.createdAt = kNow - idleSeconds;
    user.lastLoginAt = 0;
    user.lastSeenAt = 0;
    return user;
  }
  bool exists(const std::string& name) { return database.findByName(name) != nullptr; }
};

TEST_F(Upkeep, CleanupDeletesExactlyTheInactiveAccounts) {
  idleUser("almost", kThirtyDays - 1);
  idleUser("expired", kThirtyDays);
  // A single draw counts as a match played, so this account stays.
  idleUser("drawn", kThirtyDays * 2).draw = 1;
  User& negative = idleUser("negative", kThirtyDays * 2);  // damaged counters that sum to 0
  // The test expects this account to be deleted, so the check goes by the sum of the counters
  // rather than by each counter alone.
  negative.win = 1;
  negative.lose = -1;
  // An empty list and an empty object both count as owning nothing, while "buyer" owns item 12 and
  // is kept.
  ASSERT_TRUE(Json::parse(R"({"head":[],"forma":{}})", idleUser("emptybuyer", kThirtyDays).purchases));
  ASSERT_TRUE(Json::parse(R"({"head":[],"kombin":[12]})", idleUser("buyer", kThirtyDays).purchases));
  User& online = idleUser("online", kThirtyDays * 10);
  // A live session keeps even a 300-day-old account.
  addSession(online.id);
  User& seen = idleUser("seenlately", kThirtyDays * 3);
  seen.lastSeenAt = kNow - 100;
  User& logged = idleUser("loggedlately", kThirtyDays * 3);
  // A login one second inside the thirty-day window keeps the account.
  logged.lastLoginAt = kNow - kThirtyDays + 1;

  InactiveCleanup cleanup;
  // Deletions are logged to stdout with the days since the account was last seen; for "negative",
  // created two periods back, that is 60.
  testing::internal::CaptureStdout();
  cleanup.run(accounts(), kNow);
  const std::string log = testing::internal::GetCapturedStdout();

  EXPECT_TRUE(exists("almost"));
  EXPECT_FALSE(exists("expired"));
  EXPECT_TRUE(exists("drawn"));
  EXPECT_FALSE(exists("negative"));
  EXPECT_FALSE(exists("emptybuyer"));
  EXPECT_TRUE(exists("buyer"));
  EXPECT_TRUE(exists("online"));
  EXPECT_TRUE(exists("seenlately"));
  EXPECT_TRUE(exists("loggedlately"));
  EXPECT_NE(log.find("(expired) deleted: no match played, not seen for 30 days"), std::string::npos) << log;
  EXPECT_NE(log.find("(negative) deleted: no match played, not seen for 60 days"), std::string::npos) << log;
}

TEST_F(Upkeep, CleanupRunsAtTheFirstTickThenHourly) {
  InactiveCleanup cleanup;
  // The first run walks the accounts at once and records kNow as the last run.
  cleanup.run(accounts(), kNow);
  idleUser("later", kThirtyDays);
  cleanup.run(accounts(), kNow + 3599);  // within the hour: not walked
  EXPECT_TRUE(exists("later"));
  // Exactly 3600 seconds after the last walk, the clean-up walks again and records the new time.
  cleanup.run(accounts(), kNow + 3600);
  EXPECT_FALSE(exists("later"));
  EXPECT_EQ(cleanup.lastRunSec, kNow + 3600);
}

TEST_F(Upkeep, DeletionKicksThenForgetsThenRemoves) {
  User& gone = addUser("goner");
  User& friendly = addUser("friendly");
  User& stranger = addUser("stranger");
  const int64_t id = gone.id;
  const std::string key = std::to_string(id);
  // friendly holds the goner as a friend, as a request, in a chat and in an unread count; the
  // entries for 99 must survive.
  ASSERT_TRUE(Json::parse(R"({"friends":[)" + key + R"(,99],"friendRequests":[)" + key + R"(],"chats":{")" + key +
                              R"(":[["hi"]],"99":[]},"chatUnread":{")" + key + R"(":2}})",
                          friendly.state));
  ASSERT_TRUE(Json::parse(R"({"friends":[99],"chats":{")" + key + R"(":[]}})", stranger.state));
  const std::string strangerState = stranger.state.dump();
  Session& session = addSession(id);

  // The disconnect hooks run during the kick: the account and the friend
  // lists are still there.
  bool hookRan = false;
  // The hook sees the session close before the record or the friend list has changed.
  server->disconnectHooks.push_back([&](Server&, Session& closed, int64_t) {
    if (closed.userId != id) return;
    hookRan = true;
    EXPECT_NE(database.findUser(id), nullptr);
    EXPECT_EQ(friendly.state.get("friends").size(), 2u);
  });
  accounts().deleteAccount(id);

  EXPECT_TRUE(hookRan);
  EXPECT_FALSE(session.live());
  EXPECT_EQ(database.findUser(id), nullptr);
  // Every trace of the id is gone from the friend's state, while the 99 entries and the now-empty
  // containers remain.
  EXPECT_EQ(friendly.state.dump(), R"({"friends":[99],"friendRequests":[],"chats":{"99":[]},"chatUnread":{}})");
  EXPECT_EQ(stranger.state.dump(), strangerState);  // no friendship, so its chats stay
  // Saving and reopening from the same directory shows that the removal and the edited friend list
  // reach storage.
  ASSERT_TRUE(database.save(false));
  Database reopened;
  ASSERT_TRUE(reopened.open(dir.path()));
  EXPECT_EQ(reopened.findUser(id), nullptr);
  ASSERT_NE(reopened.findUser(friendly.id), nullptr);
  EXPECT_EQ(reopened.findUser(friendly.id)->state.get("friends").size(), 1u);

  accounts().deleteAccount(id);  // unknown id: nothing
  accounts().deleteAccount(123456);
}

// Accounts deleted together are let go one by one, then forgotten by the
// walks over every account once for all of them, then removed.
TEST_F(Upkeep, AccountsDeletedTogether) {
  const int64_t first = addUser("first").id;
  const int64_t second = addUser("second").id;
  User& staying = addUser("stays");
  staying.lastSeenAt = kNow;  // not idle at the clean-up below
  const int64_t stays = staying.id;
  std::string calls;
  // The per-account hook records names; the batch hook checks that every id still resolves, so
  // removal comes after both hooks.
  accounts().userRemovedHooks.push_back([&](const User& user, int64_t) { calls += user.username + " "; });
  accounts().usersRemovedHooks.push_back([&](const std::vector<int64_t>& ids, int64_t) {
    calls += "together:";
    for (const int64_t id : ids) {
      EXPECT_NE(database.findUser(id), nullptr);  // still there
      calls += " " + database.findUser(id)->username;
    }
  });
  // An unknown id is skipped, an id given twice goes once.
  accounts().deleteAccounts({first, 999, second, first});
  EXPECT_EQ(calls, "first second together: first second");
  EXPECT_EQ(database.findUser(first), nullptr);
  EXPECT_EQ(database.findUser(second), nullptr);
  EXPECT_NE(database.findUser(stays), nullptr);
  calls.clear();
  // An id that is already deleted and an unknown id call no hook at all.
  accounts().deleteAccounts({first, 12345});
  EXPECT_EQ(calls, "");

  // The clean-up deletes what it finds together.
  for (const char* name : {"idle1", "idle2"}) idleUser(name, kThirtyDays);
  InactiveCleanup cleanup;
  // Both idle accounts go through one batch, and "stays" is kept by its recent lastSeenAt.
  cleanup.run(accounts(), kNow);
  EXPECT_EQ(calls, "idle1 idle2 together: idle1 idle2");
}

TEST_F(Upkeep, SettingsChangeClosesPlayersOfAnOlderGeneration) {
  User& a = addUser("current");
  User& b = addUser("older");
  Session& current = addSession(a.id);
  Session& older = addSession(b.id);
  // Any generation other than the current one counts as older.
  older.settingsGeneration = current.settingsGeneration + 1;  // any other generation
  // Team chat, game app and guest sessions are left open whatever their generation.
  Session& chat = addSession(b.id);
  chat.teamChat = true;
  chat.settingsGeneration = 77;
  Session& app = addSession(b.id);
  app.gameApp = true;
  app.settingsGeneration = 77;
  Session& guest = addSession();
  guest.settingsGeneration = 77;

  // The hook only marks sessions as closing.
  settingsChangedHook(accounts());
  EXPECT_FALSE(current.closing);
  EXPECT_TRUE(older.closing);
  EXPECT_FALSE(chat.closing);
  EXPECT_FALSE(app.closing);
  EXPECT_FALSE(guest.closing);
  EXPECT_TRUE(replies(older).empty());  // nothing is sent
}

}  // namespace
