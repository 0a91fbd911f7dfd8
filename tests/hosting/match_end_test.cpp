// The end of a match and leaving it: the forfeit rule, results in the
// players' and the watchers' shapes, the head-to-head record, room points,
// friend series, the leave of a seat by seat count, stage and shutdown, the
// cancel with its refunds, a closed connection, the shutdown notice, the
// control type and the replay header.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "accounts/database.h"
#include "foundation/clock.h"
#include "hosting/match_rewards.h"
#include "hosting/replay_store.h"
#include "match/replay.h"
#include "matchmaking/parties.h"
#include "tests/hosting/gzip_reading.h"
#include "tests/hosting/match_world.h"

namespace {

using hosting::kCmdCancelled;
using hosting::kCmdResult;
using hosting::kCmdServerUpdate;

// Every test here plays in season league 1. TheWinnerCountsWinsOverAPersonOnly expects the
// winner's gold to equal this room's price of 100, and SeatLeftBySeatsStageAndShutdown refunds a
// 50 entry.
class MatchEnd : public MatchWorld {
 protected:
  void SetUp() override {
    MatchWorld::SetUp();
    // Set after MatchWorld::SetUp, replacing whatever season rooms the base fixture loaded.
    settings.config["server"]["seasonRooms"] =
        parsedJson(R"([{"leagueId": 1, "win": 10, "price": 100, "entryPrice": 50, "name_en": "Rookies"}])");
  }

  // The last 5506 a session got.
  static Json lastResult(Session& session) {
    std::vector<Reply> frames = framesOf(session, kCmdResult);
    // A null Json when no result arrived, so callers reading fields find them absent instead of
    // indexing an empty vector.
    return frames.empty() ? Json() : frames.back().json();
  }

  void score(PvpMatch& match, int32_t s1, int32_t s2) {
    // Writes the goals straight into the host's state; match.host must exist, so this is only for
    // a started match.
    match.host->state.players[0].goals = s1;
    match.host->state.players[1].goals = s2;
  }

  User& userOf(const PvpMatch& match, int seat) {
    // Dereferences the lookup, so the seat's user must still be in the database.
    return *database.findUser(match.seats[static_cast<size_t>(seat)].userId);
  }
};

// The stayer's score is raised to the leaver's plus three when it is lower. Leaver 0 at 2-1 gives
// p2Score 1 -> 2 + 3 = 5. A lead of 6-1 already exceeds 1 + 3 and stays, and 0-0 with leaver 1
// becomes 3-0.
TEST_F(MatchEnd, ALeaverLosesByAtLeastThree) {
  struct Case {
    int leaver;
    int32_t s1, s2;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {0, 2, 1, R"({"type":"PlayerDisconnected","won":2,"p1Score":2,"p2Score":5,"boosts":{)"},
      {1, 6, 1, R"({"type":"PlayerDisconnected","won":1,"p1Score":6,"p2Score":1,"boosts":{)"},
      {1, 0, 0, R"({"type":"PlayerDisconnected","won":1,"p1Score":3,"p2Score":0,"boosts":{)"},
  };
  for (const Case& c : cases) {
    std::vector<Session*> sessions;
    PvpMatch& match = running(sessions);
    score(match, c.s1, c.s2);
    matches->seatLeft(match, c.leaver, steadyMicros());
    EXPECT_EQ(match.stage, MatchStage::Ended);
    // The only other seat of a two-seat match is the stayer, whose result is read.
    const Json result = lastResult(*sessions[static_cast<size_t>(1 - c.leaver)]);
    // A prefix match: rfind at position 0 returns 0 only when the dump starts with the expected
    // text, leaving the boosts free.
    EXPECT_EQ(result.dump().rfind(c.expected, 0), 0u) << result.dump();
    EXPECT_FALSE(result.has("points")) << "a league match's players get no room points";
  }
}

// A winner of -1 lets the score decide, and 2-2 is a draw. Players get a result with boosts,
// watchers one with points 0 and no boosts, and the watcher list is emptied. Both seats land on
// the result screen. A draw adds no head-to-head entry for the opponent.
TEST_F(MatchEnd, TimeUpDecidesByTheScoreAndPaysBoth) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions);
  match.spectators.push_back(Spectator{0, "w-1", addSession().id, 1});
  const uint64_t watcher = match.spectators[0].sessionId;
  score(match, 2, 2);
  matches->finishMatch(match, "TimeUp", -1, steadyMicros());
  EXPECT_EQ(lastResult(*sessions[0]).dump(),
            R"({"type":"TimeUp","won":0,"p1Score":2,"p2Score":2,"boosts":{"gold":false,"points":false,"fans":false}})");
  EXPECT_EQ(lastResult(*server->findSession(watcher)).dump(),
            R"({"type":"TimeUp","won":0,"p1Score":2,"p2Score":2,"points":0})");
  EXPECT_TRUE(match.spectators.empty());
  EXPECT_EQ(userOf(match, 0).draw, 1);
  EXPECT_EQ(userOf(match, 1).state.get("lastMatches").asString(""), "1");
  EXPECT_TRUE(match.seats[0].onResultScreen && match.seats[1].onResultScreen);
  EXPECT_FALSE(userOf(match, 0).state.get("versus").has(std::to_string(match.seats[1].userId)));

  // Ended is final: a second end changes nothing.
  matches->finishMatch(match, "TimeUp", 1, steadyMicros());
  // The first result was already read through lastResult, so any frame here would have come from
  // the second finish.
  EXPECT_TRUE(framesOf(*sessions[0], kCmdResult).empty());
}

