// A hosted and recorded match, read back with the replay reader and
// re-simulated: recorder, reader and simulation must agree on every bit of
// every recorded snapshot.
//
// The match runs on a match::Host under a simulated steady clock, with a
// game on one seat sending input packets (scripted presses, power-ups, a
// quiet spell long enough to pause the match) and computer players on the
// other seats through the host's bot callback. The hosting code's side of
// the recording is played by the callbacks: every inserted input, every
// event and a thinned snapshot per update go to a Recorder.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "match/codec.h"
#include "match/host.h"
#include "match/recorder.h"
#include "match/replay.h"
#include "match/simulation.h"
#include "match/state.h"
#include "tests/match/scripted_inputs.h"
#include "tests/match/state_text.h"

namespace match {
namespace {

using matchtest::stateText;

constexpr std::int64_t kT0 = 5000000000;      // steady time at which the match starts
constexpr std::int64_t kTickMicros = 4000;    // the simulated loop's pass
constexpr std::int64_t kPacketEvery = 33000;  // a game sends a packet this often
constexpr std::int64_t kLeadMicros = 60000;   // a game sends its inputs this far ahead
// The human seat falls silent for this stretch of steady time: long enough
// for the host to pause the match.
constexpr std::int64_t kQuietFrom = kT0 + 15000000;
constexpr std::int64_t kQuietUntil = kT0 + 18600000;

struct MatchCase {
  const char* name;
  Config config;
  std::uint8_t botSeats;  // bit k: the host's bot callback plays seat k
};

Config withLength(Config c, int seconds) {
  c.lengthSeconds = seconds;
  c.seed = 0x2468ace1;
  return c;
}

std::vector<MatchCase> matchCases() {
  std::vector<MatchCase> cases;
  cases.push_back({"plain, one game against a computer seat", withLength(Config{}, 25), 0b10});
  Config bomb = withLength(Config{}, 20);
  bomb.bomb = 1;
  bomb.goldenGoal = 1;
  cases.push_back({"bomb mode, two computer seats", bomb, 0b11});
  Config precise = withLength(Config{}, 20);
  precise.preciseSimulation = 1;
  cases.push_back({"precise, one game against a computer seat", precise, 0b10});
  Config keepers = withLength(Config{}, 20);
  keepers.keepers = 1;
  cases.push_back({"keepers, one game and three computer seats", keepers, 0b1110});
  Config arena = withLength(Config{}, 20);
  arena.arena = 1;
  cases.push_back({"arena, one game and three computer seats", arena, 0b1110});
  return cases;
}

// A computer player: pseudo-random keys and presses, now and then a
// power-up, answered after every slice the host simulates.
InputEvent computerInput(std::uint32_t& v, int seat, const State& state) {
  v = xorshift32(v + static_cast<std::uint32_t>(seat) * 977u + static_cast<std::uint32_t>(state.time / 16667));
  InputEvent e;
  if (v % 400 == 0) {
    e.powerUp = static_cast<std::uint8_t>(v % 11 + 1);
    return e;
  }
  e.keys = static_cast<std::uint8_t>((v >> 4) % 3);
  const std::uint32_t a = (v >> 9) % 24;
  e.actions = a == 0 ? kActionKick : a == 1 ? kActionJump : a == 2 ? kActionLowKick : 0;
  return e;
}

struct Recording {
  Bytes image;
  std::size_t inputsPerSeat[kSeats] = {0, 0, 0, 0};
  std::size_t events = 0;
  bool paused = false;  // the match was paused at some update
  State finalState;
};

Recording hostAndRecord(const MatchCase& c) {
  Recording out;
  Recorder recorder;
  std::int64_t now = kT0;
  std::uint32_t botRandom = 12345;
  std::unique_ptr<Host> host;
  auto recordTime = [&now] { return static_cast<std::uint64_t>(now - kT0); };

  HostCallbacks cb;
  cb.onEvent = [&](const Event& e) {
    recorder.event(recordTime(), e);
    ++out.events;
    if (e.kind == EventKind::Powerup && e.player != kNoPlayer && host->powerUpsLeft[e.player & 1] > 0)
      --host->powerUpsLeft[e.player & 1];
  };
  cb.onReplayInput = [&](int seat, const InputEvent& e, std::int64_t at) {
    recorder.input(static_cast<std::uint64_t>(at - kT0), seat, e);
    ++out.inputsPerSeat[seat];
  };
  cb.onReplayFrame = [&](std::int64_t at) {
    const std::uint8_t left[2] = {static_cast<std::uint8_t>(host->powerUpsLeft[0]),
                                  static_cast<std::uint8_t>(host->powerUpsLeft[1])};
    if (host->paused) out.paused = true;
    recorder.snapshot(static_cast<std::uint64_t>(at - kT0), static_cast<std::uint64_t>(host->matchTime(at)),
                      host->state, host->statusFlags(), left, false);
  };
  cb.botInput = [&](int seat, const State& state, const Event*, std::uint64_t) {
    return computerInput(botRandom, seat, state);
  };
  HostLimits limits;
  limits.tickRate = 30;
  host = std::make_unique<Host>(c.config, limits, std::move(cb));
  host->powerUpsLeft[0] = host->powerUpsLeft[1] = 3;
  for (int seat = 0; seat < host->seatCount(); ++seat)
    if (c.botSeats & (1 << seat)) host->setBot(seat);
  host->start(now);
  recorder.watchers(0, 2);

  // Each game's scripted inputs, sent a little ahead of the match clock.
  const std::int64_t matchEnd = (c.config.lengthSeconds + 20) * std::int64_t{1000000};
  std::vector<InputList> scripts(kSeats);
  std::size_t sent[kSeats] = {0, 0, 0, 0};
  std::uint32_t sequence[kSeats] = {1, 1, 1, 1};
  for (int seat = 0; seat < kSeats; ++seat) scripts[seat] = matchtest::scriptedInputs(77, seat, 0, matchEnd);

  std::int64_t nextPacket = now;
  std::int64_t endedAt = -1;
  for (; now < kT0 + 3 * matchEnd; now += kTickMicros) {
    if (now >= nextPacket) {
      nextPacket += kPacketEvery;
      for (int seat = 0; seat < host->seatCount(); ++seat) {
        if (c.botSeats & (1 << seat)) continue;
        if (now >= kQuietFrom && now < kQuietUntil) continue;
        const std::int64_t horizon = host->matchTime(now) + kLeadMicros;
        InputPacket p;
        p.clientTime = host->matchTime(now);
        for (; sent[seat] < scripts[seat].size() && scripts[seat][sent[seat]].time <= horizon; ++sent[seat]) {
          const InputEvent& e = scripts[seat][sent[seat]];
          if (e.powerUp != 0) {
            host->usePowerUp(seat, e.powerUp, e.time, now);
            continue;
          }
          InputEntry entry;
          entry.sequence = sequence[seat]++;
          entry.hasEvent = 1;
          entry.event = e;
          entry.event.sequence = entry.sequence;
          p.entries.push_back(entry);
          if (p.entries.size() == kMaxEntriesV3) break;
        }
        Bytes payload;
        encodeInputPacket(p, 0, payload);
        host->receiveInputs(seat, payload.data(), payload.size(), now);
      }
      if (now == kT0 + 10000000) recorder.chat(recordTime(), 0, "good game");
    }
    host->poll(now);
    if (host->state.phase == kPhaseEnded && endedAt < 0) endedAt = now;
    if (endedAt >= 0 && now > endedAt + 1000000) break;
  }
  out.finalState = host->state;
  out.image = replayFile(recorder, "{\"match\":\"test\"}");
  return out;
}

// The State reached from frame 0 by simulating every recorded input.
struct FromStart {
  const Replay& replay;
  State state;
  std::vector<Event> events;

