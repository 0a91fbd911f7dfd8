// A match played through the program's wiring over real loopback sockets:
// two logged-in test clients join by ticket, report ready and get the start,
// their input packets (one over UDP, one inside the stream as command 11)
// reach the host and come back to the other player as relayed inputs, and
// the snapshots decode; a watcher joins, gets the start when ready and the
// watched seat's snapshots; a player whose connection was lost before the
// start resumes and gets the start once.
//
// The server runs in this process and is stepped one poll pass at a time by
// the test. The match record is put into the table as a maker does, and the
// host is polled by the test (the match driver does not run yet).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/database.h"
#include "foundation/clock.h"
#include "hosting/matches.h"
#include "match/codec.h"
#include "program/features.h"
#include "settings/settings.h"
#include "tests/client/datagram_client.h"
#include "tests/client/stream_client.h"
#include "tests/foundation/temp_dir.h"
#include "tests/hosting/match_world.h"
#include "tests/server/loopback.h"

namespace {

using testclient::Datagram;
using testclient::DatagramClient;
using testclient::StreamClient;

constexpr int32_t kLogin = 100;
constexpr int32_t kJoin = 203;
constexpr const char* kPassword = "secret-password";

Json ticketJson(const std::string& ticket) {
  Json j(Json::Object);
  j["iid"] = ticket;
  return j;
}

class MatchOverLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(settings.load(dir.path(), dir.file("server.properties")));
    settings.config["server"]["matchLogDir"] = dir.file("matchlogs");
    settings.config["server"]["replayDir"] = dir.file("replays");
    ASSERT_TRUE(database.open(dir.path()));
    server = std::make_unique<Server>(&settings);
    features = std::make_unique<Features>(*server, database);
    server->loopHooks.push_back([this](Server&, int64_t) { stop_ = true; });
    port = testing_loopback::listenOnFreePort(*server);
    ASSERT_NE(port, 0);
    matches = &features->matches;
  }
  void TearDown() override {
    for (Session* s : server->sessions) {
      if (s->socket != kNoSocket) closeSocket(s->socket);
      s->socket = kNoSocket;
    }
    testing_loopback::closeListeners(*server);
    features.reset();
    server.reset();
  }

  // One pass of the poll loop.
  void pump() {
    stop_ = false;
    server->run(stop_);
  }
  // Passes until take() gives something, which it returns (or nothing
  // once the time is up).
  template <class Take>
  auto pumpFor(Take take, int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (auto got = take()) return got;
      if (std::chrono::steady_clock::now() >= end) return decltype(take()){};
      pump();
    }
  }
  // The client's first frame of the command.
  std::optional<testclient::Message> await(StreamClient& client, int32_t command) {
    return pumpFor([&] { return client.waitFor(command, 1); });
  }
  std::optional<Datagram> awaitDatagram(DatagramClient& client, uint32_t command) {
    return pumpFor([&] { return client.waitFor(command, 1); });
  }
  // The datagram of that command copied onto the client's stream.
  std::optional<Datagram> awaitOnStream(StreamClient& client, uint32_t command) {
    return pumpFor([&]() -> std::optional<Datagram> {
      while (auto frame = client.waitFor(testclient::kCmdDatagram, 1)) {
        Datagram d;
        if (testclient::decodeDatagram(frame->payload, d) && d.command == command) return d;
      }
      return std::nullopt;
    });
  }
  // A few passes that do not wait, then every frame that came.
  std::vector<int32_t> quietFrames(StreamClient& client) {
    for (int i = 0; i < 3; ++i) {
      server->nextDatagramDue = steadyMicros();
      pump();
    }
    std::vector<int32_t> commands;
    for (const testclient::Message& m : client.drain(20)) commands.push_back(m.command);
    return commands;
  }

  // A fresh connection: greeting, command 0, logged in as the user.
  void connect(StreamClient& client, const std::string& name) {
    ASSERT_TRUE(client.connect(port));
    ASSERT_TRUE(await(client, testclient::kCmdGreeting));
    ASSERT_TRUE(client.sendStart(0));
    ASSERT_TRUE(await(client, testclient::kCmdStart));
    login(client, name);
  }
  void login(StreamClient& client, const std::string& name) {
    Json payload(Json::Object);
    payload["username"] = name;
    payload["password"] = kPassword;
    ASSERT_TRUE(client.sendJson(kLogin, payload));
    const auto reply = await(client, kLogin);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->json.get("status").asString(""), "ok") << reply->text();
  }
  std::string ask(StreamClient& client, int32_t command, const Json& request) {
    if (!client.sendJson(command, request)) return "<not sent>";
    const auto reply = await(client, command);
    return reply ? reply->text() : "<no reply>";
  }

  // A two-seat league match of the two users in the table, as its maker
  // leaves it (no entry charged here).
  PvpMatch& makeMatch(int64_t first, int64_t second) {
    std::unique_ptr<PvpMatch> match = matches->newMatch();
    match->league = 1;
    match->seats[0].userId = first;
    match->seats[1].userId = second;
    resetMatch(*match);
    setStage(*match, MatchStage::Created, nowMillis());
    return matches->insertMatch(std::move(match));
  }

  // The input packet of one entry, stamped at the host's match clock.
  match::Bytes inputPacket(const PvpMatch& match, uint32_t sequence, uint8_t keys, uint32_t echo) {
    match::InputPacket p;
    p.clientTime = match.host->matchTime(steadyMicros());
    p.echo = echo;
    match::InputEntry e;
    e.sequence = sequence;
    e.hasEvent = 1;
    e.event = match::InputEvent{p.clientTime, keys, 0, 0, sequence};
    p.entries.push_back(e);
    match::Bytes out;
    match::encodeInputPacket(p, 0, out);
    return out;
  }

  // Both players joined and ready: the start reached both.
  void startBoth(PvpMatch& match, StreamClient& a, StreamClient& b) {
    ASSERT_EQ(ask(a, kJoin, ticketJson(match.seats[0].ticket)), R"({"status":"ok","result":{}})");
    ASSERT_EQ(ask(b, kJoin, ticketJson(match.seats[1].ticket)), R"({"status":"ok","result":{}})");
    ASSERT_TRUE(await(a, hosting::kCmdAllJoined));
    ASSERT_TRUE(await(b, hosting::kCmdAllJoined));
    ASSERT_TRUE(a.sendFrame(hosting::kCmdReady, testclient::kTypeBinary, {}));
    ASSERT_TRUE(b.sendFrame(hosting::kCmdReady, testclient::kTypeBinary, {}));
    ASSERT_TRUE(await(a, hosting::kCmdStartMessage));
    ASSERT_TRUE(await(b, hosting::kCmdStartMessage));
    ASSERT_TRUE(await(a, hosting::kCmdStarted));
    ASSERT_TRUE(await(b, hosting::kCmdStarted));
  }

  TempDir dir;
  Settings settings;
  Database database;
  std::unique_ptr<Server> server;
  std::unique_ptr<Features> features;
  hosting::Matches* matches = nullptr;
  uint16_t port = 0;

 private:
  bool stop_ = false;
};

