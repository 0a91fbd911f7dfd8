// The match host: input admission, the update loop, pauses, bots, input
// delay, snapshots and relays.
//
// One update (update()), in this order: the quiet and pause rules, the input
// delay, the stepping of the State (unless paused or ended) with the log
// lines and callbacks of its events and the trimming of the input lists,
// the snapshots (also while paused or ended), the replay frame.
//
// One input packet (receiveInputs()): decode (a bad packet changes nothing),
// seat bookkeeping, lateness, then per entry: sequence check, press check,
// statistics, limits, the record and input-log reports, and the insertion of
// what changed into the seat's list; the inserted inputs are relayed to the
// other seats at the end.
//
// The rule that keeps it safe: wire values are clamped or compared with
// saturating arithmetic before they reach a clock or a list, and every list
// and queue fed from the network stops at its hard cap.
#include "match/host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "match/power_ups.h"
#include "match/state.h"

namespace match {
namespace {

constexpr std::int64_t kQuietMicros = 1500000;          // a seat counts as quiet
constexpr std::int64_t kPauseMicros = 3000000;          // a quiet seat pauses the match
constexpr std::int64_t kGoneMicros = 15000000;          // a quiet seat is reported gone
constexpr std::int64_t kAheadMicros = 1000000;          // inputs at most this far ahead of the match clock
constexpr std::int64_t kKeepBehindMicros = 1500000;     // inputs kept behind the State's time
constexpr std::int64_t kSnapshotInputsMicros = 599999;  // inputs a snapshot carries, behind the State's time
constexpr std::int64_t kArrivalWindowMicros = 1000000;  // lateness reported over the last second
constexpr std::int64_t kMaxLateness = 2000000000;
constexpr std::int64_t kDelayMarginMicros = 4000;    // added to the largest need
constexpr std::int64_t kDelayLogStepMicros = 10000;  // delay changes smaller than this are not logged
constexpr std::int64_t kSliceMicros = kStepMicros;   // bots react after every slice of this length

static_assert(kSnapshotInputsMicros < kKeepBehindMicros, "snapshots relay only inputs the lists still hold");
static_assert(kQuietMicros < kPauseMicros && kPauseMicros < kGoneMicros, "quiet, then paused, then gone");

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::int64_t satAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  return __builtin_add_overflow(a, b, &r) ? (b > 0 ? kMax : kMin) : r;
}
std::int64_t satSub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  return __builtin_sub_overflow(a, b, &r) ? (b < 0 ? kMax : kMin) : r;
}
std::int64_t satMul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  return __builtin_mul_overflow(a, b, &r) ? ((a < 0) != (b < 0) ? kMin : kMax) : r;
}

template <class T>
void pushCapped(std::vector<T>& list, const T& value, std::size_t cap) {
  if (list.size() < cap) list.push_back(value);
}

}  // namespace

void insertInput(InputList& list, const InputEvent& e) {
  const auto at = std::upper_bound(list.begin(), list.end(), e.time,
                                   [](std::int64_t t, const InputEvent& x) { return t < x.time; });
  list.insert(at, e);
}

bool InputLimiter::accept(std::int64_t t, const PressLimit& limit, std::uint8_t kind) {
  if (limit.together && kind != 0 && lastKind != 0 && lastKind != kind && 0 <= lastTime && lastTime <= t &&
      t / kStepMicros == lastTime / kStepMicros) {
    return true;  // another press of the same step (a kick and a low kick at once)
  }
  if (limit.minGapMs > 0 && satSub(t, lastTime) < std::int64_t{limit.minGapMs} * 1000) return false;
  if (limit.burst > 0 && limit.refillMs > 0) {
    const std::int64_t refill = std::int64_t{limit.refillMs} * 1000;
    const std::int64_t b = std::max(budgetTime, t);
    if (satSub(b, t) > satMul(std::int64_t{limit.burst} - 1, refill)) return false;
    budgetTime = satAdd(b, refill);
  }
  lastTime = t;
  lastKind = kind;
  return true;
}

