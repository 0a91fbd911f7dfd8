// Watching others' matches: which matches the watch list shows and how each
// entry reads (sides, score, match second, room text, the "watch" flag), the
// watcher tickets and their refusals, and the list held within one frame.
#include "hosting/matches.h"

#include "matchmaking/player_rooms.h"
#include "tests/hosting/match_world.h"

#include <string>

namespace {

// Each helper wraps one Matches call so a test checks one value per line; the users, sessions and
// matches all come from MatchWorld.
class Watching : public MatchWorld {
 protected:
  // The ids in the list as the session sees it, newest first.
  std::string listed(const Session& asking) {
    // The ids are joined with commas in the order watchableMatchesJson returns them, so an empty
    // list gives "" and the order itself is checked.
    std::string out;
    for (const Json& entry : matches->watchableMatchesJson(asking).items)
      out += (out.empty() ? "" : ",") + std::to_string(entry.get("id").asInt(0));
    return out;
  }
  Json entryOf(const PvpMatch& match, const Session& asking) { return matches->watchEntryJson(match, asking); }
  // The arena and four flags are outputs that these tests ignore; an empty string means the ticket
  // was refused.
  std::string ticket(const PvpMatch& match, int64_t userId) {
    bool arena = false;
    bool four = false;
    return matches->watchMatch(match.id, userId, arena, four);
  }
};

// Only the waiting, running and party matches are expected in the list. The created, ended and
// robot matches are expected to be left out and to be refused a ticket.
TEST_F(Watching, OnlyWaitingAndRunningMatchesOfPeopleAreListedNewestFirst) {
  const int64_t a = addUser("a").id;
  const int64_t b = addUser("b").id;
  const User& viewer = addUser("viewer");
  Session& asking = addSession(viewer.id);
  PvpMatch& created = add({a, b}, MatchStage::Created);
  PvpMatch& waiting = add({a, b}, MatchStage::Waiting);
  PvpMatch& running = add({a, b}, MatchStage::Running);
  PvpMatch& ended = add({a, b}, MatchStage::Ended);
  PvpMatch& robot = add({a, 900}, MatchStage::Running);
  robot.robotSeat = 1;
  robot.bot = std::make_unique<BotPlayer>(1, 0.1f, false, 7u);
  PvpMatch& party = add({a, b, 901, 902}, MatchStage::Running);
  // Bits 2 and 3 mark seats 2 and 3 as bots, so two people still sit in the party match; the
  // robots entries give the bots' profile names.
  party.botSeats = 0b1100;
  robots[901] = parsedJson(R"({"user":{"username":"botty"}})");
  robots[902] = parsedJson(R"({"user":{"username":"botina"}})");

  // Newest first: the party match was added last, then running, then waiting.
  EXPECT_EQ(listed(asking),
            std::to_string(party.id) + "," + std::to_string(running.id) + "," + std::to_string(waiting.id));
  // The same refusals for a ticket; a listed match gives one.
  for (const PvpMatch* match : {&created, &ended, &robot})
    EXPECT_EQ(ticket(*match, viewer.id), "") << static_cast<int>(match->stage);
  // rfind with position 0 tests for a prefix, so the ticket must start with "w", the match id and
  // a dash.
  EXPECT_EQ(ticket(waiting, viewer.id).rfind("w" + std::to_string(waiting.id) + "-", 0), 0u);
  bool arena = false;
  bool four = false;
  // A match id that does not exist gives an empty ticket.
  EXPECT_EQ(matches->watchMatch(999999, viewer.id, arena, four), "");

  // A four-seat match names both players of a side; bots by their profiles.
  const Json entry = entryOf(party, asking);
  // Side 1 joins seat 0 and seat 2, and side 2 joins seat 1 and seat 3, each with " & " between
  // the names.
  EXPECT_EQ(entry.get("p1").get("username").asString(""), "a & botty");
  EXPECT_EQ(entry.get("p2").get("username").asString(""), "b & botina");
  // A side's id is the first seat's user id, as a string.
  EXPECT_EQ(entry.get("p1").get("id").asString(""), std::to_string(a));
}

// The whole dump is compared, so key order and every default counts. With no host the score and
// second are 0. Berk's country is not set here, so "TR" is the value addUser gives. With no room
// the room text is empty, and a viewer who holds no seat may watch.
TEST_F(Watching, AnEntryOfAMatchWithoutHostShowsNoScore) {
  User& a = addUser("anna");
  a.country = "DE";
  const int64_t b = addUser("berk").id;
  PvpMatch& match = add({a.id, b}, MatchStage::Waiting);
  match.seats[0].device = "ANDROID";
  match.seats[1].device = "PC";
  Session& asking = addSession(addUser("viewer").id);
  EXPECT_EQ(entryOf(match, asking).dump(),
            R"({"id":)" + std::to_string(match.id) + R"(,"p1":{"id":")" + std::to_string(a.id) +
                R"(","username":"anna","country":"DE","device":"ANDROID"},"p2":{"id":")" + std::to_string(b) +
                R"(","username":"berk","country":"TR","device":"PC"},"s1":0,"s2":0,"second":0,"golden":false,)"
                R"("watching":0,"room":"","watch":true})");
}

