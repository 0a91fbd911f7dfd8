// The admin panel's account list of the running program at a size no socket
// buffer holds (20,000 accounts, about 6 MB of text): requests that never
// read their answer leave the game answering, and a reader meanwhile gets
// the whole list.
#include "foundation/clock.h"
#include "foundation/json.h"
#include "tests/program/admin_panel_process.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace testclient;

namespace {

constexpr int64_t kAccounts = 20000;
constexpr int kNonReaders = 8;

// Accounts with a recent login, which the clean-up of inactive accounts
// keeps.
std::string accounts() {
  const std::string recent = std::to_string(nowSeconds() - 3600);
  std::string users;
  for (int64_t i = 1; i <= kAccounts; ++i) {
    users += (i > 1 ? "," : "");
    users += R"({"id":)" + std::to_string(i) + R"(,"username":"listed)" + std::to_string(i) +
             R"(","password":"pw","country":"TR","device":"a device name of some length","version":"3.41.2",)"
             R"("lastLoginAt":)" + recent + R"(,"createdAt":)" + recent + "}";
  }
  return R"({"users":[)" + users + "]}";
}

class AdminLists : public AdminPanelProcess {};

TEST_F(AdminLists, AListNobodyReadsDoesNotStopTheGame) {
  // The first start imports the accounts (a sanitized build on a busy
  // machine takes its time).
  startWith("", {{"data/users.json", accounts()}}, 120000);
  std::vector<std::unique_ptr<RawHttp>> idle;
  for (int i = 0; i < kNonReaders; ++i) {
    idle.push_back(std::make_unique<RawHttp>(server->adminPort()));
    ASSERT_TRUE(idle.back()->send(httpRequest("GET", "/api/users")));
  }
  // A game client signs up and is answered while the lists wait for their
  // readers.
  std::unique_ptr<StreamClient> client = player("newcomer");
  EXPECT_NE(client->ask(5610, Json(Json::Object)).find("\"status\""), std::string::npos);

  // A reader gets every account, from a list the others share.
  // The list of every account may take longer than a plain request's 10 s
  // on a busy machine: the reader waits as long as the server lets a list
  // take.
  const HttpReply list = local({"--max-time", "60", url("/api/users")});
  ASSERT_EQ(list.status, 200) << list.raw.substr(0, 200);
  EXPECT_EQ(list.header("transfer-encoding"), "chunked");
  Json parsedList;
  ASSERT_TRUE(Json::parse(list.body, parsedList)) << list.body.size();
  // Joined to the build the others started, before the newcomer came, or
  // a fresh one.
  EXPECT_GE(parsedList.get("users").size(), static_cast<size_t>(kAccounts));
  EXPECT_LE(parsedList.get("users").size(), static_cast<size_t>(kAccounts + 1));
  EXPECT_EQ(parsedList.get("flags").size(), 248u);

  // The game still answers: a new player (the first may have been closed
  // for silence while a busy machine took its time over the list).
  std::unique_ptr<StreamClient> later = player("latecomer");
  EXPECT_NE(later->ask(5610, Json(Json::Object)).find("\"status\""), std::string::npos);
}

}  // namespace
