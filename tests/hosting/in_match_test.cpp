// The commands of a match in play: the power-ups a player brings (5003),
// power-up uses and their payment (5002), the input packets' token buckets
// and statistics line (5320), chat (5005), emotes (5004) and leaving (5622).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hosting/input_log.h"
#include "match/codec.h"
#include "match/power_ups.h"
#include "tests/hosting/gzip_reading.h"
#include "tests/hosting/match_world.h"

namespace {

using hosting::kCmdChat;
using hosting::kCmdEmote;
using hosting::kCmdItems;
using hosting::kCmdLeaveMatch;
using hosting::kCmdPowerUp;

constexpr int64_t kNowMs = 1700000000000;

// An input packet (version 3) with one entry of that sequence number.
match::Bytes packet(uint32_t sequence, int64_t time = 0, uint8_t keys = 1) {
  match::InputPacket p;
  p.clientTime = time;
  p.echo = 0xA1B2C3D4u;
  p.delayMs = 0x1234;
  match::InputEntry e;
  e.sequence = sequence;
  e.hasEvent = 1;
  e.event = match::InputEvent{time, keys, 0, 0, sequence};
  p.entries.push_back(e);
  match::Bytes out;
  match::encodeInputPacket(p, 0, out);
  return out;
}

std::string textOf(const Reply& reply) { return std::string(reply.payload.begin(), reply.payload.end()); }

class InMatch : public MatchWorld {};

TEST_F(InMatch, ItemsAreFilteredBeforeTheStart) {
  Json& products = settings.config["server"]["specialProducts"];
  for (Json& product : products.items) {
    if (product.get("name").asString("") == "extra_power") product["enabled"] = true;
  }
  struct Case {
    const char* name;
    int seats;
    int64_t slots;  // NUMBER_OF_SUPER_POWERS
    const char* rules;
    bool boosted;  // holds "extra_power"
    const char* items;
    const char* kept;
  };
  const Case cases[] = {
      {"keepers", 4, 2, "{}", false, R"(["freeze","freeze","clone","plustime"])", R"(["freeze","plustime"])"},
      {"two seats", 2, 3, "{}", false, R"(["clone","unknown","freeze",5,"goallarge","explodeBall"])",
       R"(["clone","freeze","goallarge"])"},
      {"extra power", 2, 3, "{}", true, R"(["freeze","clone","ballfreeze","plustime","powershot"])",
       R"(["freeze","clone","ballfreeze","plustime"])"},
      {"custom rules", 2, 3, R"({"mode":"normal","powers":["freeze","plustime"],"timed":false,"powerSlots":5})", true,
       R"(["clone","freeze","plustime","freeze"])", R"(["freeze"])"},
      {"no list", 2, 3, "{}", false, R"({"freeze":1})", "[]"},
      {"case matters", 2, 3, "{}", false, R"(["Freeze","explodeball","explodeBall"])", R"(["explodeBall"])"},
  };
  for (const Case& c : cases) {
    settings.config["game"]["NUMBER_OF_SUPER_POWERS"] = c.slots;
    User& user = addUser(std::string("items") + std::to_string(++made));
    if (c.boosted) user.state["specials"]["extra_power"] = nowSeconds() + 3600;
    std::vector<int64_t> users(static_cast<size_t>(c.seats), 0);
    users[0] = user.id;
    PvpMatch& match = add(users, MatchStage::Waiting);
    match.rules = parsedJson(c.rules);
    Session& session = bind(match, 0);
    call(session, kCmdItems, std::string(R"({"items":)") + c.items + "}");
    EXPECT_EQ(match.seats[0].items.dump(), c.kept) << c.name;
    EXPECT_TRUE(replies(session).empty()) << c.name;
  }
}

TEST_F(InMatch, ItemsAreNotChangedInPlayNorByAStranger) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions);
  match.seats[0].items = parsedJson(R"(["freeze"])");
  call(*sessions[0], kCmdItems, R"({"items":["clone"]})");
  EXPECT_EQ(match.seats[0].items.dump(), R"(["freeze"])");

  // A session bound to a seat but not logged in.
  PvpMatch& waiting = add({addUser("w").id, 0}, MatchStage::Waiting);
  Session& anonymous = addSession(0);
  waiting.seats[0].sessionId = anonymous.id;
  call(anonymous, kCmdItems, R"({"items":["clone"]})");
  EXPECT_EQ(waiting.seats[0].items.dump(), "[]");
}

