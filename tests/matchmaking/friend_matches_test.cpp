// Friend matches and room matches: the game options of plain and custom
// asks, asking, withdrawing, declining and accepting with the stake paid,
// who may answer an ask, team games, a closed connection's asks, and room
// matches with their power-up flags.
#include <gtest/gtest.h>

#include "hosting/matches.h"
#include "matchmaking/friend_matches.h"
#include "tests/matchmaking/matchmaking_world.h"

namespace {

using matchmaking::friendGameOptions;
using matchmaking::friendMatchRules;

// Fixture over MatchmakingWorld whose helpers send an ask (5800) and an answer, each keyed by the
// other player's id; asks() exposes the live asks, mapped by asker id.
class FriendMatches : public MatchmakingWorld {
 protected:
  matchmaking::FriendMatches& asks() { return features->friendMatches; }
  // Builds {"fid":<to id>,extra}; the default extra stakes 100 gold, and an empty extra sends the
  // fid alone.
  void ask(const Player& from, const Player& to, const std::string& extra = R"("goldValue":100)") {
    call(*from.session, 5800, R"({"fid":)" + std::to_string(to.id()) + (extra.empty() ? "" : "," + extra) + "}");
  }
  // The command picks the answer (5808 accepts, 5806 declines in these tests); userid is always
  // the asker's id.
  void answer(const Player& p, int32_t command, const Player& asker) {
    call(*p.session, command, R"({"userid":)" + std::to_string(asker.id()) + "}");
  }
};

// Plain options are clamped or cut, per case: time 30 becomes 45 and 500 becomes 240, the text
// "60" falls back to the default 90, 120.7 is cut to 120, goalarea 2 becomes 1.5, matches 12
// becomes 10, true becomes 1, leagueID 8 becomes 0 while 9 stays.
TEST(FriendGameOptions, PlainAsksAreClampedAndCut) {
  const struct {
    const char* ask;
    const char* key;
    const char* stored;
  } cases[] = {
      {R"({"time":30})", "time", "45"},           {R"({"time":500})", "time", "240"},
      {R"({"time":"60"})", "time", "90"},         {R"({"time":120.7})", "time", "120"},
      {R"({"goalarea":2})", "goalarea", "1.5"},   {R"({"goalarea":0.75})", "goalarea", "0.75"},
      {R"({"leagueID":8})", "leagueID", "0"},     {R"({"leagueID":9})", "leagueID", "9"},
      {R"({"goldValue":-50})", "goldValue", "0"}, {R"({"matches":12})", "matches", "10"},
      {R"({"ball":true})", "ball", "1"},          {R"({"stadium":2})", "stadium", "2"},
  };
  for (const auto& c : cases) {
    Json ask;
    ASSERT_TRUE(Json::parse(c.ask, ask));
    EXPECT_EQ(friendGameOptions(ask).get(c.key).dump(), c.stored) << c.ask;
  }
  // An empty ask yields every default, in this key order.
  EXPECT_EQ(friendGameOptions(Json(Json::Object)).dump(),
            R"({"time":90,"matches":1,"ball":1,"goalarea":1.0,"stadium":1,"leagueID":0,"goldValue":0})");
}

// Custom rules map a mode name to a league code; "normal" and unknown names both give 0, and the
// -5 second argument still ends as goldValue 0.
TEST(FriendGameOptions, ModesOfCustomRules) {
  const struct {
    const char* mode;
    int64_t code;
  } cases[] = {{"fireball", 7}, {"randomPower", 10}, {"noPowers", 6}, {"bomb", 20}, {"normal", 0}, {"other", 0}};
  for (const auto& c : cases) {
    Json rules(Json::Object);
    rules["mode"] = c.mode;
    EXPECT_EQ(friendMatchRules(rules, -5).get("leagueID").asInt(-1), c.code) << c.mode;
    EXPECT_EQ(friendMatchRules(rules, -5).get("goldValue").asInt(-1), 0);
  }
}

// Codes 6 and 9 set only noPowers, 10 sets both flags, 0 and 7 set neither; code 20 sets noPowers
// only when its rules carry powerSlots 0.
TEST(FriendGameOptions, ModeCodesSetThePowerUpFlags) {
  const struct {
    int64_t mode;
    const char* rules;
    bool randomPower, noPowers;
  } cases[] = {
      {0, "{}", false, false},
      {6, "{}", false, true},
      {7, "{}", false, false},
      {9, "{}", false, true},
      {10, "{}", true, true},
      {20, R"({"mode":"bomb"})", false, false},
      {20, R"({"mode":"bomb","powerSlots":0})", false, true},
  };
  for (const auto& c : cases) {
    MatchOrder order;
    ASSERT_TRUE(Json::parse(c.rules, order.rules));
    matchmaking::setFriendlyPowers(order, c.mode);
    EXPECT_EQ(order.randomPower != 0, c.randomPower) << c.mode << " " << c.rules;
    EXPECT_EQ(order.noPowers != 0, c.noPowers) << c.mode << " " << c.rules;
  }
}

// Gold trace: a 500 and b 300 with a stake of 100 leave 400 and 200 after the accept; nothing is
// charged at ask time, and the accept removes the ask.
TEST_F(FriendMatches, AnAcceptedAskChargesBothAndTellsEachItsTicket) {
  Player a = player("a", 500), b = player("b", 300);
  friends(a, b);
  ask(a, b, R"("goldValue":100,"time":60,"matches":2)");
  EXPECT_EQ(reply(a, 5800).dump(), R"({"status":"ok","result":{}})");
  const Json asked = reply(b, 5805);
  EXPECT_EQ(asked.dump(), R"({"userid":")" + std::to_string(a.id()) + R"(","username":"a","goldValue":100})");

  answer(b, 5808, a);
  // b first gets the ok of its own 5808, then its match message; a's match message comes as 5804.
  const std::vector<Reply> toB = replies(*b.session);
  ASSERT_EQ(toB.size(), 2u);
  EXPECT_EQ(toB[0].command, 5808);
  EXPECT_EQ(toB[0].json().dump(), R"({"status":"ok","result":{}})");
  EXPECT_EQ(a.user->gold, 400);
  EXPECT_EQ(b.user->gold, 200);
  EXPECT_TRUE(asks().asks().empty());
  PvpMatch* match = matchOf(a);
  ASSERT_NE(match, nullptr);
  EXPECT_TRUE(match->friendly);
  // The asker sits in seat 0 and the friend in seat 1; each message carries that seat's ticket as
  // "iid".
  EXPECT_EQ(match->seats[0].userId, a.id());
  EXPECT_EQ(match->seats[1].userId, b.id());
  const Json fromB = toB[1].json();
  for (const Player* p : {&a, &b}) {
    const Json made = p == &a ? reply(a, 5804) : fromB;
    EXPECT_EQ(made.get("status").asString(""), "ok");
    EXPECT_EQ(made.get("iid").asString(""), match->seats[p == &a ? 0 : 1].ticket);
    // The server ip is empty in this world, and no "rules" key appears when the ask sent none.
    EXPECT_EQ(made.get("server").get("ip").asString("?"), "");
    EXPECT_EQ(made.get("info").get("goldValue").asInt(0), 100);
    EXPECT_EQ(made.get("info").get("matches").asInt(0), 2);
    EXPECT_FALSE(made.has("rules"));
  }
}

// A "randomPower" mode gives league 10, so the match carries both power flags, as
// setFriendlyPowers(10) sets them; the rules travel in the 5805 ask and in the asker's 5804.
TEST_F(FriendMatches, CustomRulesTravelWithTheAskAndTheMatch) {
  Player a = player("a"), b = player("b");
  friends(a, b);
  ask(a, b, R"("goldValue":0,"rules":{"mode":"randomPower","time":120})");
  const Json asked = reply(b, 5805);
  EXPECT_EQ(asked.get("rules").get("mode").asString(""), "randomPower");
  answer(b, 5808, a);
  PvpMatch* match = matchOf(b);
  ASSERT_NE(match, nullptr);
  EXPECT_EQ(match->league, 10);
  EXPECT_TRUE(match->randomPower);
  EXPECT_TRUE(match->noPowers);
  EXPECT_EQ(reply(a, 5804).get("rules").get("time").asInt(0), 120);
}

// An asker holds one ask at a time: asking c replaces the ask to b, so b's accept fails and b's
// decline is ignored without a reply.
TEST_F(FriendMatches, OnlyTheFriendAskedMayAnswer) {
  Player a = player("a"), b = player("b"), c = player("c");
  friends(a, b);
  friends(a, c);
  ask(a, b);
  ask(a, c);  // replaces the ask to b; b is not told
  EXPECT_TRUE(messages(b, 5809).empty());
  answer(b, 5808, a);
  EXPECT_EQ(reply(b, 5808).get("error").asString(""), "Game is not available.");
  answer(b, 5806, a);
  EXPECT_TRUE(messages(a, 5807).empty());
  ASSERT_EQ(asks().asks().count(a.id()), 1u);
  EXPECT_EQ(asks().asks().at(a.id()).friendId, c.id());
  // Only the friend now asked may decline; a hears 5807 and the ask is gone.
  answer(c, 5806, a);
  EXPECT_EQ(messages(a, 5807).size(), 1u);
  EXPECT_TRUE(asks().asks().empty());
  EXPECT_TRUE(messages(c, 5806).empty()) << "a decline has no reply";
}

// Each refusal leaves no ask: a stranger, oneself, a friend busy searching, and a default stake of
// 100 against 50 gold.
TEST_F(FriendMatches, RefusedAsks) {
  Player a = player("a", 50), b = player("b"), stranger = player("stranger"), busy = player("busy");
  friends(a, b);
  friends(a, busy);
  search(busy, kFreeLeague, 1000);
  ask(a, stranger);
  EXPECT_EQ(reply(a, 5800).get("error").asString(""), "Game is not available.");
  ask(a, a);
  EXPECT_EQ(reply(a, 5800).get("error").asString(""), "Game is not available.");
  ask(a, busy);
  EXPECT_EQ(reply(a, 5800).get("error").asString(""), "User is busy.");
  ask(a, b);  // a stake of 100 with 50 gold
  EXPECT_EQ(reply(a, 5800).get("error").asString(""), "You don't have enough gold to continue.");
  // A team game needs a team, and there is none.
  call(*a.session, 5800, R"({"goldValue":0})");
  EXPECT_EQ(reply(a, 5800).get("error").asString(""), "Game is not available.");
  EXPECT_TRUE(asks().asks().empty());
}

// The accepter's gold is checked before anyone pays: 20 against 100 ends the ask, moves no gold,
// makes no match and sends a nothing.
TEST_F(FriendMatches, AnAccepterWhoCannotPayEndsTheAskAndTheAskerHearsNothing) {
  Player a = player("a", 500), b = player("b", 20);
  friends(a, b);
  ask(a, b);
  answer(b, 5808, a);
  EXPECT_EQ(reply(b, 5808).get("error").asString(""), "You don't have enough gold to continue.");
  EXPECT_TRUE(asks().asks().empty());
  EXPECT_EQ(a.user->gold, 500);
  EXPECT_EQ(b.user->gold, 20);
  EXPECT_EQ(matchOf(a), nullptr);
  EXPECT_TRUE(messages(a, 5804).empty());
}

TEST_F(FriendMatches, AnAskWhoseAskerWentOfflineIsDropped) {
  Player a = player("a"), b = player("b");
  friends(a, b);
  ask(a, b);
  // A session userId of 0 makes a count as offline, so the accept drops the ask.
  a.session->userId = 0;
  answer(b, 5808, a);
  EXPECT_EQ(reply(b, 5808).get("error").asString(""), "Game is not available.");
  EXPECT_TRUE(asks().asks().empty());
}

TEST_F(FriendMatches, WithdrawingAndClosedConnections) {
  Player a = player("a"), b = player("b"), c = player("c");
  friends(a, b);
  friends(c, a);
  ask(a, b);
  // Withdrawing (5801) tells the friend with 5809, the asker's id as text, and gives the asker no
  // reply.
  call(*a.session, 5801);
  EXPECT_EQ(reply(b, 5809).get("userid").asString(""), std::to_string(a.id()));
  EXPECT_TRUE(asks().asks().empty());
  EXPECT_TRUE(messages(a, 5801).empty());

  ask(a, b);
  ask(c, a);
  // Cancelling a player's asks ends both the ask a made (b hears 5809) and the ask made to a (c
  // hears 5807).
  asks().cancelFriendMatchAsks(a.id());
  EXPECT_TRUE(asks().asks().empty());
  EXPECT_EQ(messages(b, 5809).size(), 1u);
  EXPECT_EQ(messages(c, 5807).size(), 1u);

  // A closing connection of the player withdraws them, also while another
  // connection of the player stays (a team chat, a second player
  // connection); one of the game app does not.
  const struct {
    const char* name;
    bool gameApp, teamChat;
    bool withdraws;
  } closing[] = {
      {"a game-app connection", true, false, false},
      {"a team-chat connection", false, true, true},
      {"a second player connection", false, false, true},
  };
  // Each case asks again, then closes an extra session of a; only a game-app session keeps the
  // ask.
  for (const auto& c : closing) {
    ask(a, b);
    Session& other = addSession(a.id());
    other.gameApp = c.gameApp;
    other.teamChat = c.teamChat;
    server->disconnect(other, "test");
    EXPECT_EQ(asks().asks().empty(), c.withdraws) << c.name;
    EXPECT_EQ(messages(b, 5809).size(), c.withdraws ? 1u : 0u) << c.name;
  }
  ask(a, b);
  // Closing a's own session withdraws the ask as well.
  server->disconnect(*a.session, "test");
  EXPECT_TRUE(asks().asks().empty());
  EXPECT_EQ(messages(b, 5809).size(), 1u);
}

// A room match seats the owner in seat 0 and the guest in seat 1, takes league -1 and the room id,
// and sets the power flags from the rules as the friend rules do.
TEST_F(FriendMatches, RoomMatchesSeatTheOwnerFirstAndSetTheirPowers) {
  Player owner = player("owner"), guest = player("guest");
  const struct {
    const char* rules;
    bool randomPower, noPowers;
  } cases[] = {
      {R"({"mode":"randomPower"})", true, true},
      {R"({"mode":"noPowers"})", false, true},
      {R"({"mode":"bomb","powerSlots":0})", false, true},
      {R"({"mode":"bomb"})", false, false},
  };
  int64_t room = 1;
  for (const auto& c : cases) {
    Json rules;
    ASSERT_TRUE(Json::parse(c.rules, rules));
    ASSERT_TRUE(asks().startRoomMatch(room, owner.id(), guest.id(), rules, 1000)) << c.rules;
    PvpMatch* match = matchOf(owner);
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(match->roomId, room);
    EXPECT_EQ(match->league, -1);
    EXPECT_EQ(match->randomPower != 0, c.randomPower) << c.rules;
    EXPECT_EQ(match->noPowers != 0, c.noPowers) << c.rules;
    // The guest hears 9111 with its seat-1 ticket, its rules echoed unchanged and the game port as
    // text.
    const Json made = reply(guest, 9111);
    EXPECT_EQ(made.get("iid").asString(""), match->seats[1].ticket);
    EXPECT_EQ(made.get("rules").dump(), rules.dump());
    EXPECT_EQ(made.get("server").get("port").asString(""), std::to_string(server->gamePort));
    // Busy now: no second match.
    EXPECT_FALSE(asks().startRoomMatch(room, owner.id(), guest.id(), rules, 1000));
    setStage(*match, MatchStage::Ended, 1000);
    ++room;
  }
}

}  // namespace
