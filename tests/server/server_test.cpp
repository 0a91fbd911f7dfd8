// The server object and its loop: lookups, kicks, labels, disconnection and
// the resume entries it leaves, the tick and its hooks, closing, shutdown,
// the ports, and running out of descriptors.
#include "tests/server/loopback.h"

#include "foundation/clock.h"
#include "foundation/json.h"
#include "server/attempt_limiter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using testing_loopback::Client;
using testing_loopback::frame;
using testing_loopback::LoopbackServer;

// A session that is live without a socket (a WebRTC id), for tests of the
// session table that need no transport.
Session* addSession(Server& server, int64_t userId, const std::string& ip = "198.51.100.7") {
  // The number comes from newSessionNumber, and lastTraffic is set to now so a tick does not treat
  // the session as idle before a test says so.
  auto* s = new Session();
  s->id = server.nextSessionId++;
  s->rtcId = kFirstRtcId + s->id;
  s->number = server.newSessionNumber();
  s->userId = userId;
  s->forwardedAddress = ip;
  s->lastTraffic = nowMillis();
  server.addSession(s);
  return s;
}

TEST(SessionRecord, NewSessionDefaults) {
  const Session s;
  // A new session defaults to language EN, probeRtt -1 and resumable, with every flag off, no user
  // and both counters at zero.
  EXPECT_EQ(s.language, "EN");
  EXPECT_EQ(s.probeRtt, -1);
  EXPECT_TRUE(s.resumable);
  EXPECT_FALSE(s.closing || s.web || s.acksOn || s.gameApp || s.teamChat || s.datagramPath || s.live());
  EXPECT_EQ(s.userId, 0);
  EXPECT_EQ(s.sentCount, 0);
  EXPECT_EQ(s.receivedCount, 0u);
}

TEST(SessionTexts, LabelAddressAndClip) {
  Session s;
  s.id = 17;
  ASSERT_TRUE(net::parseEndpoint("203.0.113.5", 777, s.address));
  // The label is #id then the address with its port; a web session with a forwarded address shows
  // that address instead and adds web and the user id.
  EXPECT_EQ(sessionLabel(s), "#17 203.0.113.5:777");
  EXPECT_EQ(sessionAddress(s), "203.0.113.5");
  s.web = true;
  s.userId = 42;
  s.forwardedAddress = "2001:db8::7";
  EXPECT_EQ(sessionLabel(s), "#17 2001:db8::7 web user 42");
  EXPECT_EQ(sessionAddress(s), "2001:db8::7");  // a forwarded address stays whole

  Session v6;
  ASSERT_TRUE(net::parseEndpoint("2001:db8::5", 1434, v6.address));
  EXPECT_EQ(sessionAddress(v6), "2001:db8::5");

  // clip keeps a text of exactly the limit whole; one character more cuts it to 120 and adds
  // "...", 123 characters in all.
  EXPECT_EQ(clip(std::string(120, 'a'), 120), std::string(120, 'a'));
  const std::string clipped = clip(std::string(121, 'a'), 120);
  EXPECT_EQ(clipped.size(), 123u);
  EXPECT_EQ(clipped.substr(120), "...");
}

TEST(AttemptLimiterRules, WindowOfThirty) {
  // At most 30 attempts within 600 seconds of the first: 29 notes from t0 still allow a 30th, and
  // once that is noted the key is blocked until t0 + 600, when a note starts a new window with
  // count 1.
  AttemptLimiter limiter(30, 600);
  const int64_t t0 = 1'700'000'000;
  for (int i = 0; i < 29; ++i) limiter.note("a", t0 + i);
  EXPECT_TRUE(limiter.allowed("a", t0 + 29));
  limiter.note("a", t0 + 29);
  EXPECT_FALSE(limiter.allowed("a", t0 + 30));
  EXPECT_FALSE(limiter.allowed("a", t0 + 599));
  EXPECT_TRUE(limiter.allowed("a", t0 + 600));
  // Keys are counted apart: b is allowed while a is blocked.
  EXPECT_TRUE(limiter.allowed("b", t0 + 30));
  limiter.note("a", t0 + 600);
  EXPECT_EQ(limiter.entries["a"].count, 1);
  EXPECT_EQ(limiter.entries["a"].firstTime, t0 + 600);
  limiter.note("b", t0 + 10);
  // expire drops a key 600 seconds after its first attempt: b, first noted at t0 + 10, survives t0
  // + 609 and goes at t0 + 610, while a, whose window began at t0 + 600, stays.
  limiter.expire(t0 + 609);
  EXPECT_EQ(limiter.entries.count("b"), 1u);
  limiter.expire(t0 + 610);
  EXPECT_EQ(limiter.entries.count("b"), 0u);
  EXPECT_EQ(limiter.entries.count("a"), 1u);
}