// Timed rows: 90 − 30.5 = 59.5 shows as 59, a full clock shows 0, and an empty clock shows 90.
// Untimed rows read as whole seconds after the 7 s start: 8.9 s gives 1, 7.999999 s gives 0, 1 s
// gives 0 rather than a negative number, and 67.5 s gives 60.
TEST_F(Watching, TheMatchSecondAndTheScoreComeFromTheHost) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions);
  ASSERT_TRUE(match.host);
  match::Config& config = match.host->config;
  match::State& state = match.host->state;
  const struct {
    bool timed;
    double timeLeft;
    int64_t timeUs;
    int64_t second;
  } cases[] = {
      {true, 30.5, 0, 59},    {true, 90.0, 0, 0},     {true, 0.0, 0, 90},       {false, 0, 8900000, 1},
      {false, 0, 7999999, 0}, {false, 0, 1000000, 0}, {false, 0, 67500000, 60},
  };
  config.lengthSeconds = 90;
  for (const auto& c : cases) {
    config.timed = c.timed ? 1 : 0;
    state.timeLeft = c.timeLeft;
    state.time = c.timeUs;
    EXPECT_EQ(hosting::Matches::matchSecond(match), c.second) << c.timed << " " << c.timeLeft << " " << c.timeUs;
  }
  // Golden goal: the clock has run out, the second shows the length at most.
  config.timed = 1;
  state.timeLeft = 0;
  state.overtime = 1;
  state.players[0].goals = 2;
  state.players[1].goals = 3;
  const Json entry = entryOf(match, *sessions[0]);
  EXPECT_EQ(entry.get("s1").asInt(-1), 2);
  EXPECT_EQ(entry.get("s2").asInt(-1), 3);
  EXPECT_TRUE(entry.get("golden").asBool(false));
  // A default PvpMatch has no host, and its second is 0.
  PvpMatch none;
  EXPECT_EQ(hosting::Matches::matchSecond(none), 0);
}

// A player room's name is shown as it stands in both languages. Leagues 40 and 19 match the
// configured Target 5 and team rooms and get a translated text. Any other league, or a room id
// that is no longer open, gives "".
TEST_F(Watching, RoomTextsInBothLanguages) {
  settings.config["server"]["takeFiveRooms"] = parsedJson(R"([{"leagueId":40}])");
  settings.config["server"]["teamMatchRoom"] = parsedJson(R"({"leagueId":19})");
  const int64_t a = addUser("a").id;
  const int64_t b = addUser("b").id;
  User& owner = addUser("owner");
  const int64_t roomId = features->playerRooms.openRoom(owner, parsedJson(R"({"name":"Cup night"})")).id;
  Session& english = addSession(addUser("english").id);
  english.language = "EN";
  Session& turkish = addSession(addUser("turkish").id);
  turkish.language = "TR";
  const struct {
    int64_t league;
    int64_t room;
    const char* en;
    const char* tr;
  } cases[] = {
      {-1, roomId, "Cup night", "Cup night"}, {-1, roomId + 50, "", ""},  // a room that is gone
      {40, 0, "Target 5", "Hedef 5"},         {19, 0, "Team Match", "Takım Maçı"}, {1, 0, "", ""},
  };
  for (const auto& c : cases) {
    PvpMatch& match = add({a, b}, MatchStage::Running);
    match.league = c.league;
    match.roomId = c.room;
    // The "?" default makes a missing "room" key fail instead of passing as an empty text.
    EXPECT_EQ(entryOf(match, english).get("room").asString("?"), c.en) << c.league;
    EXPECT_EQ(entryOf(match, turkish).get("room").asString("?"), c.tr) << c.league;
  }
}

