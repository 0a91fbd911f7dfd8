// The match recorder: record bytes, snapshot thinning and the replay image,
// read back by a small walker over the documented layout.
#include <gtest/gtest.h>

#include <cstring>

#include "match/recorder.h"
#include "match/state.h"

namespace {

using namespace match;

// One decoded record: the kind byte, the record time and the payload. The defaulted == lets
// EXPECT_EQ compare whole records.
struct Record {
  std::uint8_t kind;
  std::uint64_t time;
  Bytes payload;
  bool operator==(const Record&) const = default;
};

// Reads n bytes as a little-endian number. It starts at the highest byte and shifts left by 8 for
// each lower byte, so {0x0C, 0x00} with n = 2 gives 12. n must be at most 8 or high bytes are
// shifted out.
std::uint64_t le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Splits a record log into its records; fails the test on a torn record.
std::vector<Record> records(const std::uint8_t* p, std::size_t n) {
  // The records in order of their position in the log.
  std::vector<Record> out;
  // The offset of the next record's head. The loop ends exactly at n only when the records fill
  // the buffer with no bytes left over.
  std::size_t at = 0;
  while (at < n) {
    // The EXPECT flags a torn head as a failure, and the break that follows stops the walk before
    // it reads past n.
    EXPECT_GE(n - at, kRecordHead);
    if (n - at < kRecordHead) break;
    // The kind is at byte 0 and the eight-byte time is at bytes 1 to 8.
    Record r{p[at], le(p + at + 1, 8), {}};
    // The payload length is at bytes 9 and 10, so a payload can hold at most 65535 bytes.
    const std::size_t length = le(p + at + 9, 2);
    // The payload must fit in what is left after the head. Otherwise the record is torn and the
    // walk stops.
    EXPECT_GE(n - at - kRecordHead, length);
    if (n - at - kRecordHead < length) break;
    r.payload.assign(p + at + kRecordHead, p + at + kRecordHead + length);
    out.push_back(r);
    at += kRecordHead + length;
  }
  return out;
}

// Power-up counts of zero for both sides.
const std::uint8_t kNoPowerUps[2] = {0, 0};

// Each recorder call appends exactly one record, in call order, with the kind chosen by the call.
TEST(MatchRecorder, RecordPayloads) {
  Recorder rec;
  rec.input(7, 2, InputEvent{16667, 1, 4, 0, 99});
  rec.event(8, Event{33334, EventKind::Goal, 1, 0});
  // 300 bytes of text give a 257-byte payload: the seat byte, a length byte capped at 255, and 255
  // bytes of text.
  rec.chat(9, 1, std::string(300, 'x'));
  rec.typing(10, 0, 1);
  // 259 is 256 + 3, so the emote record carries seat byte 3, as checked below.
  rec.emote(11, 259, 9);  // seats travel as their low byte
  // The watcher count is stored in two bytes and clamped: 70000 becomes 0xFFFF and -5 becomes 0.
  rec.watchers(12, 70000);
  rec.watchers(13, -5);
  const auto got = records(rec.bytes.data(), rec.bytes.size());
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0], (Record{2, 7, {0x02, 0x1B, 0x41, 0, 0, 0, 0, 0, 0, 0x01, 0x04, 0x00}}));
  EXPECT_EQ(got[1], (Record{3, 8, {0x36, 0x82, 0, 0, 0, 0, 0, 0, 22, 1, 0}}));
  EXPECT_EQ(got[2].kind, 4);
  ASSERT_EQ(got[2].payload.size(), 257u);
  EXPECT_EQ(got[2].payload[0], 1);
  EXPECT_EQ(got[2].payload[1], 255);
  EXPECT_EQ(got[3], (Record{5, 10, {0, 1}}));
  EXPECT_EQ(got[4], (Record{6, 11, {3, 9}}));
  EXPECT_EQ(got[5], (Record{7, 12, {0xFF, 0xFF}}));
  EXPECT_EQ(got[6], (Record{7, 13, {0, 0}}));
  // The head of the first record, byte by byte.
  EXPECT_EQ(Bytes(rec.bytes.begin(), rec.bytes.begin() + 11), (Bytes{2, 7, 0, 0, 0, 0, 0, 0, 0, 12, 0}));
}

