// A whole league match against the real program over a bad network: two
// players sign up, search the free room, join, get ready and play to the
// result, each with its datagrams through an impairment relay, over a table
// of conditions (clean, loss, delay with jitter and reordering,
// duplication, a blackout of one player's datagrams, a stream cut and
// resumed).
//
// The players play as the game does: a key change every few hundred ms,
// stamped with the match clock that their snapshots tell; an input packet
// every 33 ms that carries every input the server has not confirmed yet
// (a snapshot's last sequence confirms); snapshots applied only when newer
// than the last one applied. In every condition:
// - both players get the result message;
// - the input log holds every input each player sent, once, in sequence
//   order, with the keys and times it was sent with;
// - every snapshot and relayed-input datagram that arrives decodes, and no
//   snapshot older than one applied is applied;
// - the replay re-simulates to every recorded snapshot bit for bit;
// - the server logs no ERROR.
// Each condition prints a line of figures ("network figures"): inputs sent,
// confirmed and re-sent, snapshots received per second, and the time from a
// key press to the first snapshot that shows it (median and p99).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json.h"
#include "match/codec.h"
#include "match/replay.h"
#include "match/simulation.h"
#include "match/state.h"
#include "tests/client/impairment_relay.h"
#include "tests/client/player.h"
#include "tests/client/server_process.h"
#include "tests/hosting/gzip_reading.h"

namespace {

using testclient::Datagram;
using testclient::Fate;
using testclient::Impairment;
using testclient::ImpairmentRelay;
using testclient::Player;
using testclient::ServerProcess;

constexpr int kWaitMs = 5000;
constexpr int64_t kFreeLeague = 22;
constexpr int kMatchSeconds = 6;
constexpr int32_t kCmdResult = 5506;
constexpr int32_t kCmdStartMessage = 5508;
constexpr int32_t kCmdReady = 5503;
constexpr int64_t kPacketEveryUs = 33000;
// The players press no key in the last stretch of play, so that every input
// can be confirmed before the end.
constexpr double kQuietBeforeEndSeconds = 1.5;
// One player's datagrams vanish both ways for this long, a second into
// play: longer than the 3 s of silence after which the host pauses.
constexpr int kBlackoutMs = 3500;

struct Condition {
  const char* name;
  Impairment toServer;
  Impairment toClient;
  bool blackout = false;   // ann's datagrams, in play
  bool cutStream = false;  // ann's stream, cut in play and resumed
};

void PrintTo(const Condition& c, std::ostream* os) { *os << c.name; }

const Impairment kClean{};
const Impairment kLoss10{0.10, 0, 0, 0, 0, 0};
const Impairment kDelayed{0.05, 40, 80, 0.10, 60, 0};  // 80 +- 40 ms, one in ten held back a further 60 ms
const Impairment kDuplicated{0, 0, 0, 0, 0, 0.02};

const Condition kConditions[] = {
    {"clean", kClean, kClean},
    {"loss10", kLoss10, kLoss10},
    {"loss5_delay80_jitter40_reorder", kDelayed, kDelayed},
    {"duplicate2", kDuplicated, kDuplicated},
    {"blackout", kClean, kClean, true, false},
    {"stream_cut", kClean, kClean, false, true},
};

int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One input as the player sent it.
struct SentInput {
  uint32_t sequence = 0;
  uint8_t keys = 0;
  int64_t time = 0;       // match time stamped on it
  int64_t pressedUs = 0;  // steady time of the press (its first packet)
  int64_t shownUs = -1;   // steady time of the first snapshot that confirmed it
};

// A player in a match: its own view of the match built from what arrives.
struct Gamer {
  Player player;
  std::unique_ptr<ImpairmentRelay> relay;
  std::mt19937 random;
  std::vector<SentInput> inputs;
  uint32_t confirmed = 0;  // highest sequence a snapshot confirmed
  uint64_t resent = 0;     // entries carried again after their first packet
  uint64_t packets = 0;
  int64_t nextPacketUs = 0;
  int64_t nextPressUs = 0;
  // Snapshots: the last one applied and how they came.
  int32_t appliedDatagram = 0;  // datagram sequence of the last snapshot applied
  int64_t appliedStateTime = -1;
  match::Snapshot last;
  int64_t lastAtUs = 0;         // when the last applied snapshot arrived
  uint64_t snapshots = 0;       // decoded, applied or not
  uint64_t staleSnapshots = 0;  // older than one applied, or a repeat: not applied
  uint64_t badDatagrams = 0;    // snapshots or relayed inputs that do not decode
  uint64_t olderApplied = 0;    // must stay 0: a state, a confirmation or an echo going back
  uint64_t foreignEchoes = 0;   // must stay 0: an echo of a packet never sent
  int64_t firstSnapshotUs = 0;
  int64_t lastSnapshotUs = 0;
  bool sawPause = false;
  bool sawResumeAfterPause = false;
  std::optional<Json> result;
  std::optional<Json> start;

