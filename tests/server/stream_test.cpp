// The message stream over real loopback sockets: the greeting, frames cut at
// any byte, the payload limits, the message bucket, the cost budget, the
// connection limit per address, numbering and holding of counted frames, and
// the output cut-off.
#include "tests/server/loopback.h"

#include "foundation/clock.h"
#include "foundation/json.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_loopback::Client;
using testing_loopback::frame;
using testing_loopback::LoopbackServer;

class Stream : public LoopbackServer {
 protected:
  void SetUp() override {
    LoopbackServer::SetUp();
    // A command that takes the largest payload a frame may carry.
    server.addCommand(500, {.maxPayloadBytes = kMaxPayloadBytes},
                      [this](Server&, Session&, const Message& m) { received.push_back(m); });
  }
  std::vector<Message> received;
};

TEST_F(Stream, GreetingCarriesSessionNumberAndVersion) {
  Client client(port);
  Session* session = acceptClient(client);
  ASSERT_NE(session, nullptr);
  const auto bytes = client.receive(17);
  ASSERT_EQ(bytes.size(), 17u);
  std::vector<uint8_t> expected = {1, 0, 0, 0, 1, 8, 0, 0, 0};
  putU32(expected, static_cast<uint32_t>(session->number));
  putU32(expected, 3);
  EXPECT_EQ(bytes, expected);
  EXPECT_GT(session->number, 0);
  EXPECT_EQ(session->sentCount, 0);  // the greeting is not counted
}

TEST(GreetingBytes, SessionNumber258) {
  std::vector<uint8_t> payload;
  putU32(payload, 258);
  putU32(payload, kProtocolVersion);
  std::vector<uint8_t> bytes;
  appendFrame(bytes, kGreetingCommand, kTypeBinary, payload.data(), payload.size());
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 0, 0, 0, 1, 8, 0, 0, 0, 2, 1, 0, 0, 3, 0, 0, 0}));
}

TEST_F(Stream, FrameSplitAcrossReadsAndSeveralInOneRead) {
  Client client(port);
  Session* session = acceptClient(client);
  ASSERT_NE(session, nullptr);
  const auto first = frame(500, kTypeJson, R"({"a":1})");
  const auto second = frame(500, kTypeJson, R"({"b":2})");

  client.sendBytes({first.begin(), first.begin() + 4});
  pumpUntil([&] { return !session->input.empty(); });
  EXPECT_TRUE(received.empty());

  std::vector<uint8_t> rest(first.begin() + 4, first.end());
  rest.insert(rest.end(), second.begin(), second.begin() + 3);
  client.sendBytes(rest);
  ASSERT_TRUE(pumpUntil([&] { return received.size() == 1; }));
  EXPECT_EQ(session->input.size(), 3u);  // the start of the next frame waits

  std::vector<uint8_t> three(second.begin() + 3, second.end());
  for (int i = 0; i < 2; ++i) {
    const auto more = frame(500, kTypeBinary, std::string(1, static_cast<char>('x' + i)));
    three.insert(three.end(), more.begin(), more.end());
  }
  client.sendBytes(three);
  ASSERT_TRUE(pumpUntil([&] { return received.size() == 4; }));
  EXPECT_TRUE(session->input.empty());
  EXPECT_EQ(std::string(received[0].payload.begin(), received[0].payload.end()), R"({"a":1})");
  EXPECT_EQ(std::string(received[1].payload.begin(), received[1].payload.end()), R"({"b":2})");
  EXPECT_EQ(received[2].payload, std::vector<uint8_t>{'x'});
  EXPECT_EQ(received[3].type, kTypeBinary);
}

