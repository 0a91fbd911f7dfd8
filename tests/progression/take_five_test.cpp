#include <gtest/gtest.h>

#include "tests/client/server_fixture.h"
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
    TestServer t;
    t.start();
    t.settings.config = parsed(std::string(R"({"server":)") + c.server + "}");
    const Json* room = t.features->takeFive.takeFiveRoom(c.id);
    if (c.index < 0) {
      EXPECT_EQ(room, nullptr);
    } else {
      EXPECT_EQ(room, &t.settings.server().get("takeFiveRooms").items[c.index]);
    }
  }
}

TEST(TakeFiveRoom, BuiltInRooms) {
  TestServer t;
  t.start();
  t.settings.config = builtinConfig();
  const progression::TakeFive& takeFive = t.features->takeFive;
  for (int64_t id : {13, 14, 15}) EXPECT_NE(takeFive.takeFiveRoom(id), nullptr) << id;
  for (int64_t id : {0, 7, 12, 16, 19}) EXPECT_EQ(takeFive.takeFiveRoom(id), nullptr) << id;
  EXPECT_EQ(takeFive.takeFiveRoom(15)->get("entryPrice").asInt(0), 10000);
}

}  // namespace
