// Re-matches of ended two-seat matches: asking, answering, withdrawing and
// declining, the refusals of an ask, the pair limits of league matches, an
// entry that cannot be paid, and a friend series settled before a new one.
#include <gtest/gtest.h>

#include "hosting/matches.h"
#include "matchmaking/rematches.h"
#include "tests/matchmaking/matchmaking_world.h"

namespace {

using matchmaking::kCmdRematchAsked;
using matchmaking::kCmdRematchMade;
using matchmaking::kCmdRematchRefused;
using matchmaking::kCmdRematchWithdraw;

class Rematches : public MatchmakingWorld {
 protected:
  matchmaking::Rematches& rematches() { return features->rematches; }
  // An ended match of a (seat 0) and b (seat 1), both on its result screen.
  PvpMatch& ended(const Player& a, const Player& b, int64_t league = kFreeLeague, bool friendly = false) {
    std::unique_ptr<PvpMatch> made = features->matches.newMatch();
    made->league = league;
    made->friendly = friendly;
    made->seats[0].userId = a.id();
    made->seats[1].userId = b.id();
    made->seats[0].sessionId = a.session->id;
    made->seats[1].sessionId = b.session->id;
    made->seats[0].ticket = "old0";
    made->seats[1].ticket = "old1";
    setStage(*made, MatchStage::Ended, 1000 * 1000);
    return features->matches.insertMatch(std::move(made));
  }
  void ask(const Player& p) { rematches().handleRematchAsk(*p.session, 2000); }
  // The binary messages of that command written to the player.
  size_t count(const Player& p, int32_t command) {
    size_t n = 0;
    for (const Reply& reply : replies(*p.session)) n += reply.command == command;
    return n;
  }
};

TEST_F(Rematches, TwoAsksReArmTheSameMatchWithNewTickets) {
  Player a = player("a"), b = player("b");
  PvpMatch& match = ended(a, b);
  const uint64_t id = match.id;
  ask(a);
  EXPECT_EQ(count(b, kCmdRematchAsked), 1u);
  EXPECT_TRUE(match.seats[0].rematchAsked);
  ask(b);
  EXPECT_EQ(match.id, id);
  EXPECT_EQ(match.stage, MatchStage::Created);
  EXPECT_FALSE(match.seats[0].rematchAsked || match.seats[1].rematchAsked);
  for (const Player* p : {&a, &b}) {
    const std::vector<Json> made = messages(*p, kCmdRematchMade);
    ASSERT_EQ(made.size(), 1u);
    const std::string ticket = made[0].get("iid").asString("");
    EXPECT_EQ(ticket, match.seats[p == &a ? 0 : 1].ticket);
    EXPECT_EQ(ticket.rfind("m" + std::to_string(id) + "-", 0), 0u);
  }
  EXPECT_EQ(features->pairRules.recentPairCount(), 1u);
}

TEST_F(Rematches, AnAnswerWithdrawAndDecline) {
  Player a = player("a"), b = player("b");
  PvpMatch& match = ended(a, b);
  ask(a);
  call(*a.session, 5619);
  EXPECT_EQ(count(b, kCmdRematchWithdraw), 1u);
  call(*b.session, 5618);
  EXPECT_EQ(match.stage, MatchStage::Ended);

  ask(a);
  call(*b.session, 5616);
  EXPECT_EQ(count(a, kCmdRematchRefused), 1u);
  EXPECT_FALSE(match.seats[0].rematchAsked);

  ask(a);
  call(*b.session, 5618);  // b never asked
  EXPECT_EQ(match.stage, MatchStage::Created);
}

TEST_F(Rematches, RefusedAsks) {
  Player a = player("a"), b = player("b");
  {
    PvpMatch& match = ended(a, b);
    match.seatCount = 4;
    ask(a);
    EXPECT_EQ(count(a, kCmdRematchRefused), 1u) << "four seats";
    match.seatCount = 2;
    match.roomId = 7;
    ask(a);
    EXPECT_EQ(count(a, kCmdRematchRefused), 1u) << "a player room's";
    match.roomId = 0;
    setStage(match, MatchStage::Running, 1000 * 1000);
    ask(a);
    EXPECT_EQ(count(a, kCmdRematchRefused), 1u) << "not ended";
    setStage(match, MatchStage::Ended, 1000 * 1000);
    match.seats[1].sessionId = 0;
    ask(a);
    EXPECT_EQ(count(a, kCmdRematchRefused), 1u) << "the opponent is gone";
    match.seats[1].sessionId = b.session->id;
    // A newer match is the player's last match.
    ended(b, a);
    ask(a);
    EXPECT_EQ(count(b, kCmdRematchAsked), 1u);
  }
  // Six minutes on, the match table has purged the ended matches.
  features->matches.tendMatches((1000 + 300001) * 1000);
  ask(a);
  EXPECT_EQ(count(a, kCmdRematchRefused), 1u) << "purged";
}

TEST_F(Rematches, LeagueMatchesKeepThePairLimitsAndPayTheirEntries) {
  Player a = player("a"), b = player("b", 0);
  for (int i = 0; i < 3; ++i) features->pairRules.recordPair(a.id(), b.id(), 1);
  ended(a, b);
  ask(a);
  EXPECT_EQ(count(a, kCmdRematchRefused), 1u) << "paired too often";

  Player c = player("c"), d = player("d", 0);
  PvpMatch& priced = ended(c, d, kPricedLeague);
  ask(c);
  ask(d);
  EXPECT_EQ(count(c, kCmdRematchRefused), 1u);
  EXPECT_EQ(count(d, kCmdRematchRefused), 1u);
  EXPECT_EQ(priced.stage, MatchStage::Ended);
  d.user->gold = 100000;
  call(*d.session, 5618);
  EXPECT_EQ(priced.stage, MatchStage::Created);
  EXPECT_EQ(priced.seats[1].entryPaid, 100000 - d.user->gold);
}

TEST_F(Rematches, AFriendSeriesIsSettledBeforeANewOne) {
  Player a = player("a", 1000), b = player("b", 1000);
  PvpMatch& match = ended(a, b, 0, true);
  match.options = Json(Json::Object);
  match.options["goldValue"] = 100;
  match.options["matches"] = 3;
  // A series at 2:1 whose stakes are still held.
  match.seats[0].entryPaid = 100;
  match.seats[1].entryPaid = 100;
  match.seriesWins = {2, 1};
  ask(a);
  ask(b);
  EXPECT_EQ(match.stage, MatchStage::Created);
  EXPECT_EQ(a.user->gold, 1000);  // 100 back, 100 taken again
  EXPECT_EQ(b.user->gold, 1000);
  EXPECT_EQ(match.seats[0].entryPaid, 100);
  EXPECT_EQ(match.seriesWins[0], 0);
  EXPECT_EQ(match.seriesWins[1], 0);
  EXPECT_FALSE(match.seriesOver);

  // A series already paid takes the new stakes alone; a stake that cannot
  // be paid leaves nothing held.
  setStage(match, MatchStage::Ended, 1000);
  match.seriesOver = 1;
  match.seats[0].entryPaid = match.seats[1].entryPaid = 0;
  b.user->gold = 50;
  ask(a);
  ask(b);
  EXPECT_EQ(match.stage, MatchStage::Ended);
  EXPECT_EQ(a.user->gold, 1000);
  EXPECT_EQ(b.user->gold, 50);
}

}  // namespace
