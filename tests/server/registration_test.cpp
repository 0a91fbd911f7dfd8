// How features attach to the core: timers called at the steady time they ask
// for, an idle loop that sleeps, the metadata of a command (team-chat
// connections, a declared command without a handler) applied by dispatch,
// an enciphered payload deciphered once for its handler, and datagram
// handlers given a view of the datagram with its receive time.
#include "tests/server/loopback.h"

#include "foundation/clock.h"
#include "foundation/json.h"
#include "server/payload_cipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing_loopback::Client;
using testing_loopback::frame;
using testing_loopback::LoopbackServer;

using Timers = LoopbackServer;

// A timer is called once its due time has come and never before: the time it
// is given is at least the time it asked for, and no pass before that calls
// it. How late it may be is measured by a benchmark, not here.
TEST_F(Timers, CalledAtAndNotBeforeTheDueTime) {
  std::vector<int64_t> calls;  // the nowUs each call was given
  int64_t due = steadyMicros() + 30000;
  const int64_t firstDue = due;
  server.addTimer(
      [&](Server&, int64_t nowUs) {
        EXPECT_GE(nowUs, due);
        EXPECT_GE(steadyMicros(), due);
        calls.push_back(nowUs);
        if (calls.size() == 3) return int64_t{0};  // asleep from here on
        due = nowUs + 20000;
        return due;
      },
      firstDue);
  while (steadyMicros() < firstDue - 2000) {
    pump();
    if (steadyMicros() < firstDue) {
      EXPECT_TRUE(calls.empty());
    }
  }
  ASSERT_TRUE(pumpUntil([&] { return calls.size() == 3; }, 3000));
  for (int i = 0; i < 3; ++i) pump();
  EXPECT_EQ(calls.size(), 3u);  // returned 0: sleeps
}

TEST_F(Timers, WakeAtBringsADueTimeForwardOnly) {
  int calls = 0;
  const TimerId id = server.addTimer([&](Server&, int64_t) {
    ++calls;
    return int64_t{0};
  });
  EXPECT_EQ(server.timerDue(id), 0);  // asleep until woken
  const int64_t later = steadyMicros() + 60'000'000;
  server.wakeAt(id, later);
  EXPECT_EQ(server.timerDue(id), later);
  server.wakeAt(id, later + 5);  // later: no change
  EXPECT_EQ(server.timerDue(id), later);
  const int64_t soon = steadyMicros() + 1000;
  server.wakeAt(id, soon);
  EXPECT_EQ(server.timerDue(id), soon);
  ASSERT_TRUE(pumpUntil([&] { return calls == 1; }, 2000));
  EXPECT_EQ(server.timerDue(id), 0);
}

// A timer that is called with others runs in the order the timers were
// added, and a wake-up asked for from inside its own call is kept.
TEST_F(Timers, OrderAndAWakeUpFromInsideItsCall) {
  std::vector<int> order;
  TimerId second = 0;
  const int64_t now = steadyMicros();
  server.addTimer(
      [&](Server& s, int64_t nowUs) {
        order.push_back(1);
        s.wakeAt(second, nowUs);
        return int64_t{0};
      },
      now);
  second = server.addTimer(
      [&](Server& s, int64_t nowUs) {
        order.push_back(2);
        s.wakeAt(second, nowUs + 1000);  // from inside: earlier than what it returns
        return nowUs + 60'000'000;
      },
      now);
  pump();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_LT(server.timerDue(second), now + 60'000'000);
}

// An idle server with no timers sleeps: fewer than ten passes a second.
TEST_F(Timers, AnIdleServerSleeps) {
  int passes = 0;
  bool stop = false;
  const int64_t start = steadyMicros();
  server.loopHooks.push_back([&](Server&, int64_t nowUs) {
    ++passes;
    if (nowUs - start >= 1'500'000) stop = true;
  });
  ASSERT_TRUE(server.run(stop));
  const double seconds = static_cast<double>(steadyMicros() - start) / 1e6;
  EXPECT_LT(passes, 10 * seconds) << passes << " passes in " << seconds << " s";
}

class Commands : public LoopbackServer {
 protected:
  void SetUp() override {
    LoopbackServer::SetUp();
    server.addCommand(700, {.teamChat = true}, [this](Server&, Session&, const Message& m) { got.push_back(m); });
    server.addCommand(701, {}, [this](Server&, Session&, const Message& m) { got.push_back(m); });
  }
  std::vector<Message> got;
};

// A team-chat connection may send only what is declared for it; a declared
// command without a handler is unknown, its payload not shown when secret.
TEST_F(Commands, MetadataRulesEveryMessage) {
  server.addCommand(702, {.secret = true}, {});
  Client client(port);
  Session* session = acceptClient(client);
  ASSERT_NE(session, nullptr);
  session->teamChat = true;
  std::vector<uint8_t> bytes = frame(701, kTypeJson, "{}");
  const std::vector<uint8_t> allowed = frame(700, kTypeJson, "{}");
  bytes.insert(bytes.end(), allowed.begin(), allowed.end());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(client.sendBytes(bytes));
  ASSERT_TRUE(pumpUntil([&] { return !got.empty(); }));
  session->teamChat = false;
  ASSERT_TRUE(client.sendBytes(frame(702, kTypeJson, R"({"password":"hunter2"})")));
  pumpUntil([] { return false; }, 200);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].command, 700);
  EXPECT_NE(log.find("command 701 on the team chat socket, ignored"), std::string::npos) << log;
  EXPECT_NE(log.find("unhandled command 702 (type 3): <22 bytes, not shown>"), std::string::npos) << log;
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
}