// A use is accepted only from the seat that plays its side's field player,
// for a power-up it brought, while it has uses left, and when it can be
// paid together with its pending uses; it is charged when the simulation
// reports it took effect.
TEST_F(InMatch, PowerUpUsesAndTheirPayment) {
  struct Case {
    const char* name;
    bool diamondPowers;
    int64_t stock;    // of "freeze"
    int64_t balance;  // diamonds
    const char* use;
    bool accepted;
    bool fromStock;
    int64_t diamonds;  // recorded for the use
    int64_t stockAfter, balanceAfter;
  };
  const Case cases[] = {
      {"price below the initial value", true, 0, 10, R"({"item":"freeze","diamondPrice":1})", true, false, 2, 0, 8},
      {"client price above it", true, 0, 10, R"({"item":"freeze","diamondPrice":5})", true, false, 5, 0, 5},
      {"diamonds off, no stock", false, 0, 10, R"({"item":"freeze","diamondPrice":5})", false, false, 0, 0, 10},
      {"diamonds off, stock", false, 2, 10, R"({"item":"freeze","diamondPrice":5})", true, true, 0, 1, 10},
      {"stock first", true, 1, 10, R"({"item":"freeze","diamondPrice":5})", true, true, 0, 0, 10},
      {"balance short", true, 0, 1, R"({"item":"freeze","diamondPrice":2})", false, false, 0, 0, 1},
      {"no price", true, 0, 10, R"({"item":"freeze"})", false, false, 0, 0, 10},
      {"not brought", true, 5, 10, R"({"item":"clone","diamondPrice":2})", false, false, 0, 5, 10},
      {"unknown power-up", true, 5, 10, R"({"item":"nothing","diamondPrice":2})", false, false, 0, 5, 10},
  };
  for (const Case& c : cases) {
    settings.config["game"]["features"]["diamondPowers"] = c.diamondPowers;
    std::vector<Session*> sessions;
    PvpMatch& match = running(sessions);
    match.seats[0].items = parsedJson(R"(["freeze"])");
    match.seats[0].powerUpsLeft = 2;
    User& user = *database.findUser(match.seats[0].userId);
    if (c.stock > 0) user.powerups["freeze"] = c.stock;
    user.diamond = c.balance;
    call(*sessions[0], kCmdPowerUp, c.use);
    ASSERT_EQ(match.seats[0].loadout.size(), c.accepted ? 1u : 0u) << c.name;
    const size_t inputs = match.host->seats[0].inputs.size();
    EXPECT_EQ(inputs, c.accepted ? 1u : 0u) << c.name;
    if (c.accepted) {
      const LoadoutEntry& entry = match.seats[0].loadout[0];
      EXPECT_EQ(entry.kind, match::kPowerFreeze) << c.name;
      EXPECT_EQ(entry.fromStock, c.fromStock) << c.name;
      EXPECT_EQ(entry.diamonds, c.diamonds) << c.name;
      EXPECT_EQ(match.host->seats[0].inputs[0].powerUp, match::kPowerFreeze) << c.name;
      // Nothing is charged before the simulation reports it.
      EXPECT_EQ(user.diamond, c.balance) << c.name;
      match.host->onEvent(match::Event{0, match::EventKind::Powerup, 0, match::kPowerFreeze});
      EXPECT_EQ(match.seats[0].powerUpsLeft, 1) << c.name;
      EXPECT_EQ(match.host->powerUpsLeft[0], 1) << c.name;
      EXPECT_TRUE(match.seats[0].usedPowerUp) << c.name;
    }
    EXPECT_EQ(user.powerups.get("freeze").asInt(0), c.stockAfter) << c.name;
    EXPECT_EQ(user.diamond, c.balanceAfter) << c.name;
    EXPECT_TRUE(match.seats[0].loadout.empty()) << c.name;
  }
}

