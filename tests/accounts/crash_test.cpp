// The account store killed (SIGKILL) at arbitrary moments: a child process
// saves round after round of changed accounts and reports each save that
// returned true; the test kills it, now right after a report (a save or a
// checkpoint of the one before is then under way), now while the checkpoint
// thread copies the WAL. Each time users.db must pass PRAGMA integrity_check,
// open again, and hold the state of the last reported save or of the one
// after it: nothing a finished save wrote is ever lost. Each round changes
// some teams too (a value kept one member per row): the accounts and the
// teams always come back from the same round.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "accounts/database.h"
#include "tests/foundation/temp_dir.h"

namespace {

constexpr int64_t kAccounts = 2000;
constexpr int64_t kPerRound = 250;  // accounts changed by each save
constexpr int64_t kTeams = 200;
constexpr int64_t kTeamsPerRound = 30;  // teams changed by each save

// The accounts (or teams) a round changes: a block of the list, the next
// block each round.
int64_t changedId(int64_t round, int64_t i, int64_t count = kAccounts, int64_t perRound = kPerRound) {
  return (round * perRound + i) % count + 1;
}

// The gold an account holds (or a team's "round") once every round up to
// `round` was saved: the last round that changed it, or 0.
int64_t goldAfter(int64_t id, int64_t round, int64_t count = kAccounts, int64_t perRound = kPerRound) {
  for (int64_t r = round; r > 0 && r > round - (count + perRound - 1) / perRound; --r) {
    const int64_t first = (r * perRound) % count + 1;
    const int64_t offset = (id - first + count) % count;
    if (offset < perRound) return r;
  }
  return 0;
}

// Reports on the pipe: +round after a save returned true, -round when a
// checkpoint was seen running after it.
[[noreturn]] void saveForever(const std::string& folder, int64_t firstRound, bool watchCheckpoints, int out) {
  Database db;
  if (!db.open(folder)) ::_exit(2);
  int64_t commits = 0;
  for (int64_t round = firstRound;; ++round) {
    for (int64_t i = 0; i < kPerRound; ++i) {
      User* user = db.findUser(changedId(round, i));
      if (user == nullptr) ::_exit(3);
      user->gold = round;
      db.markDirty(*user);
    }
    for (int64_t i = 0; i < kTeamsPerRound; ++i) {
      const std::string key = std::to_string(changedId(round, i, kTeams, kTeamsPerRound));
      db.meta["teams"][key]["round"] = round;
      db.metaMemberChanged("teams", key);
    }
    if (!db.save(false)) ::_exit(4);
    ++commits;
    if (::write(out, &round, sizeof round) != sizeof round) ::_exit(5);
    if (!watchCheckpoints) continue;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until) {
      const CheckpointStats stats = db.checkpointStats();
      if (stats.running) {
        const int64_t seen = -round;
        if (::write(out, &seen, sizeof seen) != sizeof seen) ::_exit(5);
        break;
      }
      if (stats.checkpoints >= commits) break;
    }
  }
}

std::string integrity(const std::string& folder) {
  sqlite3* db = nullptr;
  std::string result;
  if (sqlite3_open_v2((folder + "/users.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return result;
}

// The round whose state the store holds: `reported` or the one after it;
// -1 when it holds neither.
int64_t roundHeld(const std::string& folder, int64_t reported) {
  Database db;
  if (!db.open(folder) || db.userCount() != static_cast<size_t>(kAccounts)) return -1;
  for (int64_t round : {reported, reported + 1}) {
    bool all = true;
    for (int64_t id = 1; id <= kAccounts && all; ++id) all = db.findUser(id)->gold == goldAfter(id, round);
    const Json& teams = db.meta.get("teams");
    all = all && teams.size() == static_cast<size_t>(kTeams);
    for (int64_t id = 1; id <= kTeams && all; ++id)
      all = teams.get(std::to_string(id)).get("round").asInt(-1) == goldAfter(id, round, kTeams, kTeamsPerRound);
    if (all) return round;
  }
  return -1;
}

TEST(Crash, AKilledSaveOrCheckpointLosesNoFinishedSave) {
  TempDir dir;
  {
    Database db;
    ASSERT_TRUE(db.open(dir.path()));
    for (int64_t i = 1; i <= kAccounts; ++i) db.createUser("player" + std::to_string(i), "pw", "");
    for (int64_t i = 1; i <= kTeams; ++i) db.meta["teams"][std::to_string(i)]["round"] = 0;
    ASSERT_TRUE(db.save(true));
  }
  int64_t round = 0;  // the round whose state users.db holds
  for (int kill = 0; kill < 8; ++kill) {
    const bool duringCheckpoint = kill % 2 == 1;
    SCOPED_TRACE("kill " + std::to_string(kill) + (duringCheckpoint ? " during a checkpoint" : " after a save"));
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeEnds[0]);
      saveForever(dir.path(), round + 1, duringCheckpoint, pipeEnds[1]);
    }
    ::close(pipeEnds[1]);
    // Let a few saves pass, then kill at the moment this round aims at.
    const int64_t wanted = 3 + kill;
    int64_t reported = round;
    int64_t saves = 0;
    bool killed = false;
    int64_t message = 0;
    while (!killed && ::read(pipeEnds[0], &message, sizeof message) == sizeof message) {
      if (message > 0) {
        reported = message;
        ++saves;
      }
      const bool moment = duringCheckpoint ? message < 0 : message > 0;
      if (saves >= wanted && moment) {
        if (!duringCheckpoint) std::this_thread::sleep_for(std::chrono::microseconds(300 * kill));
        ::kill(child, SIGKILL);
        killed = true;
      }
    }
    // Reports written before the kill still count.
    while (::read(pipeEnds[0], &message, sizeof message) == sizeof message) {
      if (message > 0) reported = message;
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(killed) << "the child ended by itself, status " << status;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    EXPECT_EQ(integrity(dir.path()), "ok");
    const int64_t held = roundHeld(dir.path(), reported);
    ASSERT_NE(held, -1) << "last reported save " << reported;
    round = held;
  }
}

}  // namespace