// Once a handler ended the session or flagged it closing, nothing more of
// what it sent is run: frames behind it in the same read are dropped.
TEST_F(Stream, NothingRunsAfterAHandlerDisconnectsOrFlagsClosing) {
  std::vector<int> ran;
  server.addCommand(501, {}, [&](Server& s, Session& own, const Message&) {
    ran.push_back(501);
    s.disconnect(own, "test");
  });
  server.addCommand(502, {}, [&](Server& s, Session& own, const Message&) {
    ran.push_back(502);
    s.closeLater(own);
  });
  for (int first : {501, 502}) {
    ran.clear();
    Client client(port);
    Session* session = acceptClient(client);
    ASSERT_NE(session, nullptr);
    std::vector<uint8_t> bytes;
    for (int command : {first, 500, 502, 501, 500}) {
      const auto f = frame(command, kTypeBinary, "");
      bytes.insert(bytes.end(), f.begin(), f.end());
    }
    received.clear();
    client.sendBytes(bytes);
    const uint64_t id = session->id;
    ASSERT_TRUE(pumpUntil([&] { return closed(id); })) << first;
    pump();
    EXPECT_EQ(ran, std::vector<int>{first}) << first;
    EXPECT_TRUE(received.empty()) << first;
  }
}

// Frames 0 .. count-1 of command 500, each carrying its number.
std::vector<uint8_t> numberedFrames(int count) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; ++i) {
    const auto f = frame(500, kTypeBinary, std::to_string(i));
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  return bytes;
}

// A pass dispatches one share of a session's messages; the rest wait, in
// order, for the next passes. A client that closes right after its burst
// still has all of it dispatched before the session ends.
TEST_F(Stream, OnePassDispatchesOneShareTheRestWaits) {
  constexpr int kCount = 2 * kMaxMessagesPerPass + 3;
  for (bool closeAfter : {false, true}) {
    received.clear();
    Client client(port);
    Session* session = acceptClient(client);
    ASSERT_NE(session, nullptr);
    const uint64_t id = session->id;
    ASSERT_EQ(client.receive(17).size(), 17u);  // unread bytes would turn the close into a reset
    client.sendBytes(numberedFrames(kCount));
    if (closeAfter) client.close();
    ASSERT_TRUE(pumpUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received.size(), static_cast<size_t>(kMaxMessagesPerPass));
    EXPECT_TRUE(server.inputWaiting());
    ASSERT_FALSE(closed(id));
    pump();
    EXPECT_EQ(received.size(), static_cast<size_t>(2 * kMaxMessagesPerPass));
    pump();
    ASSERT_EQ(received.size(), static_cast<size_t>(kCount));
    EXPECT_FALSE(server.inputWaiting());
    for (int i = 0; i < kCount; ++i)
      EXPECT_EQ(std::string(received[i].payload.begin(), received[i].payload.end()), std::to_string(i));
    if (closeAfter) {
      EXPECT_TRUE(pumpUntil([&] { return closed(id); }));
    } else {
      EXPECT_FALSE(closed(id));
      server.disconnect(*session, "test over");
    }
  }
}

// At the stop, messages still waiting are not worked through.
TEST_F(Stream, ShutdownDropsWaitingMessages) {
  Client client(port);
  Session* session = acceptClient(client);
  ASSERT_NE(session, nullptr);
  client.sendBytes(numberedFrames(10 * kMaxMessagesPerPass));
  ASSERT_TRUE(pumpUntil([&] { return !received.empty(); }));
  testing::internal::CaptureStdout();
  server.shutdown();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(received.size(), static_cast<size_t>(kMaxMessagesPerPass));
  EXPECT_FALSE(server.inputWaiting());
  EXPECT_TRUE(server.sessions.empty());
}

// A transport that cannot leave bytes in the kernel (WebRTC) hands over
// whatever arrives: while messages wait, more than kMaxWaitingInputBytes
// ends the session.
TEST(WaitingInput, ASessionThatKeepsSendingWhileItsMessagesWaitIsEnded) {
  Server server(nullptr);
  int ran = 0;
  server.addCommand(500, {}, [&](Server&, Session&, const Message&) { ++ran; });
  auto* s = new Session();
  s->id = server.nextSessionId++;
  s->rtcId = kFirstRtcId;  // live without a transport
  server.addSession(s);
  s->input = numberedFrames(kMaxMessagesPerPass + 1);
  testing::internal::CaptureStdout();
  server.readFrames(*s);
  ASSERT_EQ(ran, kMaxMessagesPerPass);
  ASSERT_TRUE(s->inputWaiting);
  const std::vector<uint8_t> more = frame(500, kTypeBinary, std::string(kMaxPayloadBytes, 'x'));
  for (int i = 0; s->live() && i < 5; ++i) {
    s->input.insert(s->input.end(), more.begin(), more.end());
    server.readFrames(*s);  // nothing is dispatched while the share is taken
  }
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ran, kMaxMessagesPerPass);
  EXPECT_FALSE(s->live());
  EXPECT_NE(log.find("disconnected (too much input)"), std::string::npos) << log;
}

