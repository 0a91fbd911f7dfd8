// The player room commands over the whole program's wiring: the list with
// its watchable matches, opening under the room limit, joining with and
// without password (and its spacing), re-setting, ready, the start with its
// series, watching, chat with its spacing and cut, the own room, the kick,
// the Turkish texts and the login guard.
#include "matchmaking/custom_rules.h"
#include "matchmaking/player_rooms.h"

#include "tests/matchmaking/matchmaking_world.h"
#include "tests/settings/test_util.h"

#include <string>
#include <utility>

namespace {

using matchmaking::PlayerRoom;

// Runs the room commands against the full wiring on a server with player rooms on. The match start
// is replaced by a recorder: each start is appended to started, its rules are kept in
// startedRules, and its result comes from startSucceeds, so no real match is made.
class RoomCommands : public MatchmakingWorld {
 protected:
  void SetUp() override {
    MatchmakingWorld::SetUp();
    // A server of rooms (server-type rooms) rather than seasons.
    settings.config["game"]["features"]["playerRooms"] = true;
    rooms().startRoomMatch = [this](int64_t roomId, int64_t owner, int64_t guest, const Json& rules) {
      started.push_back({roomId, owner, guest});
      startedRules = rules;
      return startSucceeds;
    };
  }

  matchmaking::PlayerRooms& rooms() { return features->playerRooms; }

  // The command through its gates; the frames it wrote to the player since
  // the last look are then read with frames().
  void send(const Player& p, int32_t command, const std::string& payload = "{}") { call(*p.session, command, payload); }
  std::vector<Reply> frames(const Player& p) { return replies(*p.session); }
  // The one reply to a command, as JSON.
  Json reply(const Player& p, int32_t command, const std::string& payload = "{}") {
    // Earlier frames are drained first, so only frames caused by this command are searched. Pushes
    // of other commands, such as a state update, are passed over, and the first frame carrying
    // this command wins.
    replies(*p.session);
    send(p, command, payload);
    std::vector<Reply> all = frames(p);
    for (const Reply& r : all)
      if (r.command == command) return r.json();
    // With no matching frame the test is marked failed but goes on with a Null Json, whose gets
    // return their defaults.
    ADD_FAILURE() << "no reply to " << command;
    return Json();
  }
  // A success carries no error member, so this yields an empty string for it.
  static std::string errorOf(const Json& answer) { return answer.get("error").asString(""); }

  // A room of a with b as its guest; both connections read empty.
  PlayerRoom& pair(const Player& a, const Player& b, const std::string& settings = "{}") {
    const int64_t id = reply(a, matchmaking::kCmdRoomOpen, settings).get("result").get("room").get("id").asInt(0);
    PlayerRoom* room = rooms().findRoom(id);
    EXPECT_NE(room, nullptr);
    // The guest is written into the room directly rather than through a join, so no password check
    // or state push runs. The two drains then drop the frames of the open.
    room->guest = b.id();
    frames(a);
    frames(b);
    return *room;
  }

