// Lobbies of a two-a-side league: seating in arrival order, the controls and
// pair rules that send a searcher to another lobby, a team party's side, the
// sweep, the fourth user's match and a match someone cannot pay.
#include <gtest/gtest.h>

#include "matchmaking/lobbies.h"
#include "matchmaking/parties.h"
#include "tests/matchmaking/matchmaking_world.h"

namespace {

using matchmaking::Lobby;
using matchmaking::lockInMs;

// Each case gives the time left until a deadline in whole milliseconds. The deadline and now
// values are in a unit a thousand times finer than a millisecond, so 10000000 minus 4500000 is
// 5500000, which divided by 1000 gives 5500. The remainder is dropped, so 1999999 gives 1999 and
// 1500 gives 1. A deadline already passed still gives 1, and a zero deadline gives 0.
TEST(LockIn, WholeMsLeftAndOneAtTheEnd) {
  const struct {
    int64_t deadline, now, lockIn;
  } cases[] = {{0, 5, 0},
               {10000000, 4500000, 5500},
               {10000000, 9998500, 1},
               {10000000, 9998000, 2},
               {10000000, 11000000, 1},
               {10000000, 8000001, 1999}};
  for (const auto& c : cases) EXPECT_EQ(lockInMs(c.deadline, c.now), c.lockIn) << c.deadline << " " << c.now;
}

class Lobbies : public MatchmakingWorld {
 protected:
  // When slot is given, it receives the user's slot index in the lobby that is found.
  const Lobby* lobbyOf(const Player& p, int* slot = nullptr) { return features->lobbies.findLobbyOfUser(p.id(), slot); }
};

// The first three searchers take slots 0, 1 and 2 in the order they arrive. The fourth fills the
// lobby, and the lobby turns into a match.
TEST_F(Lobbies, FourSearchersFillOneLobbyInArrivalOrder) {
  Player p[4] = {player("p0"), player("p1"), player("p2"), player("p3")};
  for (int i = 0; i < 3; ++i) {
    search(p[i], kArenaLeague, 1000 + i);
    int slot = -1;
    ASSERT_NE(lobbyOf(p[i], &slot), nullptr);
    EXPECT_EQ(slot, i);
  }
  // Each seated user got 5520 with its own "me".
  const std::vector<Json> states = messages(p[2], matchmaking::kCmdLobbyState);
  ASSERT_FALSE(states.empty());
  // Only the newest state counts: p2 also heard states sent before it was seated.
  const Json& last = states.back();
  EXPECT_EQ(last.get("me").asInt(-1), 2);
  EXPECT_EQ(last.get("slots").items.size(), 4u);
  EXPECT_EQ(last.get("slots").items[0].get("id").asString(""), std::to_string(p[0].id()));
  // The free slot 3 comes as an empty object.
  EXPECT_TRUE(last.get("slots").items[3].members.empty());
  EXPECT_TRUE(last.get("arena").asBool(false));
  EXPECT_FALSE(last.get("match").asBool(true));

  // The match announcement goes to stdout, so it is captured to check the sides.
  testing::internal::CaptureStdout();
  search(p[3], kArenaLeague, 1003);
  const std::string log = testing::internal::GetCapturedStdout();
  // A full lobby is taken out of the table once its match is made.
  EXPECT_TRUE(features->lobbies.table().empty());
  PvpMatch* match = matchOf(p[0]);
  ASSERT_NE(match, nullptr);
  EXPECT_EQ(match->seatCount, 4);
  EXPECT_TRUE(match->arena);
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(match->seats[k].userId, p[k].id());
  // Even slots form one side and odd slots the other: p0 and p2 play against p1 and p3.
  EXPECT_NE(log.find("arena match of users " + std::to_string(p[0].id()) + ", " + std::to_string(p[2].id()) +
                     " against " + std::to_string(p[1].id()) + ", " + std::to_string(p[3].id())),
            std::string::npos)
      << log;
  for (const Player& each : p) {
    EXPECT_EQ(searchOf(each), nullptr);
    // Each of the four paid the arena league's entry of 10000 gold.
    EXPECT_EQ(each.user->gold, 100000 - 10000);
    const std::vector<Reply> frames = replies(*each.session);
    bool found = false, state = false;
    for (const Reply& r : frames) {
      found |= r.command == 305;
      // Only the last lobby state frame decides, and that must be the one sent for the match.
      if (r.command == matchmaking::kCmdLobbyState) state = r.json().get("match").asBool(false);
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(state);  // the match's own lobby state
  }
}

// keys plays on the default WINDOWS device and touch on ANDROID, so their controls differ and they
// get separate lobbies. A searcher that asks to expand is still seated with keys although it is on
// ANDROID.
TEST_F(Lobbies, ControlsAndPairRulesOpenAnotherLobby) {
  Player keys = player("keys"), touch = player("touch", 100000, "ANDROID");
  // This address is shared with near later on, for the same-address rule.
  keys.session->forwardedAddress = "10.0.0.1";
  search(keys, kArenaLeague, 1000);
  search(touch, kArenaLeague, 1000);
  ASSERT_NE(lobbyOf(keys), nullptr);
  ASSERT_NE(lobbyOf(touch), nullptr);
  EXPECT_NE(lobbyOf(keys), lobbyOf(touch));
  Player expanding = player("expanding", 100000, "ANDROID");
  search(expanding, kArenaLeague, 1000, R"("expand":true)");
  EXPECT_EQ(lobbyOf(expanding), lobbyOf(keys));

  // Behind one address with "matchSameIp" false: another lobby.
  serverSetting("matchSameIp", Json(false));
  Player near = player("near");
  near.session->forwardedAddress = "10.0.0.1";
  search(near, kArenaLeague, 1000);
  EXPECT_NE(lobbyOf(near), lobbyOf(keys));
}

// a sat in slot 0, so after a stops, b's only new state shows that slot empty.
TEST_F(Lobbies, ASweepTakesOutWhoStoppedAndEmptiesSilently) {
  Player a = player("a"), b = player("b");
  search(a, kArenaLeague, 1000);
  search(b, kArenaLeague, 1000);
  // Frames sent before the stop are drained, so the stop's state is counted alone.
  replies(*b.session);
  stopSearch(a, 2000);  // stopping sweeps at once
  EXPECT_EQ(lobbyOf(a), nullptr);
  const std::vector<Json> states = messages(b, matchmaking::kCmdLobbyState);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_TRUE(states[0].get("slots").items[0].members.empty());
  // b's search is taken out directly, without a stop. The lobby then holds a user with no search,
  // and the pass must sweep it out without sending a state.
  features->searchQueue.dequeueSearch(b.session->id);
  features->search.runPass(3000, 3000 * 1000);
  EXPECT_TRUE(features->lobbies.table().empty());
  EXPECT_TRUE(messages(b, matchmaking::kCmdLobbyState).empty());
}

// The pair takes slots 0 and 2, both on the even side, and the single searcher seated earlier is
// moved from slot 0 to slot 1.
TEST_F(Lobbies, ATeamPartySitsOnOneSide) {
  Player single = player("single");
  search(single, kArenaLeague, 1000);
  Player a = player("a"), b = player("b");
  matchmaking::Party& party = features->parties.createParty(a.id(), true);
  // Putting b in seat 2 makes b a's partner. The party's league gives the party a search.
  party.seats[2] = b.id();
  party.league = kArenaLeague;
  search(a, kArenaLeague, 1000);
  search(b, kArenaLeague, 1000);
  int slot = -1;
  const Lobby* lobby = lobbyOf(single, &slot);
  ASSERT_NE(lobby, nullptr);
  EXPECT_EQ(slot, 1);  // moved aside for the pair
  EXPECT_EQ(lobby->slots[0], a.id());
  EXPECT_EQ(lobby->slots[2], b.id());

  // A second pair takes the other side of the lobby holding a pair.
  stopSearch(single, 1100);
  Player c = player("c"), d = player("d");
  matchmaking::Party& other = features->parties.createParty(c.id(), true);
  other.seats[2] = d.id();
  other.league = kArenaLeague;
  search(c, kArenaLeague, 1200);
  search(d, kArenaLeague, 1200);
  // Four seated: the match is made and the parties' searches are over.
  PvpMatch* match = matchOf(a);
  ASSERT_NE(match, nullptr);
  EXPECT_EQ(match->seats[0].userId, a.id());
  EXPECT_EQ(match->seats[2].userId, b.id());
  EXPECT_EQ(match->seats[1].userId, c.id());
  EXPECT_EQ(match->seats[3].userId, d.id());
  // When the match is made, the parties' league goes back to 0.
  EXPECT_EQ(features->parties.findPartyOfUser(a.id())->league, 0);
  EXPECT_EQ(features->parties.findPartyOfUser(c.id())->league, 0);
}

// With three seated, only one slot is free, and that is too few for the pair. a and b open a lobby
// of their own together.
TEST_F(Lobbies, ALobbyWithThreeIsNoPlaceForAPair) {
  Player p0 = player("p0"), p1 = player("p1"), p2 = player("p2");
  for (const Player& p : {p0, p1, p2}) search(p, kArenaLeague, 1000);
  Player a = player("a"), b = player("b");
  matchmaking::Party& party = features->parties.createParty(a.id(), true);
  party.seats[2] = b.id();
  party.league = kArenaLeague;
  search(a, kArenaLeague, 1000);
  search(b, kArenaLeague, 1000);
  EXPECT_NE(lobbyOf(a), lobbyOf(p0));
  EXPECT_EQ(lobbyOf(a), lobbyOf(b));
}

// poor takes the fourth seat but has 10 gold, less than the entry of 10000. The match is not made,
// poor loses both the seat and the search, and the three others stay seated. No gold is taken from
// them.
TEST_F(Lobbies, WhoCannotPayLeavesAndTheOthersWait) {
  Player p0 = player("p0"), p1 = player("p1"), p2 = player("p2");
  for (const Player& p : {p0, p1, p2}) search(p, kArenaLeague, 1000);
  Player poor = player("poor", 10);
  search(poor, kArenaLeague, 1000);
  EXPECT_EQ(matchOf(p0), nullptr);
  EXPECT_EQ(lobbyOf(poor), nullptr);
  EXPECT_EQ(searchOf(poor), nullptr);
  ASSERT_NE(lobbyOf(p0), nullptr);
  EXPECT_EQ(lobbyOf(p0), lobbyOf(p2));
  EXPECT_EQ(p0.user->gold, 100000);
  // A team party member who cannot pay takes the partner out too.
  Player a = player("a"), b = player("b", 10);
  matchmaking::Party& party = features->parties.createParty(a.id(), true);
  party.seats[2] = b.id();
  party.league = kArenaLeague;
  stopSearch(p2, 1100);
  search(a, kArenaLeague, 1200);
  search(b, kArenaLeague, 1200);
  EXPECT_EQ(lobbyOf(a), nullptr);
  EXPECT_EQ(lobbyOf(b), nullptr);
  EXPECT_EQ(features->parties.findPartyOfUser(a.id())->league, 0);
  EXPECT_NE(lobbyOf(p0), nullptr);
}

// Lobby chat through the commands of a match's chat: the others of the
// lobby hear each line, emote and typing flag with the speaker's side and
// slot; the speaker hears nothing back.
TEST_F(Lobbies, ChatReachesTheOthersOfTheLobby) {
  Player p[3] = {player("p0"), player("p1"), player("p2")};
  for (const Player& each : p) search(each, kArenaLeague, 1000);
  Player outside = player("outside");
  for (const Player& each : p) replies(*each.session);
  // Each frame heard is dumped to a string, so whole payloads can be compared at once.
  auto heard = [&](const Player& who) {
    std::vector<std::string> out;
    for (const Json& j : messages(who, 5005)) out.push_back(j.dump());
    return out;
  };
  const struct {
    int32_t command;
    uint8_t type;
    std::string payload;
    // p1 sits in slot 1, which these payloads report as side 1 and seat 1.
    std::string out;  // what the others hear; empty: nothing
  } cases[] = {
      {5005, kTypeJson, R"({"text":"hi\u0001 there"})", R"({"side":1,"seat":1,"text":"hi there"})"},
      {5005, kTypeJson, R"({"typing":true})", R"({"side":1,"seat":1,"typing":true})"},
      {5005, kTypeJson, R"({"text":"\u0002"})", ""},  // empty once cleaned
      {5004, kTypeBinary, std::string(1, '\x07'), R"({"side":1,"seat":1,"smiley":7})"},
      {5004, kTypeBinary, std::string(1, '\x0a'), ""},  // not an emote
      {5004, kTypeBinary, std::string("\x01\x02", 2), ""},
  };
  for (const auto& c : cases) {
    call(*p[1].session, c.command, c.payload, c.type);
    const std::vector<std::string> none;
    // The expected result is either nothing or exactly one frame carrying the case's out.
    const std::vector<std::string> one = c.out.empty() ? none : std::vector<std::string>{c.out};
    EXPECT_EQ(heard(p[0]), one) << c.payload;
    EXPECT_EQ(heard(p[2]), one) << c.payload;
    // The speaker gets no echo and no reply.
    EXPECT_TRUE(replies(*p[1].session).empty()) << c.payload;
  }
  // Lines of one user at least 500 ms apart; another user's own clock.
  matchmaking::Lobbies& lobbies = features->lobbies;
  // This builds a chat line sent straight to lobbyChat with an explicit time, so the spacing rule
  // can be tested.
  auto line = [](const std::string& text) {
    Message m;
    m.command = 5005;
    m.type = kTypeJson;
    const std::string body = R"({"text":")" + text + R"("})";
    m.payload.assign(body.begin(), body.end());
    return m;
  };
  const int64_t t = 1700000000000;
  // Each user's lines are counted from that user's last line that was heard. So 499 ms is too
  // soon, 500 is enough, and t+999 is only 499 after t+500. p2's line at t+499 passes because p2
  // has its own clock.
  const struct {
    int from;
    int64_t at;
    bool heard;
  } spacing[] = {{0, t, true}, {0, t + 499, false}, {2, t + 499, true}, {0, t + 500, true}, {0, t + 999, false}};
  for (const auto& c : spacing) {
    // Seated speakers get true even when their line is dropped for coming too soon.
    EXPECT_TRUE(lobbies.lobbyChat(*p[c.from].session, line("x"), c.at));
    EXPECT_EQ(heard(p[1]).size(), c.heard ? 1u : 0u) << c.from << " " << c.at - t;
  }
  // A user who is in no lobby gets false, both for chat and for an emote.
  EXPECT_FALSE(lobbies.lobbyChat(*outside.session, line("x"), t + 5000));
  EXPECT_FALSE(lobbies.lobbyEmote(*outside.session, Message{}));
}

}  // namespace