TEST_F(MatchOverLoopback, TwoPlayersJoinStartAndPlay) {
  const int64_t annId = database.createUser("ann", kPassword, "TR")->id;
  const int64_t bobId = database.createUser("bob", kPassword, "TR")->id;
  PvpMatch& match = makeMatch(annId, bobId);
  StreamClient a;
  StreamClient b;
  connect(a, "ann");
  connect(b, "bob");

  // The first join: ok, and nothing else; again, it binds again.
  EXPECT_EQ(ask(a, kJoin, ticketJson(match.seats[0].ticket)), R"({"status":"ok","result":{}})");
  EXPECT_EQ(ask(a, kJoin, ticketJson(match.seats[0].ticket)), R"({"status":"ok","result":{}})");
  EXPECT_TRUE(quietFrames(a).empty());
  EXPECT_EQ(match.stage, MatchStage::Created);
  // The second: ok, then both hear that everyone is in.
  EXPECT_EQ(ask(b, kJoin, ticketJson(match.seats[1].ticket)), R"({"status":"ok","result":{}})");
  EXPECT_TRUE(await(b, hosting::kCmdAllJoined));
  EXPECT_TRUE(await(a, hosting::kCmdAllJoined));
  EXPECT_EQ(match.stage, MatchStage::Waiting);
  // From now on the ticket joins nothing, nor does one with a trailing blank.
  EXPECT_EQ(ask(a, kJoin, ticketJson(match.seats[0].ticket)), R"({"status":"error","error":"match not found"})");
  EXPECT_EQ(ask(b, kJoin, ticketJson(match.seats[1].ticket + " ")), R"({"status":"error","error":"match not found"})");

  // The users list, bare.
  EXPECT_EQ(ask(a, hosting::kCmdMatchUsers, Json(Json::Object)),
            R"({"users":[{"id":")" + std::to_string(annId) + R"(","no":1,"me":true,"bonusmatchfactor":1},{"id":")" +
                std::to_string(bobId) + R"(","no":2,"me":false}]})");

  // The first ready changes nothing visible; the second starts the match.
  ASSERT_TRUE(a.sendFrame(hosting::kCmdReady, testclient::kTypeBinary, {}));
  EXPECT_TRUE(quietFrames(a).empty());
  EXPECT_TRUE(quietFrames(b).empty());
  ASSERT_TRUE(b.sendFrame(hosting::kCmdReady, testclient::kTypeBinary, {}));
  for (StreamClient* client : {&a, &b}) {
    const auto start = await(*client, hosting::kCmdStartMessage);
    ASSERT_TRUE(start);
    ASSERT_TRUE(start->isJson);
    std::vector<std::string> keys;
    for (const Json::Member& m : start->json.members) keys.push_back(m.first);
    EXPECT_EQ(keys, kTwoSeatStartKeys);
    EXPECT_EQ(start->json.dump(), match.startMessage.dump());
    // 5504 right after it, with nothing between.
    const auto next = client->next(1000);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->command, hosting::kCmdStarted);
    EXPECT_TRUE(next->payload.empty());
  }
  ASSERT_EQ(match.stage, MatchStage::Running);
  ASSERT_TRUE(match.host);

  // Ann plays over UDP, Bob inside his stream.
  DatagramClient udp;
  ASSERT_TRUE(udp.open(port));
  udp.setSession(a.sessionNumber());
  ASSERT_TRUE(b.sendDatagram(Datagram{b.sessionNumber(), 1, testclient::kDgKeepAlive, 0, std::nullopt, {}}));
  for (int i = 0; i < 2; ++i) pump();

  ASSERT_TRUE(udp.send(match::kCommandInputs, inputPacket(match, 1, match::kKeyLeft, 0xA11)));
  const auto relayedToBob = awaitOnStream(b, match::kCommandRelayedInputs);
  ASSERT_TRUE(relayedToBob);
  std::vector<match::RelayedInput> inputs;
  ASSERT_TRUE(match::decodeRelayedInputs(relayedToBob->payload.data(), relayedToBob->payload.size(), inputs));
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].seat, 0);
  EXPECT_EQ(inputs[0].event.keys, match::kKeyLeft);

  ASSERT_TRUE(b.sendDatagram(Datagram{b.sessionNumber(), 2, match::kCommandInputs, 0, std::nullopt,
                                      inputPacket(match, 1, match::kKeyRight, 0xB0B)}));
  const auto relayedToAnn = awaitDatagram(udp, match::kCommandRelayedInputs);
  ASSERT_TRUE(relayedToAnn);
  ASSERT_TRUE(match::decodeRelayedInputs(relayedToAnn->payload.data(), relayedToAnn->payload.size(), inputs));
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].seat, 1);
  EXPECT_EQ(inputs[0].event.keys, match::kKeyRight);
  EXPECT_EQ(match.host->seats[0].lastSequence, 1u);
  EXPECT_EQ(match.host->seats[1].lastSequence, 1u);

  // A host update: each seat's snapshot, which decodes.
  match.host->poll(steadyMicros());
  const auto annSnapshot = awaitDatagram(udp, match::kCommandSnapshot);
  ASSERT_TRUE(annSnapshot);
  match::Snapshot snapshot;
  ASSERT_TRUE(match::decodeSnapshot(annSnapshot->payload.data(), annSnapshot->payload.size(), snapshot));
  EXPECT_EQ(snapshot.echo, 0xA11u);
  EXPECT_EQ(snapshot.lastSequence, 1u);
  const auto bobSnapshot = awaitOnStream(b, match::kCommandSnapshot);
  ASSERT_TRUE(bobSnapshot);
  ASSERT_TRUE(match::decodeSnapshot(bobSnapshot->payload.data(), bobSnapshot->payload.size(), snapshot));
  EXPECT_EQ(snapshot.echo, 0xB0Bu);
}

