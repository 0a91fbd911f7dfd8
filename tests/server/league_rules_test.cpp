// The league rules in their server form reach the settings, the account store
// and the clock of the server they are given.
#include "server/league_rules.h"

#include <gtest/gtest.h>

#include "accounts/database.h"
#include "foundation/clock.h"
#include "hosting/pvp_match.h"
#include "server/server.h"
#include "settings/settings.h"
#include "tests/settings/test_util.h"

namespace {

// Members are built in declaration order, so settings and database exist before server is built
// with their addresses; the constructor body then loads the builtin config into settings, after
// the Server was made.
struct ServerRules : testing::Test {
  Settings settings;
  Database database;
  Server server{&settings, &database};
  ServerRules() { settings.config = builtinConfig(); }
};

TEST_F(ServerRules, LeaguesFromTheServersSettings) {
  // These compare addresses, so the lookups must return references into the server's own settings,
  // not copies. League 8 has no entry and gives a null pointer.
  EXPECT_EQ(findLeague(server, 19), &settings.server().get("teamMatchRoom"));
  EXPECT_EQ(findLeague(server, 7), &settings.server().get("specialRooms").items[0]);
  EXPECT_EQ(findLeague(server, 8), nullptr);
  EXPECT_EQ(leagueFeatures(server, 18).dump(), R"(["keeper"])");
  EXPECT_TRUE(leagueHasFeature(server, 20, "bomb"));
  EXPECT_TRUE(isTwoAsideLeague(server, 21));
  EXPECT_FALSE(isTwoAsideLeague(server, 20));
  EXPECT_TRUE(isTeamMatchLeague(server, 19));
  EXPECT_FALSE(isTeamMatchLeague(server, 18));
}

TEST_F(ServerRules, SpecialsAndEntriesAtTheCurrentTime) {
  User* rich = database.createUser("rich", "secret-one", "TR");
  User* ticket = database.createUser("ticket", "secret-two", "TR");
  rich->gold = 600;
  ticket->gold = 0;
  // The special's value is an end time in seconds. One an hour ahead counts as held, and one that
  // ended a second ago (next line) does not.
  ticket->state["specials"]["combined_ticket"] = Json(nowSeconds() + 3600);
  rich->state["specials"]["x2_gold"] = Json(nowSeconds() - 1);

  EXPECT_TRUE(hasSpecial(server, *ticket, "combined_ticket"));
  EXPECT_FALSE(hasSpecial(server, *rich, "x2_gold"));
  EXPECT_TRUE(hasSpecial(server, *rich, "stadiumDrum"));
  EXPECT_TRUE(canPayEntry(server, 3, *rich));
  // This user has 0 gold, so the entry for league 21 is met by something other than gold.
  EXPECT_TRUE(canPayEntry(server, 21, *ticket));
  EXPECT_FALSE(canPayEntry(server, 3, *database.createUser("poor", "secret-three", "")));

  PvpMatch match;
  match.league = 3;  // entry 500 in gold
  match.seats[0].userId = rich->id;
  match.seats[1].userId = ticket->id;
  ASSERT_TRUE(chargeEntries(server, match));
  // 600 gold less the 500 entry leaves 100; the ticket seat pays nothing and records 0.
  EXPECT_EQ(rich->gold, 100);
  EXPECT_EQ(ticket->gold, 0);
  EXPECT_EQ(match.seats[0].entryPaid, 500);
  EXPECT_EQ(match.seats[1].entryPaid, 0);

  // An account that is gone refuses the charge and takes nothing.
  match.seats[1].userId = ticket->id + 100;
  EXPECT_FALSE(chargeEntries(server, match));
  EXPECT_EQ(rich->gold, 100);
  EXPECT_EQ(match.seats[0].entryPaid, 500);
}

}  // namespace
