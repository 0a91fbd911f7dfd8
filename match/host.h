// The runner of one player-against-player match on the server.
//
// The Host owns the authoritative State and one time-ordered input list per
// seat. It takes the games' input packets (filtering repeats, asking the
// press check, limiting jump and kick presses), advances the State with
// match::advance at its tick rate, pauses while a seat is quiet, reports a
// seat that stays quiet, lets bots play seats, adapts the input delay it asks
// of the games, and sends every seat its snapshot and the other seats' fresh
// inputs. It touches no socket, file or clock: the hosting code passes the
// steady time into every call and does the sending, logging and recording in
// ten callbacks.
//
// Lifecycle: created (packets and power-ups ignored) -> start() -> running;
// each update may pause (a seat quiet over 3 s during play) or resume; the
// State's phase Ended stops the stepping, while snapshots and replay frames
// go on as long as the hosting code polls.
//
// The match clock, matchTime(now) = (paused ? pauseStart : now) -
// startOffset, stands still during a pause. Every time a game sends is
// hostile: it is clamped to at most 1 s ahead of the match clock and to no
// earlier than the State's time before it enters a list, and every
// difference of such times saturates instead of overflowing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ring_queue.h"
#include "match/codec.h"
#include "match/simulation.h"
#include "match/types.h"

namespace match {

// Limit of one kind of press.
struct PressLimit {
  std::int32_t minGapMs = 0;  // least time between two accepted presses; <= 0: no gap rule
  std::int32_t burst = 0;     // presses that may follow each other with no wait; <= 0: no budget rule
  std::int32_t refillMs = 0;  // budget one accepted press costs; <= 0: no budget rule
  std::uint8_t together = 0;  // a press of other bits in the same simulation step passes freely
};

// The host's limits, filled by the hosting code from its settings.
struct HostLimits {
  std::int32_t tickRate = 30;          // updates per second (clamped to 10..250)
  std::int32_t inputRate = 30;         // input packets per second asked of the games (logged only)
  std::int32_t inputDelayCapMs = 0;    // largest input delay asked of the games; < 0 counts as 0
  std::int32_t opponentBehindMs = 17;  // carried for the hosting code
  PressLimit jump{0, 15, 100, 0};      // jump presses (action bit 4)
  PressLimit kick{0, 30, 80, 1};       // kick and low-kick presses (action bits 8 and 16)
  std::int32_t hostingFlag = 1;        // carried for the hosting code
};

// Limiter of one seat's presses of one kind.
struct InputLimiter {
  static constexpr std::int64_t kLongAgo = -(std::int64_t{1} << 62);
  std::int64_t lastTime = kLongAgo;    // input time of the last accepted press
  std::uint8_t lastKind = 0;           // action bits of the last accepted press
  std::int64_t budgetTime = kLongAgo;  // virtual time up to which the burst budget is spent

  // Whether a press of `kind` bits at input time t passes; a refused press
  // changes nothing.
  bool accept(std::int64_t t, const PressLimit& limit, std::uint8_t kind);
};

// One packet arrival, for the lateness report.
struct Arrival {
  std::int64_t at = 0;        // steady time of arrival
  std::int32_t lateness = 0;  // client time minus match clock, clamped to +-2e9 us
};

struct HostSeat {
  InputList inputs;                     // the seat's input list in time order
  std::uint32_t lastSequence = 0;       // highest entry sequence taken from the seat
  std::int64_t lastInputAt = -1;        // steady time of the last packet as the quiet rules see it
  std::uint32_t echo = 0;               // last packet echo
  std::int64_t lastPacketAt = 0;        // steady time at which the last decoded packet arrived
  std::int64_t neededDelay = 0;         // input delay the seat's game last asked for, us
  RingQueue<Arrival> arrivals;          // packets that carried a client time, the last second's
  std::vector<std::int64_t> jumpTimes;  // input time of every jump press received
  std::vector<std::int64_t> kickTimes;  // input time of every kick or low-kick press received
  std::int32_t together = 0;            // inputs with a jump and a kick bit at once
  InputLimiter jumpLimiter;
  InputLimiter kickLimiter;
  std::int32_t droppedJumps = 0;  // jump presses the limiter refused
  std::int32_t droppedKicks = 0;  // kick presses the limiter refused
  std::uint8_t lastKeys = 0;      // move keys of the last inserted input
  std::uint8_t left = 0;          // the seat has left
  std::uint8_t bot = 0;           // a bot plays the seat
};

// Hard caps against a flooding game. A real seat's list holds the inputs of
// about 2.5 s (1.5 s kept behind the State, up to 1 s ahead), a few hundred
// at most; statistics record at most a few thousand presses in a long match;
// packets come at most at the tick rate (250 per second).
inline constexpr std::size_t kMaxSeatInputs = 4096;
inline constexpr std::size_t kMaxPressTimes = 65536;
inline constexpr std::size_t kMaxArrivals = 1024;

// The callback types, in slot order.
using SendFn = std::function<void(int seat, int command, const Bytes& payload)>;
using EventFn = std::function<void(const Event& event)>;
using SeatGoneFn = std::function<void(int seat)>;
using LogFn = std::function<void(const std::string& line)>;
using CheckPressFn = std::function<int(int seat, const InputEntry& entry)>;
using InputRecordFn = std::function<void(int seat, const InputRecord& record)>;
using InputLogFn =
    std::function<void(int seat, const InputEvent& received, std::uint8_t accepted, std::int64_t matchClock)>;
using ReplayInputFn = std::function<void(int seat, const InputEvent& inserted, std::int64_t now)>;
using ReplayFrameFn = std::function<void(std::int64_t now)>;
using BotInputFn = std::function<InputEvent(int seat, const State& state, const Event* events, std::uint64_t count)>;

// The ten callbacks the hosting code hands to a Host, in slot order. Each
// may be empty; an empty one is skipped.
struct HostCallbacks {
  SendFn send;                  // snapshots (5321) and relayed inputs (5322)
  EventFn onEvent;              // every event of a stepping update, in order
  SeatGoneFn onSeatGone;        // a seat has been quiet for more than 15 s
  LogFn log;                    // one match-log line, with its match-time prefix
  CheckPressFn checkPress;      // the action bits the press check allows for an entry
  InputRecordFn onInputRecord;  // every press record, with the host's verdict
  InputLogFn onInputLog;        // every entry with an event: as received, accepted bits, match clock
  ReplayInputFn onReplayInput;  // every input inserted into a seat's list
  ReplayFrameFn onReplayFrame;  // the end of every update
  BotInputFn botInput;          // a bot seat's input after every slice (keys, actions, powerUp used)
};

class Host {
 public:
  Host(const Config& config, const HostLimits& limits, HostCallbacks callbacks);