TEST(SessionTable, LookupsSkipDeadClosingAndSecondaryConnections) {
  Server server(nullptr);
  Session* player = addSession(server, 5);
  Session* app = addSession(server, 5);
  app->gameApp = true;
  Session* chat = addSession(server, 5);
  chat->teamChat = true;
  Session* anonymous = addSession(server, 0);
  Session* other = addSession(server, 6);
  Session* twice = addSession(server, 6);

  // findUserSession skips the session given as its second argument and the game-app and team-chat
  // connections, so for user 5 only player is found, and with player excluded nothing is.
  EXPECT_EQ(server.findUserSession(5, nullptr), player);
  EXPECT_EQ(server.findUserSession(5, player), nullptr);
  EXPECT_EQ(server.findUserSession(6, other), twice);
  EXPECT_EQ(server.onlineCount(), 3);  // user 6 counts twice; app, chat, anonymous not
  EXPECT_EQ(server.onlinePlayers(), (std::vector<Session*>{player, other, twice}));

  EXPECT_EQ(server.findSession(anonymous->id), anonymous);
  server.disconnect(*anonymous, "test");
  EXPECT_EQ(server.findSession(anonymous->id), nullptr);  // still listed, but dead
  // A closing session is skipped by the lookup and no longer counted online.
  other->closing = true;
  EXPECT_EQ(server.findUserSession(6, nullptr), twice);
  EXPECT_EQ(server.onlineCount(), 2);
}

TEST(SessionTable, NewSessionNumbersAreFreshAndPositive) {
  Server server(nullptr);
  // Each pass also puts a fresh number into the resume table, so the second loop checks that new
  // numbers avoid both live sessions and held entries.
  std::set<int32_t> seen;
  for (int i = 0; i < 200; ++i) {
    Session* s = addSession(server, 0);
    EXPECT_GT(s->number, 0);
    EXPECT_TRUE(seen.insert(s->number).second);
    server.resumeTable[server.newSessionNumber()] = ResumeEntry{};
  }
  for (int i = 0; i < 200; ++i) {
    const int32_t n = server.newSessionNumber();
    EXPECT_EQ(seen.count(n), 0u);
    EXPECT_EQ(server.resumeTable.count(n), 0u);
  }
}

TEST(Disconnection, ResumeEntriesOnlyForSessionsTheServerDidNotClose) {
  // Each case sets one condition on the session; only the lost player, logged in with no flag set
  // and resumable on, leaves an entry.
  struct Case {
    const char* name;
    int64_t userId;
    bool closing, gameApp, teamChat, resumable;
    bool entry;
  };
  const std::vector<Case> cases = {
      {"lost player", 9, false, false, false, true, true},
      {"closed by the server", 9, true, false, false, true, false},
      {"game app", 9, false, true, false, true, false},
      {"team chat", 9, false, false, true, true, false},
      {"resume switched off", 9, false, false, false, false, false},
      {"not logged in", 0, false, false, false, true, false},
  };
  for (const Case& c : cases) {
    Server server(nullptr);
    Session* s = addSession(server, c.userId);
    s->closing = c.closing;
    s->gameApp = c.gameApp;
    s->teamChat = c.teamChat;
    s->resumable = c.resumable;
    s->language = "TR";
    s->receivedCount = 4;
    s->sentCount = 3;
    // Counters, resend queue and datagram sequence get distinct values so the entry can be checked
    // field by field.
    s->resendQueue.push_back(KeptFrame{3, {1, 2, 3}});
    s->resendBytes = 3;
    s->datagramSeqOut = 11;
    server.disconnect(*s, "test");
    // Entries are keyed by the session number.
    ASSERT_EQ(server.resumeTable.count(s->number), c.entry ? 1u : 0u) << c.name;
    if (!c.entry) continue;
    const ResumeEntry& e = server.resumeTable[s->number];
    EXPECT_EQ(e.userId, 9);
    EXPECT_EQ(e.language, "TR");
    EXPECT_EQ(e.receivedCount, 4u);
    EXPECT_EQ(e.sentCount, 3);
    ASSERT_EQ(e.resendQueue.size(), 1u);
    EXPECT_EQ(e.resendBytes, 3u);
    EXPECT_EQ(e.datagramSeqOut, 11);
    EXPECT_TRUE(s->resendQueue.empty());  // moved into the entry
    EXPECT_LE(nowSeconds() - e.closedAt, 1);
  }
}

