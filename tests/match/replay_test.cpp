// The replay reader: loading images (sound, damaged, truncated) and the
// questions it answers by record time and match time.
#include "match/replay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "match/recorder.h"
#include "match/state.h"
#include "tests/match/state_text.h"

namespace match {
namespace {

using matchtest::stateText;

// Zero power-ups left for both sides, used by every frame below.
constexpr std::uint8_t kNoPowerUps[2] = {0, 0};

// The initial State with only its match time replaced, so frames differ by time alone.
State stateAt(std::int64_t time) {
  State s = initialState(Config{});
  s.time = time;
  return s;
}

// Forces every snapshot, so each call writes a frame regardless of thinning. clock is the match
// clock stored in the payload, apart from the State's own time.
void frame(Recorder& r, std::int64_t recordTime, std::int64_t clock, const State& s, int status = 0) {
  r.snapshot(static_cast<std::uint64_t>(recordTime), static_cast<std::uint64_t>(clock), s, status, kNoPowerUps, true);
}

// Builds an image with the short header "{}" unless another is given.
Bytes image(const Recorder& r, const std::string& header = "{}") { return replayFile(r, header); }

// Loads the whole byte vector and returns the reader's result.
bool load(Replay& replay, const Bytes& b) { return replay.load(b.data(), b.size()); }

// Eight little-endian bytes of v's two's-complement bits, lowest byte first. le64(0) is eight zero
// bytes.
Bytes le64(std::int64_t v) {
  Bytes b;
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
  return b;
}

// a is taken by value, so the caller's vector is left unchanged.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each damaged image is refused, and the reader keeps no frames from it.
TEST(ReplayLoad, RefusesDamagedImages) {
  Recorder oneFrame;
  frame(oneFrame, 0, 0, stateAt(0));
  const Bytes good = image(oneFrame, "hdr");
  Bytes badMagic = good;
  // Index 3 is the last of the four magic bytes.
  badMagic[3] = 'X';
  Bytes badVersion = good;
  // Index 4 is the version byte. Only the recorder's version is accepted.
  badVersion[4] = 2;
  Bytes longHeader = good;
  // Only the low byte of the four-byte header length at bytes 5 to 8 is replaced. The other three
  // stay 0 because "hdr" is 3 bytes long.
  longHeader[5] = static_cast<std::uint8_t>(good.size() - 8);  // one byte more than there is
  Bytes hugeHeader = good;
  // Byte 8 is the highest byte of the header length, so the declared length becomes at least
  // 0xFF000000.
  hugeHeader[8] = 0xFF;
  Recorder cutState;  // the only snapshot's State is one byte short
  // Skips the image head (9 bytes), "hdr" (3 bytes) and the record head (11 bytes), which leaves
  // the snapshot payload. Dropping its last byte cuts the State.
  cutState.append(kRecordSnapshot, 0, Bytes(good.begin() + 9 + 3 + 11, good.end() - 1));
  Recorder noFrames;
  // An image with only an event record and no snapshot.
  noFrames.event(5, Event{100, EventKind::Goal, 0, 0});

  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"eight bytes", Bytes(good.begin(), good.begin() + 8)},
      {"head only", {'B', 'W', 'L', 'R', 1, 0, 0, 0, 0}},
      {"wrong magic", badMagic},
      {"wrong version", badVersion},
      {"header one byte longer than the image", longHeader},
      {"header length near 2^32", hugeHeader},
      {"the only snapshot's State is cut", image(cutState)},
      {"events but no snapshot", image(noFrames)},
      {"the only snapshot record runs past the end", Bytes(good.begin(), good.end() - 1)},
  };
  // A refused image must leave frames empty, even if some records were read before the failure.
  for (const Case& c : cases) {
    Replay r;
    EXPECT_FALSE(load(r, c.bytes)) << c.name;
    EXPECT_TRUE(r.frames.empty()) << c.name;
  }
  Replay r;
  EXPECT_TRUE(load(r, good));
  EXPECT_EQ(r.header, "hdr");
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(stateText(r.frames[0].state), stateText(stateAt(0)));