  // One call of the start hook: the room and the two user ids it was given.
  struct Start {
    int64_t room, owner, guest;
  };
  std::vector<Start> started;
  Json startedRules;
  // Tests set this false to see how a refused start is answered.
  bool startSucceeds = true;
};

// An empty payload, not even {}, opens a room with defaults. The name is the opener's username,
// there is no password so the room is unlocked, everyone may spectate, there is no guest, the
// rules are the normalized defaults and the series is 0:0.
TEST_F(RoomCommands, OpenWithAnEmptyPayloadTakesTheDefaults) {
  const Player a = player("opener");
  const Json answer = reply(a, matchmaking::kCmdRoomOpen, "");
  EXPECT_EQ(answer.get("status").asString(""), "ok");
  const Json& room = answer.get("result").get("room");
  EXPECT_EQ(room.get("name").asString(""), "opener");
  EXPECT_FALSE(room.get("locked").asBool(true));
  EXPECT_EQ(room.get("password").asString("?"), "");
  EXPECT_EQ(room.get("spectate").asString(""), "everyone");
  EXPECT_EQ(room.get("guest").type, Json::Null);
  EXPECT_EQ(room.get("rules").dump(), normalizeRules(settings, Json(), true).dump());
  EXPECT_EQ(room.get("series").dump(), "[0,0]");
}

TEST_F(RoomCommands, TheFiftyFirstRoomIsRefusedUnlessTheOpenerClosesItsOwn) {
  std::vector<Player> owners;
  for (int i = 0; i < 50; ++i) {
    owners.push_back(player("owner" + std::to_string(i)));
    EXPECT_EQ(reply(owners.back(), matchmaking::kCmdRoomOpen).get("status").asString(""), "ok") << i;
  }
  const Player late = player("late");
  late.session->language = "TR";
  // The refusal text follows the session's language, TR or EN, for the same command.
  EXPECT_EQ(errorOf(reply(late, matchmaking::kCmdRoomOpen)), "Sunucu dolu, yeni oda açılamıyor.");
  late.session->language = "EN";
  EXPECT_EQ(errorOf(reply(late, matchmaking::kCmdRoomOpen)), "The server has no room for another room.");
  EXPECT_EQ(rooms().rooms().size(), 50u);
  // An owner alone in its room closes it first, so the count falls to 49.
  const int64_t former = rooms().roomOfUser(owners[7].id())->id;
  const Json answer = reply(owners[7], matchmaking::kCmdRoomOpen, R"({"name":"second"})");
  EXPECT_EQ(answer.get("result").get("room").get("name").asString(""), "second");
  EXPECT_EQ(rooms().findRoom(former), nullptr);
  EXPECT_EQ(rooms().rooms().size(), 50u);
  // The limit follows the setting.
  serverSetting("playerRooms", parsed(R"({"max":51})"));
  EXPECT_EQ(reply(late, matchmaking::kCmdRoomOpen).get("status").asString(""), "ok");
}

TEST_F(RoomCommands, OpeningIsRefusedWhileOffOrInAMatch) {
  const Player a = player("a");
  gameSetting("features", parsed(R"({"playerRooms":false})"));
  EXPECT_EQ(errorOf(reply(a, matchmaking::kCmdRoomOpen)), "Rooms are off on this server.");
  a.session->language = "TR";
  // The session stays on TR, so the in-match refusal below is the Turkish text too.
  EXPECT_EQ(errorOf(reply(a, matchmaking::kCmdRoomOpen)), "Bu sunucuda odalar kapalı.");
  // An empty features object leaves rooms on, as the in-match refusal, rather than the off one,
  // shows.
  gameSetting("features", parsed("{}"));
  auto match = features->matches.newMatch();
  // Being seated in a running match is enough for opening to be refused.
  match->seats[0].userId = a.id();
  match->stage = MatchStage::Running;
  features->matches.insertMatch(std::move(match));
  EXPECT_EQ(errorOf(reply(a, matchmaking::kCmdRoomOpen)), "Bir maçtasın.");
  EXPECT_TRUE(rooms().rooms().empty());
}

// Joins go to handleRoomJoin directly so the time can be given in milliseconds. A wrong password
// at 1,000,000 bars every try up to 1,000,999. At 1,001,000, a full 1000 later, the right password
// is compared and passes.
TEST_F(RoomCommands, JoiningWithThePasswordOnlyByteForByteAndSpacedAfterAWrongOne) {
  const Player owner = player("owner");
  const Player guest = player("guest");
  const int64_t id =
      reply(owner, matchmaking::kCmdRoomOpen, R"({"password":"Secret"})").get("result").get("room").get("id").asInt(0);
  const std::string join = R"({"id":)" + std::to_string(id) + R"(,"password":)";
  const int64_t now = 1'000'000;
  const auto tryJoin = [&](const std::string& password, int64_t at) {
    // Draining first lets onlyReply see this attempt's single join reply.
    replies(*guest.session);
    Message message;
    message.command = matchmaking::kCmdRoomJoin;
    message.type = kTypeJson;
    const std::string payload = join + password + "}";
    message.payload.assign(payload.begin(), payload.end());
    rooms().handleRoomJoin(*guest.session, message, *guest.user, at);
    return parsed(onlyReply(*guest.session, matchmaking::kCmdRoomJoin));
  };
  // This password differs only in case and is refused, so the comparison is exact.
  EXPECT_EQ(errorOf(tryJoin(R"("secret")", now)), "Wrong password.");
  // Within a second of a wrong one even the right password is not compared.
  EXPECT_EQ(errorOf(tryJoin(R"("Secret")", now + 999)), "Wrong password.");
  const Json joined = tryJoin(R"("Secret")", now + 1000);
  ASSERT_EQ(joined.get("status").asString(""), "ok");
  // The guest's copy is locked and without the password; the owner's has it.
  EXPECT_TRUE(joined.get("result").get("room").get("locked").asBool(false));
  EXPECT_EQ(joined.get("result").get("room").get("password").asString("?"), "");
  // The owner gets one push, a state frame carrying the password, rather than a reply.
  const std::vector<Reply> ownerFrames = frames(owner);
  ASSERT_EQ(ownerFrames.size(), 1u);
  EXPECT_EQ(ownerFrames[0].command, matchmaking::kCmdRoomState);
  EXPECT_EQ(ownerFrames[0].json().get("room").get("password").asString(""), "Secret");
  EXPECT_EQ(rooms().findRoom(id)->guest, guest.id());
}

TEST_F(RoomCommands, JoinRefusalsAndTheOwnersOwnJoin) {
  const Player owner = player("owner");
  const Player guest = player("guest");
  const Player third = player("third");
  const int64_t id = reply(owner, matchmaking::kCmdRoomOpen).get("result").get("room").get("id").asInt(0);
  const std::string join = R"({"id":)" + std::to_string(id) + "}";
  EXPECT_EQ(errorOf(reply(guest, matchmaking::kCmdRoomJoin, R"({"id":999})")), "The room is gone.");
  // The owner's own join answers the state and changes nothing.
  EXPECT_EQ(reply(owner, matchmaking::kCmdRoomJoin, join).get("result").get("room").get("id").asInt(0), id);
  EXPECT_EQ(rooms().findRoom(id)->guest, 0);
  // A password sent to an open room is ignored.
  EXPECT_EQ(reply(guest, matchmaking::kCmdRoomJoin, R"({"id":)" + std::to_string(id) + R"(,"password":"x"})")
                .get("status")
                .asString(""),
            "ok");
  // The guest's join above took the only free seat, so a third user is refused.
  EXPECT_EQ(errorOf(reply(third, matchmaking::kCmdRoomJoin, join)), "The room is full.");
  // A playing room whose guest left stays full until the match ends.
  rooms().findRoom(id)->playing = true;
  send(guest, matchmaking::kCmdRoomLeave);
  third.session->language = "TR";
  EXPECT_EQ(errorOf(reply(third, matchmaking::kCmdRoomJoin, join)), "Oda dolu.");
  // Ending the room's match releases the seat, so the same join now succeeds.
  rooms().roomMatchEnded(id, -1, 0, 0, "Canceled");
  EXPECT_EQ(reply(third, matchmaking::kCmdRoomJoin, join).get("status").asString(""), "ok");
  // With rooms off, the existing room is reported gone even though it still exists.
  gameSetting("features", parsed(R"({"playerRooms":false})"));
  EXPECT_EQ(errorOf(reply(guest, matchmaking::kCmdRoomJoin, join)), "The room is gone.");
}

// Settings replace rather than merge: an empty object resets the name, password and spectate to
// their defaults. It also clears the guest's ready and the series wins but keeps the total wins,
// here 4:3.
TEST_F(RoomCommands, SettingsResetWhatTheyLeaveOutAndOnlyTheOwnerChangesThem) {
  const Player owner = player("owner");
  const Player guest = player("guest");
  PlayerRoom& room = pair(owner, guest, R"({"name":"Cup","password":"pw","spectate":"nobody"})");
  room.ready = true;
  room.seriesWins = {2, 1};
  room.totalWins = {4, 3};
  EXPECT_EQ(errorOf(reply(guest, matchmaking::kCmdRoomSettings, R"({"name":"mine"})")),
            "Only the room's owner can change it.");
  const Json answer = reply(owner, matchmaking::kCmdRoomSettings, "{}");
  const Json& state = answer.get("result").get("room");
  EXPECT_EQ(state.get("name").asString(""), "owner");
  EXPECT_FALSE(state.get("locked").asBool(true));
  EXPECT_EQ(state.get("spectate").asString(""), "everyone");
  EXPECT_FALSE(room.ready);
  EXPECT_EQ(room.seriesWins, (std::array<int32_t, 2>{0, 0}));
  EXPECT_EQ(room.totalWins, (std::array<int32_t, 2>{4, 3}));
  // The guest hears the new state.
  const std::vector<Reply> guestFrames = frames(guest);
  ASSERT_EQ(guestFrames.size(), 1u);
  EXPECT_EQ(guestFrames[0].command, matchmaking::kCmdRoomState);
  // While the room is playing, even the owner is refused with the non-owner text, and a user with
  // no room at all gets it too.
  room.playing = true;
  owner.session->language = "TR";
  EXPECT_EQ(errorOf(reply(owner, matchmaking::kCmdRoomSettings)), "Odayı sadece sahibi değiştirebilir.");
  const Player loner = player("loner");
  EXPECT_EQ(errorOf(reply(loner, matchmaking::kCmdRoomSettings)), "Only the room's owner can change it.");
}

// Only the guest's flag counts, and changes are pushed as state rather than answered. The owner's
// ready is dropped without any frame, a ready of 1 counts as true, and an object without ready
// clears the flag. During play the guest's ready is ignored silently.
TEST_F(RoomCommands, ReadyComesFromTheGuestOnly) {
  const Player owner = player("owner");
  const Player guest = player("guest");
  PlayerRoom& room = pair(owner, guest);
  send(owner, matchmaking::kCmdRoomReady, R"({"ready":true})");
  EXPECT_FALSE(room.ready);
  EXPECT_TRUE(frames(owner).empty());
  EXPECT_TRUE(frames(guest).empty());
  send(guest, matchmaking::kCmdRoomReady, R"({"ready":1})");
  EXPECT_TRUE(room.ready);
  EXPECT_EQ(frames(owner).size(), 1u);
  const std::vector<Reply> guestFrames = frames(guest);
  ASSERT_EQ(guestFrames.size(), 1u) << "no reply, only the state";
  EXPECT_EQ(guestFrames[0].command, matchmaking::kCmdRoomState);
  send(guest, matchmaking::kCmdRoomReady, "{}");
  EXPECT_FALSE(room.ready);
  room.playing = true;
  // Drained so the check below sees only what the ignored ready produced.
  frames(guest);
  send(guest, matchmaking::kCmdRoomReady, R"({"ready":true})");
  EXPECT_FALSE(room.ready);
  EXPECT_TRUE(frames(guest).empty());
}

// Start needs a ready guest, and either side may ask; the guest gets the refusal in its TR text. A
// start the hook refuses is answered "could not start" and leaves the room not playing.
TEST_F(RoomCommands, StartNeedsAReadyGuestAndOpensANewSeriesOnceOneIsWon) {
  const Player owner = player("owner");
  const Player guest = player("guest");
  PlayerRoom& room = pair(owner, guest, R"({"rules":{"matches":3}})");
  EXPECT_EQ(errorOf(reply(owner, matchmaking::kCmdRoomStart)), "Your opponent is not ready.");
  room.ready = true;
  guest.session->language = "TR";
  EXPECT_EQ(errorOf(reply(guest, matchmaking::kCmdRoomStart)), "Rakibin hazır değil.");
  startSucceeds = false;
  EXPECT_EQ(errorOf(reply(owner, matchmaking::kCmdRoomStart)), "The match could not start.");
  EXPECT_FALSE(room.playing);
  startSucceeds = true;

  const struct {
    std::array<int32_t, 2> before, after;
  } cases[] = {{{2, 1}, {2, 1}}, {{3, 1}, {0, 0}}, {{1, 3}, {0, 0}}, {{0, 0}, {0, 0}}};
  for (const auto& c : cases) {
    room.playing = false;
    room.ready = true;
    room.seriesWins = c.before;
    started.clear();
    frames(guest);
    const Json answer = reply(owner, matchmaking::kCmdRoomStart);
    // A successful start answers with an empty result; the guest learns of it only from a state
    // push showing the room playing.
    EXPECT_EQ(answer.dump(), R"({"status":"ok","result":{}})");
    EXPECT_TRUE(room.playing);
    EXPECT_EQ(room.seriesWins, c.after) << c.before[0] << ":" << c.before[1];
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].room, room.id);
    EXPECT_EQ(started[0].owner, owner.id());
    EXPECT_EQ(started[0].guest, guest.id());
    EXPECT_EQ(startedRules.get("matches").asInt(0), 3);
    const std::vector<Reply> guestFrames = frames(guest);
    ASSERT_EQ(guestFrames.size(), 1u);
    EXPECT_TRUE(guestFrames[0].json().get("room").get("playing").asBool(false));
  }
  // A playing room does not start again.
  EXPECT_EQ(errorOf(reply(owner, matchmaking::kCmdRoomStart)), "Your opponent is not ready.");
}