// At 1-3 seat 1 wins. It gets one head-to-head win keyed by the loser's id, a season win, 100 gold
// and one history entry with s2 = 3. When seat 0 is the robot, the winner records no head-to-head
// entry under the robot seat's user id.
TEST_F(MatchEnd, TheWinnerCountsWinsOverAPersonOnly) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions);
  score(match, 1, 3);
  matches->finishMatch(match, "TimeUp", -1, steadyMicros());
  const std::string loser = std::to_string(match.seats[0].userId);
  EXPECT_EQ(userOf(match, 1).state.get("versus").get(loser).asInt(0), 1);
  EXPECT_EQ(userOf(match, 1).win, 1);
  EXPECT_EQ(userOf(match, 1).gold, 100);
  const Json& history = userOf(match, 1).state.get("matchHistory");
  ASSERT_EQ(history.items.size(), 1u);
  EXPECT_EQ(history.items[0].get("s2").asInt(0), 3);

  std::vector<Session*> more;
  PvpMatch& robot = running(more);
  robot.robotSeat = 0;
  score(robot, 0, 1);
  matches->finishMatch(robot, "TimeUp", -1, steadyMicros());
  EXPECT_FALSE(userOf(robot, 1).state.get("versus").has(std::to_string(robot.seats[0].userId)));
}

TEST_F(MatchEnd, ALeaveBeforeTheRunIsNoResult) {
  // A Waiting league match left: a result, but one that leaves no history,
  // no head-to-head count and no season result.
  User& a = addUser("waits-a");
  // b starts with no history or head-to-head, so the checks below show the leave added none.
  User& b = addUser("waits-b");
  PvpMatch& match = add({a.id, b.id}, MatchStage::Waiting);
  bind(match, 0);
  Session& stayer = bind(match, 1);
  // Seat 0 leaves before the run: seat 1 still wins 3-0 by the forfeit rule, with 0 raised to 0 +
  // 3.
  matches->seatLeft(match, 0, steadyMicros());
  const Json result = lastResult(stayer);
  EXPECT_EQ(result.get("won").asInt(0), 2);
  EXPECT_EQ(result.get("p2Score").asInt(0), 3);
  EXPECT_FALSE(b.state.has("matchHistory"));
  EXPECT_FALSE(b.state.has("versus"));
  EXPECT_EQ(a.lose, 0);
  EXPECT_EQ(b.win, 0) << "neither season record counts it";
  EXPECT_EQ(b.goalsFor, 0);
}