// Pending uses are charged later, each "not below 0": a new use must be
// covered together with them, or several at once would be partly free.
TEST_F(InMatch, PendingUsesAreCoveredTogether) {
  settings.config["game"]["features"]["diamondPowers"] = true;
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions);
  match.seats[0].items = parsedJson(R"(["freeze","goallarge"])");
  match.seats[0].powerUpsLeft = 4;
  User& user = *database.findUser(match.seats[0].userId);
  user.diamond = 5;
  user.powerups["freeze"] = 1;
  const std::string freeze = R"({"item":"freeze","diamondPrice":3})";
  call(*sessions[0], kCmdPowerUp, freeze);  // from stock
  call(*sessions[0], kCmdPowerUp, freeze);  // the stock is taken: 3 diamonds
  call(*sessions[0], kCmdPowerUp, freeze);  // 3 more are not there
  ASSERT_EQ(match.seats[0].loadout.size(), 2u);
  EXPECT_TRUE(match.seats[0].loadout[0].fromStock);
  EXPECT_EQ(match.seats[0].loadout[1].diamonds, 3);
  call(*sessions[0], kCmdPowerUp, R"({"item":"goallarge","diamondPrice":2})");  // 3 + 2 = 5: covered
  EXPECT_EQ(match.seats[0].loadout.size(), 3u);
  for (uint8_t kind : {match::kPowerFreeze, match::kPowerFreeze, match::kPowerGoalLarge})
    match.host->onEvent(match::Event{0, match::EventKind::Powerup, 0, kind});
  EXPECT_EQ(user.diamond, 0);
  EXPECT_EQ(user.powerups.get("freeze").asInt(-1), 0);
  EXPECT_EQ(match.seats[0].powerUpsLeft, 1);
}

TEST_F(InMatch, UsesLeftRandomPowerAndTheKeeperSeat) {
  settings.config["game"]["features"]["diamondPowers"] = true;
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions);
  match.seats[0].items = parsedJson(R"(["freeze"])");
  match.seats[0].powerUpsLeft = 1;
  User& user = *database.findUser(match.seats[0].userId);
  user.diamond = 100;
  call(*sessions[0], kCmdPowerUp, R"({"item":"freeze","diamondPrice":2})");
  call(*sessions[0], kCmdPowerUp, R"({"item":"freeze","diamondPrice":2})");
  EXPECT_EQ(match.seats[0].loadout.size(), 1u);  // one use left, and it is pending

  // Random power-ups: any power-up, nothing to pay.
  match.randomPower = 1;
  match.seats[1].powerUpsLeft = 1;
  call(*sessions[1], kCmdPowerUp, R"({"item":"clone"})");
  ASSERT_EQ(match.seats[1].loadout.size(), 1u);
  EXPECT_FALSE(match.seats[1].loadout[0].fromStock);
  EXPECT_EQ(match.seats[1].loadout[0].diamonds, 0);

  // No power-ups at all.
  match.randomPower = 0;
  match.noPowers = 1;
  match.seats[1].loadout.clear();
  match.seats[1].items = parsedJson(R"(["clone"])");
  call(*sessions[1], kCmdPowerUp, R"({"item":"clone","diamondPrice":2})");
  EXPECT_TRUE(match.seats[1].loadout.empty());

  // Keepers: seat 2 keeps side 0's goal while seat 0 plays the field.
  std::vector<Session*> four;
  PvpMatch& keepers = running(four, 4);
  for (int k = 0; k < 4; ++k) {
    keepers.seats[k].items = parsedJson(R"(["freeze"])");
    keepers.seats[k].powerUpsLeft = 1;
    database.findUser(keepers.seats[k].userId)->diamond = 100;
  }
  call(*four[2], kCmdPowerUp, R"({"item":"freeze","diamondPrice":2})");
  EXPECT_TRUE(keepers.seats[2].loadout.empty());
  call(*four[0], kCmdPowerUp, R"({"item":"freeze","diamondPrice":2})");
  EXPECT_EQ(keepers.seats[0].loadout.size(), 1u);
}

TEST_F(InMatch, AUseOutsideAHostedMatchIsChargedAtOnce) {
  settings.config["game"]["features"]["diamondPowers"] = true;
  User& user = addUser("elsewhere");
  user.diamond = 10;
  user.powerups["clone"] = 1;
  Session& session = addSession(user.id);
  call(session, kCmdPowerUp, R"({"item":"clone","diamondPrice":3})");
  EXPECT_EQ(user.powerups.get("clone").asInt(-1), 0);
  EXPECT_EQ(user.diamond, 10);
  call(session, kCmdPowerUp, R"({"item":"clone","diamondPrice":3})");
  EXPECT_EQ(user.diamond, 7);
  call(session, kCmdPowerUp, R"({"item":"freeze","diamondPrice":30})");
  EXPECT_EQ(user.diamond, 7);
  EXPECT_FALSE(user.powerups.has("freeze"));
  call(session, kCmdPowerUp, R"({"item":"nothing","diamondPrice":3})");
  EXPECT_EQ(user.diamond, 7);
  // Not logged in: nothing.
  Session& stranger = addSession(0);
  call(stranger, kCmdPowerUp, R"({"item":"clone","diamondPrice":3})");
  EXPECT_TRUE(replies(stranger).empty());
}