  // A refused image still keeps the records it read.
  Replay events;
  // load still returns false here, yet the event it read stays, and goals() finds the one Goal.
  EXPECT_FALSE(load(events, image(noFrames)));
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.goals().size(), 1u);
}

// Cutting 1 to 11 bytes off the end only shortens the last snapshot's payload. The torn record is
// dropped, and the first frame and the event are kept.
TEST(ReplayLoad, KeepsWhatCameBeforeACutRecord) {
  Recorder rec;
  frame(rec, 0, 0, stateAt(0));
  rec.event(10, Event{16667, EventKind::Kickoff, kNoPlayer, 0});
  frame(rec, 20, 0, stateAt(16667));
  Bytes b = image(rec);
  Replay whole;
  ASSERT_TRUE(load(whole, b));
  EXPECT_EQ(whole.frames.size(), 2u);
  // The duration is 20, the record time of the final frame.
  EXPECT_EQ(whole.duration, 20);
  for (std::size_t cut = 1; cut < 12; ++cut) {
    Replay r;
    ASSERT_TRUE(load(r, Bytes(b.begin(), b.end() - cut))) << cut;
    EXPECT_EQ(r.frames.size(), 1u) << cut;
    EXPECT_EQ(r.events.size(), 1u) << cut;
  }
}

// Records of known kinds whose payloads are too short, and records of unknown kinds 0, 8 and 255,
// are skipped without refusing the image. The two good frames around them still load.
TEST(ReplayLoad, SkipsShortAndUnknownRecords) {
  Recorder rec;
  frame(rec, 0, 0, stateAt(0));
  // The snapshot head alone is 11 bytes (clock, status and two counts), so 10 bytes cannot hold
  // it.
  rec.append(kRecordSnapshot, 1, Bytes(10, 0));                // shorter than its head
  rec.append(kRecordSnapshot, 2, cat(le64(0), {0, 0, 0, 1}));  // State cut short
  // The recorder's input payload is 12 bytes, so 11 is one byte short.
  rec.append(kRecordInput, 3, Bytes(11, 0));
  // The recorder writes 11-byte event payloads, so 10 is one byte short.
  rec.append(kRecordEvent, 4, Bytes(10, 0));
  // Only the seat byte, with no length byte.
  rec.append(kRecordChat, 5, {0});
  rec.append(kRecordChat, 6, {0, 5, 'a', 'b'});  // promises 5 bytes, holds 2
  // Typing, emote and watchers records each need two bytes, and each here has one.
  rec.append(kRecordTyping, 7, {1});
  rec.append(kRecordEmote, 8, {1});
  rec.append(kRecordWatchers, 9, {1});
  rec.append(0, 10, {1, 2, 3});
  rec.append(8, 11, Bytes(40, 7));
  rec.append(255, 12, {});
  frame(rec, 13, 0, stateAt(16667));
  Replay r;
  ASSERT_TRUE(load(r, image(rec)));
  EXPECT_EQ(r.frames.size(), 2u);
  for (const InputList& list : r.inputs) EXPECT_TRUE(list.empty());
  EXPECT_TRUE(r.events.empty());
  EXPECT_TRUE(r.messages.empty());
  // The duration is the last good frame's record time, 13.
  EXPECT_EQ(r.duration, 13);
}

// Seat 5 lands on seat 1. Each seat's list is ordered by event time, with equal times kept in file
// order.
TEST(ReplayLoad, InputsGoToTheSeatOfTheLowBitsInTimeOrder) {
  Recorder rec;
  frame(rec, 0, 0, stateAt(0));
  rec.input(1, 5, InputEvent{300, 1, 4, 0, 9});
  rec.input(2, 1, InputEvent{100, 2, 8, 0, 9});
  rec.input(3, 1, InputEvent{300, 0, 16, 0, 9});
  rec.input(4, 2, InputEvent{16667, 1, 4, 0, 0});
  Replay r;
  ASSERT_TRUE(load(r, image(rec)));
  // The fifth field, 9 in the records, reads back as 0: the recorder's input payload does not
  // store it.
  EXPECT_EQ(r.inputs[1], (InputList{{100, 2, 8, 0, 0}, {300, 1, 4, 0, 0}, {300, 0, 16, 0, 0}}));
  EXPECT_EQ(r.inputs[2], (InputList{{16667, 1, 4, 0, 0}}));
  EXPECT_TRUE(r.inputs[0].empty());
  EXPECT_TRUE(r.inputs[3].empty());
  // The recorder's own payload for an input record of seat 2.
  Recorder one;
  one.input(0, 2, InputEvent{16667, 1, 4, 0, 0});
  // The payload starts with the seat byte.
  EXPECT_EQ(Bytes(one.bytes.begin() + kRecordHead, one.bytes.end()),
            (Bytes{0x02, 0x1B, 0x41, 0, 0, 0, 0, 0, 0, 0x01, 0x04, 0x00}));
}