// Seat 0 leaves in each case, and the seat count, stage, friendly flag and server shutdown choose
// among a cancel with refunds, a result, nothing, or the match going on. An Ended match ignores
// the leave even at shutdown. A four-seat Running match goes on unless the server is stopping.
TEST_F(MatchEnd, SeatLeftBySeatsStageAndShutdown) {
  struct Case {
    const char* name;
    int seats;
    MatchStage stage;
    bool friendly;
    bool stopping;
    const char* expected;  // "cancel", "result", "nothing" or "goes on"
  };
  const std::vector<Case> cases = {
      {"two Created", 2, MatchStage::Created, false, false, "cancel"},
      {"two Waiting league", 2, MatchStage::Waiting, false, false, "result"},
      {"two Waiting friendly", 2, MatchStage::Waiting, true, false, "cancel"},
      {"two Running", 2, MatchStage::Running, false, false, "result"},
      {"two Running at shutdown", 2, MatchStage::Running, false, true, "cancel"},
      {"two Ended", 2, MatchStage::Ended, false, false, "nothing"},
      {"two Ended at shutdown", 2, MatchStage::Ended, false, true, "nothing"},
      {"four Waiting", 4, MatchStage::Waiting, false, false, "cancel"},
      {"four Running", 4, MatchStage::Running, false, false, "goes on"},
      {"four Running at shutdown", 4, MatchStage::Running, false, true, "cancel"},
  };
  for (const Case& c : cases) {
    std::vector<Session*> sessions;
    // A Running match comes from running(); any other stage is built by hand with fresh user names
    // from the counter made, and every seat bound to a session.
    PvpMatch& match = c.stage == MatchStage::Running ? running(sessions, c.seats) : [&]() -> PvpMatch& {
      std::vector<int64_t> users;
      for (int k = 0; k < c.seats; ++k) users.push_back(addUser("seat" + std::to_string(++made)).id);
      PvpMatch& m = add(users, c.stage);
      for (int k = 0; k < c.seats; ++k) sessions.push_back(&bind(m, k));
      return m;
    }();
    match.friendly = c.friendly;
    // Each seat pays 50, so a refund shows as seat 1's user holding 50 gold with entryPaid back at
    // 0.
    for (int k = 0; k < c.seats; ++k) match.seats[static_cast<size_t>(k)].entryPaid = 50;
    // The stopping flag is raised only around the leave and reset at once, so no later case
    // inherits it.
    server->stopping = c.stopping;
    matches->seatLeft(match, 0, steadyMicros());
    server->stopping = false;
    SCOPED_TRACE(c.name);
    const std::string expected = c.expected;
    const bool refunded = userOf(match, 1).gold == 50 && match.seats[1].entryPaid == 0;
    bool told = false;
    bool result = false;
    for (const Reply& r : replies(*sessions[1])) {
      told = told || r.command == kCmdCancelled;
      result = result || r.command == kCmdResult;
    }
    // A cancel counts only when the refund and the cancel notice both reached seat 1; a notice
    // without money, or money without a notice, fails the case.
    EXPECT_EQ(refunded && told, expected == "cancel") << c.name;
    EXPECT_EQ(result, expected == "result") << c.name;
    EXPECT_EQ(match.stage == MatchStage::Ended, expected != "goes on") << c.name;
    if (expected == "cancel") {
      EXPECT_TRUE(framesOf(*sessions[0], kCmdCancelled).empty()) << "the leaver: " << c.name;
    }
  }
}