Host::Host(const Config& config_, const HostLimits& limits_, HostCallbacks callbacks)
    : config(config_),
      limits(limits_),
      send(std::move(callbacks.send)),
      onEvent(std::move(callbacks.onEvent)),
      onSeatGone(std::move(callbacks.onSeatGone)),
      log(std::move(callbacks.log)),
      checkPress(std::move(callbacks.checkPress)),
      onInputRecord(std::move(callbacks.onInputRecord)),
      onInputLog(std::move(callbacks.onInputLog)),
      onReplayInput(std::move(callbacks.onReplayInput)),
      onReplayFrame(std::move(callbacks.onReplayFrame)),
      botInput(std::move(callbacks.botInput)) {
  std::int32_t& tick = limits.tickRate;
  std::int32_t& rate = limits.inputRate;
  if (tick >= 250) {
    tick = 250;
    stepMicros = 4000;
    rate = rate >= 250 ? 250 : std::max(rate, 10);
  } else if (tick >= 11) {
    stepMicros = 1000000 / tick;
    rate = std::min(std::max(rate, 10), tick);
  } else {
    tick = 10;
    stepMicros = 100000;
    rate = 10;
  }
  seatCount_ = (config.keepers || config.arena) ? 4 : 2;
  state = initialState(config);
}

void Host::logf(const char* format, ...) {
  if (!log) return;
  char line[512];
  int n = std::snprintf(line, sizeof line, "%8.3f ", static_cast<double>(state.time) * 1e-6);
  if (n < 0) n = 0;
  if (static_cast<std::size_t>(n) < sizeof line) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + n, sizeof line - static_cast<std::size_t>(n), format, args);
    va_end(args);
  }
  log(std::string(line));
}

std::int64_t Host::matchTime(std::int64_t now) const { return satSub(paused ? pauseStart : now, startOffset); }

std::uint8_t Host::statusFlags() const {
  return static_cast<std::uint8_t>((paused ? 1 : 0) | ((quiet[0] || quiet[2]) ? 2 : 0) |
                                   ((quiet[1] || quiet[3]) ? 4 : 0));
}

void Host::start(std::int64_t now) {
  callTime = now;
  started = 1;
  paused = 0;
  startOffset = nextDue = now;
  for (HostSeat& seat : seats) seat.lastInputAt = now;
  logf("start: tick rate %d, input rate %d, input delay at most %d ms", limits.tickRate, limits.inputRate,
       limits.inputDelayCapMs);
}

std::int64_t Host::poll(std::int64_t now) {
  if (!started) return now + stepMicros;
  if (now < nextDue) return nextDue;
  update(now);
  // Missed updates are not caught up, and the schedule keeps its phase: the
  // next update is the first one on it after now. Matches started at
  // different moments stay spread over the tick after a long pass instead
  // of all falling due together from then on.
  std::int64_t next = nextDue + stepMicros;
  if (now >= next) next += (now - next) / stepMicros * stepMicros + stepMicros;
  nextDue = next;
  return next;
}

void Host::update(std::int64_t now) {
  callTime = now;
  quietRules(now);
  inputDelay();
  if (!paused && state.phase != kPhaseEnded) step(now);
  sendSnapshots(now);
  if (onReplayFrame) onReplayFrame(now);
}

void Host::quietRules(std::int64_t now) {
  const bool inPlay = state.phase == kPhasePlay || state.phase == kPhaseAfterGoal;
  bool wantPause = false;
  for (int k = 0; k < seatCount_; ++k) {
    HostSeat& seat = seats[k];
    if (seat.left || seat.bot) continue;
    if (!inPlay) {
      quiet[k] = 0;
      continue;
    }
    const std::int64_t d = satSub(now, seat.lastInputAt);
    quiet[k] = d > kQuietMicros;
    if (d <= kPauseMicros) continue;
    wantPause = true;
    if (d > kGoneMicros && onSeatGone) {
      logf("p%d quiet %.1f s: left", k + 1, static_cast<double>(d) * 1e-6);
      seat.lastInputAt = now;
      onSeatGone(k);
    }
  }
  if (wantPause && !paused) {
    paused = 1;
    pauseStart = now;
    logf("paused");
  } else if (!wantPause && paused) {
    startOffset += now - pauseStart;  // the match clock resumes where it stopped
    paused = 0;
    for (HostSeat& seat : seats) seat.arrivals.clear();
    logf("resumed");
  }
}