// Every message kind goes into one list, which each query below reads.
TEST(ReplayMessages, ChatTypingEmotesAndWatchers) {
  Recorder rec;
  frame(rec, 0, 0, stateAt(0));
  rec.watchers(500, 3);
  // The seat is cut to its low bits and the text to 255 bytes.
  rec.chat(200, 5, std::string(300, 'x'));  // seat 5 is seat 1; the text is cut to 255 bytes
  rec.typing(200, 0, 1);
  rec.emote(900, 1, 7);
  // The watcher count is clamped to 65535.
  rec.watchers(1000, 70000);
  // An empty chat still makes a message.
  rec.chat(1000, 0, "");
  Replay r;
  ASSERT_TRUE(load(r, image(rec)));
  ASSERT_EQ(r.messages.size(), 6u);
  // Sorted by record time, equal times in file order.
  const std::int64_t times[] = {200, 200, 500, 900, 1000, 1000};
  const std::uint8_t kinds[] = {kMessageChat,  kMessageTyping,   kMessageWatchers,
                                kMessageEmote, kMessageWatchers, kMessageChat};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(r.messages[i].recordTime, times[i]) << i;
    EXPECT_EQ(r.messages[i].kind, kinds[i]) << i;
  }
  EXPECT_EQ(r.messages[0].seat, 1);
  EXPECT_EQ(r.messages[0].text, std::string(255, 'x'));
  EXPECT_EQ(r.messages[1].value, 1);
  EXPECT_EQ(r.messages[3].value, 7);
  EXPECT_EQ(r.messages[4].value, 65535);

  struct WatchersCase {
    std::int64_t at;
    std::uint32_t count;
  };
  // Each case reads the latest watchers message at or before at, or 0 when there is none. 199
  // precedes the one at 500, and 999 still sees 3.
  for (const WatchersCase& c : {WatchersCase{199, 0}, {500, 3}, {999, 3}, {1000, 65535}, {INT64_MAX, 65535}})
    EXPECT_EQ(r.watchersAt(c.at), c.count) << c.at;

  // The one pre-filled entry shows that the output is cleared first. The window excludes its start
  // and includes its end: 500, 900, 1000 and 1000 fall in it, and the two messages at 200 do not.
  std::vector<ReplayMessage> between{ReplayMessage{}};
  r.messagesBetween(200, 1000, between);
  ASSERT_EQ(between.size(), 4u);
  EXPECT_EQ(between.front().kind, kMessageWatchers);
  r.messagesBetween(1000, 2000, between);
  // Nothing lies after 1000, so the second call leaves the vector empty.
  EXPECT_TRUE(between.empty());

  // One mask bit per message kind, at the kind's value.
  const std::uint32_t chatOrTyping = (1u << kMessageChat) | (1u << kMessageTyping);
  // The latest message at or before the time, for that seat, of a kind in the mask. For seat 0 at
  // 2000 that is the empty chat at 1000, and at 999 it is the typing at 200.
  ASSERT_NE(r.lastMessage(2000, 0, chatOrTyping), nullptr);
  EXPECT_EQ(r.lastMessage(2000, 0, chatOrTyping)->recordTime, 1000);
  EXPECT_EQ(r.lastMessage(999, 0, chatOrTyping)->kind, kMessageTyping);
  EXPECT_EQ(r.lastMessage(199, 0, chatOrTyping), nullptr);
  // Seat 1 sent only the emote, so a query for its typing finds nothing.
  EXPECT_EQ(r.lastMessage(2000, 1, 1u << kMessageEmote)->value, 7);
  EXPECT_EQ(r.lastMessage(2000, 1, 1u << kMessageTyping), nullptr);
}

