#include "teams/match_room.h"

#include <gtest/gtest.h>

#include "accounts/database.h"
#include "server/server.h"
#include "settings/settings.h"
#include "tests/settings/test_util.h"

namespace {

TEST(TeamMatchRoom, IsTheSettingsMemberAsItStands) {
  struct Case {
    const char* config;
    const char* room;  // the text of what matchRoom gives
  };
  const Case cases[] = {
      {R"({"server":{"teamMatchRoom":{"leagueId":19,"price":300}}})", R"({"leagueId":19,"price":300})"},
      {R"({"server":{"teamMatchRoom":[{"leagueId":19}]}})", R"([{"leagueId":19}])"},
      {R"({"server":{"teamMatchRoom":null}})", "null"},
      {R"({"server":{}})", "null"},
      {R"({})", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Settings settings;
    settings.config = parsed(c.config);
    Database database;
    Server server(&settings, &database);
    EXPECT_EQ(teams::matchRoom(server).dump(), c.room);
    EXPECT_EQ(&teams::matchRoom(server), &settings.server().get("teamMatchRoom"));
  }
}

TEST(TeamMatchRoom, FollowsAReload) {
  Settings settings;
  settings.config = builtinConfig();
  Database database;
  Server server(&settings, &database);
  EXPECT_EQ(teams::matchRoom(server).get("leagueId").asInt(0), 19);
  settings.config = parsed(R"({"server":{"teamMatchRoom":{"leagueId":23}}})");
  EXPECT_EQ(teams::matchRoom(server).get("leagueId").asInt(0), 23);
}

}  // namespace