// A second disconnect of the same session is ignored: one log line and one hook run.
TEST(Disconnection, SecondCallLogsOnceAndRunsHooksOnce) {
  Server server(nullptr);
  int hooks = 0;
  // The hook runs after the session stops being live, yet its userId is still set.
  server.disconnectHooks.push_back([&](Server&, Session& s, int64_t) {
    ++hooks;
    EXPECT_EQ(s.userId, 3);  // hooks still see the user
    EXPECT_FALSE(s.live());
  });
  Session* s = addSession(server, 3);
  testing::internal::CaptureStdout();
  server.disconnect(*s, "first");
  server.disconnect(*s, "second");
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(hooks, 1);
  EXPECT_NE(log.find("disconnected (first)"), std::string::npos);
  EXPECT_EQ(log.find("disconnected (second)"), std::string::npos);
}

TEST(Kicks, UserAndAddress) {
  Server server(nullptr);
  Session* a = addSession(server, 1, "192.0.2.1");
  Session* b = addSession(server, 1, "192.0.2.2");
  Session* c = addSession(server, 2, "192.0.2.2");
  Session* d = addSession(server, 0, "192.0.2.2");
  Session* e = addSession(server, 3, "192.0.2.3");
  // Resume entries of users 1 and 3 stand for sessions already closed; kicking user 1 must remove
  // its entry as well.
  server.resumeTable[777] = ResumeEntry{};
  server.resumeTable[777].userId = 1;
  server.resumeTable[778] = ResumeEntry{};
  server.resumeTable[778].userId = 3;

  server.kickUser(1, "kicked");
  EXPECT_FALSE(a->live());
  EXPECT_FALSE(b->live());
  EXPECT_TRUE(c->live());
  EXPECT_EQ(server.resumeTable.count(777), 0u);
  EXPECT_EQ(server.resumeTable.size(), 1u);  // kicked sessions leave no entry

  Session* f = addSession(server, 2, "192.0.2.9");
  // A kick by address ends every session at that address, the anonymous one included, and also
  // other sessions of a user seen there, so f goes with c.
  server.kickAddress("192.0.2.2", "banned");
  EXPECT_FALSE(c->live());
  EXPECT_FALSE(d->live());
  EXPECT_FALSE(f->live());  // the same user from another address goes too
  EXPECT_TRUE(e->live());
  EXPECT_EQ(server.resumeTable.size(), 1u);
}

class Loop : public LoopbackServer {};

TEST_F(Loop, TickRunsAtMostOncePerSecondWithHooksInOrder) {
  std::vector<int> calls;
  server.tickHooks.push_back([&](Server&, int64_t) { calls.push_back(1); });
  server.tickHooks.push_back([&](Server&, int64_t) { calls.push_back(2); });
  // lastTick 0 makes the first tick due and the call right after it is skipped; 999 ms after the
  // last tick is still too early, while after 1001 ms both hooks run again in the order they were
  // added.
  server.lastTick = 0;
  server.tick();
  server.tick();
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  server.lastTick = nowMillis() - 999;
  server.tick();
  EXPECT_EQ(calls.size(), 2u);
  server.lastTick = nowMillis() - 1001;
  server.tick();
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 1, 2}));
}

TEST_F(Loop, TickEndsIdleSessionsAndOldResumeEntries) {
  Session* game = addSession(server, 0);
  Session* chat = addSession(server, 0);
  chat->teamChat = true;
  Session* fresh = addSession(server, 0);
  const int64_t now = nowMillis();
  // A tick cuts a game session after 21 s of silence but not after 19 s, and leaves a team-chat
  // session even after 60 s; resume entries 58 s old are kept and 62 s old dropped.
  game->lastTraffic = now - 21000;
  chat->lastTraffic = now - 60000;
  fresh->lastTraffic = now - 19000;
  server.resumeTable[1] = ResumeEntry{};
  server.resumeTable[1].closedAt = nowSeconds() - 58;
  server.resumeTable[2] = ResumeEntry{};
  server.resumeTable[2].closedAt = nowSeconds() - 62;
  server.lastTick = 0;
  testing::internal::CaptureStdout();
  server.tick();
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(game->live());
  EXPECT_TRUE(chat->live());
  EXPECT_TRUE(fresh->live());
  EXPECT_NE(log.find("disconnected (timeout)"), std::string::npos);
  EXPECT_EQ(server.resumeTable.count(1), 1u);
  EXPECT_EQ(server.resumeTable.count(2), 0u);
}

