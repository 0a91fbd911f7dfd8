// The datagram path of the real program against strangers and against the
// networks honest clients live on: forged datagrams from another port of a
// player's address (the top sequence; sequences inside the window, and one
// within the reach; just ahead of the player in a match; one a second in
// the menus; one after a minute of quiet), a stranger's datagrams before the
// session sent its own, replays of a player's datagrams, a sweep of session
// numbers from one address, a neighbour's junk on the player's address, a
// neighbour that guesses among its address's sessions once its budget is
// spent; and a client faster than any match asks, one whose datagrams are
// held up and delivered at once, 5 s of lost datagrams, a resumed session,
// one resumed after a minute of lost datagrams from another address than
// its stream, a NAT that maps a player to a new port in a match, a player
// whose UDP leaves from another address than its stream (127.0.0.2 on
// loopback) through a resume and a move to its stream's address, and the
// stream copy of a datagram UDP brought long before.
//
// What counts is counted, not timed: inputs a snapshot shows taken, out of
// packets sent one after another, each waited for; probes answered out of
// probes sent; datagrams of the server's numbering that arrived out of
// those it sent. A busy machine makes the waits longer, not the counts
// smaller.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "match/codec.h"
#include "server/datagram_numbering.h"
#include "tests/client/datagram_client.h"
#include "tests/client/impairment_relay.h"
#include "tests/client/player.h"
#include "tests/client/server_process.h"
#include "tests/client/stream_client.h"
#include "tests/client/wire.h"