// Matches started at different moments of one millisecond are driven
// together: the driver wakes for the first one due and serves with it those
// due within hosting::kDriveBatchUs after it, so a tick of five matches
// takes two passes of the driver, not five, and no update comes more than
// that span after its time.
TEST_F(InMatch, MatchesDueCloseTogetherAreDrivenInOnePass) {
  const int64_t t0 = steadyMicros();
  std::vector<PvpMatch*> started;
  for (int k = 0; k < 5; ++k) {
    PvpMatch& match = add({addUser("close" + std::to_string(k)).id, addUser("by" + std::to_string(k)).id},
                          MatchStage::Waiting);
    bind(match, 0);
    bind(match, 1);
    matches->startMatch(match, t0 + 200 * k);
    started.push_back(&match);
  }
  const int64_t step = started[0]->host->stepMicros;
  int drives = 0;
  for (int64_t t = t0; t < t0 + step;) {
    std::vector<int64_t> dueBefore;
    for (const PvpMatch* m : started) dueBefore.push_back(m->host->nextDue);
    const int64_t next = drive(t);
    ++drives;
    for (size_t i = 0; i < started.size(); ++i) {
      if (started[i]->host->nextDue == dueBefore[i]) continue;  // not updated in this pass
      EXPECT_LE(t - dueBefore[i], hosting::kDriveBatchUs) << "match " << i;
    }
    ASSERT_GT(next, t);
    t = next;
  }
  EXPECT_EQ(drives, 2);
  for (const PvpMatch* m : started) EXPECT_GE(m->host->nextDue, t0 + step) << "every match updated once";
}

// The driver looks at a match only when its time comes: a four-seat match
// at its start time, when it starts and gets its first update in the same
// pass; a match gone from the table while its look was queued is passed over.
TEST_F(InMatch, TheDriverLooksAtAMatchWhenItsTimeComes) {
  std::vector<int64_t> users;
  for (int k = 0; k < 4; ++k) users.push_back(addUser("four" + std::to_string(k)).id);
  PvpMatch& four = add(users, MatchStage::Waiting);
  std::vector<Session*> seated;
  for (int k = 0; k < 4; ++k) seated.push_back(&bind(four, k));
  const int64_t t = steadyMicros();
  for (Session* s : seated) matches->handleMatchReady(*s, t);
  const int64_t start = four.startDeadlineUs;
  ASSERT_GT(start, t);

  std::vector<Session*> sessions;
  PvpMatch& gone = running(sessions);
  matches->deleteMatch(gone.id);  // its first update stays queued

  drive(start - 1);
  EXPECT_EQ(four.stage, MatchStage::Waiting);
  drive(start);
  ASSERT_EQ(four.stage, MatchStage::Running);
  EXPECT_GT(four.host->nextDue, start) << "the first update came in the start's pass";
}

class InputPackets : public MatchWorld {
 protected:
  void SetUp() override {
    MatchWorld::SetUp();
    match = &running(sessions);
  }
  SeatPacketStats& stats() { return match->packetStats[0]; }
  void send(uint32_t sequence, int64_t nowUs) {
    // Keys that change with every sequence number: each packet's input counts.
    const match::Bytes p = packet(sequence, match->host->matchTime(nowUs), static_cast<uint8_t>(sequence % 2 + 1));
    matches->handleInputPacket(*sessions[0], p, nowUs);
  }
  std::vector<Session*> sessions;
  PvpMatch* match = nullptr;
};

TEST_F(InputPackets, SequenceNumbersPayThePacketBucket) {
  const int64_t t = match->startedAtUs + 1000000;
  send(300, t);  // 300 new sequence numbers pay at most 255
  EXPECT_EQ(match->host->seats[0].lastSequence, 300u);
  EXPECT_DOUBLE_EQ(stats().packetTokens, 4000.0 - 255);
  EXPECT_DOUBLE_EQ(stats().inputTokens, 400.0 - 1);  // one input event taken
  send(300, t + 1000);                               // a repeat pays nothing; refills 2
  EXPECT_DOUBLE_EQ(stats().packetTokens, 4000.0 - 253);
  send(302, t + 2000);
  EXPECT_DOUBLE_EQ(stats().packetTokens, 4000.0 - 253);  // +2 refilled, -2 paid
  EXPECT_EQ(stats().headerStamp, static_cast<int32_t>(0xA1B2C3D4u));
  EXPECT_EQ(stats().headerShort, 0x1234);
}

