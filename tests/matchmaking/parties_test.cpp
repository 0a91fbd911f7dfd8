// Parties: ids, the state each member sees, leaving and closing, the end of
// a team search, who may be invited, and the lifetimes the pass applies.
#include <gtest/gtest.h>

#include "matchmaking/parties.h"
#include "tests/matchmaking/matchmaking_world.h"

namespace {

using matchmaking::kCmdPartyState;
using matchmaking::kCmdTeamSearch;
using matchmaking::Party;

class Parties : public MatchmakingWorld {
 protected:
  matchmaking::Parties& parties() { return features->parties; }
};

// Party ids start at 1 and are not reused: the second party gets 2 even though party 1 has already
// closed.
TEST_F(Parties, IdsGrowAndFreshStatesShowBotsOrEmptySlots) {
  Player a = player("a"), b = player("b");
  Party& room = parties().createParty(a.id(), false);
  EXPECT_EQ(room.id, 1u);
  // The second argument comes back as "me", here seat 0, the owner's seat.
  const Json state = parties().partyStateJson(room, 0, 1000);
  EXPECT_EQ(state.get("owner").asString(""), std::to_string(a.id()));
  EXPECT_EQ(state.get("me").asInt(-1), 0);
  const Json& slots = state.get("slots");
  ASSERT_EQ(slots.items.size(), 4u);
  EXPECT_EQ(slots.items[0].get("id").asString(""), std::to_string(a.id()));
  EXPECT_TRUE(slots.items[0].get("owner").asBool(false));
  // A friend room shows a bot named "bot" plus the seat number, with scale 5, in each empty seat 1
  // to 3.
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(slots.items[static_cast<size_t>(i)].get("id").asString(""), "bot" + std::to_string(i));
    EXPECT_EQ(slots.items[static_cast<size_t>(i)].get("scale").asInt(0), 5);
  }
  EXPECT_TRUE(state.has("rules"));
  // An owner alone in the room who leaves closes it, so its id no longer finds a party.
  parties().leaveParty(a.id(), "left", 1000);
  EXPECT_EQ(parties().findParty(1), nullptr);

  Party& team = parties().createParty(b.id(), true);
  EXPECT_EQ(team.id, 2u);
  const Json teamState = parties().partyStateJson(team, 0, 1000);
  // A team party has no rules, and its empty slots show empty objects instead of bots.
  EXPECT_FALSE(teamState.has("rules"));
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(teamState.get("slots").items[static_cast<size_t>(i)].members.empty());
}

TEST_F(Parties, AnOwnerLeavingHandsTheRoomOn) {
  Player a = player("a"), b = player("b"), c = player("c");
  Party& room = parties().createParty(a.id(), false);
  room.seats[1] = c.id();
  room.seats[3] = b.id();
  // With c in seat 1 and b in seat 3, c becomes owner; b is told of the new owner, sees itself at
  // seat 3, and the emptied seat 0 now shows bot0.
  parties().leaveParty(a.id(), "left", 1000);
  ASSERT_EQ(parties().findPartyOfUser(c.id()), &room);
  EXPECT_EQ(room.owner, c.id());
  const std::vector<Json> states = messages(b, kCmdPartyState);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].get("party").get("owner").asString(""), std::to_string(c.id()));
  EXPECT_EQ(states[0].get("party").get("me").asInt(-1), 3);
  EXPECT_EQ(states[0].get("party").get("slots").items[0].get("id").asString(""), "bot0");

  // A leaving member gets a notice carrying the given reason and an empty username instead of the
  // party state.
  parties().leaveParty(b.id(), "kicked", 1000);
  const std::vector<Json> notices = messages(b, kCmdPartyState);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].get("reason").asString(""), "kicked");
  EXPECT_EQ(notices[0].get("username").asString("?"), "");
}

TEST_F(Parties, ATeamPartyClosesWhenAMemberLeaves) {
  Player a = player("a"), b = player("b");
  Party& team = parties().createParty(a.id(), true);
  team.seats[2] = b.id();
  team.league = kArenaLeague;
  search(a, kArenaLeague, 1000);
  search(b, kArenaLeague, 1000);
  // Draining a's earlier frames leaves only what the leave sends to be counted below.
  replies(*a.session);
  // A member leaving a team ends the whole party and a's search: a hears first a team-search frame
  // naming b, and last a party state with reason "teamLeft".
  parties().leaveParty(b.id(), "left", 1000);
  EXPECT_EQ(parties().findPartyOfUser(a.id()), nullptr);
  EXPECT_EQ(searchOf(a), nullptr);
  const std::vector<Reply> frames = replies(*a.session);
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0].command, kCmdTeamSearch);
  EXPECT_EQ(frames[0].json().get("username").asString(""), "b");
  EXPECT_EQ(frames.back().command, kCmdPartyState);
  EXPECT_EQ(frames.back().json().get("reason").asString(""), "teamLeft");
  EXPECT_EQ(frames.back().json().get("username").asString(""), "b");
}

