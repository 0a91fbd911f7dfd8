// The host's callbacks on the hosting side: snapshots to the seat and, for
// the watched seat, to the watchers; power-up settlement (also by the
// partner of a keepers side); the missions that events advance; the sides'
// power-ups left after resets; and the counts of the input records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "match/codec.h"
#include "match/power_ups.h"
#include "match/state.h"
#include "tests/client/wire.h"
#include "tests/hosting/match_world.h"

namespace {

using match::Event;
using match::EventKind;

// The datagrams copied onto a session's stream (command 11), by command.
std::vector<testclient::Datagram> datagramsOf(Session& session, uint32_t command) {
  std::vector<testclient::Datagram> out;
  for (const Reply& r : TestServer::replies(session)) {
    testclient::Datagram d;
    if (r.command == kStreamDatagramCommand && testclient::decodeDatagram(r.payload, d) && d.command == command)
      out.push_back(d);
  }
  return out;
}

// A session that takes datagrams on its stream (no UDP path learned).
void takeDatagrams(Session& session) {
  session.datagramPath = true;
  session.lastStreamRead = nowMillis();
}

TEST(WatchedSeat, FirstSeatStillInAndPlayedByAPerson) {
  struct Case {
    int seats;
    uint8_t left;  // bit i: seat i left
    int robotSeat;
    uint8_t botSeats;
    int watched;
  };
  const Case cases[] = {
      {2, 0, -1, 0, 0},           {2, 0b01, -1, 0, 1},   {2, 0b10, -1, 0, 0},
      {2, 0b11, -1, 0, 1},        {2, 0, 0, 0, 1},       {4, 0, -1, 0, 0},
      {4, 0b0001, -1, 0, 1},      {4, 0b0111, -1, 0, 3}, {4, 0b0011, -1, 0b0100, 3},
      {4, 0b0001, -1, 0b0010, 2}, {1, 0, -1, 0, 0},
  };
  for (const Case& c : cases) {
    PvpMatch match;
    match.seatCount = c.seats;
    match.robotSeat = c.robotSeat;
    match.botSeats = c.botSeats;
    for (int k = 0; k < 4; ++k) match.seats[static_cast<size_t>(k)].left = (c.left >> k) & 1;
    EXPECT_EQ(hosting::Matches::watchedSeat(match), c.watched)
        << c.seats << " seats, left " << int(c.left) << ", bots " << int(c.botSeats);
  }
}

class HostCallbacks : public MatchWorld {};

TEST_F(HostCallbacks, SnapshotsGoToTheSeatAndTheWatchedSeatsToTheWatchers) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions);
  Session& watcher = addSession(addUser("fan").id);
  match.spectators.push_back(Spectator{watcher.userId, "w-1", watcher.id, 1});
  match.spectators.push_back(Spectator{addUser("late").id, "w-2", 0, 0});  // not joined
  for (Session* s : {sessions[0], sessions[1], &watcher}) takeDatagrams(*s);
  const match::Bytes payload = {3, 1, 4, 1, 5};

  match.host->send(1, match::kCommandSnapshot, payload);
  EXPECT_EQ(datagramsOf(*sessions[1], match::kCommandSnapshot).size(), 1u);
  EXPECT_TRUE(datagramsOf(watcher, match::kCommandSnapshot).empty());  // seat 0 is watched
  match.host->send(0, match::kCommandSnapshot, payload);
  const std::vector<testclient::Datagram> got = datagramsOf(watcher, match::kCommandSnapshot);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, payload);
  // Relayed inputs go to the seat only.
  match.host->send(0, match::kCommandRelayedInputs, payload);
  EXPECT_EQ(datagramsOf(*sessions[0], match::kCommandRelayedInputs).size(), 1u);
  EXPECT_TRUE(datagramsOf(watcher, match::kCommandRelayedInputs).empty());

  // Seat 0 left: the watchers follow seat 1.
  match.seats[0].left = 1;
  match.host->send(1, match::kCommandSnapshot, payload);
  EXPECT_EQ(datagramsOf(watcher, match::kCommandSnapshot).size(), 1u);
  EXPECT_EQ(datagramsOf(*sessions[1], match::kCommandSnapshot).size(), 1u);

  // A callback of a match that is gone does nothing.
  std::unique_ptr<match::Host> host = std::move(match.host);
  matches->deleteMatch(match.id);
  host->send(1, match::kCommandSnapshot, payload);
  host->onEvent(Event{0, EventKind::Goal, 0, 0});
  EXPECT_TRUE(replies(*sessions[1]).empty());
}