  explicit Gamer(uint32_t seed) : random(seed) {}

  bool inPlay() const { return last.state.phase == match::kPhasePlay || last.state.phase == match::kPhaseAfterGoal; }
  // The match clock as this player knows it: the last snapshot's host time
  // plus the time since it came (standing still while paused).
  int64_t matchClock(int64_t now) const {
    if (lastAtUs == 0) return 0;
    return last.hostTime + ((last.status & 1) != 0 ? 0 : now - lastAtUs);
  }

  void onDatagram(const Datagram& d, int64_t now) {
    if (d.command == static_cast<uint32_t>(match::kCommandRelayedInputs)) {
      std::vector<match::RelayedInput> relayed;
      if (!match::decodeRelayedInputs(d.payload.data(), d.payload.size(), relayed)) ++badDatagrams;
      return;
    }
    if (d.command != static_cast<uint32_t>(match::kCommandSnapshot)) return;
    match::Snapshot snapshot;
    if (!match::decodeSnapshot(d.payload.data(), d.payload.size(), snapshot)) {
      ++badDatagrams;
      return;
    }
    ++snapshots;
    if (firstSnapshotUs == 0) firstSnapshotUs = now;
    lastSnapshotUs = now;
    if (d.sequence <= appliedDatagram) {
      ++staleSnapshots;
      return;
    }
    if (snapshot.stateTime < appliedStateTime || snapshot.lastSequence < last.lastSequence || snapshot.echo < last.echo)
      ++olderApplied;
    if (snapshot.echo > packets) ++foreignEchoes;
    appliedDatagram = d.sequence;
    appliedStateTime = snapshot.stateTime;
    if ((snapshot.status & 1) != 0) sawPause = true;
    if (sawPause && (snapshot.status & 1) == 0) sawResumeAfterPause = true;
    last = std::move(snapshot);
    lastAtUs = now;
    confirmed = std::max(confirmed, last.lastSequence);
    for (SentInput& input : inputs)
      if (input.sequence <= confirmed && input.shownUs < 0) input.shownUs = now;
  }

  // Everything that arrived on either path.
  void receive(int64_t now) {
    while (auto d = player.udp.next(0)) onDatagram(*d, now);
    while (auto m = player.stream.next(0)) {
      if (m->command == testclient::kCmdDatagram) {
        Datagram d;
        if (testclient::decodeDatagram(m->payload, d)) onDatagram(d, now);
      } else if (m->command == kCmdResult && m->isJson) {
        result = m->json;
      } else if (m->command == kCmdStartMessage && m->isJson) {
        start = m->json;
      }
    }
  }

  // A key change now and then while in play, and a packet every 33 ms with
  // every input not yet confirmed.
  void play(int64_t now) {
    if (result) return;
    if (inPlay() && now >= nextPressUs && last.state.timeLeft > kQuietBeforeEndSeconds) {
      static constexpr uint8_t kCycle[] = {match::kKeyLeft, 0, match::kKeyRight, 0};
      SentInput input;
      input.sequence = static_cast<uint32_t>(inputs.size()) + 1;
      input.keys = kCycle[inputs.size() % 4];
      input.time = matchClock(now);
      input.pressedUs = now;
      inputs.push_back(input);
      nextPressUs = now + std::uniform_int_distribution<int64_t>(120000, 300000)(random);
      nextPacketUs = now;  // a press goes out at once
    }
    if (now < nextPacketUs) return;
    nextPacketUs = now + kPacketEveryUs;
    if (lastAtUs == 0) {
      // Before the first snapshot: keep-alives, until one gets through and
      // the server knows the datagram path.
      player.udp.send(testclient::kDgKeepAlive);
      return;
    }
    match::InputPacket packet;
    packet.clientTime = matchClock(now);
    packet.echo = static_cast<uint32_t>(++packets);
    for (const SentInput& input : inputs) {
      if (input.sequence <= confirmed) continue;
      match::InputEntry entry;
      entry.sequence = input.sequence;
      entry.hasEvent = 1;
      entry.event = match::InputEvent{input.time, input.keys, 0, 0, input.sequence};
      packet.entries.push_back(entry);
      if (input.pressedUs != now) ++resent;
    }
    match::Bytes payload;
    match::encodeInputPacket(packet, 0, payload);
    player.udp.send(match::kCommandInputs, payload);
  }
};

// The lines of a text.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (;;) {
    const size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

// The one file under the folder whose name begins and ends so, or "".
std::string onlyFile(const std::string& folder, const std::string& beginning, const std::string& ending) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.size() >= beginning.size() + ending.size() &&
        name.compare(0, beginning.size(), beginning) == 0 &&
        name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
      found.push_back(entry.path().string());
  }
  return found.size() == 1 ? found[0] : "";
}

