// A match played through the program's wiring over real loopback sockets:
// two logged-in test clients join by ticket, report ready and get the start,
// their input packets (one over UDP, one inside the stream as command 11)
// reach the host and come back to the other player as relayed inputs, and
// the snapshots decode; a watcher joins, gets the start when ready and the
// watched seat's snapshots; a player whose connection was lost before the
// start resumes and gets the start once. The end: a short match played to
// time up with the driver running ends with 5506 in the players' and the
// watcher's shapes, the accounts' counters and history, the input log's
// result lines and a replay that re-simulates to every recorded snapshot; a
// leave (5622) forfeits; a closed connection sets its seat away; a shutdown
// tells every player and refunds the entries.
//
// The server runs in this process and is stepped one poll pass at a time by
// the test. The match record is put into the table as a maker does; the
// match driver runs as the server's timer.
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
#include "match/replay.h"
#include "match/simulation.h"
#include "program/features.h"
#include "settings/settings.h"
#include "tests/client/datagram_client.h"
#include "tests/client/stream_client.h"
#include "tests/foundation/temp_dir.h"
#include "tests/hosting/gzip_reading.h"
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
    setStage(*match, MatchStage::Created, steadyMicros());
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

  // Ann and Bob's match with Fan on its watchers' list; all three connect.
  struct Watched {
    PvpMatch& match;
    int64_t annId;
    int64_t bobId;
    std::string ticket;
  };
  Watched watchedMatch(StreamClient& a, StreamClient& b, StreamClient& fan) {
    const int64_t annId = database.createUser("ann", kPassword, "TR")->id;
    const int64_t bobId = database.createUser("bob", kPassword, "TR")->id;
    const int64_t fanId = database.createUser("fan", kPassword, "TR")->id;
    PvpMatch& match = makeMatch(annId, bobId);
    const std::string ticket = "w" + std::to_string(match.id) + "-abcdefghijkl";
    match.spectators.push_back(Spectator{fanId, ticket, 0, 0});
    connect(a, "ann");
    connect(b, "bob");
    connect(fan, "fan");
    return {match, annId, bobId, ticket};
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
  // The driver's own updates, run by the passes the test pumps, may have
  // sent Bob snapshots before his input came in: read up to the first one
  // that echoes it.
  for (int i = 0; i < 8; ++i) {
    const auto bobSnapshot = awaitOnStream(b, match::kCommandSnapshot);
    ASSERT_TRUE(bobSnapshot);
    ASSERT_TRUE(match::decodeSnapshot(bobSnapshot->payload.data(), bobSnapshot->payload.size(), snapshot));
    if (snapshot.echo != 0) break;
  }
  EXPECT_EQ(snapshot.echo, 0xB0Bu);
}