void Host::step(std::int64_t now) {
  const bool inPlay = state.phase == kPhasePlay || state.phase == kPhaseAfterGoal;
  events.clear();
  const InputList* lists[kSeats] = {&seats[0].inputs, &seats[1].inputs, nullptr, nullptr};
  if (seatCount_ == 4) {
    lists[2] = &seats[2].inputs;
    lists[3] = &seats[3].inputs;
  }
  const std::int64_t until = satSub(now, startOffset);
  if (!hasBots) {
    advance(state, config, lists, until, &events);
  } else {
    while (state.time + (kSliceMicros - 1) < until) {
      const std::int64_t before = state.time;
      const std::size_t first = events.size();
      advance(state, config, lists, state.time + kSliceMicros, &events);
      if (state.time == before) break;
      driveBots(events.data() + first, events.size() - first, now);
      if (state.phase == kPhaseEnded) break;
    }
  }

  for (const Event& e : events) {
    switch (e.kind) {
      case EventKind::Powerup:
      case EventKind::PowerupRejected:
        logf("p%d power-up %s %s", e.player + 1, powerUpName(e.arg), e.kind == EventKind::Powerup ? "done" : "refused");
        break;
      case EventKind::Goal:
        logf("p%d goal: %d-%d", e.player + 1, state.players[0].goals, state.players[1].goals);
        break;
      case EventKind::Kickoff:
        if (!inPlay) {  // nobody is quiet at the start of play
          for (HostSeat& seat : seats) seat.lastInputAt = std::max(seat.lastInputAt, now);
        }
        break;
      default:
        break;
    }
    if (onEvent) onEvent(e);
  }

  const std::int64_t keepFrom = state.time - kKeepBehindMicros;
  for (HostSeat& seat : seats) {
    seat.inputs.erase(seat.inputs.begin(),
                      seat.inputs.begin() + static_cast<std::ptrdiff_t>(firstAtOrAfter(seat.inputs, keepFrom)));
  }
}

void Host::inputDelay() {
  std::int64_t need = 0;
  for (int k = 0; k < seatCount_; ++k) {
    if (!seats[k].left) need = std::max(need, seats[k].neededDelay);
  }
  if (need == 0) return;
  std::int64_t target = std::min(need + kDelayMarginMicros, std::int64_t{std::max(limits.inputDelayCapMs, 0)} * 1000);
  if (target < delayMicros) target = std::max(target, delayMicros - stepMicros / 100);  // come down gradually
  delayMicros = target;
  if (target - loggedDelayMicros >= kDelayLogStepMicros || loggedDelayMicros - target >= kDelayLogStepMicros) {
    loggedDelayMicros = target;
    logf("input delay %lld ms (needs %lld, %lld, %lld, %lld ms)", static_cast<long long>(target / 1000),
         static_cast<long long>(seats[0].neededDelay / 1000), static_cast<long long>(seats[1].neededDelay / 1000),
         static_cast<long long>(seats[2].neededDelay / 1000), static_cast<long long>(seats[3].neededDelay / 1000));
  }
}

void Host::sendSnapshots(std::int64_t now) {
  if (!send) return;
  Snapshot& snap = snapshot_;
  bool common = false;   // the parts every seat shares are filled once
  bool encoded = false;  // and encoded once
  for (int k = 0; k < seatCount_; ++k) {
    HostSeat& seat = seats[k];
    if (seat.left || seat.bot) continue;
    while (!seat.arrivals.empty() && seat.arrivals.front().at < now - kArrivalWindowMicros) seat.arrivals.pop_front();
    if (!common) {
      common = true;
      snap.stateTime = state.time;
      snap.hostTime = matchTime(now);
      snap.inputDelayMs =
          delayMicros > 65534999 ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(delayMicros / 1000);
      snap.status = statusFlags();
      for (int side = 0; side < 2; ++side) {
        snap.powerUpsLeft[side] = static_cast<std::uint8_t>(std::clamp(powerUpsLeft[side], 0, 255));
      }
      snap.state = state;
      // Every seat's inputs of the last 0.6 s, merged by time; equal times
      // keep seat order.
      snap.inputs.clear();
      const std::int64_t from = state.time - kSnapshotInputsMicros;
      std::size_t at[kSeats] = {0, 0, 0, 0};
      for (int s = 0; s < seatCount_; ++s) at[s] = firstAtOrAfter(seats[s].inputs, from);
      for (;;) {
        int pick = -1;
        for (int s = 0; s < seatCount_; ++s) {
          if (at[s] < seats[s].inputs.size() &&
              (pick < 0 || seats[s].inputs[at[s]].time < seats[pick].inputs[at[pick]].time)) {
            pick = s;
          }
        }
        if (pick < 0) break;
        snap.inputs.push_back(RelayedInput{pick, seats[pick].inputs[at[pick]++]});
      }
    }
    snap.echo = seat.echo;
    const std::int64_t since = satSub(now, seat.lastPacketAt);
    snap.sinceLastPacket = since <= 0 ? 0u : since >= 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(since);
    snap.lastSequence = seat.lastSequence;
    std::int32_t least = std::numeric_limits<std::int32_t>::max();
    for (const Arrival& a : seat.arrivals) least = std::min(least, a.lateness);
    snap.minLateness = least;
    // The first seat's encoding serves the others with their own members.
    if (!encoded) {
      encodeSnapshot(snap, snapshotPayload_);
      encoded = true;
    } else {
      rewriteSnapshotSeat(snap, snapshotPayload_);
    }
    send(k, kCommandSnapshot, snapshotPayload_);
  }
}

