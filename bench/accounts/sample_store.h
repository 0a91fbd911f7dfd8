// Account stores for the benchmarks: `writeStore` writes any records
// straight through SQLite; `SampleStore` writes records shaped like a player
// who has played for a while (worn and owned items, power-ups, skills,
// friends, missions, boosts, a match history: about 1.4 KB of stored text
// each) into <base>/data/users.db, <base> being a fresh temporary folder that
// a started server may use as its working folder, gone with the object.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "accounts/database.h"
#include "accounts/password.h"
#include "accounts/user.h"

namespace bench {

inline User sampleUser(int64_t id, int64_t accounts, const std::string& passwordHash) {
  User user;
  user.id = id;
  user.username = "player" + std::to_string(id);
  user.password = passwordHash;
  user.country = "TR";
  user.gold = 150000 + id;
  user.diamond = 870;
  user.supporters = 2400 + id % 700;
  user.points = id % 5000;
  user.win = 140;
  user.lose = 120;
  user.draw = 31;
  user.goalsFor = 610;
  user.goalsAgainst = 587;
  user.preferences = defaultPreferences();
  user.preferences["headid"] = Json(12);
  user.preferences["kramponid"] = Json(3);
  user.purchases = Json(Json::Object);
  for (int i = 0; i < 6; ++i) user.purchases["head"].push(Json(i * 3));
  for (int i = 0; i < 3; ++i) user.purchases["krampon"].push(Json(i + 1));
  user.powerups = Json(Json::Object);
  for (const char* name : {"freeze", "playerup", "goalsmall", "powershot", "clone", "plustime"}) {
    user.powerups[name] = Json(3);
  }
  user.skills = Json(Json::Object);
  for (const char* name : {"scale", "kick", "move", "jump"}) user.skills[name] = Json(4);
  user.state = Json(Json::Object);
  for (int i = 0; i < 12; ++i) user.state["friends"].push(Json((id * 7 + i) % accounts + 1));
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
    match["opponent"] = Json("player" + std::to_string((id + i * 13) % accounts + 1));
    match["score"] = Json("3-2");
    match["time"] = Json(1765600000 + i);
    user.state["matchHistory"].push(std::move(match));
  }
  user.createdAt = 1701234567;
  user.lastLoginAt = 1765700000;
  user.lastSeenAt = 1765703600;
  user.lastIp = "203.0.113.54";
  user.device = "android 14";
  user.language = "TR";
  user.version = "3.41.2";
  return user;
}

// Writes users.db into the data folder: the store's own open makes the tables
// (and the file mode), then the accounts 1..count that make(id) gives go in
// through SQLite in one transaction. Returns the bytes of stored text.
inline int64_t writeStore(const std::string& dataDir, int64_t count, const std::function<User(int64_t id)>& make) {
  {
    Database schema;
    if (!schema.open(dataDir)) std::abort();
  }
  sqlite3* db = nullptr;
  sqlite3_open((dataDir + "/users.db").c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO users(id, username, data) VALUES(?1, ?2, ?3)", -1, &insert, nullptr);
  int64_t textBytes = 0;
  std::string text;
  for (int64_t id = 1; id <= count; ++id) {
    const User user = make(id);
    text.clear();
    appendUserJson(user, text);
    textBytes += static_cast<int64_t>(text.size());
    sqlite3_bind_int64(insert, 1, id);
    sqlite3_bind_text(insert, 2, user.username.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return textBytes;
}

// A base folder whose data folder holds a users.db of `accounts` sample accounts.
class SampleStore {
 public:
  explicit SampleStore(int64_t accounts) {
    std::string pattern = (std::filesystem::temp_directory_path() / "brim-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    base = pattern;
    dataDir = base + "/data";
    std::filesystem::create_directory(dataDir);
    const std::string password = hashPassword("secret");
    textBytes = writeStore(dataDir, accounts, [&](int64_t id) { return sampleUser(id, accounts, password); });
  }
  SampleStore(const SampleStore&) = delete;
  SampleStore& operator=(const SampleStore&) = delete;
  ~SampleStore() {
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
  }

  std::string base;       // the temporary folder
  std::string dataDir;    // base + "/data", holding users.db
  int64_t textBytes = 0;  // stored text of all accounts together
};

}  // namespace bench
