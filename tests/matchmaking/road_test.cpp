// The road to a match against the real program: players sign up on their
// own installs, search a league room, and hear of their match (305) from
// the pass; a lone player meets a robot after the delay.
#include <gtest/gtest.h>

#include <string>

#include "tests/client/player.h"
#include "tests/client/server_process.h"

namespace {

using testclient::Player;
using testclient::ServerProcess;

constexpr int kWaitMs = 5000;
constexpr int64_t kOpenFreeLeague = 22;

class Road : public ::testing::Test {
 protected:
  void startWith(const std::string& properties) {
    ASSERT_TRUE(server.writeFile("server.properties", properties));
    ASSERT_TRUE(server.start()) << server.error();
  }
  void signedUp(Player& player, const std::string& name, const std::string& install) {
    ASSERT_TRUE(player.open(server.gamePort(), install));
    ASSERT_TRUE(player.signUp(name));
  }
  // The 305 of a player: the ticket of a seat of match `id`, and where to
  // join: the server the player already talks to, the port as text.
  std::string ticketOf(Player& player) {
    const auto found = player.matchFound(kWaitMs);
    if (!found) {
      ADD_FAILURE() << player.name << " heard of no match";
      return "";
    }
    const std::string ticket = found->get("iid").asString("");
    EXPECT_EQ(ticket.rfind("m", 0), 0u) << found->dump();
    EXPECT_NE(ticket.find('-'), std::string::npos) << found->dump();
    EXPECT_EQ(found->get("server").get("ip").type, Json::String);
    EXPECT_EQ(found->get("server").get("ip").asString("?"), "");
    EXPECT_EQ(found->get("server").get("port").asString(""), std::to_string(server.gamePort()));
    return ticket;
  }

  ServerProcess server;
};

TEST_F(Road, TwoSearchersHearOfOneMatch) {
  startWith("bot-match-delay-seconds=600\n");
  Player ann, bob;
  signedUp(ann, "ann", "install-ann");
  signedUp(bob, "bob", "install-bob");
  ASSERT_TRUE(ann.search(kOpenFreeLeague));
  ASSERT_TRUE(bob.search(kOpenFreeLeague));
  const std::string annTicket = ticketOf(ann);
  const std::string bobTicket = ticketOf(bob);
  ASSERT_EQ(annTicket.substr(0, annTicket.find('-')), bobTicket.substr(0, bobTicket.find('-')));
  EXPECT_NE(annTicket, bobTicket);
  EXPECT_TRUE(server.waitForLog("users", kWaitMs));
  EXPECT_NE(server.log().find("in league 22"), std::string::npos);
}

TEST_F(Road, OneInstallNeverMeetsItself) {
  startWith("bot-match-delay-seconds=600\n");
  Player ann, twin;
  signedUp(ann, "ann", "one-install");
  signedUp(twin, "twin", "one-install");
  ASSERT_TRUE(ann.search(kOpenFreeLeague));
  ASSERT_TRUE(twin.search(kOpenFreeLeague));
  EXPECT_FALSE(ann.matchFound(2500));
}

TEST_F(Road, ALonePlayerMeetsARobot) {
  startWith("bot-match-delay-seconds=1\n");
  Player ann;
  signedUp(ann, "ann", "install-ann");
  ASSERT_TRUE(ann.search(kOpenFreeLeague));
  EXPECT_FALSE(ticketOf(ann).empty());
  EXPECT_TRUE(server.waitForLog("against robot", kWaitMs));
}

}  // namespace