  explicit FromStart(const Replay& r) : replay(r), state(r.frames.front().state) {}
  void to(std::int64_t t) {
    const InputList* lists[kSeats] = {&replay.inputs[0], &replay.inputs[1], &replay.inputs[2], &replay.inputs[3]};
    advance(state, replay.config, lists, t + 1, &events);
  }
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class ReplayResimulation : public ::testing::TestWithParam<MatchCase> {};

TEST_P(ReplayResimulation, ReproducesEverySnapshot) {
  const MatchCase& c = GetParam();
  const Recording rec = hostAndRecord(c);
  ASSERT_EQ(rec.finalState.phase, kPhaseEnded) << "the hosted match did not finish";
  const bool game = (c.botSeats & 3) != 3;  // a game plays seat 0 or 1
  EXPECT_EQ(rec.paused, game) << "only a game's quiet spell pauses the match";

  Replay replay;
  ASSERT_TRUE(replay.load(rec.image.data(), rec.image.size()));
  replay.setConfig(c.config);
  EXPECT_EQ(replay.header, "{\"match\":\"test\"}");
  for (int seat = 0; seat < kSeats; ++seat)
    EXPECT_EQ(replay.inputs[seat].size(), rec.inputsPerSeat[seat]) << "seat " << seat;
  EXPECT_EQ(replay.events.size(), rec.events);
  ASSERT_GT(replay.frames.size(), 20u);
  EXPECT_EQ(stateText(replay.frames.back().state), stateText(rec.finalState));

  // Every snapshot, from the first one and the recorded inputs alone.
  FromStart run(replay);
  for (std::size_t i = 0; i < replay.frames.size(); ++i) {
    const State& recorded = replay.frames[i].state;
    run.to(recorded.time);
    ASSERT_EQ(stateText(run.state), stateText(recorded)) << "frame " << i << " at match time " << recorded.time;
  }
  // The events of that run are the recorded ones after the first snapshot.
  std::vector<Event> recorded;
  replay.eventsBetween(replay.frames.front().state.time, replay.frames.back().state.time, recorded);
  ASSERT_EQ(run.events.size(), recorded.size());
  for (std::size_t i = 0; i < recorded.size(); ++i) EXPECT_EQ(run.events[i], recorded[i]) << "event " << i;

  // The reader's own re-simulation agrees at every step between snapshots.
  FromStart steps(replay);
  const std::int64_t step = replay.stepMicros;
  for (std::int64_t t = replay.frames.front().state.time; t <= replay.frames.back().state.time; t += step) {
    steps.to(t);
    replay.simulateTo(t);
    ASSERT_EQ(stateText(replay.current), stateText(steps.state)) << "match time " << t;
    ASSERT_EQ(replay.next.time, t + step);
  }
}

INSTANTIATE_TEST_SUITE_P(HostedMatches, ReplayResimulation, ::testing::ValuesIn(matchCases()),
                         [](const ::testing::TestParamInfo<MatchCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p && *p != ','; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

}  // namespace
}  // namespace match