// A packet the codec cannot read is dropped whole: the seat's statistics,
// buckets and inputs stay as they were, whatever its header bytes say.
TEST_F(InputPackets, APacketThatDoesNotDecodeLeavesNoTrace) {
  const int64_t t = match->startedAtUs + 1000000;
  send(5, t);
  const SeatPacketStats before = stats();
  const uint32_t sequence = match->host->seats[0].lastSequence;
  struct Case {
    const char* name;
    match::Bytes bytes;
  };
  match::Bytes unknownVersion = packet(6, match->host->matchTime(t + 1000));
  unknownVersion[0] = 9;
  match::Bytes cut = packet(6, match->host->matchTime(t + 1000));
  cut.resize(cut.size() - 1);
  const Case cases[] = {
      {"an unknown version", unknownVersion},
      {"an entry cut short", cut},
      {"shorter than the head", match::Bytes(20, 0x03)},
  };
  for (const Case& c : cases) {
    matches->handleInputPacket(*sessions[0], c.bytes, t);
    EXPECT_EQ(match->host->seats[0].lastSequence, sequence) << c.name;
    EXPECT_EQ(stats().packetsSinceLine, before.packetsSinceLine) << c.name;
    EXPECT_EQ(stats().lastPacketUs, before.lastPacketUs) << c.name;
    EXPECT_DOUBLE_EQ(stats().packetTokens, before.packetTokens) << c.name;
  }
}

TEST_F(InputPackets, ABucketBelowZeroDropsPacketsUntilRefilled) {
  struct Case {
    const char* name;
    double packetTokens, inputTokens;
    int64_t after;  // us after the last refill
    bool passes;
  };
  const Case cases[] = {
      {"packets at -3, 1 ms later", -3, 400, 1000, false},  // -3 + 2
      {"packets at -1, 1 ms later", -1, 400, 1000, true},   // -1 + 2
      {"packets at -3, 1 s later", -3, 400, 1000000, true},
      {"events at -1, 1 ms later", 4000, -1, 1000, false},  // -1 + 0.5
      {"events at -1, 1 s later", 4000, -1, 1000000, true},
  };
  uint32_t sequence = 10;
  int64_t t = match->startedAtUs + 1000000;
  for (const Case& c : cases) {
    t += 10000000;
    stats().packetTokens = c.packetTokens;
    stats().inputTokens = c.inputTokens;
    stats().lastRefillUs = t - c.after;
    const uint32_t before = match->host->seats[0].lastSequence;
    send(++sequence, t);
    EXPECT_EQ(match->host->seats[0].lastSequence != before, c.passes) << c.name;
  }
  EXPECT_TRUE(stats().warned);
  // The event bucket's cap lies below a second's refill.
  stats().inputTokens = 0;
  stats().lastRefillUs = t;
  send(++sequence, t + 5000000);
  EXPECT_DOUBLE_EQ(stats().inputTokens, 400.0 - 1);
}

TEST_F(InputPackets, TheFirstStatisticsLineComesFiveSecondsAfterTheFirstPacket) {
  ASSERT_TRUE(match->inputLog);
  const int64_t t = match->startedAtUs + 1000000;
  uint32_t sequence = 0;
  send(++sequence, t);  // no line on the first packet
  for (int64_t at = t + 1000000; at < t + 5000000; at += 1000000) send(++sequence, at);
  send(++sequence, t + 5000000 + 700000);  // the largest gap: 1.7 s
  send(++sequence, t + 5000000 + 800000);  // the next line is 5 s after this one's
  match->inputLog->flush(kNowMs);
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("matchlogs"))) {
    const std::string name = entry.path().filename().string();
    if (name.find("match-" + std::to_string(match->id) + "-") == 0 && name.ends_with(".inputs.gz"))
      log = gunzipPrefix(entry.path().string());
  }
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at = log.find('\n'); at != std::string::npos; from = at + 1, at = log.find('\n', from)) {
    if (log.compare(from, 2, "n\t") == 0) lines.push_back(log.substr(from, at - from));
  }
  ASSERT_EQ(lines.size(), 1u) << log;
  // Seat 0, us since the start, round trip (-1: not measured), the packet's
  // short value, packets since the first, the largest gap in ms.
  EXPECT_EQ(lines[0], "n\t0\t6700000\t-1\t4660\t5\t1700");
}

