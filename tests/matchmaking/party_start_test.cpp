// The start of a party: a friend room's match with bots of the room's level
// in its empty seats, and a team party's search with its refusals.
#include <gtest/gtest.h>

#include "matchmaking/custom_rules.h"
#include "matchmaking/parties.h"
#include "matchmaking/robots.h"
#include "tests/matchmaking/matchmaking_world.h"

namespace {

using matchmaking::kCmdPartyState;
using matchmaking::kCmdTeamSearch;
using matchmaking::Party;

class PartyStart : public MatchmakingWorld {
 protected:
  matchmaking::Parties& parties() { return features->parties; }
  // The room gets normalized rules directly, without 5530, and a test whose rules JSON does not
  // parse fails here.
  Party& friendRoom(const Player& owner, const std::string& rules) {
    Party& party = parties().createParty(owner.id(), false);
    Json parsed;
    EXPECT_TRUE(Json::parse(rules, parsed));
    party.rules = normalizeRules(settings, parsed, false);
    return party;
  }
  Party& team(const Player& a, const Player& b) {
    Party& party = parties().createParty(a.id(), true);
    party.seats[2] = b.id();
    return party;
  }
  void start(const Player& p, int64_t league = 0) {
    // Command 5539 starts the caller's party; a friend room is started with the default league 0.
    call(*p.session, 5539, R"({"league":)" + std::to_string(league) + "}");
  }
};

TEST_F(PartyStart, AFriendRoomOfOneFillsThreeSeatsWithBotsOfItsLevel) {
  Player owner = player("owner");
  Party& room = friendRoom(owner, R"({"players":"2v2","botLevel":7})");
  start(owner);
  const std::vector<Reply> frames = replies(*owner.session);
  // The owner hears the match first, then the reply to 5539, then a party state showing the room
  // as playing.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].command, matchmaking::kCmdFriendRoomMatch);
  EXPECT_EQ(frames[1].command, 5539);
  EXPECT_EQ(frames[1].json().dump(), R"({"status":"ok","result":{}})");
  EXPECT_EQ(frames[2].command, kCmdPartyState);
  EXPECT_TRUE(frames[2].json().get("party").get("playing").asBool(false));

  PvpMatch* match = matchOf(owner);
  ASSERT_NE(match, nullptr);
  // The match frame's iid is seat 0's ticket, the owner's.
  EXPECT_EQ(frames[0].json().get("iid").asString(""), match->seats[0].ticket);
  EXPECT_EQ(frames[0].json().get("rules").get("botLevel").asInt(0), 7);
  EXPECT_EQ(match->seatCount, 4);
  // 14 has bits 1, 2 and 3 set, one for each bot seat below.
  EXPECT_EQ(match->botSeats, 14);
  EXPECT_FALSE(match->arena);
  EXPECT_TRUE(match->friendly);
  EXPECT_TRUE(match->seriesOver);
  EXPECT_EQ(match->partyId, room.id);
  // A friend room plays one match, and its series is over from the start.
  EXPECT_EQ(match->options.get("matches").asInt(0), 1);
  for (size_t seat = 1; seat < 4; ++seat) {
    // Each bot seat is joined and ready, and its robot profile has kick level 7 from botLevel and
    // the room's preferences for that seat.
    EXPECT_TRUE(match->seats[seat].joined && match->seats[seat].ready);
    ASSERT_TRUE(match->seatBots[seat]);
    const Json* profile = features->robots.findRobotProfile(match->seats[seat].userId);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->get("user").get("username").asString(""), "Bot");
    EXPECT_EQ(profile->get("skill").get("kick").get("level").asInt(0), 7);
    EXPECT_EQ(profile->get("preferences").dump(), room.botPreferences[seat].dump());
  }
  // A playing room starts nothing more.
  start(owner);
  EXPECT_EQ(reply(owner, 5539).get("error").asString(""), "Game is not available.");
}