// Before login an address pays for the messages of all its sessions, so a
// client that closes and reconnects gets a fresh bucket but no fresh
// budget; logged-in sessions and other addresses are not touched by it.
TEST(AddressBudget, SharedByTheSessionsOfAnAddressBeforeLogin) {
  Server server(nullptr);
  auto session = [&](const std::string& ip, const std::string& forwarded = "", int64_t userId = 0) -> Session& {
    auto* s = new Session();
    s->id = server.nextSessionId++;
    s->rtcId = kFirstRtcId + s->id;  // live without a transport
    EXPECT_TRUE(net::parseEndpoint(ip, 40000, s->address)) << ip;
    s->forwardedAddress = forwarded;
    s->userId = userId;
    server.addSession(s);
    return *s;
  };
  // Messages the session may send at t before it is refused (and closed).
  auto admitted = [&](Session& s, int64_t t) {
    int n = 0;
    while (s.live() && server.allowMessage(s, 1.0, t)) ++n;
    return n;
  };
  const int64_t t = 1'700'000'000'000;
  const int burst = static_cast<int>(kMessageBurst);
  const int shares = static_cast<int>(kAddressMessageBurst / kMessageBurst);
  // Connections of the address, each sending its own burst, until the
  // address's budget is spent: the next one is refused at once (and closed).
  auto fill = [&](const std::string& ip, const std::string& forwarded = "") {
    for (int i = 0; i < shares; ++i) EXPECT_EQ(admitted(session(ip, forwarded), t), burst) << ip << " " << i;
    Session& last = session(ip, forwarded);
    EXPECT_EQ(admitted(last, t), 0) << ip;
    EXPECT_FALSE(last.live());
  };
  testing::internal::CaptureStdout();
  fill("192.0.2.1");
  EXPECT_EQ(admitted(session("192.0.2.1", "", 7), t), burst);  // logged in: its own bucket only
  EXPECT_EQ(admitted(session("192.0.2.2"), t), burst);         // another address
  // One second later the address has earned kAddressMessagesPerSecond more,
  // whichever connections take them.
  int later = 0;
  for (int i = 0; i <= static_cast<int>(kAddressMessagesPerSecond / kMessageBurst); ++i)
    later += admitted(session("192.0.2.1"), t + 1000);
  EXPECT_EQ(later, static_cast<int>(kAddressMessagesPerSecond));
  // An IPv6 client counts by its /64; a front's named address by that address.
  fill("2001:db8:1:2::5");
  EXPECT_EQ(admitted(session("2001:db8:1:2:ffff::1"), t), 0);
  EXPECT_EQ(admitted(session("2001:db8:1:3::1"), t), burst);
  fill("127.0.0.1", "198.51.100.4");
  EXPECT_EQ(admitted(session("127.0.0.1", "198.51.100.5"), t), burst);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("more than 600 messages a second from its address before login"), std::string::npos) << log;
  for (Session* s : server.sessions) s->rtcId = 0;
}

TEST_F(Stream, PayloadLimitIsOneMebibyte) {
  Client client(port);
  Session* session = acceptClient(client);
  ASSERT_NE(session, nullptr);
  client.sendBytes(frame(500, kTypeBinary, std::string(kMaxPayloadBytes, 'p')));
  ASSERT_TRUE(pumpUntil([&] { return received.size() == 1; }, 10000));
  EXPECT_EQ(received[0].payload.size(), kMaxPayloadBytes);
  const uint64_t id = session->id;
  EXPECT_FALSE(closed(id));

  std::vector<uint8_t> header;
  putU32(header, 500);
  header.push_back(kTypeBinary);
  putU32(header, kMaxPayloadBytes + 1);
  testing::internal::CaptureStdout();
  client.sendBytes(header);  // refused before any payload byte is awaited
  pumpUntil([&] { return closed(id); });
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(closed(id));
  EXPECT_NE(log.find("sent a message of 1048577 bytes"), std::string::npos) << log;
  EXPECT_NE(log.find("disconnected (bad frame)"), std::string::npos) << log;
  EXPECT_EQ(received.size(), 1u);
  EXPECT_TRUE(client.waitClosed());
}

