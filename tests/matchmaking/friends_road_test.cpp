// Playing with friends against the real program: two friends play a friend
// match with a stake to its series end and then a re-match under the same
// match id; a friend room starts with bots and plays to its result; a team
// party searches one league and sits on one side of its lobby; seat swaps in
// a party and in a lobby; a closed connection withdraws its asks.
#include <gtest/gtest.h>

#include <string>

#include "tests/client/player.h"
#include "tests/client/server_process.h"

namespace {

using testclient::Player;
using testclient::ServerProcess;

constexpr int kWaitMs = 5000;
constexpr int64_t kNewUserGold = 500000;
constexpr int64_t kArenaLeague = 21;

// The account id of a player, by the other player's name search.
int64_t idByName(Player& asker, const std::string& name) {
  Json search(Json::Object);
  search["username"] = name;
  Json found;
  Json::parse(asker.stream.ask(7114, search), found);
  for (const Json& entry : found.get("result").get("friends").items) {
    if (entry.get("username").asString("") == name) return entry.get("id").asInt(0);
  }
  return 0;
}

class FriendsRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.writeFile("server.properties", "bot-match-delay-seconds=600\n"));
    ASSERT_TRUE(server.start()) << server.error();
  }
  // A new player on its own install.
  void signedUp(Player& player, const std::string& name) {
    ASSERT_TRUE(player.open(server.gamePort(), "install-" + name));
    ASSERT_TRUE(player.signUp(name));
  }
  // Ann and Bob signed up and friends, with their ids.
  void twoFriends(Player& ann, Player& bob) {
    signedUp(ann, "ann");
    signedUp(bob, "bob");
    annId = idByName(bob, ann.name);
    bobId = idByName(ann, bob.name);
    ASSERT_NE(annId, 0);
    ASSERT_NE(bobId, 0);
    friends(ann, annId, bob, bobId);
  }
  // Two players who asked each other for friendship (friends at once).
  void friends(Player& a, int64_t aId, Player& b, int64_t bId) {
    Json ask(Json::Object);
    ask["fid"] = bId;
    EXPECT_NE(a.stream.ask(7100, ask).find("\"ok\""), std::string::npos);
    ask["fid"] = aId;
    EXPECT_NE(b.stream.ask(7100, ask).find("\"ok\""), std::string::npos);
  }
  int64_t gold(Player& player, int64_t id) {
    Json ask(Json::Object);
    ask["id"] = id;
    Json profile;
    Json::parse(player.stream.ask(5603, ask), profile);
    return profile.get("result").get("user").get("gold").asInt(-1);
  }
  Json awaitJson(Player& player, int32_t command) {
    const auto got = player.stream.waitFor(command, kWaitMs);
    if (!got) {
      ADD_FAILURE() << player.name << " heard no " << command;
      return Json();
    }
    return got->json;
  }
  // The first message of that command, from now on, that pred accepts.
  template <typename Pred>
  Json awaitWhere(Player& player, int32_t command, Pred pred) {
    for (int i = 0; i < 8; ++i) {
      const auto got = player.stream.waitFor(command, kWaitMs);
      if (!got) break;
      if (pred(got->json)) return got->json;
    }
    ADD_FAILURE() << player.name << " heard no such " << command;
    return Json();
  }
  static std::string slotId(const Json& state, size_t slot) {
    return state.get("party").get("slots").items.size() > slot
               ? state.get("party").get("slots").items[slot].get("id").asString("")
               : "";
  }
  bool heard(Player& player, int32_t command) { return player.stream.waitFor(command, kWaitMs).has_value(); }
  // Both players join their tickets and report ready; both hear the start.
  void playBoth(Player& a, const std::string& ticketA, Player& b, const std::string& ticketB) {
    EXPECT_EQ(a.join(ticketA), R"({"status":"ok","result":{}})");
    EXPECT_EQ(b.join(ticketB), R"({"status":"ok","result":{}})");
    EXPECT_TRUE(a.ready());
    EXPECT_TRUE(b.ready());
    EXPECT_TRUE(heard(a, 5504));
    EXPECT_TRUE(heard(b, 5504));
  }
  ServerProcess server;
  int64_t annId = 0;
  int64_t bobId = 0;
};

