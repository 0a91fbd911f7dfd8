// The team services over the program's wiring: the badge (also as the
// profile shows it), the robot's badge, invitations and team mates.
#include "tests/client/server_fixture.h"
#include "tests/settings/test_util.h"
#include "tests/teams/team_seeds.h"

#include "teams/teams.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using teamtest::seedTeam;

namespace {

// Starts the full server before each test, so teams() reaches the live team service.
class TeamServices : public ServerFixture {
 protected:
  void SetUp() override { start(); }
  teams::Teams& teams() { return features->teams; }
};

// The badge is shared by every member of a team, while a player in no team gets only
// "hasclan":false.
TEST_F(TeamServices, TheBadgeShowsTheTeam) {
  EXPECT_EQ(teams().badge(5).dump(), R"({"hasclan":false})");
  const int64_t id = seedTeam(database, "Lions", {{5, "captain"}, {6, "member"}});
  EXPECT_EQ(teams().badge(5).dump(), R"({"hasclan":true,"clanid":1,"name":"Lions","icon":7})");
  EXPECT_EQ(teams().badge(6).dump(), teams().badge(5).dump());
  EXPECT_EQ(teams().badge(7).dump(), R"({"hasclan":false})");

  // Missing or unreadable values read as their defaults.
  teams::Team& team = *teams::find(database, id);
  // A missing icon reads as 1, and a numeric name is turned into its text.
  team.erase("icon");
  team["name"] = 12;
  EXPECT_EQ(teams().badge(5).dump(), R"({"hasclan":true,"clanid":1,"name":"12","icon":1})");
  team.erase("name");
  // A missing name reads as "", and an icon that is not a number reads as 1.
  team["icon"] = "x";
  EXPECT_EQ(teams().badge(5).dump(), R"({"hasclan":true,"clanid":1,"name":"","icon":1})");

  // The profile carries it as "clan".
  User& user = addUser("lionheart");
  (*teams::find(database, id))["members"].push(parsed(R"({"id":)" + std::to_string(user.id) + R"(,"role":"member"})"));
  teams::noteJoined(database, user.id, id);
  EXPECT_EQ(accounts().teamBadge(user.id).get("clanid").asInt(0), id);
}

// Over 200 draws, a player's own team never shows up, while both other teams do.
TEST_F(TeamServices, TheRobotNeverShowsThePlayersOwnTeam) {
  seedTeam(database, "Own", {{5, "captain"}});
  seedTeam(database, "Other", {{6, "captain"}});
  seedTeam(database, "Third", {{7, "captain"}});
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const Json badge = teams().robotBadge(5);
    EXPECT_TRUE(badge.get("hasclan").asBool(false));
    seen.insert(badge.get("name").asString(""));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"Other", "Third"}));
  // A player without a team may meet any team.
  seen.clear();
  // For a player in no team, every team can show up.
  for (int i = 0; i < 200; ++i) seen.insert(teams().robotBadge(99).get("name").asString(""));
  EXPECT_EQ(seen, (std::set<std::string>{"Own", "Other", "Third"}));
}

// When the only team is the player's own, the robot gets a made-up team instead.
TEST_F(TeamServices, WithoutAnotherTeamTheRobotMakesOneUp) {
  seedTeam(database, "Only", {{5, "captain"}});
  struct Case {
    const char* names;  // server.robotTeamNames, or null for none
    std::set<std::string> expected;
  };
  // A list of names is drawn from; an empty list, a non-list or no setting gives "Team"; a number
  // in the list is used as its text.
  const Case cases[] = {
      {R"(["Sharks","Owls"])", {"Sharks", "Owls"}},
      {R"([])", {"Team"}},
      {R"("Sharks")", {"Team"}},
      {nullptr, {"Team"}},
      {R"([17])", {"17"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names == nullptr ? "none" : c.names);
    Json& server = settings.config["server"];
    if (c.names == nullptr)
      server.erase("robotTeamNames");
    else
      server["robotTeamNames"] = parsed(c.names);
    std::set<std::string> names;
    for (int i = 0; i < 200; ++i) {
      const Json badge = teams().robotBadge(5);
      // Each made-up badge has exactly four keys with "hasclan" first. Its clanid is the integer 0
      // and its icon is between 1 and 57.
      ASSERT_EQ(badge.members.size(), 4u);
      EXPECT_EQ(badge.members.front().first, "hasclan");
      EXPECT_TRUE(badge.get("hasclan").asBool(false));
      EXPECT_EQ(badge.get("clanid").type, Json::Int);
      EXPECT_EQ(badge.get("clanid").asInt(-1), 0);
      const int64_t icon = badge.get("icon").asInt(0);
      EXPECT_GE(icon, 1);
      EXPECT_LE(icon, 57);
      names.insert(badge.get("name").asString(""));
    }
    EXPECT_EQ(names, c.expected);
  }
}

// isInvited(a, b) is true when a's team has an invite for b. sameTeam is true for two players of
// one team and for a player in a team compared with himself. Both are false when a is in no team.
TEST_F(TeamServices, InvitationsAndTeamMates) {
  const int64_t lions = seedTeam(database, "Lions", {{5, "captain"}, {6, "member"}});
  seedTeam(database, "Owls", {{7, "captain"}});
  (*teams::find(database, lions))["invites"] = parsed(R"([{"id":8,"by":"five"}])");
  struct Case {
    int64_t a, b;
    bool invited, mates;
  };
  const Case cases[] = {
      {5, 8, true, false},                                                                   // the team of 5 invited 8
      {6, 8, true, false},                                                                   // any member's team
      {7, 8, false, false},                                                                  // another team did not
      {8, 5, false, false},                                                                  // 8 has no team
      {5, 6, false, true},  {6, 5, false, true}, {5, 7, false, false}, {5, 5, false, true},  // himself, in a team
      {8, 8, false, false},                                                                  // himself, in none
      {8, 9, false, false},                                                                  // both in none
  };
  for (const Case& c : cases) {
    EXPECT_EQ(teams().isInvited(c.a, c.b), c.invited) << c.a << " " << c.b;
    EXPECT_EQ(teams().sameTeam(c.a, c.b), c.mates) << c.a << " " << c.b;
  }
}

}  // namespace