// The room's spectate setting decides who may watch: everyone, only the owner's friends, or
// nobody. A room id of 0 lets anyone watch except a seated player. The entry's flag and the ticket
// must agree in every case.
TEST_F(Watching, WhoMayWatchAndOneTicketPerUser) {
  User& owner = addUser("owner");
  User& player = addUser("player");
  User& friendOfOwner = addUser("friend");
  User& stranger = addUser("stranger");
  owner.state["friends"].push(Json(friendOfOwner.id));
  const int64_t everyone = features->playerRooms.openRoom(owner, parsedJson(R"({"spectate":"everyone"})")).id;
  User& owner2 = addUser("owner2");
  const int64_t friends = features->playerRooms.openRoom(owner2, parsedJson(R"({"spectate":"friends"})")).id;
  owner2.state["friends"].push(Json(friendOfOwner.id));
  User& owner3 = addUser("owner3");
  const int64_t nobody = features->playerRooms.openRoom(owner3, parsedJson(R"({"spectate":"nobody"})")).id;
  const struct {
    int64_t room;
    const User* user;
    bool watch;
  } cases[] = {
      {0, &player, false},  // its own seat
      {0, &stranger, true},
      {everyone, &stranger, true},
      {friends, &stranger, false},
      {friends, &friendOfOwner, true},
      {nobody, &friendOfOwner, false},
      {nobody, &stranger, false},
  };
  for (const auto& c : cases) {
    PvpMatch& match = add({player.id, owner.id}, MatchStage::Running);
    match.roomId = c.room;
    Session& asking = addSession(c.user->id);
    const std::string label = c.user->username + " room " + std::to_string(c.room);
    // Defaulting to the opposite of the expected value makes a missing "watch" key fail.
    EXPECT_EQ(entryOf(match, asking).get("watch").asBool(!c.watch), c.watch) << label;
    EXPECT_EQ(!ticket(match, c.user->id).empty(), c.watch) << label;
  }

  // A player who left its seat may watch; a repeat gives the same ticket and
  // one entry.
  PvpMatch& match = add({player.id, owner.id}, MatchStage::Running);
  // A seat marked as left no longer counts as the player's own, so the player may watch.
  match.seats[0].left = 1;
  bool arena = true;
  bool four = true;
  const std::string first = matches->watchMatch(match.id, player.id, arena, four);
  // The ticket is "w", the id, "-" and 12 more characters.
  ASSERT_EQ(first.size(), std::string("w-").size() + std::to_string(match.id).size() + 12);
  EXPECT_EQ(first.rfind("w" + std::to_string(match.id) + "-", 0), 0u);
  // Both flags were passed in as true and come back false, because watchMatch sets them from this
  // two-seat match.
  EXPECT_FALSE(arena);
  EXPECT_FALSE(four);
  // Asking again returns the stored ticket and adds no second spectator. The spectator stays
  // unbound, with session id 0.
  EXPECT_EQ(matches->watchMatch(match.id, player.id, arena, four), first);
  ASSERT_EQ(match.spectators.size(), 1u);
  EXPECT_EQ(match.spectators[0].userId, player.id);
  EXPECT_EQ(match.spectators[0].sessionId, 0u);
  // Only bound watchers count as watching.
  Session& viewer = addSession(stranger.id);
  // A spectator with session id 0 is not counted; once it holds a session's id it counts as one
  // watcher.
  EXPECT_EQ(entryOf(match, viewer).get("watching").asInt(-1), 0);
  match.spectators[0].sessionId = viewer.id;
  EXPECT_EQ(entryOf(match, viewer).get("watching").asInt(-1), 1);
}

// The size limit is compared with the list's dumped text. At the full size all five fit, and one
// byte less drops the oldest match. A limit of 2 leaves no room for any entry.
TEST_F(Watching, TheListStopsBeforeItsTextPassesTheLimitLeavingTheOldestOut) {
  const int64_t a = addUser("a").id;
  const int64_t b = addUser("b").id;
  Session& asking = addSession(addUser("viewer").id);
  std::vector<uint64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(add({a, b}, MatchStage::Running).id);
  const Json all = matches->watchableMatchesJson(asking);
  ASSERT_EQ(all.items.size(), 5u);
  const size_t whole = all.dump().size();
  EXPECT_EQ(matches->watchableMatchesJson(asking, whole).items.size(), 5u);
  const Json cut = matches->watchableMatchesJson(asking, whole - 1);
  ASSERT_EQ(cut.items.size(), 4u);
  // The front is the newest match and the back is ids[1], so only ids[0] was dropped.
  EXPECT_EQ(static_cast<uint64_t>(cut.items.front().get("id").asInt(0)), ids.back());
  EXPECT_EQ(static_cast<uint64_t>(cut.items.back().get("id").asInt(0)), ids[1]);
  EXPECT_LE(cut.dump().size(), whole - 1);
  EXPECT_EQ(matches->watchableMatchesJson(asking, 2).items.size(), 0u);
}

}  // namespace