// Watching needs the room's spectate to allow it, and a payload without a match id is refused too.
// A granted watch adds one spectator to the match. It answers with that spectator's ticket as iid,
// an empty ip and the server's game port as text.
TEST_F(RoomCommands, WatchingAMatchGivesTheTicketAndTheServersPort) {
  const Player owner = player("owner");
  const Player guest = player("guest");
  const Player viewer = player("viewer");
  server->gamePort = 4321;
  PlayerRoom& room = pair(owner, guest, R"({"spectate":"nobody"})");
  auto made = features->matches.newMatch();
  made->seats[0].userId = owner.id();
  made->seats[1].userId = guest.id();
  made->roomId = room.id;
  made->league = -1;
  made->stage = MatchStage::Running;
  PvpMatch& match = features->matches.insertMatch(std::move(made));
  const std::string ask = R"({"match":)" + std::to_string(match.id) + "}";
  EXPECT_EQ(errorOf(reply(viewer, matchmaking::kCmdRoomWatch, ask)), "This match cannot be watched.");
  viewer.session->language = "TR";
  EXPECT_EQ(errorOf(reply(viewer, matchmaking::kCmdRoomWatch, "{}")), "Bu maç izlenemiyor.");
  room.spectate = "everyone";
  const Json answer = reply(viewer, matchmaking::kCmdRoomWatch, ask);
  ASSERT_EQ(answer.get("status").asString(""), "ok");
  const Json& watch = answer.get("result");
  ASSERT_EQ(match.spectators.size(), 1u);
  EXPECT_EQ(watch.dump(), R"({"iid":")" + match.spectators[0].ticket +
                              R"(","server":{"ip":"","port":"4321"},"stadium":1,"keepers":false})");
  // The arena stadium of the rules.
  room.rules["stadium"] = 2;
  match.rules["stadium"] = 2;
  EXPECT_EQ(reply(viewer, matchmaking::kCmdRoomWatch, ask).get("result").get("stadium").asInt(0), 2);
}

