// The match host with test-double callbacks: clamps and scheduling, the
// order of the callbacks, the press limits and the press check, the time
// rules of inputs, quiet seats and pauses, input delay, snapshots, relays,
// bots, power-ups and departures.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "match/host.h"
#include "match/power_ups.h"
#include "match/press_check.h"
#include "match/state.h"

namespace {

using namespace match;

// An arbitrary steady-clock start; the host times below are T0 plus an offset.
constexpr std::int64_t T0 = 1000000000;  // steady time of the start

// Records every callback as one line, in order.
struct Calls {
  // Every callback adds one line here, so tests can compare the exact order of the calls.
  std::vector<std::string> lines;
  std::vector<std::pair<int, Bytes>> snapshots;  // seat, payload
  // Payloads of every send that is not a snapshot, with their seat.
  std::vector<std::pair<int, Bytes>> relays;
  std::vector<InputRecord> records;
  std::vector<InputEvent> replayInputs;
  std::vector<int> gone;
  int allowMask = 0xFF;  // answer of checkPress
  // The input that botInput returns when the callbacks are built with bots.
  InputEvent botAnswer;

  // The lambdas capture this, so the Calls must outlive any Host that uses them. botInput stays
  // unset unless withBots is true.
  HostCallbacks callbacks(bool withBots = false) {
    HostCallbacks c;
    c.send = [this](int seat, int command, const Bytes& payload) {
      lines.push_back("send " + std::to_string(seat) + " " + std::to_string(command));
      (command == kCommandSnapshot ? snapshots : relays).emplace_back(seat, payload);
    };
    c.onEvent = [this](const Event& e) { lines.push_back("event " + std::to_string(int(e.kind))); };
    c.onSeatGone = [this](int seat) {
      lines.push_back("gone " + std::to_string(seat));
      gone.push_back(seat);
    };
    c.log = [this](const std::string& line) { lines.push_back("log " + line); };
    // Logs the sequence of each checked entry and answers allowMask every time.
    c.checkPress = [this](int seat, const InputEntry& e) {
      lines.push_back("check " + std::to_string(seat) + " " + std::to_string(e.sequence));
      return allowMask;
    };
    c.onInputRecord = [this](int seat, const InputRecord& r) {
      lines.push_back("record " + std::to_string(seat) + " " + std::to_string(r.verdict));
      records.push_back(r);
    };
    c.onInputLog = [this](int seat, const InputEvent& e, std::uint8_t accepted, std::int64_t) {
      lines.push_back("inputlog " + std::to_string(seat) + " " + std::to_string(e.actions) + " " +
                      std::to_string(accepted));
    };
    c.onReplayInput = [this](int seat, const InputEvent& e, std::int64_t) {
      lines.push_back("replay " + std::to_string(seat));
      replayInputs.push_back(e);
    };
    c.onReplayFrame = [this](std::int64_t) { lines.push_back("frame"); };
    if (withBots) {
      c.botInput = [this](int seat, const State&, const Event*, std::uint64_t) {
        lines.push_back("bot " + std::to_string(seat));
        return botAnswer;
      };
    }
    return c;
  }