// Events are recorded out of time order. The window runs by event time, excluding its start and
// including its end.
TEST(ReplayEvents, WindowsLastEventAndGoals) {
  Recorder rec;
  frame(rec, 0, 0, stateAt(0));
  rec.event(40, Event{300, EventKind::Goal, 1, 0});
  rec.event(10, Event{100, EventKind::Touch, 0, 1});
  rec.event(20, Event{200, EventKind::Touch, 1, 4});
  rec.event(30, Event{200, EventKind::Goal, 0xFF, 0});
  Replay r;
  ASSERT_TRUE(load(r, image(rec)));
  // Pre-filled to show the output is replaced: 100 is excluded, and the two events at 200 plus the
  // one at 300 remain.
  std::vector<Event> out{Event{}};
  r.eventsBetween(100, 300, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], (Event{200, EventKind::Touch, 1, 4}));
  EXPECT_EQ(out[1].kind, EventKind::Goal);
  EXPECT_EQ(out[2].time, 300);
  // A window whose start is past its end yields nothing.
  r.eventsBetween(300, 100, out);
  EXPECT_TRUE(out.empty());

  const std::uint8_t touch = static_cast<std::uint8_t>(EventKind::Touch);
  // lastEvent takes the time, the kind, then two filters where -1 matches anything. The latest
  // Touch at or before 1000 is at 200. Filtering on player 0 gives 100, and filtering the last
  // field on 1 also gives 100.
  EXPECT_EQ(r.lastEvent(1000, touch, -1, -1)->time, 200);
  EXPECT_EQ(r.lastEvent(1000, touch, 0, -1)->time, 100);
  EXPECT_EQ(r.lastEvent(1000, touch, -1, 1)->time, 100);
  // The Touch by player 1 is at 200, after 199.
  EXPECT_EQ(r.lastEvent(199, touch, 1, -1), nullptr);
  EXPECT_EQ(r.lastEvent(1000, touch, 2, -1), nullptr);

  // Goals come in record-time order, with recordTime taken from the record head.
  const std::vector<ReplayGoal> goals = r.goals();
  ASSERT_EQ(goals.size(), 2u);
  EXPECT_EQ(goals[0].recordTime, 30);
  EXPECT_EQ(goals[0].player, -1);  // the player byte taken as signed
  EXPECT_EQ(goals[1].recordTime, 40);
  EXPECT_EQ(goals[1].player, 1);
}

// Frames at record times 0 and 500,000 with the given match clocks.
Replay twoFrames(std::int64_t clock0, std::int64_t clock1, int status0 = 0) {
  // Each State's time is its clock rounded down to a whole 16667 step, and status0 marks whether
  // the first frame is paused.
  Recorder rec;
  frame(rec, 0, clock0, stateAt(clock0 / 16667 * 16667), status0);
  frame(rec, 500000, clock1, stateAt(clock1 / 16667 * 16667));
  Replay r;
  EXPECT_TRUE(load(r, image(rec)));
  return r;
}

// Match time at a record time: the clock of the frame at or before it, plus the record time
// elapsed since that frame, capped by the next frame's clock. At 300000 that is 1000000 + 300000 =
// 1300000. Past the last frame it keeps running, so 600000 gives 1400000 + 100000.
TEST(ReplayTime, MatchTimeAtRecordTime) {
  struct Case {
    const char* name;
    std::int64_t clock0, clock1;
    int status0;
    std::int64_t at, expected;
  };
  const Case cases[] = {
      {"advances with the recording", 1000000, 1400000, 0, 300000, 1300000},
      {"after the last frame", 1000000, 1400000, 0, 600000, 1500000},
      {"before the first frame", 1000000, 1400000, 0, -5, 1000000},
      {"capped by the next frame", 1000000, 1200000, 0, 300000, 1200000},
      {"stands still in a pause", 1000000, 1400000, 1, 300000, 1000000},
      {"far past the end saturates", 1000000, 1400000, 0, INT64_MAX, INT64_MAX},
  };
  for (const Case& c : cases) {
    const Replay r = twoFrames(c.clock0, c.clock1, c.status0);
    EXPECT_EQ(r.matchTimeAt(c.at), c.expected) << c.name;
  }
  // With no frames, both queries return 0.
  Replay empty;
  EXPECT_EQ(empty.matchTimeAt(5), 0);
  EXPECT_EQ(empty.startTime(), 0);
}