// A message as dispatch hands it to a handler.
Message messageOf(int32_t command, const std::string& payload, uint8_t type = kTypeJson) {
  Message m;
  m.command = command;
  m.type = type;
  m.payload.assign(payload.begin(), payload.end());
  return m;
}

class Chat : public MatchWorld {
 protected:
  void say(Session& session, const Json& payload, int64_t atMs) {
    matches->handleChat(session, messageOf(kCmdChat, payload.dump()), atMs, steadyMicros());
  }
};

TEST_F(Chat, LinesAreCleanedCutAndSpaced) {
  std::vector<Session*> sessions;
  running(sessions);
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";
  struct Case {
    const char* name;
    std::string text;
    int64_t at;
    const char* sent;  // nullptr: dropped
  };
  const std::string forty = accents.substr(0, 80);
  const std::string eighty(80, 'a');
  const Case cases[] = {
      {"100 e-acute: 40 of them", accents, kNowMs, forty.c_str()},
      {"81 letters: 80", std::string(81, 'a'), kNowMs + 500, eighty.c_str()},
      {"499 ms after the last", "hello", kNowMs + 999, nullptr},
      {"control bytes removed", "he\x01l\tlo\n", kNowMs + 1500, "hello"},
      {"nothing left", "\x02\x03", kNowMs + 2500, nullptr},
      {"an empty line does not count", "ok", kNowMs + 2600, "ok"},
      {"a cut never splits a letter", std::string(79, 'b') + "\xC3\xA9", kNowMs + 3200, nullptr},
  };
  const std::string seventyNine(79, 'b');
  for (const Case& c : cases) {
    Json payload(Json::Object);
    payload["text"] = c.text;
    say(*sessions[0], payload, c.at);
    const std::vector<Reply> got = framesOf(*sessions[1], kCmdChat);
    const char* expected = c.sent;
    if (std::string(c.name) == "a cut never splits a letter") expected = seventyNine.c_str();
    if (expected == nullptr) {
      EXPECT_TRUE(got.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(textOf(got[0]), R"({"side":0,"text":)" + Json(std::string(expected)).dump() + "}") << c.name;
  }
  EXPECT_TRUE(replies(*sessions[0]).empty());
}

TEST_F(Chat, TypingGoesToTheOtherSeatsStillInAndTheWatchers) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions, 4);
  Session& watcher = addSession(addUser("watcher").id);
  match.spectators.push_back(Spectator{watcher.userId, "w1-x", watcher.id, 1});
  // Marked left by hand, seat 3 keeps its session: the chat still skips it.
  knownFault = "a session bound to a seat that left";
  match.seats[3].left = 1;
  say(*sessions[2], parsedJson(R"({"typing":true})"), kNowMs);
  const std::string sent = R"({"side":0,"seat":2,"typing":true})";
  for (int k : {0, 1}) {
    const std::vector<Reply> got = framesOf(*sessions[k], kCmdChat);
    ASSERT_EQ(got.size(), 1u) << k;
    EXPECT_EQ(textOf(got[0]), sent) << k;
  }
  EXPECT_TRUE(replies(*sessions[2]).empty());
  EXPECT_TRUE(replies(*sessions[3]).empty());
  const std::vector<Reply> watched = framesOf(watcher, kCmdChat);
  ASSERT_EQ(watched.size(), 1u);
  EXPECT_EQ(textOf(watched[0]), sent);
  // Anything that is not a text is a typing sign.
  say(*sessions[1], parsedJson(R"({"typing":"yes"})"), kNowMs);
  EXPECT_EQ(textOf(framesOf(*sessions[0], kCmdChat).at(0)), R"({"side":1,"seat":1,"typing":false})");
}

class Emotes : public MatchWorld {
 protected:
  void emote(Session& session, std::vector<uint8_t> bytes) {
    Message m;
    m.command = kCmdEmote;
    m.type = kTypeBinary;
    m.payload = std::move(bytes);
    matches->handleEmote(session, m, kNowMs, steadyMicros());
  }
};