TEST_F(Stream, FrameSentJustBeforeCloseIsDispatched) {
  Client client(port);
  Session* session = acceptClient(client);
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(client.receive(17).size(), 17u);  // unread bytes would turn the close into a reset
  client.sendBytes(frame(500, kTypeJson, "{}"));
  client.close();
  const uint64_t id = session->id;
  testing::internal::CaptureStdout();
  pumpUntil([&] { return closed(id); });
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(received.size(), 1u);
  EXPECT_NE(log.find("disconnected (client closed)"), std::string::npos) << log;
}

TEST_F(Stream, MessageBucketAllowsABurstOf120) {
  struct Case {
    int messages;
    bool staysOpen;
  };
  for (const Case c : {Case{120, true}, Case{121, false}}) {
    received.clear();
    Client client(port);
    Session* session = acceptClient(client);
    ASSERT_NE(session, nullptr);
    std::vector<uint8_t> burst;
    for (int i = 0; i < c.messages; ++i) {
      const auto f = frame(500, kTypeBinary, "");
      burst.insert(burst.end(), f.begin(), f.end());
    }
    const uint64_t id = session->id;
    client.sendBytes(burst);
    pumpUntil([&] { return closed(id) || received.size() == static_cast<size_t>(c.messages); });
    EXPECT_EQ(!closed(id), c.staysOpen) << c.messages;
    EXPECT_EQ(received.size(), 120u) << c.messages;
    if (!closed(id)) server.disconnect(*session, "test over");
  }
}

TEST_F(Stream, BucketRefillsThirtyASecond) {
  Client client(port);
  Session* session = acceptClient(client);
  ASSERT_NE(session, nullptr);
  session->messageRefillAt = nowMillis() - 1000;  // emptied one second ago
  session->messageTokens = 0;
  EXPECT_TRUE(server.allowMessage(*session, 30.0));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(server.allowMessage(*session, 1.0));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("more than 30 messages a second"), std::string::npos) << log;
  EXPECT_NE(log.find("disconnected (too many messages)"), std::string::npos) << log;
  EXPECT_FALSE(session->live());
}

TEST_F(Stream, ConnectionLimitClosesTheOldestUnauthenticated) {
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<Session*> made;
  for (int i = 0; i < 32; ++i) {
    clients.push_back(std::make_unique<Client>(port));
    made.push_back(acceptClient(*clients.back()));
    ASSERT_NE(made.back(), nullptr);
  }
  EXPECT_EQ(liveSessions(), 32u);  // a new one among 31 others closes nothing
  for (Session* s : made) s->lastStreamRead -= kSilentMs;  // all silent from here
  made[0]->userId = 7;                                     // logged in: not counted
  made[1]->closing = true;                                 // closing: not counted (and keeps no output, so it closes)
  const uint64_t first = made[0]->id, third = made[2]->id, fourth = made[3]->id;
  for (int i = 0; i < 2; ++i) {
    clients.push_back(std::make_unique<Client>(port));
    made.push_back(acceptClient(*clients.back()));
    made.back()->lastStreamRead -= kSilentMs;
  }
  EXPECT_FALSE(closed(third));  // 34 sessions: at most 31 counted others each time
  clients.push_back(std::make_unique<Client>(port));
  made.push_back(acceptClient(*clients.back()));
  // The 35th found 32 counted others: the oldest counted one went.
  EXPECT_FALSE(closed(first));
  EXPECT_TRUE(closed(third));
  EXPECT_FALSE(closed(fourth));
}

