// The party commands through the program's command table: opening friend
// rooms with an invitation, team parties, answers to invitations and the
// slot they take, chat, kicks, rules, the state and the invite list.
#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "matchmaking/parties.h"
#include "tests/matchmaking/matchmaking_world.h"

namespace {

using matchmaking::kCmdPartyState;
using matchmaking::Party;

// The JSON is left open so callers can append an "fid" member and the closing brace.
constexpr const char* k2v2 = R"({"rules":{"players":"2v2"})";

class PartyCommands : public MatchmakingWorld {
 protected:
  matchmaking::Parties& parties() { return features->parties; }
  // A friend room of the owner with the friend invited (5530).
  Party& roomInviting(const Player& owner, const Player& invited) {
    // The two are made friends first, since an invitation to a non-friend is refused.
    friends(owner, invited);
    call(*owner.session, 5530, std::string(k2v2) + R"(,"fid":)" + std::to_string(invited.id()) + "}");
    // The result is dereferenced unchecked, so callers only use this when command 5530 is expected
    // to open a room.
    return *parties().findPartyOfUser(owner.id());
  }
  void join(const Player& p, const Party& party, bool accept = true) {
    // Command 5534 answers an invitation, naming the party by id and whether it is accepted.
    call(*p.session, 5534,
         R"({"party":)" + std::to_string(party.id) + R"(,"accept":)" + (accept ? "true" : "false") + "}");
  }
};

TEST_F(PartyCommands, AFriendRoomOpensOnlyForTwoAsideRules) {
  Player a = player("a");
  // "1v1" and missing rules are both refused and open no room; the arena rules pass.
  call(*a.session, 5530, R"({"rules":{"players":"1v1"}})");
  EXPECT_EQ(reply(a, 5530).get("error").asString(""), "Game is not available.");
  call(*a.session, 5530, "{}");
  EXPECT_EQ(reply(a, 5530).get("error").asString(""), "Game is not available.");
  EXPECT_EQ(parties().findPartyOfUser(a.id()), nullptr);
  call(*a.session, 5530, R"({"rules":{"players":"arena"}})");
  EXPECT_EQ(reply(a, 5530).dump(), R"({"status":"ok","result":{}})");
  ASSERT_NE(parties().findPartyOfUser(a.id()), nullptr);
  EXPECT_TRUE(messages(a, kCmdPartyState).empty()) << "read with the reply above";
}

TEST_F(PartyCommands, TheInvitedFriendHearsOfTheRoomAndOthersGiveAnInviteError) {
  Player a = player("a"), b = player("b"), stranger = player("stranger"), busy = player("busy");
  Party& room = roomInviting(a, b);
  const uint64_t roomId = room.id;
  // The invitation carries the party id, the owner's id and name, team false and the room's rules,
  // and the room records b as invited.
  const std::vector<Json> invitations = messages(b, 5533);
  ASSERT_EQ(invitations.size(), 1u);
  EXPECT_EQ(invitations[0].get("party").asInt(0), static_cast<int64_t>(room.id));
  EXPECT_EQ(invitations[0].get("userid").asString(""), std::to_string(a.id()));
  EXPECT_EQ(invitations[0].get("username").asString(""), "a");
  EXPECT_FALSE(invitations[0].get("team").asBool(true));
  EXPECT_EQ(invitations[0].get("rules").get("players").asString(""), "2v2");
  EXPECT_EQ(room.invited.count(b.id()), 1u);

  call(*a.session, 5530, std::string(k2v2) + R"(,"fid":)" + std::to_string(stranger.id()) + "}");
  // An invite that fails still opens the room: the reply succeeds and carries the reason in
  // result.inviteError.
  EXPECT_EQ(reply(a, 5530).get("result").get("inviteError").asString(""), "Game is not available.");
  friends(a, busy);
  search(busy, kFreeLeague, 1000);
  call(*a.session, 5530, std::string(k2v2) + R"(,"fid":)" + std::to_string(busy.id()) + "}");
  EXPECT_EQ(reply(a, 5530).get("result").get("inviteError").asString(""), "User is busy.");
  // Each 5530 opens a new room for its caller, so the first room id finds nothing afterwards.
  EXPECT_EQ(parties().findParty(roomId), nullptr) << "a new room replaced the old one";
}

TEST_F(PartyCommands, InvitingMakesTeamPartiesButNeverFriendRooms) {
  Player a = player("a"), b = player("b"), c = player("c");
  friends(a, b);
  // Command 5532 with team false from someone who owns no friend room is refused.
  call(*a.session, 5532, R"({"team":false,"fid":)" + std::to_string(b.id()) + "}");
  EXPECT_EQ(reply(a, 5532).get("error").asString(""), "Game is not available.");

  Party& room = roomInviting(c, a);
  join(a, room);
  ASSERT_EQ(parties().findPartyOfUser(a.id()), &room);
  // A member who does not own the room may not invite into it.
  messages(a, kCmdPartyState);
  call(*a.session, 5532, R"({"team":false,"fid":)" + std::to_string(b.id()) + "}");
  EXPECT_EQ(reply(a, 5532).get("error").asString(""), "Game is not available.");
  EXPECT_TRUE(messages(a, kCmdPartyState).empty());
  // "team" true: a leaves the friend room for a team party of its own.
  call(*a.session, 5532, R"({"team":true,"fid":)" + std::to_string(b.id()) + "}");
  EXPECT_EQ(reply(a, 5532).dump(), R"({"status":"ok","result":{}})");
  const Party* team = parties().findPartyOfUser(a.id());
  ASSERT_NE(team, nullptr);
  EXPECT_TRUE(team->team);
  EXPECT_EQ(team->owner, a.id());
  const std::vector<Json> invitations = messages(b, 5533);
  ASSERT_FALSE(invitations.empty());
  EXPECT_TRUE(invitations.back().get("team").asBool(false));
  EXPECT_FALSE(invitations.back().has("rules"));
}

// The joiner takes the lowest free seat; a team party only uses seats 0 and 2, so with 0 taken it
// goes to 2, and a room's seat 0 is free only when the owner has left it.
TEST_F(PartyCommands, AnAcceptTakesTheFirstFreeSlotOfItsKind) {
  const struct {
    bool team;
    std::array<bool, 4> taken;  // slots taken besides the owner's 0
    int slot;                   // -1: full
  } cases[] = {
      {true, {true, false, false, false}, 2}, {true, {false, false, true, false}, 0},
      {true, {true, false, true, false}, -1}, {false, {true, false, false, false}, 1},
      {false, {true, true, false, false}, 2}, {false, {true, true, true, false}, 3},
      {false, {false, true, true, true}, 0},  {false, {true, true, true, true}, -1},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string tag = std::to_string(n++);
    Player owner = player("o" + tag), joiner = player("j" + tag);
    Party& party = parties().createParty(owner.id(), c.team);
    // Free seats are cleared, taken seats other than 0 get placeholder ids from 1000001, and a
    // taken seat 0 keeps the owner.
    for (size_t slot = 0; slot < 4; ++slot) {
      if (!c.taken[slot])
        party.seats[slot] = 0;
      else if (slot != 0)
        party.seats[slot] = 1000000 + static_cast<int64_t>(slot);
    }
    // With seat 0 free, the owner moves to seat 1, or to seat 2 when seat 1 is empty, so the party
    // still has a seated owner.
    if (!c.taken[0]) party.owner = party.seats[1] != 0 ? party.seats[1] : party.seats[2];
    // The invitation is stamped now so it cannot have expired by the time of the answer.
    party.invited[joiner.id()] = nowMillis();
    joiner.session->language = "TR";
    join(joiner, party);
    if (c.slot < 0) {
      EXPECT_EQ(reply(joiner, 5534).get("error").asString(""), "Oda dolu.") << tag;
    } else {
      EXPECT_EQ(party.seats[static_cast<size_t>(c.slot)], joiner.id()) << tag;
    }
    // The invitation is consumed both when a seat is taken and when the party is full.
    EXPECT_TRUE(party.invited.empty()) << tag;
  }
}

TEST_F(PartyCommands, AnAnswerNeedsAnInvitationAndADeclineEndsIt) {
  Player a = player("a"), b = player("b"), c = player("c");
  Party& room = roomInviting(a, b);
  // An answer without an invitation is refused, and nobody in the room is sent a state.
  join(c, room);  // not invited
  EXPECT_EQ(reply(c, 5534).get("error").asString(""), "Game is not available.");
  EXPECT_TRUE(messages(c, kCmdPartyState).empty());
  messages(a, kCmdPartyState);
  // A decline succeeds, clears the invitation and sends the owner a state with an empty invited
  // list; the later accept then finds no invitation.
  join(b, room, false);
  EXPECT_EQ(reply(b, 5534).dump(), R"({"status":"ok","result":{}})");
  const std::vector<Json> states = messages(a, kCmdPartyState);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_TRUE(states[0].get("party").get("invited").items.empty());
  join(b, room);
  EXPECT_EQ(reply(b, 5534).get("error").asString(""), "Game is not available.");
}

TEST_F(PartyCommands, ChatIsSpacedCutOnACharacterAndFiltered) {
  Player a = player("a"), b = player("b");
  Party& room = roomInviting(a, b);
  join(b, room);
  auto say = [&](const std::string& text, int64_t nowMs) {
    Json payload(Json::Object);
    payload["text"] = text;
    // The handler is called directly with a chosen time, and the text goes through Json so it is
    // escaped.
    parties().handlePartyChat(*a.session, jsonMessage(5535, payload.dump()), nowMs);
  };
  say("hello", 1000);
  // Sent 499 ms after "hello" it is dropped; "later" at 500 ms goes through.
  say("again", 1499);
  say("later", 1500);
  // Text of control characters only is not delivered.
  say(std::string("\x01\x02\n"), 5000);
  // 79 bytes, then a two-byte character across bytes 80 and 81.
  say(std::string(79, 'x') + "\xC3\xA9", 9000);
  const std::vector<Json> lines = messages(b, 5535);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].get("text").asString(""), "hello");
  EXPECT_EQ(lines[0].get("seat").asInt(-1), 0);
  EXPECT_EQ(lines[0].get("username").asString(""), "a");
  EXPECT_EQ(lines[1].get("text").asString(""), "later");
  EXPECT_EQ(lines[2].get("text").asString(""), std::string(79, 'x'));
  // The sender is not sent its own lines.
  EXPECT_TRUE(messages(a, 5535).empty());
}