TEST_F(Emotes, InTwoAndFourSeats) {
  struct Case {
    const char* name;
    int seats;
    int from;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> opponentGets;  // as 5004; empty: nothing
    const char* othersGet;              // as 5005, also the watcher; nullptr: nothing
  };
  const Case cases[] = {
      {"two seats, emote 3", 2, 1, {3}, {3}, R"({"side":1,"smiley":3})"},
      {"two seats, byte 12", 2, 0, {12}, {12}, nullptr},
      {"two seats, two bytes", 2, 0, {3, 4}, {}, nullptr},
      {"four seats, emote 9", 4, 3, {9}, {}, R"({"side":1,"seat":3,"smiley":9})"},
      {"four seats, byte 12", 4, 0, {12}, {}, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<Session*> sessions;
    PvpMatch& match = running(sessions, c.seats);
    Session& watcher = addSession(addUser(std::string("fan") + std::to_string(++made)).id);
    match.spectators.push_back(Spectator{watcher.userId, "w-x", watcher.id, 1});
    missions.clear();
    emote(*sessions[static_cast<size_t>(c.from)], c.bytes);
    for (int k = 0; k < c.seats; ++k) {
      const std::vector<Reply> got = replies(*sessions[static_cast<size_t>(k)]);
      if (k == c.from) {
        EXPECT_TRUE(got.empty()) << c.name;
        continue;
      }
      std::vector<Reply> expected;
      if (c.seats == 2 && !c.opponentGets.empty()) expected.push_back({kCmdEmote, kTypeBinary, c.opponentGets});
      if (c.seats == 4 && c.othersGet != nullptr)
        expected.push_back({kCmdChat, kTypeJson, std::vector<uint8_t>(c.othersGet, c.othersGet + strlen(c.othersGet))});
      ASSERT_EQ(got.size(), expected.size()) << c.name << " seat " << k;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].command, expected[i].command) << c.name;
        EXPECT_EQ(got[i].payload, expected[i].payload) << c.name;
      }
    }
    const std::vector<Reply> watched = replies(watcher);
    if (c.othersGet == nullptr) {
      EXPECT_TRUE(watched.empty()) << c.name;
    } else {
      ASSERT_EQ(watched.size(), 1u) << c.name;
      EXPECT_EQ(textOf(watched[0]), c.othersGet) << c.name;
    }
    // The first emote 0..9 of a match counts for the daily missions, once.
    const bool counts = c.bytes.size() == 1 && c.bytes[0] <= 9;
    ASSERT_EQ(missions.size(), counts ? 1u : 0u) << c.name;
    if (counts) {
      EXPECT_EQ(std::get<1>(missions[0]), 22) << c.name;
      emote(*sessions[static_cast<size_t>(c.from)], c.bytes);
      EXPECT_EQ(missions.size(), 1u) << c.name;
    }
  }
}

TEST_F(Emotes, OnTheResultScreenAndNowhere) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions);
  setStage(match, MatchStage::Ended, kNowMs);
  match.seats[0].onResultScreen = 1;
  match.seats[1].onResultScreen = 1;
  emote(*sessions[0], {5});
  EXPECT_EQ(framesOf(*sessions[1], kCmdEmote).size(), 1u);
  // The other player closed the result screen: it hears nothing more.
  match.seats[1].onResultScreen = 0;
  emote(*sessions[0], {5});
  EXPECT_TRUE(replies(*sessions[1]).empty());
  // Without a match or a lobby: nothing, no answer.
  Session& alone = addSession(addUser("alone").id);
  emote(alone, {1});
  EXPECT_TRUE(replies(alone).empty());
}

TEST_F(InMatch, LeavingIsAnsweredAndClosesTheResultScreen) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions);
  setStage(match, MatchStage::Ended, kNowMs);
  match.seats[0].onResultScreen = 1;
  call(*sessions[0], kCmdLeaveMatch, "whatever", kTypeBinary);
  const std::vector<Reply> got = replies(*sessions[0]);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].command, kCmdLeaveMatch);
  EXPECT_EQ(got[0].type, kTypeBinary);
  EXPECT_TRUE(got[0].payload.empty());
  EXPECT_FALSE(match.seats[0].onResultScreen);
  Session& stranger = addSession(0);
  call(stranger, kCmdLeaveMatch, "");
  EXPECT_EQ(framesOf(stranger, kCmdLeaveMatch).size(), 1u);
}

}  // namespace
