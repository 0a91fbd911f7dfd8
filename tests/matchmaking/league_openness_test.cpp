// League openness from the settings alone: each kind of league with its own
// switch, "enabled" read as a bool, the event league, and unknown ids.
#include "matchmaking/league_openness.h"
#include "settings/settings.h"
#include "tests/settings/test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Rooms: season 1 and 18 (and 7, which is also special), special 7 and 30,
// Target 5 room 40, the team league 50.
void setRooms(Settings& settings, const std::string& features, const std::string& enabled = "true") {
  settings.config = parsed(
      R"({"server":{"seasonRooms":[{"leagueId":1,"enabled":)" + enabled + R"(},{"leagueId":18,"enabled":)" + enabled +
      R"(},{"leagueId":7,"enabled":false}],)" + R"("specialRooms":[{"leagueId":7,"enabled":)" + enabled +
      R"(},{"leagueId":30,"enabled":)" + enabled + R"(}],"takeFiveRooms":[{"leagueId":40,"enabled":)" + enabled +
      R"(}],)" + R"("teamMatchRoom":{"leagueId":50,"enabled":false}},"game":{"features":{)" + features + "}}}");
}

TEST(LeagueOpenness, EachKindFollowsItsOwnSwitch) {
  const struct {
    const char* features;
    const char* enabled;
    bool season, event, special, takeFive, team;
  } cases[] = {
      {"", "true", true, true, true, true, true},
      {"", "false", false, false, false, false, true},  // the team league ignores "enabled"
      {"", "0", false, false, false, false, true},
      {"", R"("false")", true, true, true, true, true},  // a text is no bool: the default
      {"", "2", true, true, true, true, true},
      {R"("matchmaking":false)", "true", false, false, true, true, true},
      {R"("event":false)", "true", true, false, true, true, true},
      {R"("specialRooms":false)", "true", true, true, false, true, true},
      {R"("takeFive":0)", "true", true, true, true, false, true},
      {R"("team":false)", "true", true, true, true, true, false},
  };
  for (const auto& c : cases) {
    Settings settings;
    setRooms(settings, c.features, c.enabled);
    const std::string label = std::string(c.features) + " enabled " + c.enabled;
    EXPECT_EQ(matchmaking::isLeagueIdOpen(settings, 1), c.season) << label;
    EXPECT_EQ(matchmaking::isLeagueIdOpen(settings, 18), c.event) << label;
    // League 7 stands in the season rooms (disabled there) and in the special
    // rooms: the special rule judges it, with the season room's object.
    EXPECT_EQ(matchmaking::isLeagueIdOpen(settings, 30), c.special) << label;
    EXPECT_EQ(matchmaking::isLeagueIdOpen(settings, 40), c.takeFive) << label;
    EXPECT_EQ(matchmaking::isLeagueIdOpen(settings, 50), c.team) << label;
    EXPECT_FALSE(matchmaking::isLeagueIdOpen(settings, -1)) << label;
    EXPECT_FALSE(matchmaking::isLeagueIdOpen(settings, 99)) << label;
  }
  // The special rule, with "enabled" read from the object found first.
  Settings settings;
  setRooms(settings, "");
  EXPECT_FALSE(matchmaking::isLeagueIdOpen(settings, 7));
  EXPECT_TRUE(matchmaking::isLeagueOpen(settings, parsed(R"({"leagueId":7})")));
  setRooms(settings, R"("specialRooms":false)");
  EXPECT_FALSE(matchmaking::isLeagueOpen(settings, parsed(R"({"leagueId":7})")));
}

}  // namespace