TEST_F(Parties, ATeamMemberSearchingAnotherLeagueIsStopped) {
  Player a = player("a"), b = player("b");
  Party& team = parties().createParty(a.id(), true);
  team.seats[2] = b.id();
  // A team member's own search in a league its party is not searching is refused, and a
  // team-search frame with cancel true and an empty username tells a.
  search(a, kFreeLeague, 1000);  // the party does not search
  EXPECT_EQ(searchOf(a), nullptr);
  const std::vector<Json> cancels = messages(a, kCmdTeamSearch);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_TRUE(cancels[0].get("cancel").asBool(false));
  EXPECT_EQ(cancels[0].get("username").asString("?"), "");
}

TEST_F(Parties, WhoMayBeInvited) {
  Player a = player("a"), friendly = player("friendly"), stranger = player("stranger"), busy = player("busy");
  befriend(*a.user, *friendly.user);
  befriend(*a.user, *busy.user);
  search(busy, kFreeLeague, 1000);
  Party& room = parties().createParty(a.id(), false);
  const struct {
    const User* other;
    const char* answer;
  } cases[] = {{nullptr, "Game is not available."},
               {a.user, "Game is not available."},
               {stranger.user, "Game is not available."},
               {busy.user, "User is busy."},
               {friendly.user, ""}};
  for (const auto& c : cases)
    EXPECT_EQ(parties().checkAvailable(*a.session, *a.user, room, c.other), c.answer) << c.answer;
  room.seats[1] = friendly.user->id;
  // A friend already seated in the room cannot be invited again.
  EXPECT_EQ(parties().checkAvailable(*a.session, *a.user, room, friendly.user), "Game is not available.");

  Player x = player("x"), y = player("y"), z = player("z");
  befriend(*a.user, *z.user);
  // Four filled seats make a room full, and the answer follows the inviter's session language.
  room.seats = {a.id(), friendly.id(), x.id(), y.id()};
  EXPECT_EQ(parties().checkAvailable(*a.session, *a.user, room, z.user), "The room is full.");
  a.session->language = "TR";
  EXPECT_EQ(parties().checkAvailable(*a.session, *a.user, room, z.user), "Oda dolu.");
  // A team party with slots 0 and 2 taken is full.
  parties().leaveParty(a.id(), "left", 1000);
  Party& team = parties().createParty(z.id(), true);
  // A team party only seats slots 0 and 2, so with both taken it is full even though slots 1 and 3
  // are empty.
  team.seats[2] = x.id();
  befriend(*z.user, *friendly.user);
  EXPECT_EQ(parties().checkAvailable(*z.session, *z.user, team, friendly.user), "The room is full.");
}

TEST_F(Parties, Lifetimes) {
  Player a = player("a"), b = player("b"), invited = player("invited");
  Party& room = parties().createParty(a.id(), false);
  room.seats[1] = b.id();
  room.asks.push_back({0, 2, 1000});
  room.invited[invited.id()] = 1000;
  // An ask 9999 ms old shows "in": 1; at 10000 ms it is gone.
  EXPECT_EQ(parties().partyStateJson(room, 0, 10999).get("asks").items[0].get("in").asInt(0), 1);
  // At 11000 the ask is 10000 ms old and is dropped, and a gets one new state.
  features->search.runPass(11000, 11000 * 1000);
  EXPECT_TRUE(room.asks.empty());
  EXPECT_EQ(messages(a, kCmdPartyState).size(), 1u);
  // The invitation from 1000 is kept at 60000 ms old and dropped one millisecond later; b gets two
  // states, one for each removal.
  features->search.runPass(61000, 61000 * 1000);
  EXPECT_EQ(room.invited.size(), 1u);
  features->search.runPass(61001, 61001 * 1000);
  EXPECT_TRUE(room.invited.empty());
  EXPECT_EQ(messages(b, kCmdPartyState).size(), 2u);

  // A member without a connection: recorded, kept for 15000 ms, then lost.
  b.session->userId = 0;
  features->search.runPass(70000, 70000 * 1000);
  // The pass at 70000 records the loss of connection; 85000 is exactly 15000 ms later and keeps b,
  // while 85001 removes b and leaves the room with a.
  features->search.runPass(85000, 85000 * 1000);
  EXPECT_EQ(parties().findPartyOfUser(b.id()), &room);
  features->search.runPass(85001, 85001 * 1000);
  EXPECT_EQ(parties().findPartyOfUser(b.id()), nullptr);
  EXPECT_EQ(parties().findPartyOfUser(a.id()), &room);
}

TEST_F(Parties, ATeamSearchNotSeatedEndsAfter30000Ms) {
  Player a = player("a"), b = player("b");
  Party& team = parties().createParty(a.id(), true);
  team.seats[2] = b.id();
  team.league = kFreeLeague;
  // A team search started at 1000 with no seat taken is kept at 30000 ms old and ended at 31001:
  // the league goes back to 0, and b hears a team-search frame followed by a party state.
  team.searchStartMs = 1000;
  features->search.runPass(31000, 31000 * 1000);
  EXPECT_EQ(team.league, kFreeLeague);
  replies(*b.session);
  features->search.runPass(31001, 31001 * 1000);
  EXPECT_EQ(team.league, 0);
  const std::vector<Reply> frames = replies(*b.session);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].command, kCmdTeamSearch);
  EXPECT_EQ(frames[1].command, kCmdPartyState);
}

}  // namespace