TEST_F(FriendsRoad, AFriendMatchSeriesIsPaidAndARematchPlaysUnderTheSameId) {
  Player ann, bob;
  twoFriends(ann, bob);

  constexpr int64_t kStake = 1000;
  Json ask(Json::Object);
  ask["fid"] = bobId;
  ask["goldValue"] = kStake;
  ask["matches"] = 2;
  EXPECT_EQ(ann.stream.ask(5800, ask), R"({"status":"ok","result":{}})");
  const Json asked = awaitJson(bob, 5805);
  EXPECT_EQ(asked.get("userid").asString(""), std::to_string(annId));
  EXPECT_EQ(asked.get("goldValue").asInt(0), kStake);
  Json accept(Json::Object);
  accept["userid"] = annId;
  EXPECT_EQ(bob.stream.ask(5808, accept), R"({"status":"ok","result":{}})");
  const Json madeA = awaitJson(ann, 5804);
  const Json madeB = awaitJson(bob, 5804);
  EXPECT_EQ(madeA.get("info").get("goldValue").asInt(0), kStake);
  EXPECT_EQ(madeB.get("info").get("goldValue").asInt(0), kStake);
  EXPECT_EQ(madeA.get("info").get("matches").asInt(0), 2);
  const std::string ticketA = madeA.get("iid").asString("");
  const std::string ticketB = madeB.get("iid").asString("");
  const std::string matchPrefix = ticketA.substr(0, ticketA.find('-') + 1);
  EXPECT_EQ(ticketB.rfind(matchPrefix, 0), 0u);
  EXPECT_EQ(gold(ann, annId), kNewUserGold - kStake);

  // Ann leaves the first match: Bob wins it, and a leave ends the series at
  // once, the whole pot to Bob.
  playBoth(ann, ticketA, bob, ticketB);
  ASSERT_TRUE(ann.stream.sendFrame(5622, testclient::kTypeBinary, {}));
  const Json result = awaitJson(bob, 5506);
  EXPECT_EQ(result.get("type").asString(""), "PlayerDisconnected");
  EXPECT_EQ(result.get("won").asInt(0), 2);
  EXPECT_TRUE(heard(ann, 5506));
  EXPECT_EQ(gold(ann, annId), kNewUserGold - kStake);
  EXPECT_EQ(gold(bob, bobId), kNewUserGold + kStake);

  // A re-match: Bob asks, Ann hears it and asks too.
  ASSERT_TRUE(bob.stream.sendJson(5614, Json(Json::Object)));
  EXPECT_TRUE(heard(ann, 5615));
  ASSERT_TRUE(ann.stream.sendJson(5614, Json(Json::Object)));
  const Json againA = awaitJson(ann, 5620);
  const Json againB = awaitJson(bob, 5620);
  const std::string newA = againA.get("iid").asString("");
  const std::string newB = againB.get("iid").asString("");
  EXPECT_EQ(newA.rfind(matchPrefix, 0), 0u) << newA;
  EXPECT_EQ(newB.rfind(matchPrefix, 0), 0u) << newB;
  EXPECT_NE(newA, ticketA);
  // The new stakes are taken, and the re-match plays.
  EXPECT_EQ(gold(ann, annId), kNewUserGold - 2 * kStake);
  EXPECT_EQ(gold(bob, bobId), kNewUserGold);
  playBoth(ann, newA, bob, newB);
  ASSERT_TRUE(bob.stream.sendFrame(5622, testclient::kTypeBinary, {}));
  EXPECT_EQ(awaitJson(ann, 5506).get("won").asInt(0), 1);
  EXPECT_EQ(gold(ann, annId), kNewUserGold);
}

TEST_F(FriendsRoad, AFriendRoomStartsWithBotsAndPlaysToItsResult) {
  Player ann, bob;
  twoFriends(ann, bob);

  Json open(Json::Object);
  open["rules"]["players"] = "2v2";
  open["fid"] = bobId;
  EXPECT_EQ(ann.stream.ask(5530, open), R"({"status":"ok","result":{}})");
  const Json invitation = awaitJson(bob, 5533);
  Json join(Json::Object);
  join["party"] = invitation.get("party").asInt(0);
  join["accept"] = true;
  EXPECT_EQ(bob.stream.ask(5534, join), R"({"status":"ok","result":{}})");
  // The friend takes slot 1 first, seen by both.
  const std::string bobText = std::to_string(bobId);
  awaitWhere(ann, 5531, [&](const Json& state) { return slotId(state, 1) == bobText; });
  awaitWhere(bob, 5531, [&](const Json& state) { return slotId(state, 1) == bobText; });

  // A seat swap in the party: Bob moves to the empty slot 3 and back.
  Json seat(Json::Object);
  seat["seat"] = 3;
  ASSERT_TRUE(bob.stream.sendJson(5521, seat));
  awaitWhere(ann, 5531, [&](const Json& state) { return slotId(state, 3) == bobText && slotId(state, 1) == "bot1"; });
  seat["seat"] = 1;
  ASSERT_TRUE(bob.stream.sendJson(5521, seat));
  awaitWhere(ann, 5531, [&](const Json& state) { return slotId(state, 1) == bobText; });
  ann.stream.drain(300);
  bob.stream.drain(300);

  EXPECT_EQ(ann.stream.ask(5539, Json(Json::Object)), R"({"status":"ok","result":{}})");
  const Json roomA = awaitJson(ann, 5543);
  const Json roomB = awaitJson(bob, 5543);
  EXPECT_EQ(roomA.get("rules").get("players").asString(""), "2v2");
  awaitWhere(ann, 5531, [](const Json& state) { return state.get("party").get("playing").asBool(false); });
  playBoth(ann, roomA.get("iid").asString(""), bob, roomB.get("iid").asString(""));
  // Ann's partner is a bot: her leave ends the match.
  ASSERT_TRUE(ann.stream.sendFrame(5622, testclient::kTypeBinary, {}));
  EXPECT_EQ(awaitJson(bob, 5506).get("type").asString(""), "PlayerDisconnected");
  awaitWhere(bob, 5531, [](const Json& state) { return !state.get("party").get("playing").asBool(true); });
}

