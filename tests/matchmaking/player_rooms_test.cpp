// Player rooms over the whole program's wiring: leaving (the guest takes an
// owner's room, an emptied room closes), the disconnect hook, the room state
// and who sees its password, the settings a request sets, who may watch, and
// the results match hosting reports.
#include "matchmaking/player_rooms.h"

#include "tests/client/server_fixture.h"
#include "tests/settings/test_util.h"

#include <string>

namespace {

using matchmaking::PlayerRoom;

// Starts the program and adds two accounts for each test. The tests reach the live player rooms
// through features and never go over a connection.
class PlayerRooms : public ServerFixture {
 protected:
  // start() runs before the users are added. Each test begins with owner and guest in no room.
  void SetUp() override {
    start();
    owner = &addUser("owner");
    guest = &addUser("guest");
  }

  // A reference to the running program's rooms, so every call sees the state that earlier calls
  // left.
  matchmaking::PlayerRooms& rooms() { return features->playerRooms; }

  // A room of the owner with the guest in it.
  PlayerRoom& roomWithGuest(const std::string& settings = "{}") {
    // The guest is seated by setting the field directly. This sends no message to anyone, so a
    // session's replies hold only what the tested call writes.
    PlayerRoom& room = rooms().openRoom(*owner, parsed(settings));
    room.guest = guest->id;
    return room;
  }

  // The 9110 messages written to the session, as JSON texts.
  static std::vector<Json> roomStates(Session& session) {
    // A reply with any other command still goes into the list, but it fails the test through the
    // EXPECT.
    std::vector<Json> out;
    // replies() yields only what was written since the last read. The result test depends on this,
    // since it expects one state per case from the same sessions.
    for (const Reply& reply : replies(session)) {
      EXPECT_EQ(reply.command, matchmaking::kCmdRoomState);
      out.push_back(reply.json());
    }
    return out;
  }

  // These point at users of the running program. A test that restarts it must set them again, as
  // the blocked-word test does for owner.
  User* owner = nullptr;
  User* guest = nullptr;
};

TEST_F(PlayerRooms, TheOwnerLeavingHandsTheRoomToTheGuestWithCountersAtZero) {
  Session& guestSession = addSession(guest->id);
  PlayerRoom& room = roomWithGuest();
  room.ready = true;
  room.seriesWins = {2, 1};
  room.totalWins = {5, 4};
  // The id is kept apart because the room is looked up again through findRoom after the leave.
  const int64_t id = room.id;

  const std::string log = capturedLog([&] { rooms().leavePlayerRoom(owner->id); });
  EXPECT_NE(log.find("room " + std::to_string(id) + ": user " + std::to_string(owner->id) + " left"),
            std::string::npos);
  // The guest stays, so the room must not close.
  EXPECT_EQ(log.find("closed"), std::string::npos);
  PlayerRoom* after = rooms().findRoom(id);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->owner, guest->id);
  EXPECT_EQ(after->guest, 0);
  EXPECT_FALSE(after->ready);
  // The old pair's counters mean nothing to the new owner, so 2:1 and 5:4 both go back to 0:0.
  EXPECT_EQ(after->seriesWins, (std::array<int32_t, 2>{0, 0}));
  EXPECT_EQ(after->totalWins, (std::array<int32_t, 2>{0, 0}));

  // The new owner hears the state, without a result.
  const std::vector<Json> states = roomStates(guestSession);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].get("room").get("owner").get("id").asString(""), std::to_string(guest->id));
  // An empty seat shows as JSON null, not as a missing key.
  EXPECT_EQ(states[0].get("room").get("guest").type, Json::Null);
  EXPECT_FALSE(states[0].has("result"));
}

TEST_F(PlayerRooms, TheLastMemberLeavingClosesTheRoomAndItsIdIsNotGivenAgain) {
  const int64_t first = rooms().openRoom(*owner, parsed("{}")).id;
  const std::string log = capturedLog([&] { rooms().leavePlayerRoom(owner->id); });
  const std::string prefix = "room " + std::to_string(first) + ": ";
  const size_t left = log.find(prefix + "user " + std::to_string(owner->id) + " left");
  const size_t closed = log.find(prefix + "closed");
  ASSERT_NE(left, std::string::npos);
  ASSERT_NE(closed, std::string::npos);
  // Both lines are logged, with "left" before "closed".
  EXPECT_LT(left, closed);
  EXPECT_EQ(rooms().findRoom(first), nullptr);
  // Room ids only count up: after room N closes, the next room gets N + 1.
  EXPECT_EQ(rooms().openRoom(*owner, parsed("{}")).id, first + 1);
}