// Seat 2 leaving keeps the four-seat match running, marks the seat left and drops its session;
// leaving again changes nothing. Seat 0's leave then empties the side of seats 0 and 2, so the
// other side wins. Its score of 0 is raised to 1 + 3 = 4.
TEST_F(MatchEnd, AFourSeatMatchGoesOnUntilASideIsEmpty) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions, 4);
  score(match, 1, 0);
  matches->seatLeft(match, 2, steadyMicros());
  EXPECT_EQ(match.stage, MatchStage::Running);
  EXPECT_TRUE(match.seats[2].left);
  EXPECT_EQ(match.seats[2].leaveKind, 2);
  EXPECT_EQ(match.seats[2].sessionId, 0u);
  matches->seatLeft(match, 2, steadyMicros());  // once only
  EXPECT_EQ(match.stage, MatchStage::Running);

  matches->seatLeft(match, 0, steadyMicros());
  ASSERT_EQ(match.stage, MatchStage::Ended);
  const Json result = lastResult(*sessions[1]);
  EXPECT_EQ(result.get("won").asInt(0), 2);
  EXPECT_EQ(result.get("p2Score").asInt(0), 4);
  EXPECT_FALSE(result.has("points"));
  EXPECT_TRUE(framesOf(*sessions[0], kCmdResult).empty()) << "a seat that left hears nothing";
  EXPECT_EQ(userOf(match, 0).lose, 0) << "an early leave is no season result";
  EXPECT_EQ(userOf(match, 1).win, 1);
  // The leaver's own history entry records that it left.
  EXPECT_EQ(userOf(match, 0).state.get("matchHistory").items.at(0).get("left").asInt(0), 1);
  EXPECT_FALSE(match.seats[0].onResultScreen);
  EXPECT_TRUE(match.seats[1].onResultScreen);
}

TEST_F(MatchEnd, AFourSeatSideWithABotEndsAtItsPersonsLeave) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions, 4);
  // Bit 3 makes seat 3 a bot, so seat 1 is the only person on its side.
  match.botSeats = 1u << 3;
  matches->seatLeft(match, 1, steadyMicros());
  // With only a bot left on seat 1's side, the leave ends the match and side 1 wins.
  EXPECT_EQ(match.stage, MatchStage::Ended);
  EXPECT_EQ(lastResult(*sessions[0]).get("won").asInt(0), 1);
}

// The guest wins 0-2 in a player room. The series goes from [1,0] to [1,1] and total wins from
// [4,2] to [4,3]. The guest gets 3 room points and no gold, the owner 0 points, and the watcher
// the same result without boosts. The room stops playing and sends its state carrying the result.
TEST_F(MatchEnd, RoomMatchesPayRoomPointsAndShowTheSeries) {
  User& owner = addUser("owner");
  User& guest = addUser("guest");
  matchmaking::PlayerRoom& room = features->playerRooms.openRoom(owner, Json(Json::Object));
  room.guest = guest.id;
  room.seriesWins = {1, 0};
  room.totalWins = {4, 2};
  room.playing = true;
  PvpMatch& match = add({owner.id, guest.id}, MatchStage::Waiting);
  match.roomId = room.id;
  match.league = -1;
  Session& a = bind(match, 0);
  Session& b = bind(match, 1);
  match.spectators.push_back(Spectator{0, "w-1", addSession().id, 1});
  const uint64_t watcher = match.spectators[0].sessionId;
  // The match is started through the driver so a host exists for score() to write into.
  matches->startMatch(match, steadyMicros());
  score(match, 0, 2);
  matches->finishMatch(match, "TimeUp", -1, steadyMicros());
  const std::vector<Reply> guestFrames = replies(b);
  std::vector<Json> results;
  std::vector<Json> states;
  for (const Reply& r : guestFrames) {
    if (r.command == kCmdResult) results.push_back(r.json());
    if (r.command == matchmaking::kCmdRoomState) states.push_back(r.json());
  }
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].dump(),
            R"({"type":"TimeUp","won":2,"p1Score":0,"p2Score":2,"series":[1,1],"wins":[4,3],"boosts":{},"points":3})");
  EXPECT_EQ(lastResult(a).get("points").asInt(-1), 0);
  EXPECT_EQ(lastResult(*server->findSession(watcher)).dump(),
            R"({"type":"TimeUp","won":2,"p1Score":0,"p2Score":2,"series":[1,1],"wins":[4,3],"points":0})");
  EXPECT_EQ(guest.points, 3);
  EXPECT_EQ(guest.gold, 0);
  EXPECT_EQ(room.seriesWins[1], 1);
  EXPECT_FALSE(room.playing);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().get("result").get("won").asInt(0), 2);
}