match::Skill skillOf(const Json& j) {
  match::Skill s;
  s.scale = static_cast<float>(j.get("scale").asDouble(1));
  s.kick = static_cast<float>(j.get("kick").asDouble(1));
  s.move = static_cast<float>(j.get("move").asDouble(1));
  s.jump = static_cast<float>(j.get("jump").asDouble(1));
  return s;
}

// The simulation settings of a match as its start message carries them
// ("sim"), read as a game reads them.
match::Config configOf(const Json& sim) {
  match::Config c;
  c.lengthSeconds = static_cast<int32_t>(sim.get("length").asInt(90));
  c.goalArea = static_cast<float>(sim.get("goalArea").asDouble(1));
  c.continuousPowershot = sim.get("continuousPowershot").asBool(false);
  c.bomb = sim.get("bomb").asBool(false);
  c.goldenGoal = sim.get("goldenGoal").asBool(false);
  c.bombMin = static_cast<int32_t>(sim.get("bombMin").asInt(3));
  c.bombMax = static_cast<int32_t>(sim.get("bombMax").asInt(9));
  c.extraWidth = static_cast<float>(sim.get("extraWidth").asDouble(0));
  c.extraHeight = static_cast<float>(sim.get("extraHeight").asDouble(0));
  c.seed = static_cast<uint32_t>(sim.get("seed").asInt(1));
  c.preciseSimulation = sim.get("precise").asBool(false);
  c.gravity = static_cast<float>(sim.get("ballGravity").asDouble(1));
  c.ballSpeed = static_cast<float>(sim.get("ballSpeed").asDouble(1));
  c.bounce = static_cast<float>(sim.get("ballBounce").asDouble(1));
  c.ballSize = static_cast<float>(sim.get("ballSize").asDouble(1));
  c.goalLimit = static_cast<int32_t>(sim.get("goalLimit").asInt(0));
  c.timed = sim.get("timed").asBool(true);
  c.powerUpMask = static_cast<uint16_t>(sim.get("powers").asInt(0xffff));
  c.powerSeconds = static_cast<float>(sim.get("powerSeconds").asDouble(10));
  c.timeWasting = sim.get("timeWasting").asBool(true);
  c.warnSeconds = sim.get("warnSeconds").asDouble(6);
  c.cardSeconds = sim.get("cardSeconds").asDouble(4);
  c.penaltyArea = sim.get("penaltyArea").asDouble(71);
  c.hits = sim.get("hits").asBool(true);
  c.keepers = sim.get("keepers").asBool(false);
  c.arena = sim.get("arena").asBool(false);
  c.keeperJumpDelay = sim.get("keeperJumpDelay").asDouble(2);
  const Json& skills = sim.get("skills");
  match::Skill* slots[] = {&c.skill0, &c.skill1, &c.skill2, &c.skill3};
  for (size_t i = 0; i < skills.items.size() && i < 4; ++i) *slots[i] = skillOf(skills.items[i]);
  if (sim.has("bot")) c.botSkill = skillOf(sim.get("bot"));
  c.botSeats = static_cast<uint8_t>(sim.get("bots").asInt(0));
  return c;
}

std::string stateBytes(const match::State& state) {
  match::Bytes bytes;
  match::encodeState(state, bytes);
  return std::string(bytes.begin(), bytes.end());
}

int64_t percentile(std::vector<int64_t> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[at];
}