TEST_F(PartyCommands, KicksRulesAndLeaving) {
  Player a = player("a"), b = player("b");
  Party& room = roomInviting(a, b);
  join(b, room);
  // Seat 0 is the owner's own, seat 2 is empty and seat 4 lies outside the four seats, so none of
  // these kicks removes anyone.
  for (const char* seat : {"0", "2", "4"}) call(*a.session, 5537, std::string(R"({"seat":)") + seat + "}");
  EXPECT_EQ(room.seats[1], b.id());
  // Only the owner may kick, so b cannot clear seat 0.
  call(*b.session, 5537, R"({"seat":0})");
  EXPECT_EQ(room.seats[0], a.id());

  // Only the owner may change the rules, and only to rules a room accepts; accepted rules are
  // stored with their extra fields such as botLevel.
  call(*b.session, 5538, R"({"rules":{"players":"arena"}})");
  EXPECT_EQ(reply(b, 5538).get("error").asString(""), "Game is not available.");
  call(*a.session, 5538, R"({"rules":{"players":"1v1"}})");
  EXPECT_EQ(reply(a, 5538).get("error").asString(""), "Game is not available.");
  call(*a.session, 5538, R"({"rules":{"players":"arena","botLevel":9}})");
  EXPECT_EQ(reply(a, 5538).dump(), R"({"status":"ok","result":{}})");
  EXPECT_EQ(room.rules.get("players").asString(""), "arena");
  EXPECT_EQ(room.rules.get("botLevel").asInt(0), 9);

  call(*a.session, 5537, R"({"seat":1})");
  EXPECT_EQ(room.seats[1], 0);
  // The kicked member is told by a state whose reason is "kicked".
  EXPECT_EQ(messages(b, kCmdPartyState).back().get("reason").asString(""), "kicked");

  // Command 5540 returns the caller's party state, and after leaving with 5536 it returns a null
  // party.
  call(*a.session, 5540);
  EXPECT_EQ(reply(a, 5540).get("result").get("party").get("id").asInt(0), static_cast<int64_t>(room.id));
  call(*a.session, 5536);
  EXPECT_EQ(reply(a, 5536).dump(), R"({"status":"ok","result":{}})");
  call(*a.session, 5540);
  EXPECT_EQ(reply(a, 5540).dump(), R"({"status":"ok","result":{"party":null}})");
}

TEST_F(PartyCommands, TheInviteListHoldsOnlineFriendsOutsideTheParty) {
  Player a = player("a"), inRoom = player("inroom"), busy = player("busy"), offline = player("offline");
  Party& room = roomInviting(a, inRoom);
  join(inRoom, room);
  friends(a, busy);
  friends(a, offline);
  offline.session->userId = 0;
  search(busy, kFreeLeague, 1000);
  call(*a.session, 5541);
  const Json list = reply(a, 5541).get("result").get("friends");
  // The room member and the friend with no connection are left out; the searching friend stays,
  // marked busy and with preferences.
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].get("id").asString(""), std::to_string(busy.id()));
  EXPECT_TRUE(list.items[0].get("busy").asBool(false));
  EXPECT_TRUE(list.items[0].has("preferences"));
}

}  // namespace