// Chat goes to handleRoomChat directly so the time, in milliseconds, can be given. A line at
// 5,000,000 passes and one 300 later is dropped. The control-only line at +600 is dropped yet
// restarts the period, so +900 is still too soon while +1100, 500 after it, passes.
TEST_F(RoomCommands, ChatIsSpacedCleanedAndCut) {
  const Player owner = player("owner");
  const Player guest = player("guest");
  pair(owner, guest);
  const auto chat = [&](const Player& p, const std::string& text, int64_t at) {
    Message message;
    message.command = matchmaking::kCmdRoomChat;
    message.type = kTypeJson;
    Json payload(Json::Object);
    payload["text"] = text;
    const std::string body = payload.dump();
    message.payload.assign(body.begin(), body.end());
    rooms().handleRoomChat(message, *p.user, at);
  };
  const auto lines = [&](const Player& p) {
    std::vector<Json> out;
    for (const Reply& r : frames(p)) {
      EXPECT_EQ(r.command, matchmaking::kCmdRoomChatLine);
      out.push_back(r.json());
    }
    return out;
  };
  const int64_t now = 5'000'000;
  // The control character and the newline are removed without a replacement, leaving the existing
  // space: "hi there".
  chat(guest, "hi\x01\n there", now);
  std::vector<Json> got = lines(owner);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dump(), R"({"from":")" + std::to_string(guest.id()) + R"(","username":"guest","text":"hi there"})");
  EXPECT_EQ(lines(guest).size(), 1u) << "the sender hears its own line";
  chat(guest, "too soon", now + 300);
  EXPECT_TRUE(lines(owner).empty());
  // A line of control characters only is not sent, but starts a period.
  chat(guest, "\x02\x03", now + 600);
  EXPECT_TRUE(lines(owner).empty());
  chat(guest, "still too soon", now + 900);
  EXPECT_TRUE(lines(owner).empty());
  // 200 bytes arrive as 120; a two-byte character across the cut goes whole.
  chat(guest, std::string(200, 'a'), now + 1100);
  got = lines(owner);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].get("text").asString(""), std::string(120, 'a'));
  // The two-byte character takes bytes 120 and 121, across the 120-byte cut. It goes whole, and
  // the trailing cc with it, leaving the 119 b's.
  chat(guest, std::string(119, 'b') + "\xc3\xa7" + "cc", now + 1600);
  got = lines(owner);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].get("text").asString(""), std::string(119, 'b'));
  // The owner's period is its own; a user in no room says nothing.
  lines(guest);
  // The owner speaks at +1600, the same moment as the guest's last line, and still gets through,
  // so each user has its own period.
  chat(owner, "owner", now + 1600);
  EXPECT_EQ(lines(guest).size(), 1u);
  const Player loner = player("loner");
  chat(loner, "anyone?", now);
  EXPECT_TRUE(lines(loner).empty());
}