  // Starts the match clock.
  void start(std::int64_t now);
  // Runs an update when one is due; returns when to call again: the next
  // time on the schedule of one update per step from the start.
  std::int64_t poll(std::int64_t now);
  // One update: quiet and pause rules, input delay, stepping, snapshots.
  void update(std::int64_t now);
  // One input packet (the payload of 5320) of a seat: as received (a packet
  // that does not decode changes nothing), or as decodeInputPacket read it.
  void receiveInputs(int seat, const std::uint8_t* data, std::size_t size, std::int64_t now);
  void receiveInputs(int seat, const InputPacket& packet, std::int64_t now);
  // The seat uses power-up kind 1..11 at match time `time`.
  void usePowerUp(int seat, std::uint8_t kind, std::int64_t time, std::int64_t now);
  // The seat's player left a keepers or arena match for good.
  void seatLeft(int seat);
  // A bot plays the seat from now on.
  void setBot(int seat);
  std::int64_t matchTime(std::int64_t now) const;
  // Bit 0 paused; bit 1 seat 0 or 2 quiet; bit 2 seat 1 or 3 quiet.
  std::uint8_t statusFlags() const;
  // 4 in keepers and arena matches, else 2.
  int seatCount() const { return seatCount_; }
  // The press statistics of a seat (0..3) and their match-log lines, one
  // per seat of the match (input_stats.cpp).
  std::string inputStats(int seat) const;
  void logInputStats();

  Config config;      // never changed
  HostLimits limits;  // after the constructor's clamps
  // The callbacks, moved in from HostCallbacks (slot order).
  SendFn send;
  EventFn onEvent;
  SeatGoneFn onSeatGone;
  LogFn log;
  CheckPressFn checkPress;
  InputRecordFn onInputRecord;
  InputLogFn onInputLog;
  ReplayInputFn onReplayInput;
  ReplayFrameFn onReplayFrame;
  BotInputFn botInput;

  State state;
  HostSeat seats[kSeats];
  std::int32_t powerUpsLeft[2] = {0, 0};  // written by the hosting code, reported in snapshots
  std::uint8_t hasBots = 0;
  std::int64_t startOffset = 0;  // steady time at which the match clock reads 0
  std::int64_t nextDue = 0;      // steady time of the next update
  // The steady time given to the call that runs now (start, update,
  // receiveInputs, usePowerUp), or to the last one: what a callback reads
  // instead of a clock.
  std::int64_t callTime = 0;
  std::int64_t stepMicros = 0;   // update period
  std::uint8_t started = 0;
  std::uint8_t paused = 0;
  std::int64_t pauseStart = 0;                // steady time at which the running pause began
  std::uint8_t quiet[kSeats] = {0, 0, 0, 0};  // no packet for more than 1.5 s during play
  std::int64_t delayMicros = 0;               // current input delay
  std::int64_t loggedDelayMicros = 0;         // input delay last written to the log
  std::vector<Event> events;                  // events of the last stepping update

 private:
  void quietRules(std::int64_t now);
  void step(std::int64_t now);
  void inputDelay();
  void sendSnapshots(std::int64_t now);
  void relayInputs(int seat, const std::vector<RelayedInput>& inputs);
  void driveBots(const Event* newEvents, std::uint64_t count, std::int64_t now);
  void takeEntry(int seat, const InputEntry& entry, std::int64_t matchClock, std::int64_t now);
  // Inserts into the seat's list and reports it; false when the list is full.
  bool insert(int seat, const InputEvent& input, std::int64_t now);
  void logf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  int seatCount_ = 2;
  // Reused buffers: no allocation per packet or update once warmed up.
  InputPacket packet_;
  std::vector<RelayedInput> relay_;
  Snapshot snapshot_;
  Bytes snapshotPayload_;  // written only by sendSnapshots: each seat's rewrite reuses it
  Bytes payload_;
};

// Inserts e after every entry whose time is at most e's, so equal times keep
// their arrival order.
void insertInput(InputList& list, const InputEvent& e);

}  // namespace match