TEST_F(PlayerRooms, AGuestLeavingEmptiesItsPlaceAndAUserInNoRoomIsLeftAlone) {
  Session& ownerSession = addSession(owner->id);
  PlayerRoom& room = roomWithGuest();
  room.playing = true;
  rooms().leavePlayerRoom(guest->id);
  EXPECT_EQ(room.owner, owner->id);
  EXPECT_EQ(room.guest, 0);
  // Leaving does not touch playing. Only roomMatchEnded clears it.
  EXPECT_TRUE(room.playing) << "a running room match still ends through its result";
  EXPECT_EQ(roomStates(ownerSession).size(), 1u);

  // The guest is no longer in any room, and 0 is no user. Neither call logs anything or changes
  // the room count.
  const std::string log = capturedLog([&] {
    rooms().leavePlayerRoom(guest->id);
    rooms().leavePlayerRoom(0);
  });
  EXPECT_EQ(log, "");
  EXPECT_EQ(rooms().rooms().size(), 1u);
}

// The guest holds four sessions. The ones flagged teamChat or gameApp do not count as player
// connections.
TEST_F(PlayerRooms, OnlyTheLastPlayerConnectionClosingLeavesTheRoom) {
  Session& first = addSession(guest->id);
  Session& second = addSession(guest->id);
  Session& teamChat = addSession(guest->id);
  teamChat.teamChat = true;
  Session& gameApp = addSession(guest->id);
  gameApp.gameApp = true;
  PlayerRoom& room = roomWithGuest();

  // A companion connection and one of two player connections: still in.
  for (Session* s : {&teamChat, &gameApp, &first}) {
    // After each of the first three disconnects, one plain session is still open, so the guest
    // keeps its seat.
    server->disconnect(*s, "test");
    EXPECT_EQ(room.guest, guest->id);
  }
  server->disconnect(second, "test");
  EXPECT_EQ(room.guest, 0);
}

TEST_F(PlayerRooms, TheRoomStateShowsThePasswordToTheOwnerOnly) {
  // Both fields are set so their values appear in the owner's part of the expected text.
  owner->country = "TR";
  owner->supporters = 77;
  PlayerRoom& room = roomWithGuest(R"({"name":"Akşam maçı","password":"sesame","spectate":"friends"})");
  room.seriesWins = {1, 2};
  const std::string rules = room.rules.dump();
  // The id is 1 because this is the first room the freshly started program opens. locked is true
  // because the password is not empty. series reflects seriesWins, and totalWins does not appear.
  // Player ids are written as strings.
  EXPECT_EQ(rooms().roomJson(room, owner->id).dump(),
            R"({"id":1,"name":"Akşam maçı","locked":true,"password":"sesame","spectate":"friends","owner":{"id":")" +
                std::to_string(owner->id) + R"(","username":"owner","country":"TR","supporters":77,"preferences":)" +
                owner->preferences.dump() + R"(},"guest":{"id":")" + std::to_string(guest->id) +
                R"(","username":"guest","country":")" + guest->country + R"(","supporters":0,"preferences":)" +
                guest->preferences.dump() + R"(},"ready":false,"playing":false,"rules":)" + rules +
                R"(,"series":[1,2]})");
  // Every viewer but the owner, including id 0 and an id with no account, gets an empty password.
  // locked still shows that a password exists.
  for (int64_t viewer : {guest->id, int64_t{0}, int64_t{999}}) {
    const Json state = rooms().roomJson(room, viewer);
    EXPECT_EQ(state.get("password").asString("?"), "") << viewer;
    EXPECT_TRUE(state.get("locked").asBool(false)) << viewer;
  }

  // Each member's 9110 is its own copy.
  Session& ownerSession = addSession(owner->id);
  Session& guestSession = addSession(guest->id);
  // Json() is passed as the result, so the states are sent with no match result.
  rooms().sendRoomState(owner->id, room, Json());
  rooms().sendRoomState(guest->id, room, Json());
  EXPECT_EQ(roomStates(ownerSession).at(0).get("room").get("password").asString(""), "sesame");
  EXPECT_EQ(roomStates(guestSession).at(0).get("room").get("password").asString("?"), "");
}