// A snapshot is written when it is the first one, when at least 500000 has passed since the last
// written snapshot, when the status or a power-up count changes, or when it is forced. The record
// count is checked after every step.
TEST(MatchRecorder, SnapshotThinning) {
  const State s = initialState(Config{});
  struct Step {
    std::uint64_t time;
    int status;
    std::uint8_t powerUps0;
    bool force;
    bool written;
  };
  // The half-second gap is measured from the last written snapshot, whatever the reason it was
  // written. 900000 is only 399996 after 500004 and is skipped, while 1000004 is exactly 500000
  // after it and is kept.
  const Step steps[] = {
      {0, 0, 0, false, true},                                     // the first is always written
      {400000, 0, 0, false, false},                               // too soon
      {499999, 0, 0, false, false}, {500000, 0, 0, false, true},  // half a second after the last written
      {500001, 1, 0, false, true},                                // status changed
      {500002, 1, 2, false, true},                                // a power-up count changed
      {500003, 1, 2, false, false}, {500004, 1, 2, true, true},   // forced
      {900000, 1, 2, false, false}, {1000004, 1, 2, false, true},
  };
  Recorder rec;
  std::size_t count = 0;
  for (const Step& step : steps) {
    const std::uint8_t counts[2] = {step.powerUps0, 0};
    // The clock is the time plus 5, so the last snapshot's payload holds 1000009 while its record
    // time is 1000004.
    rec.snapshot(step.time, step.time + 5, s, step.status, counts, step.force);
    const auto got = records(rec.bytes.data(), rec.bytes.size());
    count += step.written;
    ASSERT_EQ(got.size(), count) << step.time;
  }
  const auto got = records(rec.bytes.data(), rec.bytes.size());
  const Record& last = got.back();
  EXPECT_EQ(last.kind, kRecordSnapshot);
  EXPECT_EQ(last.time, 1000004u);
  // Snapshot payload: an eight-byte clock, a status byte and two power-up count bytes, then the
  // encoded State from offset 11.
  EXPECT_EQ(le(last.payload.data(), 8), 1000009u);
  EXPECT_EQ(last.payload[8], 1);
  EXPECT_EQ(last.payload[9], 2);
  EXPECT_EQ(last.payload[10], 0);
  Bytes state;
  encodeState(s, state);
  EXPECT_EQ(Bytes(last.payload.begin() + 11, last.payload.end()), state);
  State back;
  // readState consumes exactly the bytes that encodeState produced.
  EXPECT_EQ(readState(last.payload.data() + 11, last.payload.size() - 11, back), state.size());
}

// With steps of 33333, 15 steps give only 499995, so every 16th update is kept, 533328 apart. Over
// 10 s that gives records at 0 through 18 × 533328, which is 19 records, and the test requires at
// least 18.
TEST(MatchRecorder, KeepsAStateEveryHalfSecondOfAnUpdateStream) {
  // Updates at 30 per second with an unchanged status: the gaps between
  // kept snapshots never exceed half a second plus one update.
  Recorder rec;
  const State s = initialState(Config{});
  // Status and power-ups never change and nothing is forced, so only elapsed time decides which
  // snapshots are kept.
  for (std::uint64_t t = 0; t < 10000000; t += 33333) rec.snapshot(t, t, s, 0, kNoPowerUps, false);
  const auto got = records(rec.bytes.data(), rec.bytes.size());
  ASSERT_GE(got.size(), 18u);
  for (std::size_t i = 1; i < got.size(); ++i) {
    EXPECT_GE(got[i].time - got[i - 1].time, 500000u);
    EXPECT_LT(got[i].time - got[i - 1].time, 500000u + 33333u);
  }
}

// Image layout: four magic bytes, a version byte, a four-byte little-endian header length, the
// header text, then the recorder's bytes unchanged.
TEST(MatchRecorder, ReplayImage) {
  Recorder empty;
  // An empty recorder with an empty header gives only the nine-byte head, with version 1 and a
  // length of 0.
  EXPECT_EQ(replayFile(empty, ""), (Bytes{'B', 'W', 'L', 'R', 1, 0, 0, 0, 0}));

  Recorder rec;
  rec.snapshot(0, 0, initialState(Config{}), 1, kNoPowerUps, true);
  rec.input(5, 1, InputEvent{100, 2, 8, 0, 0});
  rec.event(6, Event{16667, EventKind::Kickoff, kNoPlayer, 0});
  rec.chat(7, 0, "gg");
  // A raw record of kind 7 with payload {3, 0}. This matches the layout watchers() writes for a
  // count of 3.
  rec.append(7, 8, {3, 0});
  const std::string header = R"({"match":42,"players":["a","b"]})";
  const Bytes image = replayFile(rec, header);
  // The image adds nothing beyond the head, the header and the record bytes.
  ASSERT_EQ(image.size(), kReplayHead + header.size() + rec.bytes.size());
  EXPECT_EQ(std::memcmp(image.data(), "BWLR", 4), 0);
  EXPECT_EQ(image[4], kReplayVersion);
  // The header length is at bytes 5 to 8. The records begin right after the header, at offset 9 +
  // h.
  const std::size_t h = le(image.data() + 5, 4);
  ASSERT_EQ(h, header.size());
  EXPECT_EQ(std::string(image.begin() + 9, image.begin() + 9 + h), header);
  const auto back = records(image.data() + 9 + h, image.size() - 9 - h);
  EXPECT_EQ(back, records(rec.bytes.data(), rec.bytes.size()));
  ASSERT_EQ(back.size(), 5u);
  // Chat payload: seat 0, text length 2, then the text.
  EXPECT_EQ(back[3], (Record{4, 7, {0, 2, 'g', 'g'}}));
  EXPECT_EQ(back[4], (Record{7, 8, {3, 0}}));
}

}  // namespace
