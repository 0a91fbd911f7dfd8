// The match recorder's records and the replay file image.
//
// Record: u8 kind, u64 record time, u16 payload length, payload. Payloads:
//   1 snapshot  u64 host match clock, u8 status, u8 power-ups left side 0,
//               u8 side 1, the encoded State to the end
//   2 input     u8 seat, i64 time, u8 keys, u8 actions, u8 power-up (12 bytes)
//   3 event     i64 time, u8 kind, u8 player, u8 arg (11 bytes)
//   4 chat      u8 seat, u8 n (at most 255), the first n bytes of the text
//   5 typing    u8 seat, u8 flag (1 typing, 0 stopped)
//   6 emote     u8 seat, u8 emote number
//   7 watchers  u16 spectators, clamped to 0..65,535
// Image: "BWLR", u8 version 1, u32 header length h, h bytes of header text,
// the records. All integers little-endian.
#include "match/recorder.h"
#include <cstring>

#include <algorithm>

#include "match/byte_writer.h"

namespace match {
namespace {

std::uint8_t low8(int v) { return static_cast<std::uint8_t>(v); }

}  // namespace

void Recorder::head(std::uint8_t kind, std::uint64_t time, std::size_t length) {
  bytes.push_back(kind);
  put64(bytes, time);
  put16(bytes, static_cast<std::uint16_t>(length));
}

void Recorder::append(std::uint8_t kind, std::uint64_t time, const Bytes& payload) {
  head(kind, time, payload.size());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
}

void Recorder::snapshot(std::uint64_t time, std::uint64_t matchClock, const State& state, int status,
                        const std::uint8_t powerUpsLeft[2], bool force) {
  const std::int64_t since =
      static_cast<std::int64_t>(time - static_cast<std::uint64_t>(lastSnapshotTime));  // modulo 2^64
  const bool due = force || !hasSnapshot || since >= static_cast<std::int64_t>(kSnapshotEveryMicros) ||
                   low8(status) != lastStatus || powerUpsLeft[0] != lastPowerUpsLeft[0] ||
                   powerUpsLeft[1] != lastPowerUpsLeft[1];
  if (!due) return;
  scratch_.clear();
  put64(scratch_, matchClock);
  scratch_.push_back(low8(status));
  scratch_.push_back(powerUpsLeft[0]);
  scratch_.push_back(powerUpsLeft[1]);
  encodeState(state, scratch_);
  append(kRecordSnapshot, time, scratch_);
  hasSnapshot = 1;
  lastSnapshotTime = static_cast<std::int64_t>(time);
  lastStatus = low8(status);
  lastPowerUpsLeft[0] = powerUpsLeft[0];
  lastPowerUpsLeft[1] = powerUpsLeft[1];
}

void Recorder::input(std::uint64_t time, int seat, const InputEvent& e) {
  head(kRecordInput, time, 12);
  bytes.push_back(low8(seat));
  put64(bytes, static_cast<std::uint64_t>(e.time));
  bytes.push_back(e.keys);
  bytes.push_back(e.actions);
  bytes.push_back(e.powerUp);
}

void Recorder::event(std::uint64_t time, const Event& e) {
  head(kRecordEvent, time, 11);
  put64(bytes, static_cast<std::uint64_t>(e.time));
  bytes.push_back(static_cast<std::uint8_t>(e.kind));
  bytes.push_back(e.player);
  bytes.push_back(e.arg);
}

void Recorder::chat(std::uint64_t time, int seat, const std::string& text) {
  const std::size_t n = std::min<std::size_t>(text.size(), 255);
  head(kRecordChat, time, 2 + n);
  bytes.push_back(low8(seat));
  bytes.push_back(static_cast<std::uint8_t>(n));
  bytes.insert(bytes.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

void Recorder::typing(std::uint64_t time, int seat, int flag) {
  head(kRecordTyping, time, 2);
  bytes.push_back(low8(seat));
  bytes.push_back(low8(flag));
}

void Recorder::emote(std::uint64_t time, int seat, int emote) {
  head(kRecordEmote, time, 2);
  bytes.push_back(low8(seat));
  bytes.push_back(low8(emote));
}

void Recorder::watchers(std::uint64_t time, int count) {
  head(kRecordWatchers, time, 2);
  put16(bytes, static_cast<std::uint16_t>(std::clamp(count, 0, 65535)));
}

Bytes replayFile(const Recorder& recorder, const std::string& header) {
  // Sized once and filled by index: g++ 12 warns falsely about inserting into
  // a freshly reserved vector at -O3.
  const std::size_t headerAt = kReplayHead;
  const std::size_t recordsAt = headerAt + header.size();
  Bytes image(recordsAt + recorder.bytes.size());
  const std::uint8_t magic[] = {'B', 'W', 'L', 'R', kReplayVersion};
  std::memcpy(image.data(), magic, sizeof magic);
  const auto headerSize = static_cast<std::uint32_t>(header.size());
  for (int i = 0; i < 4; ++i) image[sizeof magic + i] = static_cast<std::uint8_t>(headerSize >> (8 * i));
  if (!header.empty()) std::memcpy(image.data() + headerAt, header.data(), header.size());
  if (!recorder.bytes.empty()) std::memcpy(image.data() + recordsAt, recorder.bytes.data(), recorder.bytes.size());
  return image;
}

}  // namespace match