TEST_F(MatchOverLoopback, AWatcherJoinsAndFollowsTheWatchedSeat) {
  const int64_t annId = database.createUser("ann", kPassword, "TR")->id;
  const int64_t bobId = database.createUser("bob", kPassword, "TR")->id;
  const int64_t fanId = database.createUser("fan", kPassword, "TR")->id;
  PvpMatch& match = makeMatch(annId, bobId);
  const std::string watchTicket = "w" + std::to_string(match.id) + "-abcdefghijkl";
  match.spectators.push_back(Spectator{fanId, watchTicket, 0, 0});
  StreamClient a;
  StreamClient b;
  StreamClient fan;
  connect(a, "ann");
  connect(b, "bob");
  connect(fan, "fan");

  EXPECT_EQ(ask(fan, kJoin, ticketJson(watchTicket)), R"({"status":"ok","result":{}})");
  const auto joined = fan.next(1000);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->command, hosting::kCmdAllJoined);
  const auto count = await(fan, hosting::kCmdWatchers);
  ASSERT_TRUE(count);
  EXPECT_EQ(count->text(), R"({"watching":1})");

  startBoth(match, a, b);
  // Not ready yet: no start for the watcher.
  EXPECT_TRUE(quietFrames(fan).empty());
  ASSERT_TRUE(fan.sendFrame(hosting::kCmdReady, testclient::kTypeBinary, {}));
  const auto start = await(fan, hosting::kCmdStartMessage);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->json.dump(), match.startMessage.dump());
  EXPECT_TRUE(await(fan, hosting::kCmdStarted));

  // The watcher takes datagrams over UDP and gets seat 0's snapshots.
  DatagramClient udp;
  ASSERT_TRUE(udp.open(port));
  udp.setSession(fan.sessionNumber());
  ASSERT_TRUE(udp.send(testclient::kDgKeepAlive));
  for (int i = 0; i < 2; ++i) pump();
  ASSERT_TRUE(a.sendDatagram(Datagram{a.sessionNumber(), 1, match::kCommandInputs, 0, std::nullopt,
                                      inputPacket(match, 1, match::kKeyLeft, 0xA11)}));
  ASSERT_TRUE(b.sendDatagram(Datagram{b.sessionNumber(), 1, match::kCommandInputs, 0, std::nullopt,
                                      inputPacket(match, 1, match::kKeyRight, 0xB0B)}));
  for (int i = 0; i < 3; ++i) pump();
  match.host->poll(steadyMicros());
  const auto watched = awaitDatagram(udp, match::kCommandSnapshot);
  ASSERT_TRUE(watched);
  match::Snapshot snapshot;
  ASSERT_TRUE(match::decodeSnapshot(watched->payload.data(), watched->payload.size(), snapshot));
  EXPECT_EQ(snapshot.echo, 0xA11u);
  EXPECT_FALSE(udp.waitFor(match::kCommandSnapshot, 50));  // one a host update
}