// A friend series of two: the first 1-0 win only counts a series win and keeps both 500 entries
// held. Putting the stage back to Running replays the same score, so seat 0 reaches 2. It then
// takes both entries, 1000 gold, and the series is over. In a series of three, a leave pays the
// stayer both 200 entries at once.
TEST_F(MatchEnd, AFriendSeriesPaysWhenASideReachesItsLength) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions);
  match.friendly = 1;
  match.options["matches"] = 2;
  match.seats[0].entryPaid = 500;
  match.seats[1].entryPaid = 500;
  score(match, 1, 0);
  matches->finishMatch(match, "TimeUp", -1, steadyMicros());
  EXPECT_EQ(match.seriesWins[0], 1);
  EXPECT_EQ(match.seats[0].entryPaid, 500) << "the series goes on";
  EXPECT_EQ(lastResult(*sessions[0]).get("boosts").dump(), "{}");

  // Set by hand so finishMatch accepts a second end on the same object, since an Ended match
  // ignores further ends.
  match.stage = MatchStage::Running;
  matches->finishMatch(match, "TimeUp", -1, steadyMicros());
  EXPECT_EQ(userOf(match, 0).gold, 1000);
  EXPECT_EQ(match.seriesOver, 1);

  std::vector<Session*> more;
  PvpMatch& left = running(more);
  left.friendly = 1;
  left.options["matches"] = 3;
  left.seats[0].entryPaid = 200;
  left.seats[1].entryPaid = 200;
  matches->seatLeft(left, 1, steadyMicros());
  EXPECT_EQ(userOf(left, 0).gold, 400) << "a leave pays at once";
}

// A friendly Waiting match left by seat 1 is cancelled. Both 300 entries come back, the series
// ends and the watchers are dropped. The stayer hears the cancel and then its party's state, the
// leaver hears nothing, and the watcher gets a "Canceled" result with zero scores.
TEST_F(MatchEnd, ACancelRefundsAndTellsTheJoinedTheWatchersAndTheParty) {
  User& owner = addUser("owner");
  User& friendOf = addUser("friend");
  PvpMatch& match = add({owner.id, friendOf.id}, MatchStage::Waiting);
  match.friendly = 1;
  match.seats[0].entryPaid = 300;
  match.seats[1].entryPaid = 300;
  Session& stayer = bind(match, 0);
  Session& leaver = bind(match, 1);
  Session& watcher = addSession();
  match.spectators.push_back(Spectator{0, "w-1", watcher.id, 1});
  matchmaking::Party& party = features->parties.createParty(owner.id, false);
  match.partyId = party.id;

  matches->seatLeft(match, 1, steadyMicros());
  EXPECT_EQ(match.stage, MatchStage::Ended);
  EXPECT_EQ(match.seriesOver, 1);
  EXPECT_TRUE(match.spectators.empty());
  EXPECT_EQ(owner.gold, 300);
  EXPECT_EQ(friendOf.gold, 300) << "the leaver's entry comes back too";
  EXPECT_EQ(match.seats[1].entryPaid, 0);
  std::vector<int32_t> told;
  for (const Reply& r : replies(stayer)) told.push_back(r.command);
  EXPECT_EQ(told, (std::vector<int32_t>{kCmdCancelled, matchmaking::kCmdPartyState}))
      << "5502, then the party's new state";
  EXPECT_TRUE(replies(leaver).empty());
  EXPECT_EQ(onlyReply(watcher, kCmdResult), R"({"type":"Canceled","won":0,"p1Score":0,"p2Score":0})");

  // Cancelled once: a second leave changes nothing.
  matches->seatLeft(match, 0, steadyMicros());
  // The owner's gold stays at 300: no second refund.
  EXPECT_EQ(owner.gold, 300);
}

