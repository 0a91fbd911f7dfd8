// The match recorder: a growing log of time-stamped records (snapshots of the
// State, inputs, events, chat, typing, emotes, spectator counts) and the
// replay file image that wraps it.
//
// Record time is microseconds since the recording began; the caller passes
// it and the recorder stores it as given (records need not come in order).
// The recorder checks nothing: seats and small numbers are cut to their low
// byte, a chat text to 255 bytes and a spectator count to 0..65,535, so every
// record it writes is far below the 65,535-byte payload limit of its frame.
// The one rule of the snapshot thinning: a State is kept at least every half
// second of recording and whenever the status or a power-up count changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "match/codec.h"
#include "match/types.h"

namespace match {

// Record kinds; the numbers are part of the replay file format.
enum RecordKind : std::uint8_t {
  kRecordSnapshot = 1,
  kRecordInput = 2,
  kRecordEvent = 3,
  kRecordChat = 4,
  kRecordTyping = 5,
  kRecordEmote = 6,
  kRecordWatchers = 7,
};

// Bytes of a record's head (kind, time, payload length) and of the image's
// head before the header text (magic, version, header length).
inline constexpr std::size_t kRecordHead = 11;
inline constexpr std::size_t kReplayHead = 9;
inline constexpr std::uint8_t kReplayVersion = 1;

// A snapshot is written at least this often (record time, microseconds).
inline constexpr std::uint64_t kSnapshotEveryMicros = 500000;

struct Recorder {
  Bytes bytes;                        // the records so far, back to back
  std::uint8_t hasSnapshot = 0;       // a snapshot record has been written
  std::int64_t lastSnapshotTime = 0;  // record time of the last snapshot record
  std::uint8_t lastStatus = 0;        // status byte of the last snapshot record
  std::uint8_t lastPowerUpsLeft[2] = {0, 0};

  // Appends one record: kind, u64 time, u16 payload length, payload.
  void append(std::uint8_t kind, std::uint64_t time, const Bytes& payload);
  // A snapshot record, unless one was written less than half a second ago
  // with the same status and power-up counts (force writes it anyway).
  void snapshot(std::uint64_t time, std::uint64_t matchClock, const State& state, int status,
                const std::uint8_t powerUpsLeft[2], bool force);
  void input(std::uint64_t time, int seat, const InputEvent& input);
  void event(std::uint64_t time, const Event& event);
  void chat(std::uint64_t time, int seat, const std::string& text);
  void typing(std::uint64_t time, int seat, int flag);
  void emote(std::uint64_t time, int seat, int emote);
  void watchers(std::uint64_t time, int count);

 private:
  void head(std::uint8_t kind, std::uint64_t time, std::size_t length);
  Bytes scratch_;  // snapshot payloads, reused
};

// The replay file image: "BWLR", version 1, u32 header length, the header
// text, the recorder's records unchanged.
Bytes replayFile(const Recorder& recorder, const std::string& header);

}  // namespace match