TEST_F(FriendsRoad, ATeamPartySearchesTogetherAndSitsOnOneSide) {
  Player ann, bob, cat;
  twoFriends(ann, bob);

  Json invite(Json::Object);
  invite["team"] = true;
  invite["fid"] = bobId;
  EXPECT_EQ(ann.stream.ask(5532, invite), R"({"status":"ok","result":{}})");
  const Json invitation = awaitJson(bob, 5533);
  EXPECT_TRUE(invitation.get("team").asBool(false));
  Json join(Json::Object);
  join["party"] = invitation.get("party").asInt(0);
  join["accept"] = true;
  EXPECT_EQ(bob.stream.ask(5534, join), R"({"status":"ok","result":{}})");

  Json start(Json::Object);
  start["league"] = kArenaLeague;
  EXPECT_EQ(ann.stream.ask(5539, start), R"({"status":"ok","result":{}})");
  EXPECT_EQ(awaitJson(ann, 5542).dump(), R"({"league":21})");
  EXPECT_EQ(awaitJson(bob, 5542).dump(), R"({"league":21})");
  ASSERT_TRUE(ann.search(kArenaLeague));
  ASSERT_TRUE(bob.search(kArenaLeague));
  // The lobby state once both sit: the pair on one side.
  Json lobby;
  for (int i = 0; i < 4; ++i) {
    lobby = awaitJson(bob, 5520);
    const Json& slots = lobby.get("slots");
    if (slots.items.size() == 4 && !slots.items[0].members.empty() && !slots.items[2].members.empty()) break;
  }
  const Json& slots = lobby.get("slots");
  ASSERT_EQ(slots.items.size(), 4u);
  EXPECT_EQ(slots.items[0].get("id").asString(""), std::to_string(annId));
  EXPECT_EQ(slots.items[2].get("id").asString(""), std::to_string(bobId));

  // A seat move in the lobby: a third player sits on the other side and
  // moves to its empty slot at once.
  signedUp(cat, "cat");
  ASSERT_TRUE(cat.search(kArenaLeague));
  const Json withCat = awaitJson(cat, 5520);
  const int catSlot = static_cast<int>(withCat.get("me").asInt(-1));
  ASSERT_EQ(catSlot % 2, 1);
  Json seat(Json::Object);
  seat["seat"] = 4 - catSlot;  // the other slot of side 1
  ASSERT_TRUE(cat.stream.sendJson(5521, seat));
  const Json swapped = awaitJson(cat, 5520);
  EXPECT_EQ(swapped.get("me").asInt(-1), 4 - catSlot);
}

TEST_F(FriendsRoad, AClosedConnectionWithdrawsItsAsks) {
  Player ann, bob, cat;
  twoFriends(ann, bob);
  signedUp(cat, "cat");
  const int64_t catId = idByName(ann, cat.name);
  friends(ann, annId, cat, catId);
  Json ask(Json::Object);
  ask["fid"] = bobId;
  EXPECT_EQ(ann.stream.ask(5800, ask), R"({"status":"ok","result":{}})");
  ask["fid"] = annId;
  EXPECT_EQ(cat.stream.ask(5800, ask), R"({"status":"ok","result":{}})");
  ann.stream.close();
  EXPECT_EQ(awaitJson(bob, 5809).get("userid").asString(""), std::to_string(annId));
  EXPECT_EQ(awaitJson(cat, 5807).dump(), "{}");
}

}  // namespace