// Only the owner of a room that is not playing can kick, and the kick needs a guest. Refused kicks
// send no frame to either side.
TEST_F(RoomCommands, KickAndOwnRoom) {
  const Player owner = player("owner");
  const Player guest = player("guest");
  PlayerRoom& room = pair(owner, guest);
  EXPECT_EQ(reply(guest, matchmaking::kCmdMyRoom).get("result").get("room").get("id").asInt(0), room.id);
  // The guest cannot kick; nor can the owner while playing.
  send(guest, matchmaking::kCmdRoomKick);
  room.playing = true;
  send(owner, matchmaking::kCmdRoomKick);
  EXPECT_EQ(room.guest, guest.id());
  EXPECT_TRUE(frames(owner).empty());
  EXPECT_TRUE(frames(guest).empty());
  room.playing = false;
  room.totalWins = {3, 3};
  // capturedLog runs the call and returns what was logged meanwhile, which must name the room and
  // the kicked user.
  const std::string log = capturedLog([&] { send(owner, matchmaking::kCmdRoomKick); });
  EXPECT_NE(log.find("room " + std::to_string(room.id) + ": user " + std::to_string(guest.id()) + " kicked"),
            std::string::npos);
  EXPECT_EQ(room.guest, 0);
  // A kick clears the total wins as well, so a new guest starts from 0:0.
  EXPECT_EQ(room.totalWins, (std::array<int32_t, 2>{0, 0}));
  std::vector<Reply> guestFrames = frames(guest);
  ASSERT_EQ(guestFrames.size(), 1u);
  // The kicked guest learns of it from a push with a null room and the reason, and the owner gets
  // one frame of its own.
  EXPECT_EQ(guestFrames[0].json().dump(), R"({"room":null,"reason":"kicked"})");
  EXPECT_EQ(frames(owner).size(), 1u);
  // Without a guest nothing happens.
  send(owner, matchmaking::kCmdRoomKick);
  EXPECT_TRUE(frames(owner).empty());
  // The former guest now has no room, and leaving with no room still answers ok with an empty
  // result.
  EXPECT_EQ(reply(guest, matchmaking::kCmdMyRoom).dump(), R"({"status":"ok","result":{"room":null}})");
  EXPECT_EQ(reply(guest, matchmaking::kCmdRoomLeave).dump(), R"({"status":"ok","result":{}})");
}