TEST_F(MatchOverLoopback, AWatcherJoinsAndFollowsTheWatchedSeat) {
  StreamClient a;
  StreamClient b;
  StreamClient fan;
  const Watched watched = watchedMatch(a, b, fan);
  PvpMatch& match = watched.match;
  const std::string& watchTicket = watched.ticket;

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
  // The driver sends a snapshot every host update; once Ann's input is in,
  // they carry her echo.
  match::Snapshot snapshot;
  for (int i = 0; i < 20 && snapshot.echo != 0xA11u; ++i) {
    const auto frame = awaitDatagram(udp, match::kCommandSnapshot);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(match::decodeSnapshot(frame->payload.data(), frame->payload.size(), snapshot));
  }
  EXPECT_EQ(snapshot.echo, 0xA11u);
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

  // Bob's connection drops before the start; his seat waits for him.
  const uint32_t number = b->sessionNumber();
  const uint64_t lost = match.seats[1].sessionId;
  b.reset();
  for (int i = 0; i < 20 && server->findSession(lost) != nullptr; ++i) pump();
  ASSERT_EQ(server->findSession(lost), nullptr);
  EXPECT_EQ(match.seats[1].sessionId, 0u);
  EXPECT_NE(match.seats[1].awaySinceUs, 0);
  EXPECT_EQ(match.stage, MatchStage::Waiting);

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

TEST_F(MatchOverLoopback, AShortMatchPlayedToTimeUp) {
  settings.config["server"]["seasonRooms"] =
      parsedJson(R"([{"leagueId": 1, "win": 10, "price": 100, "length": 1, "name_en": "Rookies"}])");
  StreamClient a;
  StreamClient b;
  StreamClient fan;
  const Watched watched = watchedMatch(a, b, fan);
  PvpMatch& match = watched.match;
  const int64_t annId = watched.annId;
  const int64_t bobId = watched.bobId;
  const uint64_t matchId = match.id;
  const std::string& watchTicket = watched.ticket;
  ASSERT_EQ(ask(fan, kJoin, ticketJson(watchTicket)), R"({"status":"ok","result":{}})");
  startBoth(match, a, b);
  ASSERT_TRUE(fan.sendFrame(hosting::kCmdReady, testclient::kTypeBinary, {}));
  ASSERT_TRUE(await(fan, hosting::kCmdStarted));
  ASSERT_TRUE(match.replay);
  const std::string replayId = match.replay->id;
  const match::Config config = match.host->config;

  // Both players press keys now and then until the match is over.
  uint32_t sequence = 0;
  int64_t nextInput = 0;
  const auto result = pumpFor(
      [&]() -> std::optional<testclient::Message> {
        if (auto got = a.waitFor(hosting::kCmdResult, 1)) return got;
        if (match.stage == MatchStage::Running && steadyMicros() >= nextInput) {
          nextInput = steadyMicros() + 100'000;
          ++sequence;
          const uint8_t keys = sequence % 3 == 0 ? match::kKeyLeft : match::kKeyRight;
          a.sendDatagram(Datagram{a.sessionNumber(), static_cast<int32_t>(sequence), match::kCommandInputs, 0,
                                  std::nullopt, inputPacket(match, sequence, keys, 1)});
          b.sendDatagram(Datagram{b.sessionNumber(), static_cast<int32_t>(sequence), match::kCommandInputs, 0,
                                  std::nullopt,
                                  inputPacket(match, sequence, keys ^ (match::kKeyLeft | match::kKeyRight), 2)});
        }
        return std::nullopt;
      },
      20000);
  ASSERT_TRUE(result);
  ASSERT_EQ(match.stage, MatchStage::Ended);
  const int64_t s1 = result->json.get("p1Score").asInt(-1);
  const int64_t s2 = result->json.get("p2Score").asInt(-1);
  const int64_t won = s1 > s2 ? 1 : (s2 > s1 ? 2 : 0);
  std::vector<std::string> keys;
  for (const Json::Member& m : result->json.members) keys.push_back(m.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "won", "p1Score", "p2Score", "boosts"}));
  EXPECT_EQ(result->json.get("type").asString(""), "TimeUp");
  EXPECT_EQ(result->json.get("won").asInt(-1), won);
  const auto bobResult = await(b, hosting::kCmdResult);
  ASSERT_TRUE(bobResult);
  EXPECT_EQ(bobResult->json.get("boosts").dump(), R"({"gold":false,"points":false,"fans":false})");
  const auto fanResult = await(fan, hosting::kCmdResult);
  ASSERT_TRUE(fanResult);
  EXPECT_EQ(fanResult->json.dump(), R"({"type":"TimeUp","won":)" + std::to_string(won) + R"(,"p1Score":)" +
                                        std::to_string(s1) + R"(,"p2Score":)" + std::to_string(s2) + R"(,"points":0})");

  // The accounts.
  const User& ann = *database.findUser(annId);
  const User& bob = *database.findUser(bobId);
  EXPECT_EQ(ann.win + ann.draw + ann.lose, 1);
  EXPECT_EQ(ann.goalsFor, s1);
  EXPECT_EQ(bob.goalsFor, s2);
  EXPECT_EQ(ann.state.get("lastMatches").asString("").size(), 1u);
  const Json& history = ann.state.get("matchHistory");
  ASSERT_EQ(history.items.size(), 1u);
  EXPECT_EQ(history.items[0].get("replay").asString(""), replayId);
  if (won != 0) {
    const User& winner = won == 1 ? ann : bob;
    const int64_t loser = won == 1 ? bobId : annId;
    EXPECT_EQ(winner.state.get("versus").get(std::to_string(loser)).asInt(0), 1);
    EXPECT_EQ(winner.gold, 100);
  }

  // The replay: its header, and a re-simulation from its first frame meets
  // every later snapshot.
  const std::string image = gunzipPrefix(features->replays.replayPath(replayId));
  match::Replay replay;
  ASSERT_TRUE(replay.load(reinterpret_cast<const uint8_t*>(image.data()), image.size()));
  const Json header = parsedJson(replay.header);
  EXPECT_EQ(header.get("id").asString(""), replayId);
  EXPECT_EQ(header.get("roomName").asString(""), "Rookies");
  EXPECT_EQ(header.get("result").dump(), fanResult->json.dump());
  EXPECT_EQ(header.get("settings").dump(), match.startMessage.dump());
  EXPECT_EQ(header.get("rewards").items.size(), 2u);
  ASSERT_GE(replay.frames.size(), 3u);
  replay.setConfig(config);
  const match::InputList* lists[match::kSeats] = {&replay.inputs[0], &replay.inputs[1], &replay.inputs[2],
                                                  &replay.inputs[3]};
  match::State state = replay.frames[0].state;
  for (size_t i = 1; i < replay.frames.size(); ++i) {
    const match::State& recorded = replay.frames[i].state;
    match::advance(state, config, lists, recorded.time, nullptr);
    ASSERT_TRUE(state == recorded) << "frame " << i << " of " << replay.frames.size() << " at " << recorded.time;
  }
  EXPECT_EQ(replay.frames.back().state.phase, match::kPhaseEnded);

  // Once the record is gone the input log is whole, its result last.
  const std::string logPath = inputLogPath(dir.file("matchlogs"), matchId);
  ASSERT_FALSE(logPath.empty());
  matches->deleteMatch(matchId);
  const std::string log = zcat(logPath);
  EXPECT_NE(log.find("\ns\t0\t"), std::string::npos);
  EXPECT_NE(log.find("\ns\t1\t"), std::string::npos);
  const size_t last = log.rfind("\nr\t");
  ASSERT_NE(last, std::string::npos) << log.substr(log.size() > 300 ? log.size() - 300 : 0);
  EXPECT_EQ(log.substr(last + 1, log.find('\t', last + 3) - last - 1), "r\tTimeUp");
  EXPECT_EQ(log.find('\n', last + 1), log.size() - 1) << "the result line is the last";
}