// Frames at record times 1000 to 5000, with status 1 marking a paused frame.
TEST(ReplayTime, FramesAndPauses) {
  Recorder rec;
  const int status[] = {0, 1, 1, 0, 1};
  for (int i = 0; i < 5; ++i) frame(rec, 1000 * (i + 1), 0, stateAt(16667 * i), status[i]);
  Replay r;
  ASSERT_TRUE(load(r, image(rec)));
  struct Case {
    std::int64_t at;
    std::size_t frame;
    std::int64_t pauseStart;
  };
  // frameAt is the last frame at or before the time, or frame 0 before any. pauseStartAt is the
  // record time where the current run of paused frames began, or -1 when not paused. At 3500,
  // frame 2 is paused and its run began at frame 1, at 2000.
  const Case cases[] = {{0, 0, -1},      {1000, 0, -1}, {1999, 0, -1},   {2000, 1, 2000},
                        {3500, 2, 2000}, {4000, 3, -1}, {5000, 4, 5000}, {INT64_MAX, 4, 5000}};
  for (const Case& c : cases) {
    EXPECT_EQ(r.frameAt(c.at), c.frame) << c.at;
    EXPECT_EQ(r.pauseStartAt(c.at), c.pauseStart) << c.at;
  }
  // Frames are found by State time: 16666 is still before frame 1's 16667.
  EXPECT_EQ(r.frameAtMatchTime(-1), 0u);
  EXPECT_EQ(r.frameAtMatchTime(16666), 0u);
  EXPECT_EQ(r.frameAtMatchTime(16667), 1u);
  EXPECT_EQ(r.frameAtMatchTime(INT64_MAX), 4u);
  // Before the first frame, whose first frame is paused.
  Recorder paused;
  // A paused first frame reports no pause before its own record time.
  frame(paused, 100, 0, stateAt(0), 1);
  Replay p;
  ASSERT_TRUE(load(p, image(paused)));
  EXPECT_EQ(p.pauseStartAt(50), -1);
  EXPECT_EQ(p.pauseStartAt(100), 100);
}

TEST(ReplayTime, PlayingStartsThreeSecondsBeforeTheKickOff) {
  // Frames every half second of recording from record time 1,000,000, the
  // match clock running from 0 alongside.
  Recorder rec;
  // Frame i sits at record time 1000000 + 500000 i with match clock 500000 i, so the frame of
  // clock 4 s is i = 8, at record time 5000000.
  for (int i = 0; i < 20; ++i) frame(rec, 1000000 + 500000 * i, 500000 * i, stateAt((500000 * i) / 16667 * 16667));
  Replay r;
  ASSERT_TRUE(load(r, image(rec)));
  // Kick-off at 7 s: playing begins at match time 4 s, from the frame of match clock 4 s.
  EXPECT_EQ(r.startTime(), 5000000);
  Config longer;
  longer.introMicros = 3200000;  // 4.2 s: 0.2 s after that frame
  r.setConfig(longer);
  // 0.2 s past that frame adds 200000 of record time.
  EXPECT_EQ(r.startTime(), 5200000);
  Config quick;
  quick.introMicros = 0;
  quick.countdownMicros = 1000000;
  r.setConfig(quick);
  // With no intro, playing would begin before the first frame, so it is clamped to that frame's
  // record time, 1000000.
  EXPECT_EQ(r.startTime(), 1000000);  // never before the first frame
  Config late;
  late.introMicros = 100000000;
  r.setConfig(late);
  EXPECT_EQ(r.startTime(), r.duration);  // never after the end
}

