// A season object over real settings and an account store opened from a
// users.json written by the test (the import path), for tests of the clock,
// records, rankings, rollover and history without a server.
#pragma once

#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/files.h"
#include "foundation/json.h"
#include "progression/seasons.h"
#include "settings/settings.h"
#include "tests/foundation/temp_dir.h"
#include "tests/settings/test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

class SeasonsFixture : public ::testing::Test {
 protected:
  // An account as the tests start it: the given id and name, the default
  // look, created at 2025-06-01 00:00 UTC.
  static User account(int64_t id, const std::string& name) {
    User user;
    user.id = id;
    user.username = name;
    user.password = "secret-password";
    user.country = "TR";
    user.preferences = defaultPreferences();
    user.purchases = Json(Json::Object);
    user.powerups = Json(Json::Object);
    user.skills = Json(Json::Object);
    user.state = Json(Json::Object);
    user.createdAt = 1748736000;
    return user;
  }

  // Settings from the members of "server" and of "game"."features"; the
  // accounts (in this list order) and the meta values through users.json.
  void open(const std::string& server, const std::string& features, const std::vector<User>& users,
            const std::string& meta = "{}") {
    settings.config = parsed("{\"server\":{" + server + "},\"game\":{\"features\":{" + features + "}}}");
    std::string text = "{\"meta\":" + meta + ",\"users\":[";
    for (size_t i = 0; i < users.size(); ++i) text += (i > 0 ? "," : "") + userToJson(users[i]);
    text += "]}";
    seasons.reset();
    store.reset();
    dir = std::make_unique<TempDir>();
    ASSERT_FALSE(dir->path().empty());
    ASSERT_TRUE(writeFileAtomic(dir->file("users.json"), text));
    store = std::make_unique<Database>();
    capturedLog([&] { ASSERT_TRUE(store->open(dir->path())); });
    seasons = std::make_unique<progression::Seasons>(
        settings, *store, [this](const std::string& id) { return keptReplays.count(id) > 0; });
  }

  Database& database() { return *store; }

  User& user(int64_t id) {
    User* found = store->findUser(id);
    EXPECT_NE(found, nullptr) << id;
    return *found;
  }

  // Replaces the settings' members of "server" and "game"."features".
  void setSettings(const std::string& server, const std::string& features = "") {
    settings.config = parsed("{\"server\":{" + server + "},\"game\":{\"features\":{" + features + "}}}");
  }

  Settings settings;
  std::set<std::string> keptReplays;  // the replays match hosting still keeps
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<Database> store;
  std::unique_ptr<progression::Seasons> seasons;
};

// Times of the default weekly clock (Friday 17:00 UTC ends): season 51 runs
// from 2026-12-11 17:00 to 2026-12-18 17:00 UTC.
constexpr int64_t kSeason50Sec = 1797004800;  // 2026-12-11 16:00 UTC
constexpr int64_t kSeason51Sec = 1797181200;  // 2026-12-13 17:00 UTC
constexpr int64_t kSeason52Sec = 1797613200;  // 2026-12-18 17:00 UTC, the first second of 52
