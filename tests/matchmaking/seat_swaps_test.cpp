// Seat swaps in the three kinds of four-slot group: moves into empty slots,
// swaps by an answer or by the opposite ask, stale asks, refused slots, and
// the moves that would split a team party's pair.
#include <gtest/gtest.h>

#include "matchmaking/lobbies.h"
#include "matchmaking/parties.h"
#include "tests/matchmaking/matchmaking_world.h"

namespace {

using matchmaking::kCmdLobbyState;
using matchmaking::kCmdPartyState;
using matchmaking::Lobby;
using matchmaking::Party;
using matchmaking::SeatGroup;

// Fixture whose helpers send the seat and answer messages straight to the lobbies handler with an
// explicit time in milliseconds, so each test decides how old an ask is when it is answered.
class SeatSwaps : public MatchmakingWorld {
 protected:
  matchmaking::Lobbies& lobbies() { return features->lobbies; }
  void move(const Player& p, int seat, int64_t nowMs) {
    lobbies().handleLobbySeat(*p.session, jsonMessage(5521, R"({"seat":)" + std::to_string(seat) + "}"), nowMs);
  }
  // The seat sent is the asker's current slot, not the slot asked for: after a moves to slot 1 and
  // asks for slot 0, b answers with 1.
  void answer(const Player& p, int askerSeat, bool accept, int64_t nowMs) {
    lobbies().handleSwapAccept(*p.session,
                               jsonMessage(5523, R"({"seat":)" + std::to_string(askerSeat) + R"(,"accept":)" +
                                                     (accept ? "true" : "false") + "}"),
                               nowMs);
  }
  // A friend room of a (slot 0) and b (slot 1).
  Party& room(const Player& a, const Player& b) {
    // Passing false gives the friend room; the team party in the pair test passes true, and slot 1
    // is then filled by hand.
    Party& party = features->parties.createParty(a.id(), false);
    party.seats[1] = b.id();
    return party;
  }
};

TEST_F(SeatSwaps, AMoveToAnEmptySlotHappensAtOnceAndEveryMemberSeesIt) {
  Player a = player("a"), b = player("b");
  Party& party = room(a, b);
  // Slot 3 is empty, so no ask is recorded and slot 0 is left at zero.
  move(a, 3, 1000);
  EXPECT_EQ(party.seats[3], a.id());
  EXPECT_EQ(party.seats[0], 0);
  for (const Player* p : {&a, &b}) {
    const std::vector<Json> states = messages(*p, kCmdPartyState);
    ASSERT_EQ(states.size(), 1u) << p->user->username;
    EXPECT_EQ(states[0].get("party").get("slots").items[3].get("id").asString(""), std::to_string(a.id()));
  }
}

TEST_F(SeatSwaps, AnOppositeAskOrAnAnswerSwapsAndAStaleOneDoesNothing) {
  Player a = player("a"), b = player("b");
  Party& party = room(a, b);
  // Slot 1 is taken by b, so the move only records an ask.
  move(a, 1, 1000);
  ASSERT_EQ(party.asks.size(), 1u);
  // The ask from slot 1 to slot 0 is the opposite of a's open ask from 0 to 1, so it counts as
  // consent and both asks go.
  move(b, 0, 2000);  // b asks for a's slot: consent
  EXPECT_EQ(party.seats[0], b.id());
  EXPECT_EQ(party.seats[1], a.id());
  EXPECT_TRUE(party.asks.empty());

  // A refusal drops the ask and leaves the seats as they were.
  move(a, 0, 3000);
  answer(b, 1, false, 4000);
  EXPECT_TRUE(party.asks.empty());
  EXPECT_EQ(party.seats[0], b.id());

  move(a, 0, 5000);
  // The ask from 5000 answered at 14999 is 9999 ms old and still applies; at 30000 the ask from
  // 20000 is 10000 ms old and no longer does.
  answer(b, 1, true, 14999);  // 9999 ms: still open
  EXPECT_EQ(party.seats[0], a.id());

  move(b, 0, 20000);
  // This drains the states the ask sent, so the check below sees only what the late answer
  // produced.
  messages(a, kCmdPartyState);
  answer(a, 1, true, 30000);  // 10000 ms: stale
  EXPECT_EQ(party.seats[0], a.id());
  EXPECT_TRUE(messages(a, kCmdPartyState).empty()) << "no ask found: no state";
}

TEST_F(SeatSwaps, ASecondAskReplacesTheFirstAndBadSeatsAreIgnored) {
  Player a = player("a"), b = player("b"), c = player("c");
  Party& party = room(a, b);
  party.seats[2] = c.id();
  move(a, 1, 1000);
  move(a, 2, 1100);
  ASSERT_EQ(party.asks.size(), 1u);
  EXPECT_EQ(party.asks[0].to, 2);
  messages(a, kCmdPartyState);
  // Slot 4 is past the last slot, -1 is negative and 0 is a's own slot: none changes anything or
  // sends a state.
  for (const int seat : {4, -1, 0}) move(a, seat, 1200);
  EXPECT_TRUE(messages(a, kCmdPartyState).empty());
  EXPECT_EQ(party.seats[0], a.id());
}

TEST_F(SeatSwaps, WhichMovesSplitATeamPair) {
  Player a = player("a"), b = player("b"), c = player("c"), d = player("d");
  Party& team = features->parties.createParty(a.id(), true);
  team.seats[2] = b.id();
  Party& friends = room(c, d);
  const SeatGroup teamGroup{.party = &team};
  const SeatGroup roomGroup{.party = &friends};

  Lobby lobby;
  // Sides follow slot parity: a in 0 and b in 2 share side 0, c and d sit in 1 and 3.
  lobby.slots = {a.id(), c.id(), b.id(), d.id()};  // the team on side 0
  const SeatGroup lobbyGroup{.lobby = &lobby};
  const struct {
    const SeatGroup* group;
    int from, to;
    bool splits;
  } cases[] = {
      {&teamGroup, 0, 2, false}, {&teamGroup, 0, 1, true},  {&teamGroup, 3, 2, true},
      {&roomGroup, 0, 1, false}, {&roomGroup, 1, 2, false}, {&lobbyGroup, 0, 2, false},
      {&lobbyGroup, 0, 1, true}, {&lobbyGroup, 2, 3, true}, {&lobbyGroup, 1, 3, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lobbies().swapSplitsPair(*c.group, c.from, c.to), c.splits) << c.from << " -> " << c.to;
  // A pair split already (partner not on the same side) is no pair to keep.
  lobby.slots = {a.id(), b.id(), c.id(), d.id()};
  EXPECT_FALSE(lobbies().swapSplitsPair(lobbyGroup, 0, 1));
}

TEST_F(SeatSwaps, APlayingFriendRoomKeepsItsSeats) {
  Player a = player("a"), b = player("b");
  Party& party = room(a, b);
  std::unique_ptr<PvpMatch> match = features->matches.newMatch();
  match->seats[0].userId = a.id();
  // The other seat holds a user outside the room; a's seat alone makes the room count as playing.
  match->seats[1].userId = 99999;
  features->matches.insertMatch(std::move(match));
  move(a, 3, 1000);
  EXPECT_EQ(party.seats[0], a.id());
}

TEST_F(SeatSwaps, InAKeepersLobbyTheStateShowsTheSwap) {
  Player p[4] = {player("p0"), player("p1"), player("p2"), player("p3")};
  for (int i = 0; i < 3; ++i) search(p[i], kArenaLeague, 1000);
  Lobby* lobby = lobbies().findLobbyOfUser(p[0].id());
  ASSERT_NE(lobby, nullptr);
  for (int i = 0; i < 3; ++i) messages(p[i], kCmdLobbyState);
  // p0's ask for slot 1 sends a state with one ask; p1's opposite ask swaps them and sends a
  // second state with the asks cleared.
  move(p[0], 1, 1500);
  move(p[1], 0, 1600);
  EXPECT_EQ(lobby->slots[0], p[1].id());
  EXPECT_EQ(lobby->slots[1], p[0].id());
  const std::vector<Json> states = messages(p[2], kCmdLobbyState);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].get("asks").items.size(), 1u);
  EXPECT_EQ(states[1].get("slots").items[0].get("id").asString(""), std::to_string(p[1].id()));
  EXPECT_TRUE(states[1].get("asks").items.empty());
}

}  // namespace