TEST_F(PartyStart, ModesOfTheRoomRules) {
  const struct {
    const char* rules;
    bool arena, randomPower, noPowers;
  } cases[] = {
      {R"({"players":"arena"})", true, false, false},
      {R"({"players":"2v2","mode":"randomPower"})", false, true, true},
      {R"({"players":"2v2","mode":"noPowers"})", false, false, true},
      {R"({"players":"2v2","powerSlots":0})", false, false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    Player owner = player("owner" + std::to_string(n++));
    friendRoom(owner, c.rules);
    start(owner);
    PvpMatch* match = matchOf(owner);
    ASSERT_NE(match, nullptr) << c.rules;
    // Arena rules set arena; randomPower also sets noPowers, and so do "noPowers" and zero power
    // slots.
    EXPECT_EQ(match->arena != 0, c.arena) << c.rules;
    EXPECT_EQ(match->randomPower != 0, c.randomPower) << c.rules;
    EXPECT_EQ(match->noPowers != 0, c.noPowers) << c.rules;
    for (size_t seat = 1; seat < 4; ++seat) {
      if (c.noPowers) {
        EXPECT_TRUE(match->seats[seat].items.items.empty()) << c.rules;
      }
      // Bots carry no items when powers are off, and never more than 3 otherwise.
      EXPECT_LE(static_cast<int64_t>(match->seats[seat].items.items.size()), 3);
    }
  }
}

TEST_F(PartyStart, WhoMayStartAFriendRoom) {
  Player owner = player("owner"), member = player("member");
  Party& room = friendRoom(owner, R"({"players":"2v2"})");
  room.seats[1] = member.id();
  start(member);
  // Only the owner may start a friend room.
  EXPECT_EQ(reply(member, 5539).get("error").asString(""), "Game is not available.");
  member.session->userId = 0;
  start(owner);
  // A member with no connection makes the start fail as busy, and no match is made.
  EXPECT_EQ(reply(owner, 5539).get("error").asString(""), "User is busy.");
  EXPECT_EQ(matchOf(owner), nullptr);
}

TEST_F(PartyStart, ATeamPartySearchesTogether) {
  Player a = player("a"), b = player("b", 0), alone = player("alone");
  parties().createParty(alone.id(), true);
  start(alone, kArenaLeague);
  // A team party with one member cannot start a search.
  EXPECT_EQ(reply(alone, 5539).get("error").asString(""), "Game is not available.");

  Party& pair = team(a, b);
  // Only the arena league is open to a team: the free league, 18 and 999 are all refused.
  for (const int64_t league : {kFreeLeague, int64_t{18}, int64_t{999}}) {
    start(a, league);
    EXPECT_EQ(reply(a, 5539).get("error").asString(""), "Game is not available.") << league;
  }
  start(a, kArenaLeague);
  // Each member must be able to pay the league's entry; b was made unable to, the error names b,
  // and it follows the caller's language.
  EXPECT_EQ(reply(a, 5539).get("error").asString(""), "b cannot pay the room's entry.");
  a.session->language = "TR";
  start(a, kArenaLeague);
  EXPECT_EQ(reply(a, 5539).get("error").asString(""), "b oda giriş ücretini ödeyemiyor.");
  EXPECT_EQ(pair.league, 0);

  b.user->gold = 100000;
  // Once b can pay, any member may start the search, not only the owner.
  start(b, kArenaLeague);
  EXPECT_EQ(pair.league, kArenaLeague);
  const std::vector<Reply> toB = replies(*b.session);
  ASSERT_EQ(toB.size(), 2u);
  EXPECT_EQ(toB[0].command, kCmdTeamSearch);
  // Both members hear the team search with the league; b, who started it, hears it before its own
  // reply.
  EXPECT_EQ(toB[0].json().dump(), R"({"league":21})");
  EXPECT_EQ(toB[1].command, 5539);
  EXPECT_EQ(toB[1].json().dump(), R"({"status":"ok","result":{}})");
  const std::vector<Reply> toA = replies(*a.session);
  ASSERT_EQ(toA.size(), 1u);
  EXPECT_EQ(toA[0].command, kCmdTeamSearch);
  EXPECT_EQ(toA[0].json().dump(), R"({"league":21})");
  // Both search: they sit on one side of a lobby.
  search(a, kArenaLeague, 2000);
  search(b, kArenaLeague, 2000);
  int slotA = -1, slotB = -1;
  ASSERT_NE(features->lobbies.findLobbyOfUser(a.id(), &slotA), nullptr);
  ASSERT_NE(features->lobbies.findLobbyOfUser(b.id(), &slotB), nullptr);
  // Team members sit on one side of the lobby, so their slot numbers share parity.
  EXPECT_EQ(slotA % 2, slotB % 2);
  // A second start of a searching party is ok and changes nothing.
  start(a, kFreeLeague);
  EXPECT_EQ(reply(a, 5539).dump(), R"({"status":"ok","result":{}})");
  EXPECT_EQ(pair.league, kArenaLeague);
}

}  // namespace