class BadNetwork : public ::testing::TestWithParam<Condition> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.writeFile(
        "server.properties", "bot-match-delay-seconds=600\nroom.22.length=" + std::to_string(kMatchSeconds) + "\n"));
    ASSERT_TRUE(server.start()) << server.error();
  }

  // Signs up, then takes its datagrams through a relay of its own.
  void enter(Gamer& gamer, const std::string& name, uint64_t seed) {
    const Condition& c = GetParam();
    gamer.player.acks = true;
    ASSERT_TRUE(gamer.player.open(server.gamePort(), "install-" + name));
    ASSERT_TRUE(gamer.player.signUp(name));
    gamer.relay = std::make_unique<ImpairmentRelay>(server.gamePort(), seed, c.toServer, c.toClient);
    ASSERT_NE(gamer.relay->port(), 0);
    ASSERT_TRUE(gamer.player.openDatagrams(gamer.relay->port()));
  }

  ServerProcess server;
};

TEST_P(BadNetwork, AWholeMatchStaysCorrect) {
  const Condition& c = GetParam();
  Gamer ann(101), bob(202);
  enter(ann, "ann", 1);
  enter(bob, "bob", 2);
  ASSERT_TRUE(ann.player.search(kFreeLeague));
  ASSERT_TRUE(bob.player.search(kFreeLeague));
  for (Gamer* g : {&ann, &bob}) {
    const auto found = g->player.matchFound(kWaitMs);
    ASSERT_TRUE(found);
    ASSERT_EQ(g->player.join(found->get("iid").asString("")), R"({"status":"ok","result":{}})");
  }
  for (Gamer* g : {&ann, &bob}) ASSERT_TRUE(g->player.ready());

  // Play until both have the result.
  bool blackedOut = false;
  bool cut = false;
  const int64_t deadline = nowUs() + (kMatchSeconds + 30) * int64_t{1000000};
  while ((!ann.result || !bob.result) && nowUs() < deadline) {
    const int64_t now = nowUs();
    for (Gamer* g : {&ann, &bob}) {
      g->receive(now);
      g->play(now);
    }
    const double played = ann.inPlay() ? kMatchSeconds - ann.last.state.timeLeft : 0;
    if (c.blackout && !blackedOut && played >= 1.0) {
      ann.relay->blackout(kBlackoutMs);
      blackedOut = true;
    }
    if (c.cutStream && !cut && played >= 2.0) {
      ASSERT_TRUE(ann.player.resumeOnNewConnection(server.gamePort()));
      cut = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(ann.result) << "ann heard no result";
  ASSERT_TRUE(bob.result) << "bob heard no result";
  EXPECT_EQ(blackedOut, c.blackout);
  EXPECT_EQ(cut, c.cutStream);

  // What the players saw.
  for (Gamer* g : {&ann, &bob}) {
    EXPECT_EQ(g->badDatagrams, 0u);
    EXPECT_EQ(g->olderApplied, 0u);
    EXPECT_EQ(g->foreignEchoes, 0u);
    EXPECT_GT(g->inputs.size(), 5u);
    EXPECT_EQ(g->confirmed, g->inputs.size()) << "every input confirmed";
  }
  if (c.blackout) {
    EXPECT_TRUE(bob.sawPause) << "the quiet seat pauses the match";
    EXPECT_TRUE(bob.sawResumeAfterPause) << "and it resumes once the seat is heard again";
  } else {
    EXPECT_FALSE(bob.sawPause);
  }

  // The input log: every input once, in order, as sent.
  const std::string inputLog = onlyFile(server.baseDir(), "match-", ".inputs.gz");
  ASSERT_FALSE(inputLog.empty());
  std::map<std::string, int> seatOf;
  std::map<int, std::vector<std::vector<std::string>>> taken;
  int pauses = 0, resumes = 0;
  for (const std::string& line : linesOf(gunzipPrefix(inputLog))) {
    const std::vector<std::string> f = fieldsOf(line);
    if (f[0] == "p" && f.size() > 3) seatOf[f[3]] = std::stoi(f[1]);
    if (f[0] == "i" && f.size() >= 8) taken[std::stoi(f[1])].push_back(f);
    if (f[0] == "w" && f.size() >= 3) (f[2] == "1" ? pauses : resumes) += 1;
  }
  for (Gamer* g : {&ann, &bob}) {
    ASSERT_TRUE(seatOf.count(g->player.name)) << g->player.name;
    const auto& lines = taken[seatOf[g->player.name]];
    ASSERT_EQ(lines.size(), g->inputs.size()) << g->player.name;
    for (size_t k = 0; k < lines.size(); ++k) {
      const SentInput& sent = g->inputs[k];
      EXPECT_EQ(lines[k][2], std::to_string(sent.sequence)) << g->player.name << " input " << k;
      EXPECT_EQ(lines[k][3], std::to_string(sent.time)) << g->player.name << " input " << k;
      EXPECT_EQ(lines[k][5], std::to_string(sent.keys)) << g->player.name << " input " << k;
    }
  }
  EXPECT_EQ(pauses, c.blackout ? 1 : 0);
  EXPECT_EQ(resumes, pauses);

  // The replay: from its first snapshot and its inputs, every later one.
  const std::string replayFile = onlyFile(server.baseDir(), "", ".bwr");
  ASSERT_FALSE(replayFile.empty());
  const std::string image = gunzipPrefix(replayFile);
  match::Replay replay;
  ASSERT_TRUE(replay.load(reinterpret_cast<const uint8_t*>(image.data()), image.size()));
  Json header;
  ASSERT_TRUE(Json::parse(replay.header, header));
  const match::Config config = configOf(header.get("settings").get("sim"));
  replay.setConfig(config);
  ASSERT_GT(replay.frames.size(), 10u);
  EXPECT_EQ(replay.frames.back().state.phase, match::kPhaseEnded);
  match::State state = replay.frames.front().state;
  const match::InputList* lists[match::kSeats] = {&replay.inputs[0], &replay.inputs[1], &replay.inputs[2],
                                                  &replay.inputs[3]};
  // The host inserted every input of each seat in order (key changes all):
  // as sent, or moved in time by its rules (a late one to the State's time,
  // one too far ahead to a second ahead of its clock).
  std::map<std::string, int> moved;
  for (Gamer* g : {&ann, &bob}) {
    const match::InputList& inserted = replay.inputs[seatOf[g->player.name]];
    ASSERT_EQ(inserted.size(), g->inputs.size()) << g->player.name;
    for (size_t k = 0; k < inserted.size(); ++k) {
      EXPECT_EQ(inserted[k].keys, g->inputs[k].keys) << g->player.name << " input " << k;
      if (inserted[k].time != g->inputs[k].time) ++moved[g->player.name];
    }
  }
  std::vector<match::Event> events;
  for (size_t i = 1; i < replay.frames.size(); ++i) {
    const match::State& recorded = replay.frames[i].state;
    match::advance(state, config, lists, recorded.time + 1, &events);
    ASSERT_EQ(stateBytes(state), stateBytes(recorded)) << "frame " << i << " at match time " << recorded.time;
  }

  EXPECT_EQ(server.log().find("ERROR"), std::string::npos) << server.log();

  // The figures.
  for (Gamer* g : {&ann, &bob}) {
    std::vector<int64_t> shown;
    for (const SentInput& input : g->inputs)
      if (input.shownUs >= 0) shown.push_back(input.shownUs - input.pressedUs);
    const double seconds = static_cast<double>(g->lastSnapshotUs - g->firstSnapshotUs) * 1e-6;
    const ImpairmentRelay::Counts up = g->relay->toServer();
    const ImpairmentRelay::Counts down = g->relay->toClient();
    std::printf(
        "network figures | %s | %s | inputs sent %zu confirmed %u re-sent %llu moved %d | packets %llu | "
        "snapshots %.1f/s (%llu, %llu stale) | press to snapshot median %.1f ms p99 %.1f ms | relay up %llu/%llu "
        "down %llu/%llu delivered/received\n",
        c.name, g->player.name.c_str(), g->inputs.size(), g->confirmed, static_cast<unsigned long long>(g->resent),
        moved[g->player.name], static_cast<unsigned long long>(g->packets),
        seconds > 0 ? static_cast<double>(g->snapshots) / seconds : 0.0, static_cast<unsigned long long>(g->snapshots),
        static_cast<unsigned long long>(g->staleSnapshots), static_cast<double>(percentile(shown, 0.5)) / 1000,
        static_cast<double>(percentile(shown, 0.99)) / 1000, static_cast<unsigned long long>(up.delivered),
        static_cast<unsigned long long>(up.received), static_cast<unsigned long long>(down.delivered),
        static_cast<unsigned long long>(down.received));
  }
}

INSTANTIATE_TEST_SUITE_P(Conditions, BadNetwork, ::testing::ValuesIn(kConditions),
                         [](const ::testing::TestParamInfo<Condition>& info) { return info.param.name; });

}  // namespace