void Host::relayInputs(int seat, const std::vector<RelayedInput>& inputs) {
  if (inputs.empty() || !send) return;
  encodeRelayedInputs(inputs, payload_);
  for (int k = 0; k < seatCount_; ++k) {
    if (k != seat && !seats[k].left && !seats[k].bot) send(k, kCommandRelayedInputs, payload_);
  }
}

bool Host::insert(int seat, const InputEvent& input, std::int64_t now) {
  InputList& list = seats[seat].inputs;
  if (list.size() >= kMaxSeatInputs) return false;
  insertInput(list, input);
  if (onReplayInput) onReplayInput(seat, input, now);
  return true;
}

void Host::driveBots(const Event* newEvents, std::uint64_t count, std::int64_t now) {
  if (!botInput) return;
  for (int k = 0; k < seatCount_; ++k) {
    HostSeat& seat = seats[k];
    if (!seat.bot || seat.left) continue;
    const InputEvent cmd = botInput(k, state, newEvents, count);
    if (cmd.powerUp != 0) {
      insert(k, InputEvent{state.time, 0, 0, cmd.powerUp, 0}, now);
      logf("p%d power-up %s at %.3f", k + 1, powerUpName(cmd.powerUp), static_cast<double>(state.time) * 1e-6);
    }
    if (cmd.keys != seat.lastKeys || cmd.actions != 0) {
      seat.lastKeys = cmd.keys & 3;
      insert(k,
             InputEvent{state.time, static_cast<std::uint8_t>(cmd.keys & 3),
                        static_cast<std::uint8_t>(cmd.actions & 28), 0, 0},
             now);
    }
  }
}

void Host::receiveInputs(int seat, const std::uint8_t* data, std::size_t size, std::int64_t now) {
  if (!started || seat < 0 || seat >= seatCount_ || seats[seat].left) return;
  if (!decodeInputPacket(data, size, packet_)) return;
  receiveInputs(seat, packet_, now);
}

void Host::receiveInputs(int seat, const InputPacket& packet, std::int64_t now) {
  if (!started || seat < 0 || seat >= seatCount_ || seats[seat].left) return;
  callTime = now;
  HostSeat& s = seats[seat];
  s.echo = packet.echo;
  s.lastInputAt = s.lastPacketAt = now;
  if (packet.delayMs != 0) s.neededDelay = std::int64_t{packet.delayMs} * 1000;

  const std::int64_t mc = matchTime(now);
  if (packet.clientTime != kNoClientTime) {
    const std::int64_t lateness = std::clamp(satSub(packet.clientTime, mc), -kMaxLateness, kMaxLateness);
    while (!s.arrivals.empty() &&
           (s.arrivals.size() >= kMaxArrivals || s.arrivals.front().at < now - kArrivalWindowMicros)) {
      s.arrivals.pop_front();
    }
    s.arrivals.push_back(Arrival{now, static_cast<std::int32_t>(lateness)});
  }

  relay_.clear();
  for (const InputEntry& entry : packet.entries) {
    if (entry.sequence <= s.lastSequence) continue;                         // a repeat
    if (packet.withRecords && entry.sequence != s.lastSequence + 1) break;  // a gap: the rest comes again
    s.lastSequence = entry.sequence;
    takeEntry(seat, entry, mc, now);
  }
  // takeEntry collected the inserted inputs; send them on to the other seats.
  relayInputs(seat, relay_);
}