TEST_F(HostCallbacks, TheKeepersPartnerPaysWhenTheFieldPlayerHasNothingPending) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions, 4);
  User& partner = *database.findUser(match.seats[2].userId);
  partner.diamond = 10;
  match.seats[2].powerUpsLeft = 2;
  match.seats[2].loadout.push_back({match::kPowerFreeze, 0, 4, 3});
  match.seats[2].loadout.push_back({match::kPowerFreeze, 0, 4, 7});
  ASSERT_EQ(match::controllingSeat(match.host->state, 0), 0);

  match.host->onEvent(Event{0, EventKind::Powerup, 0, match::kPowerFreeze});
  EXPECT_EQ(match.seats[2].loadout.size(), 1u);
  EXPECT_EQ(partner.diamond, 6);
  EXPECT_EQ(match.seats[2].powerUpsLeft, 1);
  // Seat 2 does not play the field: the side's count on the host stays.
  EXPECT_EQ(match.host->powerUpsLeft[0], match.seats[0].powerUpsLeft);

  // Refused: nothing charged, the seat hears the price it sent.
  match.host->onEvent(Event{0, EventKind::PowerupRejected, 0, match::kPowerFreeze});
  EXPECT_TRUE(match.seats[2].loadout.empty());
  EXPECT_EQ(partner.diamond, 6);
  EXPECT_EQ(match.seats[2].powerUpsLeft, 1);
  const std::vector<Reply> refused = framesOf(*sessions[2], hosting::kCmdPowerUp);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(std::string(refused[0].payload.begin(), refused[0].payload.end()), R"({"item":"freeze","price":7})");

  // Nothing pending anywhere: nothing settles.
  match.host->onEvent(Event{0, EventKind::Powerup, 1, match::kPowerClone});
  EXPECT_EQ(partner.diamond, 6);
}

TEST_F(HostCallbacks, StockNeverGoesBelowZeroAndDiamondsNeither) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions);
  User& user = *database.findUser(match.seats[1].userId);
  user.powerups["goallarge"] = 0;  // spent elsewhere since the use was accepted
  user.diamond = 1;
  match.seats[1].powerUpsLeft = 2;
  match.seats[1].loadout.push_back({match::kPowerGoalLarge, 1, 0, 0});
  match.seats[1].loadout.push_back({match::kPowerFreeze, 0, 3, 3});
  match.host->onEvent(Event{0, EventKind::Powerup, 1, match::kPowerGoalLarge});
  match.host->onEvent(Event{0, EventKind::Powerup, 1, match::kPowerFreeze});
  EXPECT_EQ(user.powerups.get("goallarge").asInt(-1), 0);
  EXPECT_EQ(user.diamond, 0);
  EXPECT_EQ(match.seats[1].powerUpsLeft, 0);
  EXPECT_EQ(match.host->powerUpsLeft[1], 0);
}

TEST_F(HostCallbacks, GoalsAndKnockOutsAdvanceMissions) {
  struct Case {
    const char* name;
    int seats;
    Event event;
    uint8_t left;                                    // seats that left
    std::vector<std::pair<int, std::string>> steps;  // (seat, kind/detail) in order
  };
  const std::vector<Case> cases = {
      {"goal of side 0 under power-ups",
       2,
       Event{0, EventKind::Goal, 0, 0},
       0,
       {{0, "18/"}, {0, "16/Invisibility"}, {0, "16/Large Goal"}}},
      {"goal of side 1", 2, Event{0, EventKind::Goal, 1, 0}, 0, {{1, "18/"}, {1, "16/Freeze"}}},
      {"four seats, seat 2 left",
       4,
       Event{0, EventKind::Goal, 0, 0},
       0b0100,
       {{0, "18/"}, {0, "16/Invisibility"}, {0, "16/Large Goal"}}},
      {"four seats",
       4,
       Event{0, EventKind::Goal, 1, 0},
       0,
       {{1, "18/"}, {1, "16/Freeze"}, {3, "18/"}, {3, "16/Freeze"}}},
      {"knock-out of player 1", 2, Event{0, EventKind::ComaIn, 1, 0}, 0, {{0, "19/"}}},
      {"knock-out of side 0's keeper", 4, Event{0, EventKind::ComaIn, 0, 1}, 0, {{1, "19/"}, {3, "19/"}}},
      {"a touch", 2, Event{0, EventKind::Touch, 0, 1}, 0, {}},
  };
  // A seat marked left by hand keeps its session: the missions still skip it.
  knownFault = "a session bound to a seat that left";
  for (const Case& c : cases) {
    std::vector<Session*> sessions;
    PvpMatch& match = running(sessions, c.seats);
    for (int k = 0; k < c.seats; ++k) match.seats[static_cast<size_t>(k)].left = (c.left >> k) & 1;
    match::State& state = match.host->state;
    state.players[0].invisibleFor = 2.5;  // side 0 scores unseen
    state.players[1].goalScale = 1.5f;    // into side 1's large goal
    state.players[0].frozenFor = 1;       // side 1 scores on a frozen side 0
    missions.clear();
    match.host->onEvent(c.event);
    std::vector<std::pair<int, std::string>> got;
    for (const MissionStep& step : missions) {
      int seat = -1;
      for (int k = 0; k < c.seats; ++k)
        if (match.seats[static_cast<size_t>(k)].userId == std::get<0>(step)) seat = k;
      EXPECT_EQ(std::get<2>(step), 1) << c.name;
      got.emplace_back(seat, std::to_string(std::get<1>(step)) + "/" + std::get<3>(step));
    }
    EXPECT_EQ(got, c.steps) << c.name;
  }
}