// The handler of an enciphered message reads its clear text, deciphered once
// by dispatch (which logs it); a payload that does not decipher never
// reaches it.
TEST_F(Commands, AnEncipheredPayloadReachesTheHandlerDeciphered) {
  ASSERT_TRUE(setPayloadKey("Test-Key-0123456"));
  Client client(port);
  ASSERT_NE(acceptClient(client), nullptr);
  const std::vector<uint8_t> sealed = encryptPayload(R"({"a":1})");
  std::vector<uint8_t> bytes;
  appendFrame(bytes, 701, kTypeEnciphered, sealed.data(), sealed.size());
  const std::vector<uint8_t> broken = frame(701, kTypeEnciphered, std::string(32, 'x'));
  bytes.insert(bytes.end(), broken.begin(), broken.end());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(client.sendBytes(bytes));
  ASSERT_TRUE(pumpUntil([&] { return !got.empty(); }));
  pumpUntil([] { return false; }, 200);
  const std::string log = testing::internal::GetCapturedStdout();
  clearPayloadKey();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, kTypeEnciphered);
  EXPECT_TRUE(got[0].deciphered);
  EXPECT_EQ(std::string(got[0].payload.begin(), got[0].payload.end()), R"({"a":1})");
  Json value;
  ASSERT_TRUE(got[0].json(value));
  EXPECT_EQ(value.get("a").asInt(0), 1);
  EXPECT_NE(log.find(R"(command 701 {"a":1})"), std::string::npos) << log;
  EXPECT_NE(log.find("command 701 does not decrypt"), std::string::npos) << log;
}

// A datagram command of a feature reaches its handler as a view of the
// payload with the time it was received.
TEST_F(Commands, DatagramHandlersGetAViewAndTheReceiveTime) {
  std::vector<uint8_t> seen;
  int64_t receivedUs = 0;
  server.addDatagramHandler(5320, [&](Server&, Session&, std::span<const uint8_t> payload, int64_t nowUs) {
    seen.assign(payload.begin(), payload.end());
    receivedUs = nowUs;
  });
  Session session;
  session.id = server.nextSessionId++;
  session.rtcId = kFirstRtcId;  // live without a transport
  session.number = 4242;
  std::vector<uint8_t> datagram;
  putU32(datagram, 4242);  // number
  putU32(datagram, 1);     // sequence
  putU32(datagram, 5320);  // command
  datagram.push_back(0);   // flags
  putU32(datagram, 3);     // length
  datagram.insert(datagram.end(), {7, 8, 9});
  Peer peer;
  peer.session = &session;
  const int64_t before = steadyMicros();
  server.onDatagram(datagram.data(), datagram.size(), peer, before + 5, nowMillis());
  EXPECT_EQ(seen, (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_EQ(receivedUs, before + 5);
  session.rtcId = 0;
}

}  // namespace

namespace {

using Sessions = LoopbackServer;

// A session flagged closing by code that wrote nothing to it is still
// closed: the tick finds it within a second.
TEST_F(Sessions, ClosingWithoutAWriteIsClosedByTheTick) {
  Client client(port);
  Session* session = acceptClient(client);
  ASSERT_NE(session, nullptr);
  const uint64_t id = session->id;
  pumpUntil([] { return false; }, 100);  // the greeting is written
  session->closing = true;
  server.lastTick = nowMillis();  // the next tick is a second away
  ASSERT_TRUE(pumpUntil([&] { return closed(id); }, 3000));
  EXPECT_TRUE(client.waitClosed());
}

// Datagrams over UDP find their session by number alone. A resume that
// takes over the number of a connection that is still live leaves the
// number with the older session until it goes; then the newer one has it.
TEST_F(Sessions, DatagramsFindTheirSessionByNumber) {
  int received = 0;
  uint64_t lastTo = 0;
  server.addDatagramHandler(5320, [&](Server&, Session& to, std::span<const uint8_t>, int64_t) {
    ++received;
    lastTo = to.id;
  });
  Client first(port);
  Session* older = acceptClient(first);
  Client second(port);
  Session* newer = acceptClient(second);
  ASSERT_NE(older, nullptr);
  ASSERT_NE(newer, nullptr);
  const uint64_t olderId = older->id;
  const uint64_t newerId = newer->id;
  const int32_t number = older->number;
  server.renumber(*newer, number);
  int32_t sequence = 0;
  const auto datagram = [&] {
    std::vector<uint8_t> d;
    putU32(d, static_cast<uint32_t>(number));
    putU32(d, static_cast<uint32_t>(++sequence));
    putU32(d, 5320);
    d.push_back(0);
    putU32(d, 0);
    return d;
  };
  Peer peer;
  ASSERT_TRUE(net::parseEndpoint("127.0.0.1", 40000, peer.endpoint));
  server.onDatagram(datagram().data(), 17, peer);
  EXPECT_EQ(received, 1);
  EXPECT_EQ(lastTo, olderId);
  server.disconnect(*older, "test");
  server.onDatagram(datagram().data(), 17, peer);
  EXPECT_EQ(received, 2);
  EXPECT_EQ(lastTo, newerId);
  pump();  // the pass deletes the older one
  server.onDatagram(datagram().data(), 17, peer);
  EXPECT_EQ(received, 3);
  EXPECT_EQ(lastTo, newerId);
  for (int i = 0; i < 100; ++i) EXPECT_NE(server.newSessionNumber(), number);
}

}  // namespace