// Two frames one step apart: the view interpolates between them.
TEST(ReplayView, InterpolatesBetweenSnapshots) {
  // The second frame is exactly one 16667 step after the first, so a view at t uses the fraction t
  // / 16667.
  State a = stateAt(0);
  State b = stateAt(16667);
  a.players[0].x = 0, b.players[0].x = 80;  // a restart: drawn where it was
  a.players[1].x = 10, b.players[1].x = 20;
  a.players[1].y = -45, b.players[1].y = 5;
  a.players[1].vy = 3, b.players[1].vy = 9;
  a.players[2].y = -50, b.players[2].y = -50;  // below the ground: shown on it
  a.players[0].cloneX = 0, b.players[0].cloneX = 30;
  a.players[1].cloneX = 0, b.players[1].cloneX = 100;      // jumps: the nearer State
  a.players[0].keeperY = -45, b.players[0].keeperY = 100;  // always interpolated
  a.ballX = 0, b.ballX = 80;
  a.ballVX = 1.5, b.ballVX = 7;
  Recorder rec;
  frame(rec, 0, 0, a);
  frame(rec, 16667, 16667, b, 0);
  Replay r;
  ASSERT_TRUE(load(r, image(rec)));

  struct Case {
    std::int64_t at;
    double p0x, p1x, p1y, clone0x, clone1x, keeper0y, ballX;
  };
  // h1 is about 0.24. h2 is about 0.72, past halfway, so values that jump show b's value.
  const double h1 = 4000.0 / 16667.0;
  const double h2 = 12000.0 / 16667.0;
  // Player 1's x and y, clone 0's x and keeper 0's y follow a + (b - a) h. Player 0's x stays at
  // 0. Clone 1 and the ball jump to b only at 12000. Velocities stay at a's values.
  const Case cases[] = {
      {0, 0, 10, -45, 0, 0, -45, 0},
      {4000, 0, 10 + 10 * h1, -45 + 50 * h1, 30 * h1, 0, -45 + 145 * h1, 0},
      {12000, 0, 10 + 10 * h2, -45 + 50 * h2, 30 * h2, 100, -45 + 145 * h2, 80},
  };
  for (const Case& c : cases) {
    ReplayView v;
    // Non-zero starting values show that view overwrites status and the power-up counts.
    std::uint8_t status = 9;
    std::uint8_t left[2] = {9, 9};
    r.view(c.at, v, status, left);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(left[0], 0);
    for (std::int64_t t : v.times) EXPECT_EQ(t, c.at);
    EXPECT_DOUBLE_EQ(v.playerX[0], c.p0x) << c.at;
    EXPECT_DOUBLE_EQ(v.playerX[1], c.p1x) << c.at;
    EXPECT_DOUBLE_EQ(v.playerY[1], c.p1y) << c.at;
    EXPECT_DOUBLE_EQ(v.playerVY[1], 3) << c.at;
    EXPECT_DOUBLE_EQ(v.playerY[2], -45) << c.at;
    EXPECT_DOUBLE_EQ(v.cloneX[0], c.clone0x) << c.at;
    EXPECT_DOUBLE_EQ(v.cloneX[1], c.clone1x) << c.at;
    EXPECT_DOUBLE_EQ(v.keeperY[0], c.keeper0y) << c.at;
    EXPECT_DOUBLE_EQ(v.ballX, c.ballX) << c.at;
    EXPECT_DOUBLE_EQ(v.ballVX, 1.5) << c.at;
    // The view's State is the frame at or before at, which is frame 0 in every case.
    EXPECT_EQ(stateText(v.state), stateText(r.frames[0].state));
  }
}

// With no frames, view resets its output to defaults: ball at 0, keepers at -45, status and counts
// 0. recentStates clears its vector, and queries report no pause or event.
TEST(ReplayView, EmptyReplayGivesAFreshView) {
  Replay r;
  ReplayView v;
  v.ballX = 5;
  std::uint8_t status = 3;
  std::uint8_t left[2] = {1, 2};
  r.view(100, v, status, left);
  EXPECT_EQ(v.ballX, 0);
  EXPECT_EQ(v.keeperY[0], -45);
  EXPECT_EQ(v.keeperY[1], -45);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(left[1], 0);
  std::vector<State> states(3);
  r.recentStates(0, 3, states);
  EXPECT_TRUE(states.empty());
  EXPECT_EQ(r.pauseStartAt(0), -1);
  EXPECT_EQ(r.lastEvent(0, 0, -1, -1), nullptr);
}