// Connections that speak are not the ones closed: forty from one address at
// once close nothing; once they fell silent, the oldest silent one goes,
// never one whose messages wait (its login held for the budget) or one that
// spoke within kSilentMs.
TEST_F(Stream, ConnectionLimitSparesConnectionsThatSpeak) {
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<Session*> made;
  for (int i = 0; i < 40; ++i) {
    clients.push_back(std::make_unique<Client>(port));
    made.push_back(acceptClient(*clients.back()));
    ASSERT_NE(made.back(), nullptr);
  }
  ASSERT_EQ(liveSessions(), 40u);  // none silent yet: none closed
  for (Session* s : made) s->lastStreamRead -= kSilentMs;
  made[0]->inputWaiting = true;           // its login waits: spared
  made[1]->lastStreamRead = nowMillis();  // spoke just now: spared
  const uint64_t waiting = made[0]->id, spoke = made[1]->id, third = made[2]->id, fourth = made[3]->id;
  clients.push_back(std::make_unique<Client>(port));
  made.push_back(acceptClient(*clients.back()));
  EXPECT_FALSE(closed(waiting));
  EXPECT_FALSE(closed(spoke));
  EXPECT_TRUE(closed(third));
  EXPECT_FALSE(closed(fourth));
  made[0]->inputWaiting = false;
}

// With the kernel's event ring (true) or epoll alone (false).
class WaitingSession : public LoopbackServer, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    LoopbackServer::SetUp();
    server.useEventRing = GetParam();
    server.lastTick = nowMillis() + 600'000;  // no tick: only the session wakes the loop
    server.addCommand(600, {.weight = 16},
                      [this](Server&, Session&, const Message&) { runAtUs.push_back(steadyMicros()); });
  }
  std::vector<int64_t> runAtUs;
};