TEST_F(Loop, ClosingSessionIsClosedOnceItsOutputIsWritten) {
  Client client(port);
  Session* session = acceptClient(client);
  ASSERT_NE(session, nullptr);
  const uint64_t id = session->id;
  // The handler queues a reply and sets closing; the loop closes the session only after that reply
  // is written, logging the reason closed by server.
  server.addCommand(600, {}, [](Server& s, Session& own, const Message&) {
    s.sendJson(own, 600, Json("bye"));
    own.closing = true;
  });
  client.sendBytes(frame(600, kTypeJson, "{}"));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(pumpUntil([&] { return closed(id); }));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("disconnected (closed by server)"), std::string::npos) << log;
  // Everything up to the close is read; the first 17 bytes come before the reply and are skipped.
  const auto bytes = client.receive(SIZE_MAX, 500);
  const auto reply = frame(600, kTypeJson, "\"bye\"");
  ASSERT_GE(bytes.size(), 17u + reply.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 17, bytes.end()), reply);
}

TEST_F(Loop, PollWaitsAtMostAQuarterSecondWhenIdle) {
  const auto start = std::chrono::steady_clock::now();
  // With nothing to do, one pass waits in poll for between 200 ms and a second.
  pump();
  const auto idle = std::chrono::steady_clock::now() - start;
  EXPECT_GE(idle, std::chrono::milliseconds(200));
  EXPECT_LT(idle, std::chrono::milliseconds(1000));

  // A datagram send that is already overdue makes the pass return at once and clears
  // nextDatagramDue.
  server.nextDatagramDue = steadyMicros() - 10;  // overdue: no wait
  const auto start2 = std::chrono::steady_clock::now();
  pump();
  EXPECT_LT(std::chrono::steady_clock::now() - start2, std::chrono::milliseconds(100));
  EXPECT_EQ(server.nextDatagramDue, 0);
}

TEST_F(Loop, ShutdownRunsHooksBeforeClosingAndFlushes) {
  Client one(port);
  ASSERT_NE(acceptClient(one), nullptr);
  Client two(port);
  ASSERT_NE(acceptClient(two), nullptr);
  std::vector<std::string> order;
  // The first hook still sees each session live and queues a last message to it.
  server.shutdownHooks.push_back([&](Server& s, Session& session, int64_t) {
    order.push_back("a" + std::to_string(session.id));
    EXPECT_TRUE(session.live());
    s.sendJson(session, 5506, Json("end"));
  });
  server.shutdownHooks.push_back(
      [&](Server&, Session& session, int64_t) { order.push_back("b" + std::to_string(session.id)); });
  server.disconnectHooks.push_back(
      [&](Server&, Session& session, int64_t) { order.push_back("x" + std::to_string(session.id)); });
  const auto start = std::chrono::steady_clock::now();
  server.shutdown();
  const auto took = std::chrono::steady_clock::now() - start;
  // Both shutdown hooks run for one session before the next, and the disconnect hooks only after
  // every session has had them; the call takes at least 290 ms but under 1.1 s, and the message
  // queued by the first hook reaches the client before it is closed.
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "a2", "b2", "x1", "x2"}));
  EXPECT_GE(took, std::chrono::milliseconds(290));
  EXPECT_LT(took, std::chrono::milliseconds(1100));
  EXPECT_TRUE(server.sessions.empty());
  EXPECT_TRUE(server.stopping);
  EXPECT_EQ(server.gameListener, kNoSocket);
  const auto reply = frame(5506, kTypeJson, "\"end\"");
  const auto bytes = one.receive(17 + reply.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 17, bytes.end()), reply);
  EXPECT_TRUE(one.waitClosed());
}

TEST(Listen, WebPortOffTakenAndGamePortTaken) {
  // A listener bound to port 0 gets a free port from the system; keeping it open keeps that port
  // taken.
  const Socket taken = openListenSocket(SOCK_STREAM, 0);
  ASSERT_NE(taken, kNoSocket);
  const uint16_t takenPort = testing_loopback::boundPort(taken);
  {
    Server server(nullptr);
    testing::internal::CaptureStdout();
    // A taken game port makes listen fail; the test still closes whatever sockets the server
    // opened.
    EXPECT_FALSE(server.listen(takenPort, 0));
    testing::internal::GetCapturedStdout();
    closeSocket(server.gameListener);
    closeSocket(server.udpSocket);
  }
  Server server(nullptr);
  testing::internal::CaptureStdout();
  bool ok = false;
  // A free game port is found by binding port 0 and closing it; another program could take it in
  // between, so up to 20 tries are made. The web port is the taken one, so listen succeeds without
  // a web listener and logs why.
  for (int attempt = 0; attempt < 20 && !ok; ++attempt) {
    const Socket probe = openListenSocket(SOCK_STREAM, 0);
    const uint16_t p = testing_loopback::boundPort(probe);
    closeSocket(probe);
    ok = server.listen(p, takenPort);
  }
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << log;
  EXPECT_NE(log.find("web port " + std::to_string(takenPort) + " is taken: no web version"), std::string::npos) << log;
  EXPECT_EQ(server.webListener, kNoSocket);
  EXPECT_EQ(server.webPort, 0);
  closeSocket(server.gameListener);
  closeSocket(server.udpSocket);
  closeSocket(taken);
}