TEST_F(MatchOverLoopback, APlayerWhoResumesGetsTheStartOnce) {
  const int64_t annId = database.createUser("ann", kPassword, "TR")->id;
  const int64_t bobId = database.createUser("bob", kPassword, "TR")->id;
  PvpMatch& match = makeMatch(annId, bobId);
  StreamClient a;
  auto b = std::make_unique<StreamClient>();
  connect(a, "ann");
  connect(*b, "bob");
  ASSERT_EQ(ask(a, kJoin, ticketJson(match.seats[0].ticket)), R"({"status":"ok","result":{}})");
  ASSERT_EQ(ask(*b, kJoin, ticketJson(match.seats[1].ticket)), R"({"status":"ok","result":{}})");
  ASSERT_TRUE(b->sendFrame(hosting::kCmdReady, testclient::kTypeBinary, {}));
  for (int i = 0; i < 3; ++i) pump();
  ASSERT_TRUE(match.seats[1].ready);

  // Bob's connection drops before the start; his seat waits for him (as
  // the disconnect hook of a waiting match leaves it).
  const uint32_t number = b->sessionNumber();
  const uint64_t lost = match.seats[1].sessionId;
  b.reset();
  for (int i = 0; i < 20 && server->findSession(lost) != nullptr; ++i) pump();
  ASSERT_EQ(server->findSession(lost), nullptr);
  match.seats[1].sessionId = 0;
  match.seats[1].awaySince = nowMillis();

  ASSERT_TRUE(a.sendFrame(hosting::kCmdReady, testclient::kTypeBinary, {}));
  ASSERT_TRUE(await(a, hosting::kCmdStartMessage));
  EXPECT_EQ(match.stage, MatchStage::Running);
  EXPECT_FALSE(match.seats[1].startSent);

  // Bob comes back on a new connection and resumes his session.
  StreamClient back;
  ASSERT_TRUE(back.connect(port));
  ASSERT_TRUE(await(back, testclient::kCmdGreeting));
  ASSERT_TRUE(back.sendResume(number, 0, std::nullopt));
  const auto resumed = await(back, testclient::kCmdResume);
  ASSERT_TRUE(resumed);
  testclient::ResumeReply reply;
  ASSERT_TRUE(testclient::parseResumeReply(*resumed, reply));
  ASSERT_TRUE(reply.accepted());
  const auto start = await(back, hosting::kCmdStartMessage);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->json.dump(), match.startMessage.dump());
  EXPECT_TRUE(await(back, hosting::kCmdStarted));
  EXPECT_NE(match.seats[1].sessionId, 0u);
  EXPECT_TRUE(match.seats[1].startSent);
  // The join-room command with the ticket finds the seat again: ok, and no
  // second start.
  EXPECT_EQ(ask(back, 201, ticketJson(match.seats[1].ticket)), R"({"status":"ok","result":{}})");
  for (const int32_t command : quietFrames(back)) EXPECT_NE(command, hosting::kCmdStartMessage);
}

}  // namespace