namespace {

using testclient::Datagram;
using testclient::DatagramClient;
using testclient::Player;
using testclient::ServerProcess;
using testclient::steadyMs;

constexpr int kWaitMs = 10000;
constexpr int64_t kFreeLeague = 22;
// How long one input or probe is waited for before it counts as lost.
constexpr int kAnswerMs = 500;
// The match's result, sent to each player at its end.
constexpr int32_t kResultCommand = 5506;

// A socket of its own on a loopback address: a stranger, or another program
// on the player's machine.
std::unique_ptr<DatagramClient> socketOn(uint16_t port, const std::string& from) {
  auto out = std::make_unique<DatagramClient>();
  EXPECT_TRUE(out->open(port, "127.0.0.1", from)) << from;
  return out;
}

Datagram datagramOf(uint32_t number, int32_t sequence, uint32_t command) {
  return Datagram{number, sequence, command, 0, std::nullopt, {}};
}

// Path probes (command 0) from the client, one after another, each waited
// for: how many were answered (command 2).
int probesAnswered(DatagramClient& udp, int count) {
  int answered = 0;
  for (int i = 0; i < count; ++i) {
    udp.send(testclient::kDgProbe);
    if (udp.waitFor(testclient::kDgProbeAnswer, kAnswerMs)) ++answered;
  }
  return answered;
}

// Echo requests (command 4) from the client, one after another, each with a
// payload of its own and waited for, until `count` were sent or the time is
// over: how many came back.
int echoesAnswered(DatagramClient& udp, int count, int ms) {
  while (udp.next(0)) {
  }
  const int64_t end = steadyMs() + ms;
  int answered = 0;
  for (int i = 0; i < count && steadyMs() < end; ++i) {
    const testclient::Bytes mark = {0xec, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
    udp.send(testclient::kDgEcho, mark);
    const int64_t due = std::min(end, steadyMs() + kAnswerMs);
    while (steadyMs() < due) {
      const auto got = udp.waitFor(testclient::kDgEcho, static_cast<int>(std::max<int64_t>(1, due - steadyMs())));
      if (got && got->payload == mark) {
        ++answered;
        break;
      }
    }
  }
  return answered;
}

// The stream stays alive while the test's datagrams go elsewhere: an
// acknowledgement every 5 s.
struct StreamKeeper {
  int64_t nextMs = 0;
  void tend(Player& p) {
    if (steadyMs() < nextMs) return;
    p.stream.sendAck();
    nextMs = steadyMs() + 5000;
  }
};

// A player in a running match, as the test plays it.
struct Seat {
  Player player;
  uint32_t input = 0;    // sequence of its last input
  int64_t hostTime = 0;  // match clock of its last snapshot
  int64_t seenAtUs = 0;  // when that snapshot came
  uint32_t lastTaken = 0;

  int64_t clock() const { return hostTime + (seenAtUs != 0 ? steadyMicros() - seenAtUs : 0); }
  void read(const match::Snapshot& s) {
    hostTime = s.hostTime;
    seenAtUs = steadyMicros();
    lastTaken = std::max(lastTaken, s.lastSequence);
  }
  // Takes every snapshot waiting.
  void drain() {
    while (auto s = player.snapshot(0)) read(*s);
  }
  void sendInput() {
    ++input;
    player.sendInput(input, input % 2 == 0 ? match::kKeyLeft : match::kKeyRight, clock(), input);
  }
};

// Path probes sent one after another, each waited for, until `count` were
// sent or the time is over: how many were answered.
int probesAnsweredWithin(DatagramClient& udp, int count, int ms) {
  const int64_t end = steadyMs() + ms;
  int answered = 0;
  for (int i = 0; i < count && steadyMs() < end; ++i) {
    udp.send(testclient::kDgProbe);
    const int wait = static_cast<int>(std::clamp<int64_t>(end - steadyMs(), 1, kAnswerMs));
    if (udp.waitFor(testclient::kDgProbeAnswer, wait)) ++answered;
  }
  return answered;
}

class DatagramPaths : public ::testing::Test {
 protected:
  // The free league's matches last long enough for every test but the one
  // that plays a match to its end.
  virtual int matchSeconds() const { return 120; }
  void SetUp() override {
    ASSERT_TRUE(server.writeFile("server.properties", "bot-match-delay-seconds=600\nroom.22.length=" +
                                                          std::to_string(matchSeconds()) + "\n"));
    ASSERT_TRUE(server.start()) << server.error();
  }
  void TearDown() override {
    if (HasFailure()) std::printf("%s\n", server.log().c_str());
  }

  // A player with an account, its stream open; its UDP side opened from
  // `from` when given.
  void enter(Player& p, const std::string& name, const std::string& from = "") {
    ASSERT_TRUE(p.open(server.gamePort(), "install-" + name));
    ASSERT_TRUE(p.signUp(name));
    if (!from.empty()) {
      ASSERT_TRUE(p.openDatagrams(server.gamePort(), from));
    }
  }

  // Both search the free league, join, get ready and see their first
  // snapshots.
  void startMatch(Seat& a, Seat& b) {
    for (Seat* s : {&a, &b}) ASSERT_TRUE(s->player.search(kFreeLeague));
    for (Seat* s : {&a, &b}) {
      const auto found = s->player.matchFound(kWaitMs);
      ASSERT_TRUE(found);
      ASSERT_EQ(s->player.join(found->get("iid").asString("")), R"({"status":"ok","result":{}})");
    }
    for (Seat* s : {&a, &b}) ASSERT_TRUE(s->player.ready());
    for (Seat* s : {&a, &b}) {
      const auto first = s->player.snapshot(kWaitMs);
      ASSERT_TRUE(first) << s->player.name;
      s->read(*first);
    }
  }

  // Two players of one address (127.0.0.1) in a running match, and how many
  // of 20 inputs of the first were taken then (at least 16).
  void matchOnOneAddress(Seat& a, Seat& b, int& taken) {
    enter(a.player, "ann", "127.0.0.1");
    enter(b.player, "bob", "127.0.0.1");
    startMatch(a, b);
    taken = inputsTaken(a, b, 20);
    ASSERT_GE(taken, 16);
  }

  // The seat sends `count` input packets one after another, each with one
  // new input, and waits after each (at most kAnswerMs) for a snapshot that
  // shows it taken; the other seat sends one as well each time, so that
  // neither goes quiet. How many of the seat's inputs were taken.
  static int inputsTaken(Seat& seat, Seat& other, int count) {
    int taken = 0;
    for (int i = 0; i < count; ++i) {
      seat.sendInput();
      other.sendInput();
      const int64_t end = steadyMs() + kAnswerMs;
      while (seat.lastTaken < seat.input && steadyMs() < end) {
        if (auto s = seat.player.snapshot(static_cast<int>(std::max<int64_t>(1, end - steadyMs())))) seat.read(*s);
      }
      if (seat.lastTaken >= seat.input) ++taken;
      other.drain();
    }
    return taken;
  }

  ServerProcess server;
};

// One datagram with the player's number and the top sequence, from another
// port of its address, leaves the player's inputs taken as before.
TEST_F(DatagramPaths, ATopSequenceFromThePlayersAddressLeavesItsInputsTaken) {
  Seat ann, bob;
  int before = 0;
  ASSERT_NO_FATAL_FAILURE(matchOnOneAddress(ann, bob, before));

  auto other = socketOn(server.gamePort(), "127.0.0.1");
  other->sendDatagram(datagramOf(ann.player.sessionNumber(), INT32_MAX, testclient::kDgKeepAlive));
  const int after = inputsTaken(ann, bob, 20);
  EXPECT_GE(after * 10, before * 8) << "taken before " << before << ", after " << after;
}

// A match that plays to its end in a test.
class ShortMatchDatagramPaths : public DatagramPaths {
 protected:
  int matchSeconds() const override { return 25; }
};

// Datagrams from another port of the player's address with its number and
// sequences inside the window (16,000 ahead, and three more each 16,384 on,
// as a neighbour behind the player's shared address could send them), then
// one within the reach right after one of the player's own, while the
// player sends an input packet every 50 ms: within 5 s its inputs are taken
// as before, and the match runs to its normal end.
TEST_F(ShortMatchDatagramPaths, ForgedSequencesInsideTheWindowCostThePlayerSecondsAtMost) {
  Seat ann, bob;
  int before = 0;
  ASSERT_NO_FATAL_FAILURE(matchOnOneAddress(ann, bob, before));

  auto other = socketOn(server.gamePort(), "127.0.0.1");
  const uint32_t number = ann.player.sessionNumber();
  const int32_t at = ann.player.udp.lastSent();
  for (const int32_t ahead : {16000, 16000 + 16384, 16000 + 2 * 16384, 16000 + 3 * 16384})
    other->sendDatagram(datagramOf(number, at + ahead, testclient::kDgKeepAlive));
  ann.sendInput();
  bob.sendInput();
  other->sendDatagram(datagramOf(number, ann.player.udp.lastSent() + 60, testclient::kDgKeepAlive));

  // Five seconds of play, an input packet every 50 ms each.
  const int64_t playEnd = steadyMs() + 5000;
  while (steadyMs() < playEnd) {
    ann.sendInput();
    bob.sendInput();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ann.drain();
    bob.drain();
  }
  const int after = inputsTaken(ann, bob, 20);
  EXPECT_GE(after * 10, before * 8) << "taken before " << before << ", after " << after;

  // On to the end of the match: both keep playing until the result comes.
  std::optional<testclient::Message> result;
  const int64_t end = steadyMs() + 90000;
  while (!result && steadyMs() < end) {
    ann.sendInput();
    bob.sendInput();
    result = ann.player.stream.waitFor(kResultCommand, 50);
    ann.drain();
    bob.drain();
  }
  ASSERT_TRUE(result) << "no result";
  EXPECT_NE(result->json.get("type").asString(""), "PlayerDisconnected") << result->json.dump();
}

// A stranger's three datagrams with a fresh session's number (sequences
// 100, 16,484 and 32,868), before the session sent its own: the session's
// client, from its stream's host, has its probes answered.
TEST_F(DatagramPaths, AStrangersDatagramsBeforeTheFirstLeaveTheStreamsHostItsPath) {
  Player p;
  ASSERT_TRUE(p.open(server.gamePort(), "install-fresh"));
  auto stranger = socketOn(server.gamePort(), "127.0.0.3");
  for (const int32_t sequence : {100, 16484, 32868})
    stranger->sendDatagram(datagramOf(p.sessionNumber(), sequence, testclient::kDgProbe));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  DatagramClient udp;
  ASSERT_TRUE(udp.open(server.gamePort(), "127.0.0.1"));
  udp.setSession(p.sessionNumber());
  EXPECT_GE(probesAnsweredWithin(udp, 50, 10000), 45);
  while (stranger->next(0)) {
  }
  stranger->sendDatagram(datagramOf(p.sessionNumber(), 32869, testclient::kDgProbe));
  EXPECT_FALSE(stranger->waitFor(testclient::kDgProbeAnswer, 300)) << "the path is the client's now";
}

// Another socket on a player's address sends datagrams with numbers no
// session has, 130 at once and then 2,000 a second: a new session of that
// address has its path learned and its probes answered.
TEST_F(DatagramPaths, ANeighboursJunkClosesNoPathOfItsAddress) {
  const std::string shared = "127.0.0.6";
  auto junk = socketOn(server.gamePort(), shared);
  uint32_t unknown = 0x6a6a0000u;
  for (int i = 0; i < 130; ++i) junk->sendDatagram(datagramOf(unknown += 7919, 1, testclient::kDgProbe));
  // Then 2,000 a second on a thread of its own, for at most 60 s.
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    const int64_t end = steadyMs() + 60000;
    while (!stop && steadyMs() < end) {
      for (int i = 0; i < 20; ++i) junk->sendDatagram(datagramOf(unknown += 7919, 1, testclient::kDgProbe));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  Player p;
  p.sourceIp = shared;
  const bool opened = p.open(server.gamePort(), "install-neighbour");
  DatagramClient udp;
  const bool udpOpened = opened && udp.open(server.gamePort(), "127.0.0.1", shared);
  udp.setSession(p.sessionNumber());
  const int answered = udpOpened ? probesAnswered(udp, 50) : 0;
  stop = true;
  sender.join();
  ASSERT_TRUE(opened);
  ASSERT_TRUE(udpOpened);
  EXPECT_GE(answered, 45);
}

// A stranger's datagram with a fresh session's number, before the session
// sent its own, leaves the session's own probes answered: from its stream's
// address, and from another address of its own.
TEST_F(DatagramPaths, AStrangersFirstDatagramLeavesTheSessionItsPath) {
  for (const std::string own : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(own);
    Player p;
    ASSERT_TRUE(p.open(server.gamePort(), "install-" + own));
    auto stranger = socketOn(server.gamePort(), "127.0.0.3");
    stranger->sendDatagram(datagramOf(p.sessionNumber(), INT32_MAX, testclient::kDgProbe));
    EXPECT_FALSE(stranger->waitFor(testclient::kDgProbeAnswer, 200));

    DatagramClient udp;
    ASSERT_TRUE(udp.open(server.gamePort(), "127.0.0.1", own));
    udp.setSession(p.sessionNumber());
    EXPECT_GE(probesAnswered(udp, 50), 45);
    EXPECT_FALSE(stranger->next(0));
  }
}

// Copies of a player's own datagrams, sent again from another port of its
// address while it plays, leave its snapshots coming: at least 95 % of the
// datagrams the server numbered for it arrive.
TEST_F(DatagramPaths, ReplaysFromAnotherPortLeaveTheSnapshotsComing) {
  Seat ann, bob;
  enter(ann.player, "ann", "127.0.0.1");
  enter(bob.player, "bob", "127.0.0.1");
  startMatch(ann, bob);
  auto replayer = socketOn(server.gamePort(), "127.0.0.1");
  while (ann.player.udp.next(0)) {
  }

  // The replays: the player's datagrams as sent so far, over and over (its
  // keep-alive and input packets, with their numbers, sequences and
  // commands: what decides where they go).
  int32_t firstSeen = 0, lastSeen = 0;
  int received = 0, snapshots = 0, replays = 0;
  int64_t firstHostTime = -1, lastHostTime = -1;
  int64_t nextInputMs = 0;
  const int64_t end = steadyMs() + 3000;
  while (steadyMs() < end) {
    if (steadyMs() >= nextInputMs) {
      nextInputMs = steadyMs() + 50;
      ann.sendInput();
      bob.sendInput();
    }
    for (int k = 0; k < 4; ++k) {
      const int32_t sequence = 1 + (replays++ % std::max(1, ann.player.udp.lastSent()));
      Datagram copy = datagramOf(ann.player.sessionNumber(), sequence, match::kCommandInputs);
      if (sequence == 1) copy.command = testclient::kDgKeepAlive;
      replayer->sendDatagram(copy);
    }
    while (auto d = ann.player.udp.next(0)) {
      ++received;
      if (firstSeen == 0) firstSeen = d->sequence;
      lastSeen = std::max(lastSeen, d->sequence);
      match::Snapshot s;
      if (d->command == match::kCommandSnapshot && match::decodeSnapshot(d->payload.data(), d->payload.size(), s)) {
        ++snapshots;
        ann.read(s);
        if (firstHostTime < 0) firstHostTime = s.hostTime;
        lastHostTime = s.hostTime;
      }
    }
    bob.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const int numbered = lastSeen - firstSeen + 1;
  ASSERT_GT(numbered, 100);
  std::printf("replays %d, datagrams %d of %d numbered, snapshots %d over %.2f s of the host's clock\n", replays,
              received, numbered, snapshots, static_cast<double>(lastHostTime - firstHostTime) * 1e-6);
  EXPECT_GE(received * 100, numbered * 95);
}

// A sweep of session numbers from one address is cut off by its budget of
// unknown numbers: before it the address reaches a fresh session; after it,
// the number of another fresh session gets no answer from there, while that
// session's own client is answered.
TEST_F(DatagramPaths, ASweepOfNumbersIsCutOffByTheMissBudget) {
  Player early, late;
  ASSERT_TRUE(early.open(server.gamePort(), "install-early"));
  ASSERT_TRUE(late.open(server.gamePort(), "install-late"));
  auto sweeper = socketOn(server.gamePort(), "127.0.0.5");
  sweeper->sendDatagram(datagramOf(early.sessionNumber(), 1, testclient::kDgProbe));
  EXPECT_TRUE(sweeper->waitFor(testclient::kDgProbeAnswer, kWaitMs)) << "the sweeper reaches a number it hits";

  // 1,000 numbers no session has (one in millions that one does), paced so
  // that the socket's buffer takes them all.
  for (uint32_t i = 0; i < 1000; ++i) {
    sweeper->sendDatagram(datagramOf(0x5a5a0000u + i * 7919u, 1, testclient::kDgProbe));
    if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  sweeper->sendDatagram(datagramOf(late.sessionNumber(), 1, testclient::kDgProbe));
  EXPECT_FALSE(sweeper->waitFor(testclient::kDgProbeAnswer, 1000)) << "the hit after the sweep is not answered";

  DatagramClient own;
  ASSERT_TRUE(own.open(server.gamePort(), "127.0.0.1"));
  own.setSession(late.sessionNumber());
  EXPECT_GE(probesAnswered(own, 10), 9);
}

// A player whose datagrams are lost for 5 s (about 100 a second sent into
// the void) is answered again as soon as they get through.
TEST_F(DatagramPaths, FiveSecondsOfLostDatagramsThenRecovery) {
  Player p;
  ASSERT_TRUE(p.open(server.gamePort(), "install-lossy"));
  testclient::ImpairmentRelay relay(server.gamePort(), 1, testclient::Impairment{}, testclient::Impairment{});
  ASSERT_NE(relay.port(), 0);
  ASSERT_TRUE(p.openDatagrams(relay.port()));
  EXPECT_GE(probesAnswered(p.udp, 20), 18);
  relay.blackout(5000);
  const int64_t end = steadyMs() + 5000;
  while (steadyMs() < end) {
    p.udp.send(testclient::kDgProbe);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  while (p.udp.next(0)) {
  }
  EXPECT_GE(probesAnswered(p.udp, 50), 45);
}

// A resumed session keeps its numbering: the client's next datagram is
// answered, old ones sent again from another port are not, and the path
// stays with the client.
TEST_F(DatagramPaths, AResumedSessionKeepsItsSequences) {
  Player p;
  enter(p, "resumer", "127.0.0.1");
  EXPECT_GE(probesAnswered(p.udp, 20), 18);
  ASSERT_TRUE(p.resumeOnNewConnection(server.gamePort()));
  while (p.udp.next(0)) {
  }
  EXPECT_GE(probesAnswered(p.udp, 20), 18);
  auto replayer = socketOn(server.gamePort(), "127.0.0.1");
  for (int32_t old = 1; old <= p.udp.lastSent(); ++old)
    replayer->sendDatagram(datagramOf(p.sessionNumber(), old, testclient::kDgProbe));
  EXPECT_FALSE(replayer->waitFor(testclient::kDgProbeAnswer, 300));
  EXPECT_GE(probesAnswered(p.udp, 20), 18);
}

// A session whose client's datagrams were lost for a minute (1,800 of them,
// 30 a second, while its stream lived), that then resumes on a new
// connection and sends from another address than its stream's: its path is
// learned afresh and its probes are answered.
TEST_F(DatagramPaths, AResumedSessionTakesItsPathFromElsewhereAfterAMinuteOfLoss) {
  Player p;
  enter(p, "wanderer");
  testclient::ImpairmentRelay relay(server.gamePort(), 1, testclient::Impairment{}, testclient::Impairment{});
  ASSERT_NE(relay.port(), 0);
  ASSERT_TRUE(p.openDatagrams(relay.port()));
  EXPECT_GE(probesAnswered(p.udp, 20), 18);

  relay.blackout(65000);
  const int32_t lostFrom = p.udp.lastSent();
  int64_t nextAckMs = 0;
  for (int i = 0; i < 1800; ++i) {
    const int64_t dueMs = steadyMs() + 33;
    p.udp.send(testclient::kDgProbe);
    if (steadyMs() >= nextAckMs) {  // the stream stays alive meanwhile
      p.stream.sendAck();
      nextAckMs = steadyMs() + 5000;
    }
    while (p.udp.next(0)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max<int64_t>(0, dueMs - steadyMs())));
  }
  ASSERT_EQ(p.udp.lastSent() - lostFrom, 1800);

  ASSERT_TRUE(p.resumeOnNewConnection(server.gamePort()));
  ASSERT_TRUE(p.udp.open(server.gamePort(), "127.0.0.1", "127.0.0.2"));
  EXPECT_GE(probesAnswered(p.udp, 20), 18);
}

// A player whose UDP leaves from another address than its stream plays
// as any other; when its NAT maps it to a new port in the middle of the
// match, its inputs are taken from the new port and its snapshots go there
// once the old port's path has been silent for the time a move waits
// (kDatagramPathSilenceMs): the new port's first input is taken within that
// time (and a margin for a busy machine), and its inputs after it as before.
TEST_F(DatagramPaths, AnotherAddressThanTheStreamAndANewPortMidMatch) {
  Seat ann, bob;
  enter(ann.player, "ann", "127.0.0.2");
  enter(bob.player, "bob", "127.0.0.1");
  startMatch(ann, bob);
  const int before = inputsTaken(ann, bob, 20);
  EXPECT_GE(before, 18);
  ASSERT_TRUE(ann.player.udp.open(server.gamePort(), "127.0.0.1", "127.0.0.2"));
  const int64_t movedAt = steadyMs();
  int64_t firstTakenAt = 0;
  while (firstTakenAt == 0 && steadyMs() < movedAt + 10000) {
    if (inputsTaken(ann, bob, 1) == 1) firstTakenAt = steadyMs();
  }
  ASSERT_NE(firstTakenAt, 0) << "the new port never took the path";
  EXPECT_LE(firstTakenAt - movedAt, kDatagramPathSilenceMs + 1500);
  const int after = inputsTaken(ann, bob, 20);
  EXPECT_GE(after, 18);
  EXPECT_TRUE(ann.player.snapshot(kAnswerMs)) << "snapshots come to the new port";
}

// A client whose stream comes from one address and its UDP from another
// keeps its numbering: after 17,040 datagrams at 240 a second it resumes
// its session on a new connection and goes on from the same UDP socket,
// then moves its UDP to its stream's address; its echo requests are
// answered each time.
TEST_F(DatagramPaths, AClientOnTwoAddressesKeepsItsNumberingThroughAResumeAndAMove) {
  Player p;
  enter(p, "twofold", "127.0.0.2");
  StreamKeeper keeper;
  const int64_t start = steadyMs();
  for (int i = 0; i < 17040; ++i) {
    const int64_t due = start + int64_t{i} * 1000 / 240;
    const int64_t wait = due - steadyMs();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    p.udp.send(testclient::kDgKeepAlive);
    while (p.udp.next(0)) {
    }
    keeper.tend(p);
  }
  ASSERT_GE(p.udp.lastSent(), 17040);

  ASSERT_TRUE(p.resumeOnNewConnection(server.gamePort()));
  const int resumed = echoesAnswered(p.udp, 50, 10000);
  EXPECT_GE(resumed, 45) << "after the resume, from the same UDP address";
  ASSERT_TRUE(p.udp.open(server.gamePort(), "127.0.0.1", "127.0.0.1"));
  const int moved = echoesAnswered(p.udp, 50, 10000);
  EXPECT_GE(moved, 45) << "from the stream's address";
  std::printf("echoes answered of 50: %d after the resume, %d after the move\n", resumed, moved);
}

// A client on its own path that sends faster than a match asks, or whose
// datagrams are held up for a second and delivered at once, loses none of
// them: 400 echo requests a second for 5 s, then 128 a second for 4 s of
// which the second one's are held back and sent with the third's first.
TEST_F(DatagramPaths, AFastClientOnItsOwnPathLosesNothing) {
  Player p;
  ASSERT_TRUE(p.open(server.gamePort(), "install-fast"));
  ASSERT_TRUE(p.openDatagrams(server.gamePort()));
  ASSERT_GE(echoesAnswered(p.udp, 5, 5000), 4);

  // Sends every datagram of the plan at its time (ms from the start) and
  // counts the echoes, until a second after the last.
  const auto run = [&](const std::vector<int64_t>& sendAtMs) {
    int answered = 0;
    const auto take = [&] {
      while (const auto d = p.udp.next(0))
        if (d->command == testclient::kDgEcho) ++answered;
    };
    const int64_t start = steadyMs();
    for (const int64_t at : sendAtMs) {
      while (steadyMs() < start + at) {
        take();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      p.udp.send(testclient::kDgEcho, {1, 2, 3});
    }
    const int64_t end = steadyMs() + 1000;
    while (steadyMs() < end) {
      take();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return answered;
  };
  std::vector<int64_t> fast;
  for (int i = 0; i < 2000; ++i) fast.push_back(int64_t{i} * 1000 / 400);
  const int fastAnswered = run(fast);
  EXPECT_GE(fastAnswered * 100, 2000 * 95) << fastAnswered << " of 2000 at 400 a second";

  std::vector<int64_t> heldUp;
  for (int i = 0; i < 512; ++i) {
    const int64_t at = int64_t{i} * 1000 / 128;
    heldUp.push_back(at >= 1000 && at < 2000 ? 2000 : at);
  }
  std::sort(heldUp.begin(), heldUp.end());
  const int heldAnswered = run(heldUp);
  EXPECT_GE(heldAnswered * 100, 512 * 99) << heldAnswered << " of 512, a second of them held up";
  std::printf("echoes answered: %d of 2000 at 400 a second, %d of 512 with a second held up\n", fastAnswered,
              heldAnswered);
}

// A forger on another port of the player's address who knows the player's
// numbering sends 30 input packets a second, each with the sequence the
// player sends next and an input of its own, for the whole match, while the
// player sends one every 33 ms: in every second at least 80 % of the
// player's inputs are taken (its snapshots show them), none of the forger's
// packets ever reaches the player's seat (no snapshot of the player carries
// its echo or its input sequence, and the other player is relayed none of
// its inputs, which hold both move keys as the player's never do), and the
// match ends normally.
TEST_F(ShortMatchDatagramPaths, AForgerJustAheadInAMatchNeverPlaysForThePlayer) {
  Seat ann, bob;
  int before = 0;
  ASSERT_NO_FATAL_FAILURE(matchOnOneAddress(ann, bob, before));

  auto forger = socketOn(server.gamePort(), "127.0.0.1");
  constexpr uint32_t kForged = 1000000;             // the forger's input sequence and echoes start here
  std::vector<std::pair<int64_t, uint32_t>> sent;   // when (ms from the start), and the player's input sequence
  std::vector<std::pair<int64_t, uint32_t>> shown;  // when, and the highest input sequence a snapshot showed taken
  int forgedPlayed = 0;
  const int64_t start = steadyMs();
  const auto readSnapshots = [&] {
    while (const auto snapshot = ann.player.snapshot(0)) {
      ann.read(*snapshot);
      if (snapshot->echo >= kForged || snapshot->lastSequence >= kForged) {
        ++forgedPlayed;
        continue;
      }
      shown.emplace_back(steadyMs() - start, snapshot->lastSequence);
    }
  };
  const auto readRelayed = [&] {
    while (const auto inputs = bob.player.relayedInputs(0)) {
      for (const match::RelayedInput& r : *inputs)
        if (r.event.keys == (match::kKeyLeft | match::kKeyRight)) ++forgedPlayed;
    }
  };
  std::optional<testclient::Message> result;
  uint32_t forgedEcho = kForged;
  while (!result && steadyMs() < start + 90000) {
    const int64_t tick = steadyMs();
    ann.sendInput();
    sent.emplace_back(tick - start, ann.input);
    bob.sendInput();
    match::InputPacket packet;
    packet.clientTime = ann.clock();
    packet.echo = ++forgedEcho;
    match::InputEntry entry;
    entry.sequence = kForged;
    entry.hasEvent = 1;
    entry.event = match::InputEvent{ann.clock(), match::kKeyLeft | match::kKeyRight, 0, 0, kForged};
    packet.entries.push_back(entry);
    match::Bytes payload;
    match::encodeInputPacket(packet, 0, payload);
    forger->sendDatagram(Datagram{ann.player.sessionNumber(), ann.player.udp.lastSent() + 1,
                                  static_cast<uint32_t>(match::kCommandInputs), 0, std::nullopt, payload});
    result = ann.player.stream.waitFor(kResultCommand, 0);
    readSnapshots();
    readRelayed();
    bob.drain();
    const int64_t rest = tick + 33 - steadyMs();
    if (rest > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rest));
  }
  ASSERT_TRUE(result) << "no result";
  EXPECT_NE(result->json.get("type").asString(""), "PlayerDisconnected") << result->json.dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  readRelayed();
  EXPECT_EQ(forgedPlayed, 0) << "the forger's packets that reached the player's seat";

  // An input counts as taken when a snapshot within a second of its sending
  // showed it taken; per whole second of play before the last one (the
  // match may end in it).
  const auto takenWithin = [&](int64_t atMs, uint32_t sequence) {
    for (const auto& [shownMs, highest] : shown)
      if (shownMs >= atMs && shownMs <= atMs + 1000 && highest >= sequence) return true;
    return false;
  };
  const int64_t seconds = sent.back().first / 1000 - 1;
  ASSERT_GE(seconds, 5);
  double leastShare = 1;
  for (int64_t second = 0; second < seconds; ++second) {
    int inSecond = 0, taken = 0;
    for (const auto& [atMs, sequence] : sent) {
      if (atMs / 1000 != second) continue;
      ++inSecond;
      taken += takenWithin(atMs, sequence) ? 1 : 0;
    }
    EXPECT_GE(taken * 10, inSecond * 8) << "second " << second << ": " << taken << " of " << inSecond;
    if (inSecond > 0) leastShare = std::min(leastShare, static_cast<double>(taken) / inSecond);
  }
  std::printf("%lld seconds, the least share of inputs taken in one: %.0f %%, result %s\n",
              static_cast<long long>(seconds), leastShare * 100, result->json.get("type").asString("").c_str());
}

// A forger on another port of the player's address sends one datagram a
// second, the first 250 ahead of the player's sequence and each 250 ahead of
// the one before, for 30 s while the player sits in the menus answering the
// server's probes (each forgery comes just before the answer, when the
// player has been silent the longest): the player's echo requests
// afterwards are answered.
TEST_F(DatagramPaths, AForgerInTheMenusMovesNothingWhileThePlayerAnswersProbes) {
  Player p;
  enter(p, "menus", "127.0.0.1");
  auto forger = socketOn(server.gamePort(), "127.0.0.1");
  int32_t forged = p.udp.lastSent();
  int probes = 0;
  const int64_t end = steadyMs() + 30000;
  while (steadyMs() < end) {
    const auto d = p.udp.next(10);
    if (!d || d->command != testclient::kDgRttProbe) continue;
    if (probes > 0) {  // from the second probe on, a second after the player's last answer
      forged += 250;
      forger->sendDatagram(datagramOf(p.sessionNumber(), forged, testclient::kDgKeepAlive));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    p.udp.send(testclient::kDgRttProbe, d->payload);
    ++probes;
  }
  EXPECT_GE(probes, 20) << "the server probes the player once a second";
  const int answered = echoesAnswered(p.udp, 90, 60000);
  EXPECT_GE(answered * 10, 90 * 8) << answered << " of 90";
  std::printf("probes answered %d, echoes answered afterwards %d of 90\n", probes, answered);
}

// A player whose UDP was quiet for 62 s (its stream alive), then one datagram
// from another port of its address with its number, 15,000 ahead of its
// sequence: of the player's echo requests at 30 a second, those sent 5 to
// 8 s after it are answered.
TEST_F(DatagramPaths, AForgeryAfterAMinuteOfQuietCostsThePlayerSecondsAtMost) {
  Player p;
  enter(p, "quiet", "127.0.0.1");
  ASSERT_GE(echoesAnswered(p.udp, 10, 5000), 9);
  StreamKeeper keeper;
  const int64_t quietEnd = steadyMs() + 62000;
  while (steadyMs() < quietEnd) {
    keeper.tend(p);
    while (p.udp.next(0)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto forger = socketOn(server.gamePort(), "127.0.0.1");
  forger->sendDatagram(datagramOf(p.sessionNumber(), p.udp.lastSent() + 15000, testclient::kDgKeepAlive));

  const int64_t start = steadyMs();
  std::vector<int64_t> sentAtMs;  // by the request's index
  std::vector<bool> answered;
  const auto take = [&] {
    while (const auto d = p.udp.next(0)) {
      if (d->command != testclient::kDgEcho || d->payload.size() != 2) continue;
      const size_t index = static_cast<size_t>(d->payload[0] | d->payload[1] << 8);
      if (index < answered.size()) answered[index] = true;
    }
  };
  for (int i = 0; i < 8 * 30; ++i) {
    const int64_t due = start + int64_t{i} * 1000 / 30;
    while (steadyMs() < due) {
      take();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sentAtMs.push_back(steadyMs() - start);
    answered.push_back(false);
    p.udp.send(testclient::kDgEcho, {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)});
    keeper.tend(p);
  }
  const int64_t end = steadyMs() + 1000;
  while (steadyMs() < end) {
    take();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int inWindow = 0, answeredInWindow = 0;
  for (size_t i = 0; i < sentAtMs.size(); ++i) {
    if (sentAtMs[i] < 5000 || sentAtMs[i] >= 8000) continue;
    ++inWindow;
    answeredInWindow += answered[i] ? 1 : 0;
  }
  ASSERT_GE(inWindow, 60);
  EXPECT_GE(answeredInWindow * 10, inWindow * 8) << answeredInWindow << " of " << inWindow;
  std::printf("echoes sent 5-8 s after the forgery answered: %d of %d\n", answeredInWindow, inWindow);
}

// A neighbour socket on a session's address spends the address's budget of
// unknown numbers, then sends 10,000 more, among them 20 times the number of
// a session of its address that has no path yet: at most one is answered,
// and the session's own client, from a port of that address that never
// guessed, has its first echo requests answered.
TEST_F(DatagramPaths, AGuessingPortOfABlockedAddressReachesNoSession) {
  const std::string shared = "127.0.0.8";
  Player p;
  p.sourceIp = shared;
  ASSERT_TRUE(p.open(server.gamePort(), "install-guessed"));
  auto neighbour = socketOn(server.gamePort(), shared);
  uint32_t unknown = 0x4e4e0000u;
  int32_t hits = 0;
  for (int i = 0; i < 130 + 10000; ++i) {
    const bool hit = i >= 130 && (i - 130) % 500 == 499;
    const uint32_t number = hit ? p.sessionNumber() : (unknown += 7919);
    neighbour->sendDatagram(datagramOf(number, hit ? ++hits : 1, testclient::kDgEcho));
    if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(hits, 20);
  int answered = 0;
  while (neighbour->waitFor(testclient::kDgEcho, 500)) ++answered;
  EXPECT_LE(answered, 1);

  DatagramClient own;
  ASSERT_TRUE(own.open(server.gamePort(), "127.0.0.1", shared));
  own.setSession(p.sessionNumber());
  const int ownAnswered = echoesAnswered(own, 50, 10000);
  EXPECT_GE(ownAnswered, 45);
  std::printf("guesses answered %d of 20; the session's own echoes answered %d of 50\n", answered, ownAnswered);
}

// A client sends an echo request over UDP and copies it onto its stream (as
// a client does while its path is not acknowledged), then another and 298
// more over UDP, then the stream copy of that other one: each is answered
// once, the late copy not at all.
TEST_F(DatagramPaths, AStreamCopyOfAnOldDatagramIsNotHandledAgain) {
  Player p;
  ASSERT_TRUE(p.open(server.gamePort(), "install-copies"));
  ASSERT_TRUE(p.openDatagrams(server.gamePort()));
  const auto echoOf = [&](int32_t sequence) {
    return Datagram{p.sessionNumber(),   sequence,
                    testclient::kDgEcho, 0,
                    std::nullopt,        {static_cast<uint8_t>(sequence), static_cast<uint8_t>(sequence >> 8)}};
  };
  std::vector<int> echoes(400, 0);  // answers by sequence
  const auto take = [&](int ms) {
    while (const auto d = p.udp.next(ms)) {
      if (d->command == testclient::kDgEcho && d->payload.size() == 2) ++echoes[d->payload[0] | d->payload[1] << 8];
      ms = 0;
    }
  };
  const int32_t first = p.udp.lastSent() + 1;
  p.udp.sendDatagram(echoOf(first));
  take(kAnswerMs);
  ASSERT_TRUE(p.stream.sendDatagram(echoOf(first)));
  const int32_t old = first + 1;
  const int32_t last = old + 298;
  const int64_t start = steadyMs();
  for (int32_t sequence = old; sequence <= last; ++sequence) {
    // 200 a second, as a busy match client sends.
    while (steadyMs() < start + (sequence - old) * 5) take(1);
    p.udp.sendDatagram(echoOf(sequence));
  }
  take(kAnswerMs);
  ASSERT_TRUE(p.stream.sendDatagram(echoOf(old)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  take(kAnswerMs);
  EXPECT_EQ(echoes[static_cast<size_t>(first)], 1);
  EXPECT_EQ(echoes[static_cast<size_t>(old)], 1);
  std::printf("answers to the datagram copied at once: %d; to the one copied 298 later: %d\n",
              echoes[static_cast<size_t>(first)], echoes[static_cast<size_t>(old)]);
  int answeredOnce = 0;
  for (int32_t sequence = old; sequence <= last; ++sequence) answeredOnce += echoes[static_cast<size_t>(sequence)] == 1;
  EXPECT_GE(answeredOnce, 290);
}

}  // namespace
