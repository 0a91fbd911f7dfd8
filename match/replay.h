// The replay reader: loads a replay file image (after decompression) and
// plays it back for the game's replay player. The server itself only writes
// replays; the reader lives in the match library beside the recorder so that
// both read one format.
//
// It keeps the recorded snapshots as frames, rebuilds each seat's input list
// from the input records, keeps the events, chat, typing, emote and
// spectator records, and answers questions by time. Two time axes: record
// time (microseconds since the recording began, in every record head) and
// match time (State::time). A State between snapshots is re-simulated from
// the nearest earlier frame with match::advance and cached, so drawing
// consecutive moments costs one step at a time.
//
// The image is a file from disk or the network and may be anything: every
// read is bounds-checked, a cut record ends the walk keeping what came
// before, and sums of recorded times saturate instead of overflowing. A
// frame whose State lies beyond kReplayTimeLimit is dropped as damaged, and
// one re-simulation never runs more than kMaxResimulationMicros past the
// frame it starts from, so no file can make a query run unbounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "match/simulation.h"
#include "match/types.h"

namespace match {

// Recorded times are kept within this bound (about 146,000 years either
// way); a snapshot whose State time lies beyond it is not kept.
inline constexpr std::int64_t kReplayTimeLimit = std::int64_t{1} << 62;
// Longest stretch of match time re-simulated from one frame. A recording
// holds a frame at least every half second of play; a longer stretch comes
// only after the end of play or from a damaged file.
inline constexpr std::int64_t kMaxResimulationMicros = 60000000;

// One snapshot record.
struct ReplayFrame {
  std::int64_t recordTime = 0;
  std::int64_t matchClock = 0;  // the host's match clock of the record
  std::uint8_t status = 0;      // the host's status byte; bit 0 = paused
  std::uint8_t powerUpsLeft[2] = {0, 0};
  State state;
};

struct ReplayEvent {
  std::int64_t recordTime = 0;
  Event event;
};

// Kinds of ReplayMessage; they are the record kinds of the image.
enum ReplayMessageKind : std::uint8_t {
  kMessageChat = 4,
  kMessageTyping = 5,
  kMessageEmote = 6,
  kMessageWatchers = 7,
};

struct ReplayMessage {
  std::int64_t recordTime = 0;
  std::uint8_t kind = 0;   // a ReplayMessageKind
  std::int32_t seat = 0;   // 0 for watchers
  std::int32_t value = 0;  // typing flag, emote number or spectator count; 0 for chat
  std::string text;        // chat only
};

struct ReplayGoal {
  std::int64_t recordTime = 0;
  std::int32_t player = 0;  // the goal event's player byte taken as signed
};

// What view() fills for drawing one moment.
struct ReplayView {
  std::int64_t times[10] = {};  // all the match time shown
  double playerX[kSlots] = {};
  double playerY[kSlots] = {};
  double playerVY[kSlots] = {};
  double cloneX[2] = {};
  double cloneY[2] = {};
  double ballX = 0;
  double ballY = 0;
  double ballVX = 0;
  double ballVY = 0;
  double keeperY[2] = {-45, -45};  // keeper figure heights of sides 0 and 1
  State state;
};

struct Replay {
  std::string header;                     // the image's header text
  Config config;                          // default until setConfig
  std::int64_t stepMicros = kStepMicros;  // simulation step of the config
  std::vector<ReplayFrame> frames;        // in record order
  InputList inputs[kSeats];               // each seat's inputs sorted by time
  std::vector<ReplayEvent> events;        // sorted by event time
  std::vector<ReplayMessage> messages;    // sorted by record time
  std::int64_t duration = 0;              // largest record time seen
  State current;                          // re-simulation cache: the State at the last time asked
  State next;                             // the State one step after current
  std::int64_t cachedFrame = 0;           // index of the frame the cache started from
  std::uint8_t cacheValid = 0;

  // Reads an image. False for a short image, a wrong magic or version, a
  // header longer than the image, or an image without a readable snapshot;
  // the other lists then keep what was read.
  bool load(const std::uint8_t* data, std::size_t size);
  // Takes the match's settings (built by the caller from the header text).
  void setConfig(const Config& config);

  // Index of the last frame at or before a record time (by State time for
  // frameAtMatchTime); 0 when there is none.
  std::size_t frameAt(std::int64_t recordTime) const;
  std::size_t frameAtMatchTime(std::int64_t t) const;
  // Record time at which playing should begin: 3 s before the kick-off.
  std::int64_t startTime() const;
  // Match time at a record time: advances with the recording, stands still
  // during pauses, never passes the next snapshot.
  std::int64_t matchTimeAt(std::int64_t recordTime) const;
  // Brings current to match time t and next to one step later. Needs a frame.
  void simulateTo(std::int64_t t);
  // The moment at a record time, interpolated between current and next.
  void view(std::int64_t recordTime, ReplayView& out, std::uint8_t& status, std::uint8_t powerUpsLeft[2]);
  // Up to n consecutive step States ending at match time t.
  void recentStates(std::int64_t t, int n, std::vector<State>& out) const;
  // Events with a < time <= b, and messages with a < recordTime <= b, in order.
  void eventsBetween(std::int64_t a, std::int64_t b, std::vector<Event>& out) const;
  void messagesBetween(std::int64_t a, std::int64_t b, std::vector<ReplayMessage>& out) const;
  // The spectator count of the last watchers message at or before a record time.
  std::uint32_t watchersAt(std::int64_t recordTime) const;
  // The last event at or before match time t of that kind whose player and
  // arg match (a negative player or arg matches any); null when none.
  const Event* lastEvent(std::int64_t t, std::uint8_t kind, int player, int arg) const;
  // The last message at or before a record time of that seat whose kind's
  // bit is set in kindMask; null when none.
  const ReplayMessage* lastMessage(std::int64_t recordTime, int seat, std::uint32_t kindMask) const;
  // Record time at which the pause running at a record time began, or -1.
  std::int64_t pauseStartAt(std::int64_t recordTime) const;
  // One entry per Goal event, in event order.
  std::vector<ReplayGoal> goals() const;

 private:
  void reset();
  // state advanced to match time `until`, at most kMaxResimulationMicros
  // past `from`'s time.
  void advanceFrom(State& state, std::int64_t fromTime, std::int64_t until) const;
};

}  // namespace match