void Host::takeEntry(int seat, const InputEntry& entry, std::int64_t mc, std::int64_t now) {
  HostSeat& s = seats[seat];
  int allowed = entry.hasEvent ? entry.event.actions : 0;
  if (checkPress) allowed &= checkPress(seat, entry);
  if (!entry.hasEvent) {
    if (entry.hasRecord && onInputRecord) {
      InputRecord report = entry.record;
      report.verdict = 0;
      onInputRecord(seat, report);
    }
    return;
  }

  const InputEvent& received = entry.event;
  if (received.actions & kActionJump) pushCapped(s.jumpTimes, received.time, kMaxPressTimes);
  if (received.actions & (kActionKick | kActionLowKick)) pushCapped(s.kickTimes, received.time, kMaxPressTimes);
  if ((received.actions & kActionJump) && (received.actions & (kActionKick | kActionLowKick))) ++s.together;

  InputEvent ev = received;
  ev.powerUp = 0;  // games cannot use power-ups through packets
  if ((ev.actions & kActionJump) && !s.jumpLimiter.accept(ev.time, limits.jump, kActionJump)) {
    ev.actions &= static_cast<std::uint8_t>(~kActionJump);
    ++s.droppedJumps;
  }
  const std::uint8_t kicks = ev.actions & (kActionKick | kActionLowKick);
  if (kicks && !s.kickLimiter.accept(ev.time, limits.kick, kicks)) {
    ev.actions &= static_cast<std::uint8_t>(~(kActionKick | kActionLowKick));
    ++s.droppedKicks;
  }
  ev.actions &= static_cast<std::uint8_t>(allowed);

  if (entry.hasRecord && onInputRecord) {
    InputRecord report = entry.record;
    report.eventTime = received.time;
    report.eventSequence = received.sequence;
    report.verdict = ev.actions != 0 ? 1 : (received.actions & ~allowed) != 0 ? kVerdictMarked : 0;
    onInputRecord(seat, report);
  }
  if (onInputLog) onInputLog(seat, received, ev.actions, mc);

  if (ev.actions == 0 && ev.keys == s.lastKeys) return;  // changes nothing
  if (s.inputs.size() >= kMaxSeatInputs) return;         // a flooding game: dropped
  s.lastKeys = ev.keys;

  std::int64_t t = std::min(ev.time, satAdd(mc, kAheadMicros));
  const std::int64_t floor = std::max(state.time, s.inputs.empty() ? std::int64_t{0} : s.inputs.back().time);
  if (t < floor) {
    t = floor;
    logf("p%d input %lld us late", seat + 1, static_cast<long long>(satSub(state.time, received.time)));
  }
  ev.time = t;
  if (insert(seat, ev, now)) relay_.push_back(RelayedInput{seat, ev});
}

void Host::usePowerUp(int seat, std::uint8_t kind, std::int64_t time, std::int64_t now) {
  if (!started || seat < 0 || seat >= seatCount_ || kind == 0) return;
  callTime = now;
  const std::int64_t t = std::max(std::min(time, satAdd(matchTime(now), kAheadMicros)), state.time);
  const InputEvent input{t, 0, 0, kind, 0};
  if (!insert(seat, input, now)) return;
  relay_.assign(1, RelayedInput{seat, input});
  relayInputs(seat, relay_);
  logf("p%d power-up %s at %.3f", seat + 1, powerUpName(kind), static_cast<double>(t) * 1e-6);
}

void Host::seatLeft(int seat) {
  if (!(config.keepers || config.arena) || seat < 0 || seat >= kSeats || seats[seat].left) return;
  seats[seat].left = 1;
  quiet[seat] = 0;
  const int side = seat & 1;
  if (arenaMode(config)) {
    const int playing = playingSeat(config, state, side);  // before the seat is flagged
    state.leftSeats |= static_cast<std::uint8_t>(1 << seat);
    PlayerState& p = state.players[seat];
    p.keys = 0;
    p.kickPressed = 0;
    p.lowKickPressed = 0;
    p.jumpQueued = 0;
    if (seat == playing) {  // the partner continues from where the leaver stood
      PlayerState& partner = state.players[seat ^ 2];
      std::swap(p.x, partner.x);
      std::swap(p.y, partner.y);
      std::swap(p.vy, partner.vy);
    }
  } else {
    state.botKeeperBits |= static_cast<std::uint8_t>(1 << side);
    if (seat < 2) {
      state.swapBits |= static_cast<std::uint8_t>(1 << side);  // the partner takes over the field player
    } else {
      state.swapBits &= static_cast<std::uint8_t>(~(1 << side));
    }
    state.players[side].keys = 0;
  }
  logf("p%d left: p%d plays its side, a bot keeps its goal", seat + 1, (seat ^ 2) + 1);
}

void Host::setBot(int seat) {
  if (seat < 0 || seat >= seatCount_) return;
  seats[seat].bot = 1;
  hasBots = 1;
}

}  // namespace match