TEST_F(MatchOverLoopback, ALeaveForfeitsAndAShutdownRefunds) {
  const int64_t annId = database.createUser("ann", kPassword, "TR")->id;
  const int64_t bobId = database.createUser("bob", kPassword, "TR")->id;
  PvpMatch& left = makeMatch(annId, bobId);
  StreamClient a;
  StreamClient b;
  connect(a, "ann");
  connect(b, "bob");
  startBoth(left, a, b);

  // Ann leaves: Bob wins 0-3, Ann hears the result and the answer.
  ASSERT_TRUE(a.sendFrame(hosting::kCmdLeaveMatch, testclient::kTypeBinary, {}));
  const auto bobResult = await(b, hosting::kCmdResult);
  ASSERT_TRUE(bobResult);
  EXPECT_EQ(bobResult->json.get("type").asString(""), "PlayerDisconnected");
  EXPECT_EQ(bobResult->json.get("won").asInt(0), 2);
  EXPECT_EQ(bobResult->json.get("p2Score").asInt(0), 3);
  EXPECT_TRUE(await(a, hosting::kCmdResult));
  EXPECT_TRUE(await(a, hosting::kCmdLeaveMatch));
  EXPECT_EQ(left.stage, MatchStage::Ended);

  // A second match with paid entries, stopped by a shutdown mid-match.
  PvpMatch& stopped = makeMatch(annId, bobId);
  stopped.seats[0].entryPaid = 40;
  stopped.seats[1].entryPaid = 40;
  startBoth(stopped, a, b);
  const int64_t annGold = database.findUser(annId)->gold;
  const int64_t bobGold = database.findUser(bobId)->gold;
  server->findUserSession(bobId, nullptr)->language = "TR";
  server->shutdown();
  EXPECT_EQ(stopped.stage, MatchStage::Ended);
  EXPECT_EQ(database.findUser(annId)->gold, annGold + 40);
  EXPECT_EQ(database.findUser(bobId)->gold, bobGold + 40);
  // The notices were written before the connections closed.
  const auto notice = a.waitFor(hosting::kCmdServerUpdate, 2000);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->text(),
            R"({"message":"Your connection was closed by a server update. Your match was cancelled."})");
  const auto turkish = b.waitFor(hosting::kCmdServerUpdate, 2000);
  ASSERT_TRUE(turkish);
  EXPECT_EQ(turkish->text(),
            R"({"message":"Sunucu güncellemesi kaynaklı bağlantınız kesildi. Maçınız iptal edildi."})");
  for (const testclient::Message& m : a.drain(20)) EXPECT_NE(m.command, hosting::kCmdResult) << "no result is paid";
}

}  // namespace