TEST_F(PlayerRooms, APlayerWhoseAccountIsGoneStillShowsItsId) {
  // Id 0 stands for an empty seat and gives null. An id with no account still gives a full object
  // whose id is the number as text.
  EXPECT_EQ(rooms().roomPlayerJson(0).type, Json::Null);
  EXPECT_EQ(rooms().roomPlayerJson(424242).dump(),
            R"({"id":"424242","username":"","country":"","supporters":0,"preferences":{}})");
}

TEST_F(PlayerRooms, SettingsAreCutOnCharactersAndEveryCallSetsAllFour) {
  struct Case {
    std::string name;
    std::string password;
    std::string spectate;
  };
  // Each case starts from a fresh room whose password is "old". This shows that a request without
  // a password clears it, since every call sets name, password, spectate and rules.
  const std::string thirtyTwo(32, 'n');
  const std::string sixteen(16, 'p');
  // "ş" is two bytes: a cut at 32 or 16 inside it backs off to its start.
  const std::string nameWithCut = std::string(31, 'n') + "ş";
  const std::string passwordWithCut = std::string(15, 'p') + "ş";
  // A missing or empty name falls back to the owner's username. An unknown spectate value such as
  // "all" becomes "everyone". Numbers are taken as their text.
  const std::vector<std::pair<std::string, Case>> cases = {
      {"{}", {"owner", "", "everyone"}},
      {R"({"name":")" + std::string(40, 'n') + R"(","password":")" + std::string(20, 'p') + R"("})",
       {thirtyTwo, sixteen, "everyone"}},
      {R"({"name":")" + nameWithCut + R"(","password":")" + passwordWithCut + R"(","spectate":"nobody"})",
       {std::string(31, 'n'), std::string(15, 'p'), "nobody"}},
      {R"({"name":"","spectate":"all"})", {"owner", "", "everyone"}},
      {R"({"name":5,"password":1234,"spectate":"friends"})", {"5", "1234", "friends"}},
  };
  for (const auto& [text, expected] : cases) {
    PlayerRoom room;
    room.password = "old";
    rooms().applyRoomSettings(room, parsed(text), *owner);
    EXPECT_EQ(room.name, expected.name) << text;
    EXPECT_EQ(room.password, expected.password) << text;
    EXPECT_EQ(room.spectate, expected.spectate) << text;
    EXPECT_EQ(room.rules.get("players").asString(""), "1v1") << text;
  }
}

TEST_F(PlayerRooms, ANameTheFilterBlocksBecomesTheOwnersName) {
  // The program restarts with a blocked word, so owner must be added again in the new program.
  stop();
  start("name.blocked-words=kaba\n");
  owner = &addUser("owner");
  PlayerRoom room;
  // "KABA" is blocked even though the listed word is "kaba".
  rooms().applyRoomSettings(room, parsed(R"({"name":"KABA oda"})"), *owner);
  EXPECT_EQ(room.name, "owner");
  // A later allowed name replaces the fallback, so a blocked name leaves nothing behind.
  rooms().applyRoomSettings(room, parsed(R"({"name":"iyi oda"})"), *owner);
  EXPECT_EQ(room.name, "iyi oda");
}

TEST_F(PlayerRooms, WhoMayWatchARoomsMatch) {
  User& friendOfOwner = addUser("pal");
  User& stranger = addUser("stranger");
  // The friends of an owner are read from its state as a JSON array of ids.
  owner->state["friends"] = parsed("[" + std::to_string(friendOfOwner.id) + "]");
  const int64_t everyone = rooms().openRoom(*owner, parsed(R"({"spectate":"everyone"})")).id;
  const int64_t friends = rooms().openRoom(*owner, parsed(R"({"spectate":"friends"})")).id;
  const int64_t nobody = rooms().openRoom(*owner, parsed(R"({"spectate":"nobody"})")).id;

  EXPECT_TRUE(rooms().canSeeRoom(everyone, stranger.id));
  EXPECT_TRUE(rooms().canSeeRoom(friends, friendOfOwner.id));
  EXPECT_FALSE(rooms().canSeeRoom(friends, stranger.id));
  EXPECT_FALSE(rooms().canSeeRoom(friends, 999999)) << "a viewer without account";
  EXPECT_FALSE(rooms().canSeeRoom(nobody, friendOfOwner.id));
  // An unknown room id does not refuse anyone.
  EXPECT_TRUE(rooms().canSeeRoom(12345, stranger.id)) << "a room that is gone";

  // The owner's account deleted: its friends room is closed to everyone.
  rooms().rooms().at(friends).owner = 888888;
  EXPECT_FALSE(rooms().canSeeRoom(friends, friendOfOwner.id));
}