// A session whose budget is spent waits with its socket out of the wait set:
// the bytes it sends meanwhile stay in the kernel and wake no pass, and its
// next message runs once the budget has refilled (16 units at 60 a second:
// 267 ms after the burst), not before.
TEST_P(WaitingSession, WakesTheLoopOnlyWhenItsBudgetRefills) {
  Client client(port);
  Session* session = acceptClient(client);
  ASSERT_NE(session, nullptr);
  const std::vector<uint8_t> one = frame(600, kTypeJson, "{}");
  std::vector<uint8_t> burst;
  for (int i = 0; i < 16; ++i) burst.insert(burst.end(), one.begin(), one.end());
  // The budget is charged after the send: the refills come at least
  // 267 ms and 534 ms after this, a handler that ran late only later.
  const int64_t sentUs = steadyMicros();
  ASSERT_TRUE(client.sendBytes(burst));
  ASSERT_TRUE(pumpUntil([&] { return runAtUs.size() == 15; }));  // 240 units: the burst
  ASSERT_TRUE(session->inputWaiting);
  ASSERT_TRUE(client.sendBytes(one));  // left unread while it waits
  const uint64_t passesBefore = server.passes;
  ASSERT_TRUE(pumpUntil([&] { return runAtUs.size() == 16; }, 2000));
  EXPECT_GE(runAtUs[15] - sentUs, 266'000);
  EXPECT_LE(server.passes - passesBefore, 6u) << "the waiting session woke the loop";
  // The bytes left unread are read once it runs again.
  ASSERT_TRUE(pumpUntil([&] { return runAtUs.size() == 17; }, 2000));
  EXPECT_GE(runAtUs[16] - sentUs, 532'000);
}

INSTANTIATE_TEST_SUITE_P(RingOrEpoll, WaitingSession, ::testing::Bool());

TEST_F(Stream, CountedFramesAreNumberedAndHeld) {
  Client client(port);
  Session* session = acceptClient(client);
  ASSERT_NE(session, nullptr);
  for (int command : {12, 5000, -1, 0, 1, 6, 10, 11}) server.sendBinary(*session, command, {1, 2});
  EXPECT_EQ(session->sentCount, 0);  // acknowledgements off: nothing numbered
  EXPECT_TRUE(session->resendQueue.empty());

  session->acksOn = true;
  for (int command : {12, 5000, -1, 0, 1, 6, 10, 11}) server.sendBinary(*session, command, {1, 2});
  EXPECT_EQ(session->sentCount, 3);
  ASSERT_EQ(session->resendQueue.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(session->resendQueue[static_cast<size_t>(i)].number, i + 1);
  EXPECT_EQ(session->resendBytes, 3u * 11u);
  EXPECT_EQ(session->resendQueue[1].frame, frame(5000, kTypeBinary, std::string("\x01\x02", 2)));

  // Exactly 1 MiB held still allows resume; one byte more switches it off.
  session->resendBytes = kMaxResendBytes - 11;
  server.sendBinary(*session, 12, {1, 2});
  EXPECT_TRUE(session->resumable);
  testing::internal::CaptureStdout();
  server.sendBinary(*session, 12, {});
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(session->resumable);
  EXPECT_TRUE(session->resendQueue.empty());
  EXPECT_EQ(session->resendBytes, 0u);
  EXPECT_NE(log.find("bytes the game has not said it has, no resume"), std::string::npos) << log;
  server.sendBinary(*session, 12, {});
  EXPECT_EQ(session->sentCount, 6);  // still numbered, no longer held
  EXPECT_TRUE(session->resendQueue.empty());
}

TEST_F(Stream, SessionThatStopsReadingIsCutAboveFourMebibytes) {
  Client client(port);
  int small = 4096;
  setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  Session* session = acceptClient(client);
  ASSERT_NE(session, nullptr);
  const std::vector<uint8_t> chunk(256 * 1024, 7);
  const uint64_t id = session->id;
  for (int i = 0; i < 8; ++i) server.sendBinary(*session, 500, chunk);  // 2 MiB
  pump();
  EXPECT_FALSE(closed(id));  // refused bytes below the limit are fine
  testing::internal::CaptureStdout();
  for (int i = 0; i < 32; ++i) server.sendBinary(*session, 500, chunk);  // 8 MiB more
  pumpUntil([&] { return closed(id); });
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(closed(id));
  EXPECT_NE(log.find("disconnected (not reading)"), std::string::npos) << log;
}

TEST_F(Stream, SendToDeadSessionIsDroppedUncounted) {
  Client client(port);
  Session* session = acceptClient(client);
  ASSERT_NE(session, nullptr);
  session->acksOn = true;
  server.disconnect(*session, "test");
  server.sendBinary(*session, 12, {1});
  EXPECT_EQ(session->sentCount, 0);
  EXPECT_TRUE(session->output.empty());
}

TEST(MessageReaders, TextAndJson) {
  struct Case {
    uint8_t type;
    std::string payload;
    bool ok;
    std::string json;  // dump of the value when ok
  };
  const std::vector<Case> cases = {
      {kTypeJson, "", true, "{}"},
      {kTypeJson, " \t\r\n", true, "{}"},
      {kTypeJson, R"({"x":[1,2]})", true, R"({"x":[1,2]})"},
      {kTypeBinary, R"({"y":true})", true, R"({"y":true})"},  // only type 4 differs
      {2, "[3]", true, "[3]"},
      {kTypeJson, "not json", false, "null"},
      {kTypeEnciphered, "0123456789abcdef0123456789abcdef", false, "\"kept\""},  // no key
  };
  for (const Case& c : cases) {
    Message m;
    m.type = c.type;
    m.payload.assign(c.payload.begin(), c.payload.end());
    Json value("kept");
    EXPECT_EQ(m.json(value), c.ok) << c.payload;
    EXPECT_EQ(value.dump(), c.json) << c.payload;
  }
}

TEST(FrameRules, CountedCommands) {
  for (int32_t command : {0, 1, 6, 10, 11}) EXPECT_FALSE(isCounted(command)) << command;
  for (int32_t command : {2, 3, 4, 5, 7, 8, 9, 12, 100, 5000, -1, INT32_MIN, INT32_MAX})
    EXPECT_TRUE(isCounted(command)) << command;
}

TEST(FrameRules, HeaderIsLittleEndian) {
  std::vector<uint8_t> bytes;
  const uint8_t payload[3] = {9, 8, 7};
  appendFrame(bytes, -2, 4, payload, 3);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF, 4, 3, 0, 0, 0, 9, 8, 7}));
  const FrameHeader header = readFrameHeader(bytes.data());
  EXPECT_EQ(header.command, -2);
  EXPECT_EQ(header.type, 4);
  EXPECT_EQ(header.length, 3u);
}