TEST_F(Loop, RunningOutOfDescriptorsPausesAcceptingWithoutSpinning) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  std::vector<std::unique_ptr<Client>> clients;
  // The first pass opens what the loop keeps (the kernel's event ring,
  // when asked for) while descriptors are free.
  pump();
  // Three clients connect now, while descriptors are free, and wait to be accepted.
  for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<Client>(port));
  // Leave no descriptor free: the highest open one bounds the limit.
  int highest = 0;
  for (int fd = 0; fd < 4096; ++fd)
    if (fcntl(fd, F_GETFD) != -1) highest = fd;
  testing::internal::CaptureStdout();  // opens its file before the descriptors run out
  rlimit tight = old;
  // The soft limit becomes one above the highest open descriptor, so no descriptor past it can be
  // opened.
  tight.rlim_cur = static_cast<rlim_t>(highest + 1);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;                  // take the free descriptors below the limit
  const int source = clients.front()->fd();  // stdin may be closed under a runner
  for (int fd; (fd = ::dup(source)) != -1;) fillers.push_back(fd);
  // accept fails for lack of a descriptor, and the listener is then left out of the poll set so
  // later passes do not wake on the pending connections.
  pump();  // accept fails
  const auto start = std::chrono::steady_clock::now();
  pump();  // the listener is not polled: this pass waits for its time-out
  const auto waited = std::chrono::steady_clock::now() - start;
  // The fillers are closed and the old limit restored before the capture is read.
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  // Reading the capture opens its file, so only once descriptors are free.
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("accept: out of descriptors"), std::string::npos) << log;
  EXPECT_GE(waited, std::chrono::milliseconds(200)) << log;
  // No session was made while descriptors were short.
  EXPECT_EQ(liveSessions(), 0u);
  // Once descriptors are free again the waiting clients are taken.
  EXPECT_TRUE(pumpUntil([&] { return liveSessions() == 3; }, 4000));
}

}  // namespace

namespace {

// The loop hook sets stop, so each run() returns after one pass; up to eight passes are given for
// the web connection to be accepted.
TEST(WebPort, NotGreetedBeforeItsHandshake) {
  Server server(nullptr);
  bool stop = false;
  server.loopHooks.push_back([&](Server&, int64_t) { stop = true; });
  testing::internal::CaptureStdout();
  bool ok = false;
  uint16_t web = 0;
  // Both ports are found by binding port 0 and closing; a try counts only if the web listener was
  // opened too.
  for (int attempt = 0; attempt < 20 && !ok; ++attempt) {
    const Socket a = openListenSocket(SOCK_STREAM, 0), b = openListenSocket(SOCK_STREAM, 0);
    const uint16_t game = testing_loopback::boundPort(a);
    web = testing_loopback::boundPort(b);
    closeSocket(a);
    closeSocket(b);
    ok = server.listen(game, web) && server.webListener != kNoSocket;
  }
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  EXPECT_EQ(server.webPort, web);
  Client client(web);
  for (int i = 0; i < 8 && server.sessions.empty(); ++i) {
    stop = false;
    server.run(stop);
  }
  ASSERT_EQ(server.sessions.size(), 1u);
  EXPECT_TRUE(server.sessions[0]->web);
  server.greet(*server.sessions[0]);  // dropped: no handshake yet
  stop = false;
  server.run(stop);
  // Nothing arrives within 300 ms and sentCount stays 0: no greeting is written on a web
  // connection before its handshake.
  EXPECT_TRUE(client.receive(1, 300).empty());
  EXPECT_EQ(server.sessions[0]->sentCount, 0);
  // This server runs outside the fixture, so the test closes the session sockets and the listeners
  // itself.
  for (Session* s : server.sessions) {
    closeSocket(s->socket);
    s->socket = kNoSocket;
  }
  closeSocket(server.gameListener);
  closeSocket(server.udpSocket);
  closeSocket(server.webListener);
}

}  // namespace