  // rfind at position 0 can only match at the start, so this counts the lines that begin with
  // prefix.
  std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  // Only log lines are searched, and text may stand anywhere in them.
  bool logged(const std::string& text) const {
    for (const std::string& l : lines) {
      if (l.rfind("log ", 0) == 0 && l.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// A config whose play begins 100 ms after the start.
Config quickConfig() {
  Config c;
  c.introMicros = 0;
  c.countdownMicros = 100000;
  return c;
}

// One entry of a test packet; record and verdict are only encoded when the packet carries records.
struct Entry {
  std::int64_t time;
  std::uint8_t keys;
  std::uint8_t actions;
  bool record = false;
  std::uint8_t verdict = 0;
};

// A version 3 (or, with records, version 4) packet of consecutive entries.
Bytes packet(std::uint32_t firstSequence, const std::vector<Entry>& entries, bool records = false,
             std::int64_t clientTime = kNoClientTime, std::uint16_t delayMs = 0, std::uint32_t echo = 0) {
  // Each entry gets the next sequence number and always carries an event whose last field repeats
  // that number, with the fourth field 0.
  InputPacket p;
  p.withRecords = records;
  p.clientTime = clientTime;
  p.delayMs = delayMs;
  p.echo = echo;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    InputEntry e;
    e.sequence = firstSequence + static_cast<std::uint32_t>(i);
    e.hasEvent = 1;
    e.event = InputEvent{entries[i].time, entries[i].keys, entries[i].actions, 0, e.sequence};
    e.hasRecord = entries[i].record;
    e.record.verdict = entries[i].verdict;
    p.entries.push_back(e);
  }
  Bytes b;
  encodeInputPacket(p, 0, b);
  return b;
}

void receive(Host& host, int seat, const Bytes& b, std::int64_t now) {
  host.receiveInputs(seat, b.data(), b.size(), now);
}

// Scans from the newest send back to the latest snapshot of seat. It fails the test if that
// snapshot does not decode or if none exists.
Snapshot lastSnapshot(const Calls& calls, int seat) {
  Snapshot s;
  for (auto it = calls.snapshots.rbegin(); it != calls.snapshots.rend(); ++it) {
    if (it->first == seat) {
      EXPECT_TRUE(decodeSnapshot(it->second.data(), it->second.size(), s));
      return s;
    }
  }
  ADD_FAILURE() << "no snapshot for seat " << seat;
  return s;
}

TEST(MatchHost, RatesAreClamped) {
  struct Case {
    std::int32_t tick, input;
    std::int32_t wantTick, wantInput;
    std::int64_t wantStep;
  };
  // The tick rate is clamped to 10..250 and the input rate to 10..tick rate. The step is 1,000,000
  // / tick, truncated: 30 gives 33333 and 11 gives 90909, while -7 becomes 10 and 100000.
  const Case cases[] = {
      {30, 30, 30, 30, 33333},     {400, 30, 250, 30, 4000}, {400, 300, 250, 250, 4000},
      {250, 5, 250, 10, 4000},     {5, 30, 10, 10, 100000},  {20, 5, 20, 10, 50000},
      {100, 200, 100, 100, 10000}, {11, 11, 11, 11, 90909},  {-7, -7, 10, 10, 100000},
  };
  for (const Case& c : cases) {
    HostLimits limits;
    limits.tickRate = c.tick;
    limits.inputRate = c.input;
    Host host(Config{}, limits, {});
    EXPECT_EQ(host.limits.tickRate, c.wantTick) << c.tick;
    EXPECT_EQ(host.limits.inputRate, c.wantInput) << c.tick << " " << c.input;
    EXPECT_EQ(host.stepMicros, c.wantStep) << c.tick;
  }
  // Two seats by default, and four with an arena or with keepers.
  EXPECT_EQ(Host(Config{}, {}, {}).seatCount(), 2);
  Config arena;
  arena.arena = 1;
  EXPECT_EQ(Host(arena, {}, {}).seatCount(), 4);
  Config keepers;
  keepers.keepers = 1;
  EXPECT_EQ(Host(keepers, {}, {}).seatCount(), 4);
}

TEST(MatchHost, PollSchedule) {
  Calls calls;
  Host host(Config{}, {}, calls.callbacks());
  // Before the start a poll runs nothing and asks to be called one step later.
  EXPECT_EQ(host.poll(T0), T0 + 33333);  // not started
  EXPECT_EQ(calls.count("frame"), 0u);
  host.start(T0);
  EXPECT_TRUE(calls.logged("   0.000 start: tick rate 30, input rate 30, input delay at most 0 ms"));
  // The first update is due at the start time itself; each poll returns the next due time.
  EXPECT_EQ(host.poll(T0), T0 + 33333);  // exactly due
  EXPECT_EQ(calls.count("frame"), 1u);
  EXPECT_EQ(host.poll(T0 + 33332), T0 + 33333);
  EXPECT_EQ(calls.count("frame"), 1u);
  EXPECT_EQ(host.poll(T0 + 33333), T0 + 66666);
  // Five periods late: one update, the missed ones not caught up, and the
  // next one where the schedule has it (its phase kept), also when the late
  // update falls between two of its times.
  const std::int64_t late = T0 + 66666 + 5 * 33333;
  EXPECT_EQ(host.poll(late), late + 33333);
  EXPECT_EQ(calls.count("frame"), 3u);
  // A poll that comes 20 ms into the third period after the late one still schedules late + 4 ×
  // 33333, on the original grid, not now + 33333.
  EXPECT_EQ(host.poll(late + 3 * 33333 + 20000), late + 4 * 33333);
  EXPECT_EQ(calls.count("frame"), 4u);
  EXPECT_EQ(host.poll(late + 4 * 33333), late + 5 * 33333);
  EXPECT_EQ(calls.count("frame"), 5u);
}

TEST(MatchHost, PressLimiter) {
  struct Press {
    std::int64_t t;
    std::uint8_t kind;
    bool accepted;
  };
  struct Case {
    const char* name;
    PressLimit limit;
    std::vector<Press> presses;
  };
  // Fifteen presses at once pass. The 16th, and one just under 100 ms later, are refused; at
  // exactly 100 ms one more is let in.
  std::vector<Press> burst;
  for (int i = 0; i < 15; ++i) burst.push_back({5000000, 4, true});
  burst.push_back({5000000, 4, false});  // the 16th at once
  burst.push_back({5099999, 4, false});
  burst.push_back({5100000, 4, true});  // 100 ms later one more
  burst.push_back({5100000, 4, false});
  // With a 200 ms gap and the last field set, a press of kind 8 and then one of kind 16, 1 ms
  // apart, both pass. Later presses inside the 200 ms are refused, and kind 16 passes again at
  // 220000. Without that field the second kind is refused. The hostile and huge cases must not
  // overflow, and a press at the smallest time after one at the largest is refused.
  const Case cases[] = {
      {"burst", {0, 15, 100, 0}, burst},
      {"together",
       {200, 0, 0, 1},
       {{20000, 8, true}, {21000, 16, true}, {22000, 8, false}, {40000, 16, false}, {220000, 16, true}}},
      {"gap without together", {200, 0, 0, 0}, {{20000, 8, true}, {21000, 16, false}}},
      {"off", {0, 0, 100, 0}, {{1, 4, true}, {1, 4, true}, {1, 4, true}}},
      {"hostile times",
       {1000, 2, 1000, 1},
       {{std::numeric_limits<std::int64_t>::max(), 4, true},
        {std::numeric_limits<std::int64_t>::min(), 4, false},
        {std::numeric_limits<std::int64_t>::max(), 8, true}}},
      {"huge limits",
       {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
        std::numeric_limits<std::int32_t>::max(), 0},
       {{0, 4, true}, {std::numeric_limits<std::int64_t>::max(), 4, true}}},
  };
  for (const Case& c : cases) {
    InputLimiter limiter;
    for (std::size_t i = 0; i < c.presses.size(); ++i) {
      EXPECT_EQ(limiter.accept(c.presses[i].t, c.limit, c.presses[i].kind), c.presses[i].accepted)
          << c.name << " press " << i;
    }
  }
}

TEST(MatchHost, CallbacksOfOnePacketInOrder) {
  Calls calls;
  Host host(quickConfig(), {}, calls.callbacks());
  host.start(T0);
  calls.lines.clear();
  // Both entries come at match time 40000 with records of verdict 0; the host's record callbacks
  // report verdict 1 for the jump and 0 for the entry without a press.
  receive(host, 0, packet(1, {{50000, 1, 4, true, 0}, {60000, 1, 0, true, 0}}, true), T0 + 40000);
  const std::vector<std::string> want = {
      "check 0 1",   "record 0 1", "inputlog 0 4 4", "replay 0",  // a jump with its record
      "check 0 2",   "record 0 0", "inputlog 0 0 0",              // same keys, no press: nothing inserted
      "send 1 5322",                                              // the relay to the other seat
  };
  // For each entry: press check, record, and input log with the accepted actions. A replay line
  // follows only for the inserted jump, because the second entry repeats keys 1 with no press and
  // is not inserted. One relay to seat 1 comes after all the entries.
  EXPECT_EQ(calls.lines, want);
  ASSERT_EQ(calls.relays.size(), 1u);
  std::vector<RelayedInput> relayed;
  // The relay carries only the inserted entry, with its time.
  ASSERT_TRUE(decodeRelayedInputs(calls.relays[0].second.data(), calls.relays[0].second.size(), relayed));
  ASSERT_EQ(relayed.size(), 1u);
  EXPECT_EQ(relayed[0].seat, 0);
  EXPECT_EQ(relayed[0].event.time, 50000);
  EXPECT_EQ(calls.records[0].eventTime, 50000);
  EXPECT_EQ(calls.records[0].eventSequence, 1u);

  // One update: events (with their log lines) in order, then snapshots, then the frame.
  calls.lines.clear();
  // At match time 200000 the 100000 countdown is over, so this update contains the kick-off.
  host.update(T0 + 200000);
  std::vector<std::string> kinds;
  for (const std::string& l : calls.lines) {
    // Keeps only the event, send and frame lines, dropping logs and replay lines.
    if (l.rfind("event", 0) == 0 || l.rfind("send", 0) == 0 || l == "frame") kinds.push_back(l);
  }
  ASSERT_GE(kinds.size(), 4u);
  EXPECT_EQ(kinds[0], "event 24");  // the kick-off
  // Snapshots go to seat 0 and then seat 1 after all events, and the frame comes last.
  EXPECT_EQ(kinds[kinds.size() - 3], "send 0 5321");
  EXPECT_EQ(kinds[kinds.size() - 2], "send 1 5321");
  EXPECT_EQ(kinds.back(), "frame");
}

TEST(MatchHost, MarkedPressesAreDropped) {
  Calls calls;
  HostCallbacks callbacks = calls.callbacks();
  // A press check built from an empty Json replaces the recording one and gets seat & 1 as its
  // seat.
  auto check = makePressCheck(Json());
  callbacks.checkPress = [&check](int seat, const InputEntry& e) { return check->check(seat & 1, e); };
  HostLimits limits;
  limits.jump = {0, 1, 1000, 0};  // one jump, then one per second
  Host host(quickConfig(), limits, std::move(callbacks));
  host.start(T0);
  receive(host, 0,
          packet(1,
                 {
                     {10000, 0, 8, true, 2},   // a marked kick: refused, nothing changes
                     {20000, 2, 24, true, 2},  // marked, but the keys change: inserted without presses
                     {30000, 2, 4, true, 0},   // a clean jump
                     {40000, 2, 4, true, 0},   // dropped by the limiter only: verdict 0
                 },
                 true),
          T0 + 1000);
  // There is one record per entry, the refused and the limiter-dropped ones included.
  ASSERT_EQ(calls.records.size(), 4u);
  EXPECT_EQ(calls.records[0].verdict, 2);
  EXPECT_EQ(calls.records[1].verdict, 2);
  EXPECT_EQ(calls.records[2].verdict, 1);
  EXPECT_EQ(calls.records[3].verdict, 0);
  const InputList& list = host.seats[0].inputs;
  ASSERT_EQ(list.size(), 2u);
  // The marked entry with new keys is kept with its actions cleared; each kept event's last field
  // is its sequence.
  EXPECT_EQ(list[0], (InputEvent{20000, 2, 0, 0, 2}));
  EXPECT_EQ(list[1], (InputEvent{30000, 2, 4, 0, 3}));
  // Only the limiter drop counts here, not the refusal by the press check.
  EXPECT_EQ(host.seats[0].droppedJumps, 1);
  EXPECT_EQ(host.seats[0].droppedKicks, 0);
  // Statistics see every press as received.
  EXPECT_EQ(host.seats[0].jumpTimes.size(), 2u);
  EXPECT_EQ(host.seats[0].kickTimes.size(), 2u);
  EXPECT_EQ(host.seats[0].together, 0);
  EXPECT_EQ(check->seatState(0).refused, 0);
}

TEST(MatchHost, SequencesRepeatsAndGaps) {
  Calls calls;
  Host host(quickConfig(), {}, calls.callbacks());
  host.start(T0);
  receive(host, 0, packet(1, {{1000, 1, 0}, {2000, 2, 0}}), T0);
  // The second packet resends sequences 1 and 2; only 3 is new, so three inputs in all.
  receive(host, 0, packet(1, {{1000, 1, 0}, {2000, 2, 0}, {3000, 1, 0}}), T0);  // two repeats, one new
  EXPECT_EQ(host.seats[0].lastSequence, 3u);
  EXPECT_EQ(host.seats[0].inputs.size(), 3u);
  // Version 3 accepts a gap; version 4 stops at it (the game sends the rest again).
  receive(host, 0, packet(10, {{4000, 2, 0}}), T0);
  EXPECT_EQ(host.seats[0].lastSequence, 10u);
  // A version 4 packet starting at 12 after 10 is skipped whole.
  receive(host, 0, packet(12, {{5000, 1, 0, true}, {6000, 2, 0, true}}, true), T0);
  EXPECT_EQ(host.seats[0].lastSequence, 10u);
  // Resent from 11, both 11 and 12 are taken, giving inputs 1, 2, 3, 10, 11 and 12.
  receive(host, 0, packet(11, {{5000, 1, 0, true}, {6000, 2, 0, true}}, true), T0);
  EXPECT_EQ(host.seats[0].lastSequence, 12u);
  EXPECT_EQ(host.seats[0].inputs.size(), 6u);
}

TEST(MatchHost, PacketsThatAreIgnored) {
  Calls calls;
  Config arena = quickConfig();
  arena.arena = 1;
  Host host(arena, {}, calls.callbacks());
  // A valid packet, sent at seats and times the host must ignore.
  const Bytes good = packet(1, {{1000, 1, 4}});
  receive(host, 0, good, T0);  // before the start
  host.start(T0);
  // An arena match has four seats, and seat 2 has left.
  host.seatLeft(2);
  calls.lines.clear();
  receive(host, -1, good, T0);
  receive(host, 4, good, T0);
  receive(host, 2, good, T0);  // left
  Bytes bad = good;
  bad.pop_back();
  receive(host, 0, bad, T0);  // cut short: dropped whole
  host.receiveInputs(0, nullptr, 0, T0);
  // No callback ran at all, not even the press check.
  EXPECT_TRUE(calls.lines.empty());
  for (const HostSeat& s : host.seats) {
    EXPECT_TRUE(s.inputs.empty());
    EXPECT_EQ(s.lastSequence, 0u);
  }
  // Not even the arrival time of the packet is stored.
  EXPECT_EQ(host.seats[0].lastPacketAt, 0);
}

TEST(MatchHost, InputTimesAreClampedToTheMatchClock) {
  Calls calls;
  Host host(quickConfig(), {}, calls.callbacks());
  host.start(T0);
  // The update moves State.time past 400000, so the late entry has a later time to be moved to.
  host.update(T0 + 500000);  // the State is at about 0.5 s
  const std::int64_t stateTime = host.state.time;
  ASSERT_GT(stateTime, 400000);
  const std::int64_t now = T0 + 510000;  // match clock 510,000
  receive(host, 0,
          packet(1,
                 {
                     {stateTime - 2500, 1, 0},  // late: moved to the State's time
                     {510000 + 3000000, 2, 0},  // 3 s ahead: pulled back to 1 s ahead
                     {510000 + 500000, 1, 0},   // before the previous entry: moved after it
                 }),
          now);
  // p1 names seat 0; the lateness is State time minus entry time.
  EXPECT_TRUE(calls.logged("p1 input 2500 us late"));
  const InputList& list = host.seats[0].inputs;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].time, stateTime);
  // The second entry is pulled back to 510000 + 1000000. The third, only 500000 ahead, lies before
  // it and is moved to the same time.
  EXPECT_EQ(list[1].time, 1510000);
  EXPECT_EQ(list[2].time, 1510000);

  // Hostile times: no overflow anywhere, the input lands at most 1 s ahead.
  receive(
      host, 1,
      packet(1, {{std::numeric_limits<std::int64_t>::max(), 1, 4}, {std::numeric_limits<std::int64_t>::min(), 2, 8}},
             false, std::numeric_limits<std::int64_t>::max()),
      now);
  // Times at the int64 maximum and minimum, with a client time at the maximum, both end at
  // 1510000; the minimum is moved after the first entry.
  ASSERT_EQ(host.seats[1].inputs.size(), 2u);
  EXPECT_EQ(host.seats[1].inputs[0].time, 1510000);
  EXPECT_EQ(host.seats[1].inputs[1].time, 1510000);
  // Seat 0 sends no entries, only a client time near the int64 minimum.
  receive(host, 0, packet(4, {}, false, std::numeric_limits<std::int64_t>::min() + 1), now);
  host.update(now + 1);
  // Lateness in snapshots is clamped to ±2,000,000,000: seat 1's huge client time gives the upper
  // end, and seat 0's the lower.
  EXPECT_EQ(lastSnapshot(calls, 1).minLateness, 2000000000);
  EXPECT_EQ(lastSnapshot(calls, 0).minLateness, -2000000000);
}

// Polls the host every `period` from `from` to `to`, with the seats in
// `sending` sending an empty packet before each poll.
std::int64_t run(Host& host, std::int64_t from, std::int64_t to, std::vector<int> sending,
                 std::int64_t period = 33333) {
  // Sequences start at 1000 so they follow the earlier packets of a seat.
  std::uint32_t sequence = 1000;
  for (std::int64_t now = from; now < to; now += period) {
    // Each packet has no entries and carries the host's match time as client time; it only keeps
    // the seat from going quiet.
    for (int seat : sending) receive(host, seat, packet(sequence++, {}, false, host.matchTime(now)), now);
    host.poll(now);
  }
  return to;
}

TEST(MatchHost, QuietSeatsPauseAndLeave) {
  Calls calls;
  Host host(quickConfig(), {}, calls.callbacks());
  host.start(T0);
  // Both seats silent through the intro: no pause before play; the kick-off
  // resets the quiet clocks.
  std::int64_t now = run(host, T0, T0 + 2000000, {});
  EXPECT_FALSE(calls.logged("paused"));
  EXPECT_EQ(host.state.phase, kPhasePlay);
  // Seat 1 stays silent: quiet after 1.5 s of play, paused after 3 s.
  now = run(host, now, now + 1500000, {0});
  // Flag 4 of statusFlags marks the quiet seat; flag 1, checked below, marks the pause.
  EXPECT_EQ(host.statusFlags() & 4, 4);
  now = run(host, now, now + 1700000, {0});
  EXPECT_TRUE(calls.logged("paused"));
  EXPECT_TRUE(host.paused);
  EXPECT_EQ(host.statusFlags() & 5, 5);
  const std::int64_t frozen = host.matchTime(now);
  const std::int64_t stateTime = host.state.time;
  // One more second while paused moves neither the match clock nor the State.
  now = run(host, now, now + 1000000, {0});
  EXPECT_EQ(host.matchTime(now), frozen);  // the clock stands still
  EXPECT_EQ(host.state.time, stateTime);
  EXPECT_EQ(lastSnapshot(calls, 0).status & 1, 1);  // snapshots go on while paused
  // A packet of seat 1 resumes the match where it stopped.
  receive(host, 1, packet(1, {}), now);
  host.update(now);
  EXPECT_TRUE(calls.logged("resumed"));
  EXPECT_FALSE(host.paused);
  EXPECT_EQ(host.matchTime(now), frozen);
  // The clock goes on from the frozen value: 5 ms later it is 5 ms further.
  EXPECT_EQ(host.matchTime(now + 5000), frozen + 5000);
  EXPECT_TRUE(calls.gone.empty());

  // Silent for more than 15 s: reported gone once, its quiet clock restarts.
  calls.lines.clear();
  // Seat 1 is silent again. After more than 15 s onSeatGone fires once for it, and the log names
  // it p2.
  now = run(host, now, now + 15100000, {0});
  ASSERT_EQ(calls.gone, std::vector<int>{1});
  EXPECT_TRUE(calls.logged(" p2 quiet 15.0 s: left") || calls.logged(" p2 quiet 15.1 s: left"));
  EXPECT_EQ(calls.count("gone"), 1u);
  // The departure restarts its quiet clock, so the pause ends on the next update and no second
  // gone follows.
  now = run(host, now, now + 100000, {0});
  EXPECT_FALSE(host.paused);  // resumed on the update after
  EXPECT_EQ(calls.gone.size(), 1u);
}

TEST(MatchHost, InputDelay) {
  struct Case {
    std::int32_t capMs;
    std::uint16_t need0, need1;
    std::int64_t want;
  };
  // A need of 60 with a cap of 200 gives 64 ms, and a 50 ms cap limits it to 50 ms. A negative
  // cap, or no needs at all, gives 0. Snapshots report the delay in ms.
  for (const Case c : {Case{200, 60, 20, 64000}, Case{50, 60, 20, 50000}, Case{-5, 60, 20, 0}, Case{200, 0, 0, 0}}) {
    Calls calls;
    HostLimits limits;
    limits.inputDelayCapMs = c.capMs;
    Host host(quickConfig(), limits, calls.callbacks());
    host.start(T0);
    if (c.need0) receive(host, 0, packet(1, {}, false, kNoClientTime, c.need0), T0);
    if (c.need1) receive(host, 1, packet(1, {}, false, kNoClientTime, c.need1), T0);
    host.update(T0);
    EXPECT_EQ(host.delayMicros, c.want) << c.capMs;
    EXPECT_EQ(lastSnapshot(calls, 0).inputDelayMs, c.want / 1000);
  }
  Calls calls;
  HostLimits limits;
  limits.inputDelayCapMs = 200;
  Host host(quickConfig(), limits, calls.callbacks());
  host.start(T0);
  receive(host, 0, packet(1, {}, false, kNoClientTime, 60), T0);
  host.update(T0);
  // The log lists the need of every seat, up to four.
  EXPECT_TRUE(calls.logged("input delay 64 ms (needs 60, 0, 0, 0 ms)"));
  receive(host, 0, packet(2, {}, false, kNoClientTime, 20), T0);
  // The need falls to 20, and the later 0 does not clear it.
  receive(host, 0, packet(3, {}, false, kNoClientTime, 0), T0);  // 0: no report, the need stays
  int updates = 0;
  // The delay falls by 333 µs per update, not at once, and stops at 24000, the delay for a need of
  // 20.
  while (host.delayMicros > 24000) {
    const std::int64_t before = host.delayMicros;
    host.update(T0 + ++updates);
    EXPECT_EQ(host.delayMicros, std::max<std::int64_t>(24000, before - 333));
  }
  // Steps of 333 from 64000 down to 24000, with the last step cut short: (40000 + 332) / 333 = 121
  // updates.
  EXPECT_EQ(updates, (64000 - 24000 + 332) / 333);
}

TEST(MatchHost, SnapshotsAtTheTickRate) {
  Calls calls;
  Host host(quickConfig(), {}, calls.callbacks());
  host.start(T0);
  // Polls every millisecond for one second; the schedule at 30 per second gives each seat 30
  // snapshots.
  for (std::int64_t now = T0; now < T0 + 1000000; now += 1000) host.poll(now);
  std::size_t perSeat[2] = {0, 0};
  for (const auto& s : calls.snapshots) ++perSeat[s.first];
  EXPECT_EQ(perSeat[0], 30u);
  EXPECT_EQ(perSeat[1], 30u);
  // Each payload plus the datagram head fits within kMaxDatagram.
  for (const auto& s : calls.snapshots) EXPECT_LE(s.second.size() + kDatagramHead, kMaxDatagram);
}

TEST(MatchHost, SnapshotContents) {
  Calls calls;
  Host host(quickConfig(), {}, calls.callbacks());
  host.start(T0);
  // Power-up counts out of range, which the snapshot clamps to 0..255.
  host.powerUpsLeft[0] = 300;
  host.powerUpsLeft[1] = -2;
  // Seat 0's packet arrives at match time 10000 with sequences 7 and 8, client time 5000 and echo
  // 99.
  receive(host, 0, packet(7, {{20000, 1, 0}, {30000, 0, 8}}, false, 5000, 0, 99), T0 + 10000);
  receive(host, 1, packet(3, {{20000, 2, 0}}), T0 + 12000);
  host.update(T0 + 40000);
  const Snapshot s = lastSnapshot(calls, 0);
  EXPECT_EQ(s.stateTime, host.state.time);
  // hostTime is the update time on the match clock, 40000.
  EXPECT_EQ(s.hostTime, 40000);
  EXPECT_EQ(s.echo, 99u);
  // Seat 0's last packet came at 10000, so 30000 µs have passed; seat 1's came at 12000, which
  // gives 28000.
  EXPECT_EQ(s.sinceLastPacket, 30000u);
  EXPECT_EQ(s.lastSequence, 8u);
  // The lateness is client time minus match time at arrival: 5000 - 10000.
  EXPECT_EQ(s.minLateness, 5000 - 10000);
  EXPECT_EQ(s.powerUpsLeft[0], 255);
  EXPECT_EQ(s.powerUpsLeft[1], 0);
  // Every seat's inputs, by time; equal times keep seat order.
  ASSERT_EQ(s.inputs.size(), 3u);
  EXPECT_EQ(s.inputs[0].seat, 0);
  EXPECT_EQ(s.inputs[1].seat, 1);
  EXPECT_EQ(s.inputs[1].event.time, 20000);
  EXPECT_EQ(s.inputs[2].event.actions, 8);
  // Seat 1 sent no client time, so its lateness reads as the int32 maximum.
  EXPECT_EQ(lastSnapshot(calls, 1).minLateness, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(lastSnapshot(calls, 1).sinceLastPacket, 28000u);
}

TEST(MatchHost, EveryPayloadFitsForTwoAndFourSeats) {
  // The modes are two seats, arena, and keepers.
  for (int mode = 0; mode < 3; ++mode) {
    Calls calls;
    Config config = quickConfig();
    config.arena = mode == 1;
    config.keepers = mode == 2;
    Host host(config, {}, calls.callbacks());
    host.start(T0);
    // A flood of changing inputs from every seat.
    std::uint32_t sequence[4] = {1, 1, 1, 1};
    for (std::int64_t now = T0; now < T0 + 3000000; now += 33333) {
      for (int seat = 0; seat < host.seatCount(); ++seat) {
        std::vector<Entry> entries;
        for (int i = 0; i < 48; ++i) {
          // 48 entries per seat per poll, with keys cycling 0..3 so that each entry changes them.
          entries.push_back({host.matchTime(now) + i * 100, static_cast<std::uint8_t>(i & 3), 0});
        }
        receive(host, seat, packet(sequence[seat], entries), now);
        sequence[seat] += 48;
      }
      host.poll(now);
    }
    ASSERT_FALSE(calls.snapshots.empty());
    for (const auto& s : calls.snapshots) EXPECT_LE(s.second.size() + kDatagramHead, kMaxDatagram) << mode;
    for (const auto& s : calls.relays) EXPECT_LE(s.second.size() + kDatagramHead, kMaxDatagram) << mode;
    // The snapshot block filled the room left.
    EXPECT_GT(calls.snapshots.back().second.size() + kDatagramHead + kRelayEntrySize, kMaxDatagram) << mode;
  }
}

TEST(MatchHost, FloodedListsStopAtTheirCap) {
  Calls calls;
  Host host(quickConfig(), {}, calls.callbacks());
  host.start(T0);
  std::uint32_t sequence = 1;
  for (int p = 0; p < 200; ++p) {  // no update runs: nothing is trimmed
    std::vector<Entry> entries;
    // Every entry is at time 0 with a jump press, and its keys alternate so each one is new; 200
    // packets of 48 go past the cap.
    for (int i = 0; i < 48; ++i) entries.push_back({0, static_cast<std::uint8_t>(i & 1), 4});
    receive(host, 0, packet(sequence, entries, false, 0), T0);
    sequence += 48;
  }
  // The list stops exactly at kMaxSeatInputs, and the arrivals at kMaxArrivals at most.
  EXPECT_EQ(host.seats[0].inputs.size(), kMaxSeatInputs);
  EXPECT_LE(host.seats[0].arrivals.size(), kMaxArrivals);
}

TEST(MatchHost, BotsPlayAfterEverySlice) {
  Calls calls;
  calls.botAnswer = InputEvent{0, 2 | 4, 4 | 64, 0, 0};  // extra bits are cut
  Host host(quickConfig(), {}, calls.callbacks(true));
  // Seat 1 is played by botInput; seat 5 does not exist.
  host.setBot(1);
  host.setBot(5);  // out of range: ignored
  EXPECT_TRUE(host.hasBots);
  host.start(T0);
  // botInput runs after each slice. Up to match time 100000 that is five or six calls, depending
  // on where the State time lands.
  host.update(T0 + 100000);  // six slices
  EXPECT_EQ(calls.count("bot 1"), 5u + (host.state.time >= 100002 ? 1u : 0u));
  EXPECT_EQ(calls.count("bot 0"), 0u);
  ASSERT_FALSE(host.seats[1].inputs.empty());
  // The first bot input has time 16667, the end of the first slice, and keeps only keys 2 and
  // actions 4 of the answer.
  EXPECT_EQ(host.seats[1].inputs[0], (InputEvent{16667, 2, 4, 0, 0}));
  EXPECT_EQ(calls.count("send 1"), 0u);  // no snapshot for the bot seat
  EXPECT_TRUE(calls.relays.empty());     // bot inputs are not relayed
  // A bot answer that carries a power-up is used as one and logged.
  calls.botAnswer = InputEvent{0, 0, 0, kPowerFreeze, 0};
  calls.lines.clear();
  host.update(T0 + 150000);
  EXPECT_TRUE(calls.logged("p2 power-up freeze at"));
}

TEST(MatchHost, PowerUps) {
  Calls calls;
  Host host(Config{}, {}, calls.callbacks());
  host.usePowerUp(0, kPowerFreeze, 0, T0);  // before the start: ignored
  host.start(T0);
  // Power 0 and a seat beyond the two seats both insert nothing.
  host.usePowerUp(0, 0, 0, T0);
  host.usePowerUp(2, kPowerFreeze, 0, T0);  // no such seat
  EXPECT_TRUE(host.seats[0].inputs.empty());
  // Time 5000000 is more than 1 s past match time 100000, so it is pulled back to 1100000 and
  // relayed to seat 1.
  host.usePowerUp(0, kPowerFreeze, 5000000, T0 + 100000);  // pulled back to 1 s ahead
  ASSERT_EQ(host.seats[0].inputs.size(), 1u);
  EXPECT_EQ(host.seats[0].inputs[0], (InputEvent{1100000, 0, 0, kPowerFreeze, 0}));
  EXPECT_TRUE(calls.logged("p1 power-up freeze at 1.100"));
  ASSERT_EQ(calls.relays.size(), 1u);
  EXPECT_EQ(calls.relays[0].first, 1);
  // During the intro the simulation refuses it.
  host.update(T0 + 1200000);
  EXPECT_TRUE(calls.logged("p1 power-up freeze refused"));
}

TEST(MatchHost, SeatsLeavingFourSeatMatches) {
  {
    Calls calls;
    Host host(quickConfig(), {}, calls.callbacks());
    host.seatLeft(0);  // two seats: the hosting code ends the match instead
    EXPECT_FALSE(host.seats[0].left);
    EXPECT_TRUE(calls.lines.empty());
  }
  {
    Calls calls;
    Config config = quickConfig();
    config.arena = 1;
    Host host(config, {}, calls.callbacks());
    // Keys are set on the leaving slot to check that they get cleared.
    host.state.players[0].keys = 3;
    const double x0 = host.state.players[0].x, x2 = host.state.players[2].x;
    // When seat 0 leaves, its x is swapped with slot 2's, and slot 2 plays that side from then on.
    host.seatLeft(0);
    EXPECT_TRUE(host.seats[0].left);
    EXPECT_EQ(host.state.leftSeats, 1);
    EXPECT_EQ(host.state.players[0].x, x2);
    EXPECT_EQ(host.state.players[2].x, x0);
    EXPECT_EQ(host.state.players[0].keys, 0);
    EXPECT_TRUE(calls.logged("p1 left: p3 plays its side, a bot keeps its goal"));
    // A second departure of the same seat adds no log line.
    host.seatLeft(0);  // once only
    EXPECT_EQ(calls.count("log"), 1u);
  }
  {
    Calls calls;
    Config config = quickConfig();
    config.keepers = 1;
    Host host(config, {}, calls.callbacks());
    // With keepers, seat 3 leaving sets only the value 2 in botKeeperBits. Seat 0 leaving then
    // adds 1 there and sets swapBits to 1.
    host.seatLeft(3);
    EXPECT_EQ(host.state.botKeeperBits, 2);
    EXPECT_EQ(host.state.swapBits, 0);
    host.seatLeft(0);
    EXPECT_EQ(host.state.botKeeperBits, 3);
    EXPECT_EQ(host.state.swapBits, 1);
  }
}

}  // namespace
