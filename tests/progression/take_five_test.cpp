#include <gtest/gtest.h>

#include "accounts/database.h"
#include "server/server.h"
#include "settings/settings.h"
#include "tests/settings/test_util.h"

namespace {

TEST(TakeFiveRoom, FirstRoomOfTheId) {
  struct Case {
    const char* server;
    int64_t id;
    int index;  // index in "takeFiveRooms", -1 = none
  };
  const Case cases[] = {
      {R"({"takeFiveRooms":[{"leagueId":13},{"leagueId":14},{"leagueId":15}]})", 15, 2},
      {R"({"takeFiveRooms":[{"leagueId":13},{"leagueId":14},{"leagueId":15}]})", 16, -1},
      {R"({"takeFiveRooms":[{"leagueId":4,"a":1},{"leagueId":4,"a":2}]})", 4, 0},
      {R"({"takeFiveRooms":[{"name_en":"no id"}]})", 0, 0},
      {R"({"takeFiveRooms":[7,{"leagueId":7}]})", 7, 1},
      // Only the Target 5 list counts, whatever the other lists hold.
      {R"({"seasonRooms":[{"leagueId":4}],"teamMatchRoom":{"leagueId":4}})", 4, -1},
      {R"({"takeFiveRooms":{"leagueId":4}})", 4, -1},
      {R"({})", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    Settings settings;
    settings.config = parsed(std::string(R"({"server":)") + c.server + "}");
    Database database;
    const Server server(&settings, &database);
    const Json* room = server.takeFiveRoom(c.id);
    if (c.index < 0) {
      EXPECT_EQ(room, nullptr);
    } else {
      EXPECT_EQ(room, &settings.server().get("takeFiveRooms").items[c.index]);
    }
  }
}

TEST(TakeFiveRoom, BuiltInRooms) {
  Settings settings;
  settings.config = builtinConfig();
  Database database;
  const Server server(&settings, &database);
  for (int64_t id : {13, 14, 15}) EXPECT_NE(server.takeFiveRoom(id), nullptr) << id;
  for (int64_t id : {0, 7, 12, 16, 19}) EXPECT_EQ(server.takeFiveRoom(id), nullptr) << id;
  EXPECT_EQ(server.takeFiveRoom(15)->get("entryPrice").asInt(0), 10000);
}

}  // namespace