// The list answers with the rooms that are not playing, showing public fields only, the running
// matches, the asker's own room id, and whether rooms are on.
TEST_F(RoomCommands, TheListShowsRoomsNotPlayingTheMatchesAndTheAskersRoom) {
  const Player owner = player("owner");
  const Player guest = player("guest");
  const Player other = player("other");
  PlayerRoom& room = pair(owner, guest, R"({"name":"Cup","password":"x","rules":{"time":120}})");
  const int64_t second = reply(other, matchmaking::kCmdRoomOpen).get("result").get("room").get("id").asInt(0);
  auto made = features->matches.newMatch();
  made->seats[0].userId = 9001;
  made->seats[1].userId = 9002;
  made->stage = MatchStage::Running;
  const uint64_t matchId = features->matches.insertMatch(std::move(made)).id;

  Json list = reply(guest, matchmaking::kCmdRoomList).get("result");
  EXPECT_EQ(list.get("rooms").items.size(), 2u);
  // The entry shows locked true for the password but not the password itself, two players with the
  // guest in, and the rules as mode, time, timed, goalLimit and stadium. This paired room was
  // opened first and comes first here.
  EXPECT_EQ(list.get("rooms").items[0].dump(),
            R"({"id":)" + std::to_string(room.id) + R"(,"name":"Cup","locked":true,"owner":{"id":")" +
                std::to_string(owner.id()) +
                R"(","username":"owner","country":"TR"},"players":2,"mode":"normal","time":120,"timed":true,)"
                R"("goalLimit":0,"stadium":1})");
  EXPECT_EQ(list.get("matches").items.size(), 1u);
  EXPECT_EQ(static_cast<uint64_t>(list.get("matches").items[0].get("id").asInt(0)), matchId);
  EXPECT_EQ(list.get("room").asInt(0), room.id);
  EXPECT_TRUE(list.get("roomsOn").asBool(false));

  // A playing room drops from the list, while the other user's room remains.
  room.playing = true;
  list = reply(guest, matchmaking::kCmdRoomList).get("result");
  ASSERT_EQ(list.get("rooms").items.size(), 1u);
  EXPECT_EQ(list.get("rooms").items[0].get("id").asInt(0), second);

  // With rooms off, the rooms array empties and roomsOn turns false, but running matches and the
  // asker's room are still reported.
  gameSetting("features", parsed(R"({"playerRooms":false})"));
  list = reply(guest, matchmaking::kCmdRoomList).get("result");
  EXPECT_EQ(list.get("rooms").dump(), "[]");
  EXPECT_FALSE(list.get("roomsOn").asBool(true));
  EXPECT_EQ(list.get("matches").items.size(), 1u);
  EXPECT_EQ(list.get("room").asInt(0), room.id);
}