TEST_F(HostCallbacks, RandomPowerGivesOneUseAtEveryResetAndKickOff) {
  for (const EventKind kind : {EventKind::Reset, EventKind::Kickoff}) {
    std::vector<Session*> sessions;
    PvpMatch& match = running(sessions);
    match.randomPower = 1;
    match.seats[0].powerUpsLeft = 0;
    match.seats[1].powerUpsLeft = 3;
    match.host->powerUpsLeft[0] = 0;
    match.host->powerUpsLeft[1] = 3;
    match.host->onEvent(Event{0, kind, match::kNoPlayer, 0});
    EXPECT_EQ(match.seats[0].powerUpsLeft, 1);
    EXPECT_EQ(match.seats[1].powerUpsLeft, 1);
    EXPECT_EQ(match.host->powerUpsLeft[0], 1);
    EXPECT_EQ(match.host->powerUpsLeft[1], 1);
  }
  // Without random power-ups a reset of a four-seat match shows each side
  // its field player's uses less the pending ones.
  std::vector<Session*> sessions;
  PvpMatch& keepers = running(sessions, 4);
  keepers.seats[0].powerUpsLeft = 3;
  keepers.seats[0].loadout.push_back({match::kPowerFreeze, 1, 0, 0});
  keepers.seats[1].powerUpsLeft = 2;
  keepers.host->onEvent(Event{0, EventKind::Reset, match::kNoPlayer, 0});
  EXPECT_EQ(keepers.host->powerUpsLeft[0], 2);
  EXPECT_EQ(keepers.host->powerUpsLeft[1], 2);
  keepers.host->onEvent(Event{0, EventKind::Kickoff, match::kNoPlayer, 0});
  EXPECT_EQ(keepers.seats[0].powerUpsLeft, 3);
}

TEST_F(HostCallbacks, InputRecordsAreCountedByKind) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions);
  ASSERT_TRUE(match.host->onInputRecord);
  match::InputRecord press;
  press.flag = 1;   // pressed
  press.code = 2;   // an action
  press.code2 = 1;  // on a keyboard
  match.host->onInputRecord(1, press);
  press.code2 = 2;  // on a touch screen
  press.verdict = match::kVerdictMarked;
  match.host->onInputRecord(1, press);
  press.code = 0;  // not an action
  match.host->onInputRecord(1, press);
  EXPECT_EQ(match.keyboardRecords[1], 1);
  EXPECT_EQ(match.touchRecords[1], 1);
  EXPECT_EQ(match.markedPresses[1], 2);
  EXPECT_EQ(match.markedPresses[0], 0);
}

TEST_F(HostCallbacks, AcceptedInputsPayTheEventBucket) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions);
  match.host->onReplayInput(0, match::InputEvent{0, 1, 0, 0, 1}, steadyMicros());
  match.host->onReplayInput(0, match::InputEvent{0, 0, 0, match::kPowerFreeze, 0}, steadyMicros());
  EXPECT_DOUBLE_EQ(match.packetStats[0].inputTokens, 399);
  ASSERT_TRUE(match.replay);
  EXPECT_FALSE(match.replay->recorder.bytes.empty());
}

}  // namespace