TEST_F(PlayerRooms, TheScoreAfterAResultChangesNothing) {
  PlayerRoom& room = roomWithGuest();
  room.seriesWins = {2, 1};
  room.totalWins = {5, 4};
  std::array<int64_t, 2> series{-7, -7};
  std::array<int64_t, 2> wins{-7, -7};
  // Side 1 counts for seat 0: 2:1 becomes 3:1 and 5:4 becomes 6:4. The results go only to the
  // output arrays.
  ASSERT_TRUE(rooms().roomScoreAfter(room.id, 1, series, wins));
  EXPECT_EQ(series, (std::array<int64_t, 2>{3, 1}));
  EXPECT_EQ(wins, (std::array<int64_t, 2>{6, 4}));
  // Side 0 is a draw and adds nothing, so the outputs equal the room's own counters, which the
  // earlier call left unchanged.
  ASSERT_TRUE(rooms().roomScoreAfter(room.id, 0, series, wins));
  EXPECT_EQ(series, (std::array<int64_t, 2>{2, 1}));
  EXPECT_EQ(room.seriesWins, (std::array<int32_t, 2>{2, 1}));
  EXPECT_EQ(room.totalWins, (std::array<int32_t, 2>{5, 4}));

  series = {-7, -7};
  // For an unknown room the call returns false and leaves the outputs untouched.
  EXPECT_FALSE(rooms().roomScoreAfter(room.id + 100, 1, series, wins));
  EXPECT_EQ(series, (std::array<int64_t, 2>{-7, -7}));
  // A room opened with "{}" is named after its owner. An unknown room gives "".
  EXPECT_EQ(rooms().roomName(room.id), "owner");
  EXPECT_EQ(rooms().roomName(room.id + 100), "");
}

TEST_F(PlayerRooms, AResultCountsForItsSideAndReachesBothMembers) {
  Session& ownerSession = addSession(owner->id);
  Session& guestSession = addSession(guest->id);
  struct Case {
    int32_t side;
    const char* type;
    std::array<int32_t, 2> series;
  };
  PlayerRoom& room = roomWithGuest();
  // Side 2 counts for seat 1 and side 1 for seat 0. Side 0 (draw) and -1 (canceled) count for
  // nobody. The counters carry over between cases: 0:1, then 1:1, then 1:1 twice more.
  for (const Case& c : {Case{2, "TimeUp", {0, 1}}, Case{1, "PlayerDisconnected", {1, 1}}, Case{0, "TimeUp", {1, 1}},
                        Case{-1, "Canceled", {1, 1}}}) {
    room.ready = true;
    room.playing = true;
    // Each end clears ready and playing. It then sends both members one state whose result repeats
    // the side as "won", the two scores and the type.
    rooms().roomMatchEnded(room.id, c.side, 3, 1, c.type);
    EXPECT_FALSE(room.ready);
    EXPECT_FALSE(room.playing);
    EXPECT_EQ(room.seriesWins, c.series) << c.type;
    EXPECT_EQ(room.totalWins, c.series) << c.type;
    const std::string result =
        R"({"won":)" + std::to_string(c.side) + R"(,"p1Score":3,"p2Score":1,"type":")" + c.type + R"("})";
    for (Session* s : {&ownerSession, &guestSession}) {
      const std::vector<Json> states = roomStates(*s);
      ASSERT_EQ(states.size(), 1u) << c.type;
      EXPECT_EQ(states[0].get("result").dump(), result);
      EXPECT_EQ(states[0].get("room").get("playing").asBool(true), false);
    }
  }
  // A room that is gone: nothing at all.
  rooms().roomMatchEnded(room.id + 100, 1, 1, 0, "TimeUp");
  EXPECT_TRUE(replies(ownerSession).empty());
}

TEST_F(PlayerRooms, TheAccountRemovalLeavesTheRoom) {
  PlayerRoom& room = roomWithGuest();
  const int64_t id = room.id;
  const int64_t ownerId = owner->id;
  // Deleting the account makes the owner leave, so the guest becomes owner exactly as in the first
  // test.
  accounts().deleteAccount(ownerId);
  ASSERT_NE(rooms().findRoom(id), nullptr);
  EXPECT_EQ(rooms().findRoom(id)->owner, guest->id);
  EXPECT_EQ(rooms().roomOfUser(guest->id), rooms().findRoom(id));
  EXPECT_EQ(rooms().roomOfUser(ownerId), nullptr);
}

}  // namespace