TEST_F(MatchEnd, APauseWritesOneLineWhenItStartsAndOneWhenItEnds) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions);
  match::Host& host = *match.host;
  host.state.phase = match::kPhasePlay;
  // Moves both seats' last input back by the given microseconds, as if they had sent nothing
  // since.
  const auto quietFor = [&](int64_t us) {
    for (int k = 0; k < 2; ++k) host.seats[k].lastInputAt = steadyMicros() - us;
  };
  const auto step = [&] { drive(host.nextDue); };  // the next update
  // Four seconds of silence pauses the host at the next update. The steps taken while paused must
  // write no further pause line, and fresh input resumes the play.
  quietFor(4'000'000);
  step();
  ASSERT_TRUE(host.paused);
  step();
  step();
  quietFor(0);
  step();
  ASSERT_FALSE(host.paused);
  step();
  matches->finishMatch(match, "TimeUp", -1, steadyMicros());

  const uint64_t id = match.id;
  // The path is taken while the match still exists; the log is read only after deleteMatch.
  const std::string path = inputLogPath(dir.file("matchlogs"), id);
  ASSERT_FALSE(path.empty());
  matches->deleteMatch(id);
  std::vector<std::string> pauses;
  std::istringstream lines(zcat(path));
  for (std::string line; std::getline(lines, line);) {
    // Keeps only lines starting "w\t", dropping the first field after it, so exactly one line is
    // expected for the start of the pause and one for its end.
    if (line.rfind("w\t", 0) == 0) pauses.push_back(line.substr(line.find('\t', 2)));
  }
  EXPECT_EQ(pauses, (std::vector<std::string>{"\t1\t1\t1", "\t0\t0\t0"}));
}

TEST_F(MatchEnd, AClosedConnectionSetsItsSeatAway) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions);
  // A closed connection neither ends nor pauses the match; the seat loses its session and gets an
  // away time.
  matches->onSessionClosed(*sessions[0], steadyMicros());
  EXPECT_EQ(match.stage, MatchStage::Running);
  EXPECT_EQ(match.seats[0].sessionId, 0u);
  EXPECT_NE(match.seats[0].awaySinceUs, 0);

  // The driver waits for an away seat; a new connection of its player takes
  // it back.
  drive(steadyMicros());
  EXPECT_EQ(match.stage, MatchStage::Running);
  Session& back = addSession(match.seats[0].userId);
  // The same user's new session takes the seat back by ticket, clearing the away time.
  EXPECT_TRUE(matches->rejoinMatch(back, match.seats[0].ticket, 0));
  EXPECT_EQ(match.seats[0].sessionId, back.id);
  EXPECT_EQ(match.seats[0].awaySinceUs, 0);

  // A vanished session that was never set away leaves at the match's next
  // update (the driver looks at a match only when it is due).
  match.seats[1].sessionId = 999'999;
  // Driving at the host's next due time is needed; the match ends at that update.
  drive(match.host->nextDue);
  EXPECT_EQ(match.stage, MatchStage::Ended);
}

TEST_F(MatchEnd, TheShutdownNotice) {
  struct Case {
    const char* language;
    bool inMatch;
    const char* text;
  };
  // The notice carries a second sentence about the cancel only while the session's match has not
  // ended.
  const std::vector<Case> cases = {
      {"EN", true, "Your connection was closed by a server update. Your match was cancelled."},
      {"EN", false, "Your connection was closed by a server update."},
      {"TR", true, "Sunucu güncellemesi kaynaklı bağlantınız kesildi. Maçınız iptal edildi."},
      {"TR", false, "Sunucu güncellemesi kaynaklı bağlantınız kesildi."},
  };
  for (const Case& c : cases) {
    std::vector<Session*> sessions;
    PvpMatch& match = running(sessions);
    // Ending the match first models a player with no live match.
    if (!c.inMatch) setStage(match, MatchStage::Ended, steadyMicros());
    Session& session = *sessions[0];
    session.language = c.language;
    matches->notifyShutdown(session);
    Json expected(Json::Object);
    expected["message"] = c.text;
    // Both sides go through a Json dump, so the non-ASCII text is compared in the same escaping.
    EXPECT_EQ(onlyReply(session, kCmdServerUpdate), expected.dump()) << c.language;
  }
  Session& anonymous = addSession();
  matches->notifyShutdown(anonymous);
  // A session without a user gets no notice.
  EXPECT_TRUE(replies(anonymous).empty());
}

