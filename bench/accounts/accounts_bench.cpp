// The account store at full size: a regular save of 100,000 accounts of which
// 1,000 changed (the tick's once-a-second work), the open of a 100,000-account
// users.db (the start), and one password check (each login).
//
// The users.db is built once, straight through SQLite, from records with a
// realistic free-form state (about 1.5 KB of text each).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "accounts/database.h"
#include "accounts/password.h"

namespace {

constexpr int64_t kAccounts = 100000;
constexpr int64_t kChanged = 1000;

User sampleUser(int64_t id, const std::string& password) {
  User user;
  user.id = id;
  user.username = "player" + std::to_string(id);
  user.password = password;
  user.country = "TR";
  user.gold = 150000 + id;
  user.diamond = 870;
  user.points = id % 5000;
  user.win = 140;
  user.lose = 120;
  user.preferences = defaultPreferences();
  user.purchases = Json(Json::Object);
  for (int i = 0; i < 6; ++i) user.purchases["head"].push(Json(i * 3));
  user.powerups = Json(Json::Object);
  for (const char* name : {"freeze", "playerup", "goalsmall", "powershot", "clone", "plustime"}) {
    user.powerups[name] = Json(3);
  }
  user.skills = Json(Json::Object);
  for (const char* name : {"scale", "kick", "move", "jump"}) user.skills[name] = Json(4);
  user.state = Json(Json::Object);
  for (int i = 0; i < 12; ++i) user.state["friends"].push(Json(id * 7 % kAccounts + i));
  for (int i = 0; i < 3; ++i) {
    Json mission(Json::Object);
    mission["kind"] = Json("goals");
    mission["target"] = Json(10 + i);
    mission["progress"] = Json(i);
    mission["reward"] = Json(500);
    user.state["missions"].push(std::move(mission));
  }
  user.state["specials"]["x2_gold"] = Json(1765700000);
  user.state["wheel"]["spins"] = Json(2);
  user.state["robot"]["level"] = Json(3);
  for (int i = 0; i < 5; ++i) {
    Json match(Json::Object);
    match["opponent"] = Json("player" + std::to_string(i));
    match["score"] = Json("3-2");
    match["time"] = Json(1765600000 + i);
    user.state["matchHistory"].push(std::move(match));
  }
  user.createdAt = 1701234567;
  user.lastLoginAt = 1765700000;
  user.lastIp = "203.0.113.54";
  user.device = "android 14";
  user.language = "TR";
  user.version = "3.41.2";
  return user;
}

// A data folder holding a users.db of kAccounts accounts, removed at exit.
class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brim-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
    {
      Database schema;  // creates the tables
      if (!schema.open(path)) std::abort();
    }
    sqlite3* db = nullptr;
    sqlite3_open((path + "/users.db").c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO users(id, username, data) VALUES(?1, ?2, ?3)", -1, &insert, nullptr);
    const std::string password = hashPassword("secret");
    for (int64_t id = 1; id <= kAccounts; ++id) {
      User user = sampleUser(id, password);
      std::string text = userToJson(user);
      sqlite3_bind_int64(insert, 1, id);
      sqlite3_bind_text(insert, 2, user.username.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

Folder& folder() {
  static Folder instance;
  return instance;
}

void BM_SaveWith1000Changed(benchmark::State& state) {
  Database db;
  if (!db.open(folder().path)) std::abort();
  std::vector<User*> users = db.users();
  int64_t round = 0;
  for (auto _ : state) {
    ++round;
    for (int64_t i = 0; i < kChanged; ++i) {
      User* user = users[static_cast<size_t>((round * 7919 + i * 97) % kAccounts)];
      user->gold += 1;
      db.markDirty(*user);
    }
    if (!db.save(false)) state.SkipWithError("save failed");
  }
  state.counters["accounts"] = static_cast<double>(db.userCount());
}
BENCHMARK(BM_SaveWith1000Changed)->Unit(benchmark::kMillisecond);

void BM_Open(benchmark::State& state) {
  folder();
  for (auto _ : state) {
    auto db = std::make_unique<Database>();
    if (!db->open(folder().path)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(db->userCount());
    state.PauseTiming();  // freeing the records is not part of the start
    db.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PasswordCheck(benchmark::State& state) {
  const std::string stored = hashPassword("secret");
  for (auto _ : state) benchmark::DoNotOptimize(checkPassword(stored, "secret").matches);
}
BENCHMARK(BM_PasswordCheck)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