// A command's payload cap is checked on the header: one byte beyond it ends
// the session before the payload is awaited; exactly the cap is dispatched.
TEST_F(Stream, APayloadBeyondItsCommandsCapEndsTheSessionOnItsHeader) {
  int ran = 0;
  server.addCommand(503, {}, [&](Server&, Session&, const Message&) { ++ran; });
  server.addCommand(504, {.maxPayloadBytes = 100}, [&](Server&, Session&, const Message&) { ++ran; });
  const struct {
    int32_t command;
    uint32_t bytes;
    bool ends;
  } cases[] = {
      {503, kDefaultCommandPayloadBytes, false},
      {503, kDefaultCommandPayloadBytes + 1, true},
      {504, 100, false},
      {504, 101, true},
      {505, kDefaultCommandPayloadBytes, false},  // nothing registered: the default cap
      {505, kDefaultCommandPayloadBytes + 1, true},
  };
  for (const auto& c : cases) {
    ran = 0;
    Client client(port);
    Session* session = acceptClient(client);
    ASSERT_NE(session, nullptr);
    const uint64_t id = session->id;
    std::vector<uint8_t> bytes = frame(c.command, kTypeBinary, std::string(c.bytes, 'p'));
    if (c.ends) bytes.resize(kFrameHeaderBytes);  // the header alone
    testing::internal::CaptureStdout();
    client.sendBytes(bytes);
    pumpUntil([&] { return closed(id) || ran == 1; }, 3000);
    if (c.command == 505 && !c.ends) pump();  // an unhandled command leaves no mark but the log
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(closed(id), c.ends) << c.command << " " << c.bytes;
    if (c.ends) {
      EXPECT_NE(log.find("disconnected (message too large for its command)"), std::string::npos) << log;
    } else {
      EXPECT_EQ(ran, c.command == 505 ? 0 : 1) << c.command;
      server.disconnect(*session, "test over");
    }
  }
}

// The cost budget of a session and the loop share of its address, at given
// times: weights and bytes are charged to the session, measured loop time to
// the address, nothing is taken unless both allow it, and the wait says when
// they will.
TEST(CostBudget, ChargesWeightAndBytesToTheSessionAndLoopTimeToTheAddress) {
  Server server(nullptr);
  server.addCommand(600, {.weight = 16}, [](Server&, Session&, const Message&) {});
  server.addCommand(601, {}, [](Server&, Session&, const Message&) {});
  server.addCommand(602, {.weight = 1000}, [](Server&, Session&, const Message&) {});
  EXPECT_DOUBLE_EQ(server.messageCost(600, 0), 16);
  EXPECT_DOUBLE_EQ(server.messageCost(601, 2048), 3);
  EXPECT_DOUBLE_EQ(server.messageCost(602, 0), kMaxCommandWeight);  // clamped
  EXPECT_DOUBLE_EQ(server.messageCost(kStreamDatagramCommand, 512), 0.5);

  const auto session = [&server](const char* address) {
    auto* s = new Session();
    s->id = server.nextSessionId++;
    s->rtcId = kFirstRtcId + s->id;
    s->forwardedAddress = address;
    server.addSession(s);
    return s;
  };
  const int64_t t = 1000000;
  Session* a = session("10.0.0.1");
  // The session's burst: 240 units of weight 16 take 15 messages; the 16th
  // waits for 16 units at 60 a second.
  for (int i = 0; i < 15; ++i) ASSERT_EQ(server.chargeCost(*a, 16, t), 0) << i;
  EXPECT_EQ(server.chargeCost(*a, 16, t), 267);
  EXPECT_EQ(server.chargeCost(*a, 16, t + 266), 1);
  EXPECT_EQ(server.chargeCost(*a, 16, t + 267), 0);

  // Two sessions of one address: each has its own burst, but the loop time
  // their messages took comes out of the address's share. Once that is
  // spent (in debt by the last message's time), every session of the
  // address waits until it is above nothing again; another address goes on.
  Session* b = session("10.0.0.2");
  Session* c = session("10.0.0.2");
  Session* d = session("10.0.0.4");
  EXPECT_EQ(server.chargeCost(*b, 1, t), 0);
  server.chargeLoopTime(*b, static_cast<int64_t>(kAddressLoopBurstUs) - 1, t);
  EXPECT_EQ(server.chargeCost(*c, 1, t), 0);  // a microsecond is left: it goes
  server.chargeLoopTime(*c, 50001, t);        // and took 50 ms: in debt by 50,000 us
  const int64_t wait = server.chargeCost(*b, 1, t);
  EXPECT_EQ(wait, 201);  // 50,000 us at 250 a millisecond, then above nothing
  EXPECT_EQ(server.chargeCost(*c, 16, t), wait);
  EXPECT_EQ(server.chargeCost(*d, 16, t), 0);
  EXPECT_EQ(server.chargeCost(*b, 1, t + 200), 1);
  // A refused charge took nothing from the session.
  EXPECT_EQ(server.chargeCost(*b, 16, t + wait), 0);
  // The share refills at a quarter of a second each second, up to its
  // burst: ten seconds later one burst's time empties it again.
  server.chargeLoopTime(*b, static_cast<int64_t>(kAddressLoopBurstUs), t + 10000);
  EXPECT_EQ(server.chargeCost(*c, 1, t + 10000), 1);

  // The team-chat sessions of one account draw on one bucket.
  Session* chat1 = session("10.0.0.3");
  Session* chat2 = session("10.0.0.3");
  server.bindTeamChat(*chat1, 7);
  server.bindTeamChat(*chat2, 7);
  for (int i = 0; i < 240; ++i) ASSERT_EQ(server.chargeCost(i % 2 ? *chat1 : *chat2, 1, t), 0) << i;
  EXPECT_GT(server.chargeCost(*chat1, 1, t), 0);
  EXPECT_GT(server.chargeCost(*chat2, 1, t), 0);
  for (Session* s : server.sessions) s->rtcId = 0;
}

