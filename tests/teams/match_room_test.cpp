/*
 * Checks that the teams feature's matchRoom gives the server settings' teamMatchRoom member as it
 * stands at each call. The config is set after start, a missing member reads as null, the returned
 * reference is compared by address, and a config replaced after a first read shows at once.
 */
#include <gtest/gtest.h>

#include "tests/client/server_fixture.h"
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
    TestServer t;
    t.start();
    // The config is replaced only after start, so matchRoom must read it at call time to see this
    // case.
    t.settings.config = parsed(c.config);
    const teams::Teams& teams = t.features->teams;
    EXPECT_EQ(teams.matchRoom().dump(), c.room);
    // The equal address shows matchRoom hands back the settings member itself.
    EXPECT_EQ(&teams.matchRoom(), &t.settings.server().get("teamMatchRoom"));
  }
}

TEST(TeamMatchRoom, FollowsAReload) {
  TestServer t;
  t.start();
  t.settings.config = builtinConfig();
  const teams::Teams& teams = t.features->teams;
  EXPECT_EQ(teams.matchRoom().get("leagueId").asInt(0), 19);
  // A new config after a first read: the next call already gives 23.
  t.settings.config = parsed(R"({"server":{"teamMatchRoom":{"leagueId":23}}})");
  EXPECT_EQ(teams.matchRoom().get("leagueId").asInt(0), 23);
}

}  // namespace
