// Teams for the tests, written straight into the store as the team code
// keeps them, and the stored meta values and accounts read back from
// users.db with sqlite3.
#pragma once

#include "accounts/database.h"
#include "foundation/json.h"
#include "teams/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace teamtest {

struct Seat {
  int64_t userId;
  const char* role;  // "captain", "assistant", "member"
};

// A team object with the keys a founded team has, its members in order.
inline Json teamJson(int64_t id, const std::string& name, const std::vector<Seat>& members) {
  Json team(Json::Object);
  team["id"] = id;
  team["name"] = name;
  team["description"] = "";
  team["icon"] = 7;
  team["type"] = "public";
  team["minSupporter"] = 0;
  team["createdAt"] = 1700000000;
  Json list(Json::Array);
  for (const Seat& seat : members) {
    Json member(Json::Object);
    member["id"] = seat.userId;
    member["role"] = seat.role;
    member["since"] = 1700000000;
    list.push(std::move(member));
  }
  team["members"] = std::move(list);
  team["awaiting"] = Json(Json::Array);
  team["invites"] = Json(Json::Array);
  team["bans"] = Json(Json::Object);
  team["chat"] = Json(Json::Array);
  return team;
}

// Founds a team under the next id with those members; returns its id.
inline int64_t seedTeam(Database& database, const std::string& name, const std::vector<Seat>& members) {
  teams::Team& team = teams::addTeam(database);
  const int64_t id = team.get("id").asInt(0);
  team = teamJson(id, name, members);
  return id;
}

// The text of the one row that the query with one bound text picks in the
// users.db at path, "" when there is none.
inline std::string storedText(const std::string& path, const char* query, const std::string& key) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, query, -1, &stmt, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr)
        out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

// The text of a meta row, "" when absent.
inline std::string storedMeta(const std::string& path, const std::string& key) {
  return storedText(path, "SELECT value FROM meta WHERE key = ?", key);
}

// The stored teams: the object of every team row in its stored order (an
// empty object when there are none, or no users.db). The "teams" meta row a
// store of the earlier form held is read too, after the rows, as the open
// reads it.
inline Json storedTeams(const std::string& path) {
  Json teams(Json::Object);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT member, value FROM meta_rows WHERE key = 'teams' ORDER BY place", -1, &stmt,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        Json team;
        const char* member = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        const char* value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        if (member != nullptr && value != nullptr && Json::parse(value, team)) teams[member] = std::move(team);
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  Json whole;
  if (Json::parse(storedMeta(path, "teams"), whole))
    for (auto& [member, team] : whole.members) teams[member] = std::move(team);
  return teams;
}

// The stored JSON of an account, "" when absent.
inline std::string storedUser(const std::string& path, int64_t id) {
  return storedText(path, "SELECT data FROM users WHERE id = CAST(? AS INTEGER)", std::to_string(id));
}

}  // namespace teamtest