// A third team-chat connection of an account closes its oldest; another
// account's are not touched.
TEST(CostBudget, AnAccountKeepsTwoTeamChatConnections) {
  Server server(nullptr);
  std::vector<Session*> made;
  for (int i = 0; i < 4; ++i) {
    auto* s = new Session();
    s->id = server.nextSessionId++;
    s->rtcId = kFirstRtcId + s->id;
    s->forwardedAddress = "10.0.0.4";
    server.addSession(s);
    made.push_back(s);
  }
  testing::internal::CaptureStdout();
  server.bindTeamChat(*made[0], 7);
  server.bindTeamChat(*made[1], 8);
  server.bindTeamChat(*made[2], 7);
  EXPECT_TRUE(made[0]->live());
  server.bindTeamChat(*made[3], 7);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(made[0]->live());
  EXPECT_TRUE(made[1]->live() && made[2]->live() && made[3]->live());
  EXPECT_NE(log.find("another team chat connection of the account"), std::string::npos) << log;
  for (Session* s : server.sessions) s->rtcId = 0;
}

// Messages beyond the budget wait in the input, in order, and go on once it
// has refilled; the session stays open and the loop knows when.
TEST_F(Stream, MessagesBeyondTheBudgetWaitAndGoOn) {
  std::vector<int> order;
  server.addCommand(506, {.weight = 16}, [&](Server&, Session&, const Message& m) {
    order.push_back(std::stoi(std::string(m.payload.begin(), m.payload.end())));
  });
  Client client(port);
  Session* session = acceptClient(client);
  ASSERT_NE(session, nullptr);
  session->forwardedAddress.clear();
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 17; ++i) {
    const auto f = frame(506, kTypeBinary, std::to_string(i));
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  client.sendBytes(bytes);
  ASSERT_TRUE(pumpUntil([&] { return !order.empty(); }));
  pump();
  // 15 fit the session's burst (and the address's); the rest wait.
  EXPECT_LE(order.size(), 16u);
  EXPECT_TRUE(server.inputWaiting());
  EXPECT_GT(server.waitingDue(), steadyMicros());
  ASSERT_TRUE(pumpUntil([&] { return order.size() == 17; }, 5000));
  for (int i = 0; i < 17; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(session->live());
  EXPECT_FALSE(server.inputWaiting());
}

}  // namespace