// A ball recorded at -70 is shown raw in the normal simulation. The precise simulation lifts it to
// -70 + 10 × ballSize: -60 at 1.0, -55 at 1.5, -65 at 0.5.
TEST(ReplayView, PreciseBallStaysAboveTheFloor) {
  State a = stateAt(0);
  a.ballY = -70;
  Recorder rec;
  frame(rec, 0, 0, a);
  Replay r;
  ASSERT_TRUE(load(r, image(rec)));
  struct Case {
    std::uint8_t precise;
    float ballSize;
    double shownY;
  };
  for (const Case& c : {Case{0, 1.0f, -70}, {1, 1.0f, -60}, {1, 1.5f, -55}, {1, 0.5f, -65}}) {
    Config config;
    config.preciseSimulation = c.precise;
    config.ballSize = c.ballSize;
    r.setConfig(config);
    // setConfig also sets the step: 4000 in the precise simulation, 16667 otherwise.
    EXPECT_EQ(r.stepMicros, c.precise ? 4000 : 16667);
    ReplayView v;
    std::uint8_t status, left[2];
    r.view(0, v, status, left);
    EXPECT_DOUBLE_EQ(v.ballY, c.shownY) << int(c.precise) << " " << c.ballSize;
  }
}

// Up to n consecutive step States, oldest first, ending at the step at or before t and simulated
// from the nearest frame. 8 × 16667 + 100 falls in step 8, so with n = 4 the result is steps 5 to
// 8, starting from the second frame.
TEST(ReplayStates, RecentStatesEndAtTheStepOfT) {
  Recorder rec;
  frame(rec, 0, 0, stateAt(0));
  frame(rec, 100, 0, stateAt(5 * 16667));
  Replay r;
  ASSERT_TRUE(load(r, image(rec)));
  std::vector<State> out;
  r.recentStates(8 * 16667 + 100, 4, out);
  ASSERT_EQ(out.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i].time, (5 + i) * 16667) << i;
  // Only steps 0, 1 and 2 lie between the first frame and 2 × 16667.
  r.recentStates(2 * 16667, 10, out);  // fewer steps than asked lie between the first frame and t
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out.back().time, 2 * 16667);
  // Asking for zero States clears the vector.
  r.recentStates(2 * 16667, 0, out);
  EXPECT_TRUE(out.empty());
}

// A damaged image may put a snapshot anywhere in time: the reader never
// simulates unbounded stretches and never overflows.
TEST(ReplayStates, DamagedTimesStayBounded) {
  Recorder rec;
  // A record time of -1 with clock INT64_MIN, then a frame at INT64_MAX whose State time is
  // negative.
  frame(rec, -1, INT64_MIN, stateAt(0));
  frame(rec, INT64_MAX, INT64_MAX, stateAt(-5000));
  State far = stateAt(0);
  far.time = INT64_MAX;
  frame(rec, 7, 0, far);  // beyond any match: not kept
  Replay r;
  ASSERT_TRUE(load(r, image(rec)));
  EXPECT_EQ(r.frames.size(), 2u);
  // Re-simulation stops by kMaxResimulationMicros, however far the target is.
  r.simulateTo(INT64_MAX);
  EXPECT_LE(r.current.time, kMaxResimulationMicros);
  ReplayView v;
  std::uint8_t status, left[2];
  // Views at the extreme times must finish without overflowing; only completion is checked.
  for (std::int64_t at : {INT64_MIN, std::int64_t{0}, INT64_MAX}) r.view(at, v, status, left);
  std::vector<State> out;
  r.recentStates(INT64_MAX, 5, out);
  EXPECT_LE(out.size(), 5u);
  // startTime is never earlier than the first frame's record time, even for these times.
  EXPECT_GE(r.startTime(), r.frames.front().recordTime);
}

}  // namespace
}  // namespace match