TEST_F(MatchEnd, ControlTypesAreWrittenOnChangeOnly) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions);
  // Seat 0 has 12 keyboard and 3 touch records; seat 1 has only 9 touch records, which this test
  // expects to write nothing.
  match.keyboardRecords = {12, 3, 0, 0};
  match.touchRecords = {0, 9, 0, 0};
  sessions[0]->installId = "install-1";
  matches->matchEnd().recordControls(match);
  EXPECT_EQ(userOf(match, 0).state.get("controls").asString(""), "keys");
  EXPECT_EQ(userOf(match, 0).state.get("controlsInstall").asString(""), "install-1");
  EXPECT_FALSE(userOf(match, 1).state.has("controls")) << "9 records decide nothing";
  // The same type on the same install stays; another install is written.
  userOf(match, 0).state["controlsInstall"] = "install-0";
  matches->matchEnd().recordControls(match);
  // The stored install differs from the session's, so it is written back to install-1.
  EXPECT_EQ(userOf(match, 0).state.get("controlsInstall").asString(""), "install-1");
}

// The header's keys must come out in exactly this order, as iterated from its members. Seat 1's
// account is deleted first, and its rewards come out as an empty object. Seat 0 shows zero
// rewards, and the duration is at least the 5 seconds since the replay start.
TEST_F(MatchEnd, TheReplayHeader) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions);
  match.friendly = 1;
  match.league = 7;
  match.replay = std::make_unique<ReplayInfo>();
  match.replay->id = "abcdefgh12345678";
  match.replay->startMicros = steadyMicros() - 5'000'000;
  const int64_t deleted = match.seats[1].userId;
  features->accounts.deleteAccount(deleted);
  // The account is really gone before the header is built.
  ASSERT_EQ(database.findUser(deleted), nullptr);
  Json result(Json::Object);
  result["type"] = "TimeUp";
  // Only the result type is set, with no rewards passed in.
  const Json header = matches->matchEnd().replayHeader(match, result, {}, steadyMicros());
  std::vector<std::string> keys;
  for (const auto& [key, value] : header.members) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"v",           "id",        "time",     "duration",   "server",  "match",
                                            "league",      "roomName",  "friendly", "playerRoom", "team",    "special",
                                            "takeFive",    "entryType", "prize",    "prizeType",  "stadium", "features",
                                            "randomPower", "noPowers",  "settings", "users",      "cards",   "entry",
                                            "result",      "rewards"}));
  EXPECT_EQ(header.get("league").asInt(0), 7);
  EXPECT_EQ(header.get("features").dump(), "[]");
  EXPECT_EQ(header.get("entryType").asString(""), "gold");
  EXPECT_EQ(header.get("prize").asInt(-1), 0);
  EXPECT_EQ(header.get("roomName").asString("?"), "");
  EXPECT_GE(header.get("duration").asInt(0), 5'000'000);
  EXPECT_EQ(header.get("rewards").items.at(1).dump(), "{}");
  EXPECT_EQ(header.get("rewards").items.at(0).dump(),
            R"({"gold":0,"diamond":0,"points":0,"fans":0,"pointsBefore":0,"fansBefore":0})");
  EXPECT_EQ(header.get("cards").items.size(), 2u);
}

}  // namespace