// 5000 running matches between users with long names overflow one frame. The list keeps the newest
// first, with consecutive ids down to where it stops, so only the oldest are left out. It fills
// the frame to within 1000 bytes of kMaxPayloadBytes.
TEST_F(RoomCommands, TheListStaysWithinOneFrameLeavingTheOldestMatchesOut) {
  const Player asker = player("asker");
  const int64_t a = addUser("a-long-name-to-fill-the-list-sooner").id;
  const int64_t b = addUser("b-long-name-to-fill-the-list-sooner").id;
  constexpr int kMatches = 5000;
  uint64_t newest = 0;
  for (int i = 0; i < kMatches; ++i) {
    auto made = features->matches.newMatch();
    made->seats[0].userId = a;
    made->seats[1].userId = b;
    made->stage = MatchStage::Running;
    newest = features->matches.insertMatch(std::move(made)).id;
  }
  replies(*asker.session);
  send(asker, matchmaking::kCmdRoomList);
  const std::vector<Reply> all = frames(asker);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_LE(all[0].payload.size(), kMaxPayloadBytes);
  EXPECT_GT(all[0].payload.size(), kMaxPayloadBytes - 1000) << "the frame is filled";
  const Json list = all[0].json().get("result");
  const std::vector<Json>& matches = list.get("matches").items;
  ASSERT_GT(matches.size(), 1000u);
  ASSERT_LT(matches.size(), static_cast<size_t>(kMatches));
  EXPECT_EQ(static_cast<uint64_t>(matches.front().get("id").asInt(0)), newest);
  // The matches were inserted one id apart, so the last kept id equals newest - count + 1 only if
  // no match in between was skipped.
  EXPECT_EQ(static_cast<uint64_t>(matches.back().get("id").asInt(0)), newest - matches.size() + 1);
  // roomsOn is still present, so the cut took matches only and the reply stays whole JSON.
  EXPECT_TRUE(list.get("roomsOn").asBool(false)) << "the rest of the reply is whole";
}

// Each listed room command number, sent before any login, gets the not-logged-in error and marks
// the session closing. None of them opens a room.
TEST_F(RoomCommands, EveryCommandNeedsALogin) {
  for (const int32_t command : {9100, 9101, 9102, 9103, 9104, 9105, 9106, 9107, 9108, 9109, 9113}) {
    Session& session = addSession();
    call(session, command);
    EXPECT_EQ(onlyReply(session, command), R"({"status":"error","error":"not logged in"})") << command;
    EXPECT_TRUE(session.closing) << command;
  }
  EXPECT_TRUE(rooms().rooms().empty());
}

}  // namespace
