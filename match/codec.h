// The binary payloads between the match library and the games, and the byte
// form of a whole State.
//
//   5320 input packet   game -> server  decodeInputPacket (encodeInputPacket: game side)
//   5321 snapshot       server -> game  encodeSnapshot    (decodeSnapshot: game side)
//   5322 relayed inputs server -> games encodeRelayedInputs (decodeRelayedInputs: game side)
//   State                               encodeState / readState (snapshots, replays)
//
// The byte layouts are written down in codec.cpp beside the code. Every
// integer is little-endian, doubles travel as their bit patterns, nothing is
// padded. The rule that keeps the readers safe: input comes from the network
// and may be anything, so every read is bounds-checked before it happens,
// every sum of wire values is computed modulo 2^64 (a valid packet never
// wraps), and a short payload fails the whole read without touching memory
// past its end. The encoders cannot fail and keep every payload the server
// sends within one 1,200-byte datagram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "match/types.h"

namespace match {

using Bytes = std::vector<std::uint8_t>;

// Largest datagram a payload travels in, and the transport's datagram head
// that shares it.
inline constexpr std::size_t kMaxDatagram = 1200;
inline constexpr std::size_t kDatagramHead = 21;

// Format version bytes: 3 for every payload, 4 for an input packet whose
// entries carry flag bytes and press records.
inline constexpr std::uint8_t kCodecVersion = 3;
inline constexpr std::uint8_t kCodecVersionRecords = 4;

// Commands of the three payloads.
inline constexpr int kCommandInputs = 5320;
inline constexpr int kCommandSnapshot = 5321;
inline constexpr int kCommandRelayedInputs = 5322;

// Sizes of the fixed heads.
inline constexpr std::size_t kInputPacketHead = 28;
inline constexpr std::size_t kSnapshotHead = 38;
inline constexpr std::size_t kRelayBlockHead = 9;
inline constexpr std::size_t kRelayEntrySize = 8;
inline constexpr std::size_t kStateHead = 114;
inline constexpr std::size_t kPlayerFixed = 38;

// Entries an input packet carries at most: 48 plain events (version 3) or 64
// entries with records (version 4); the count byte could say 255.
inline constexpr std::size_t kMaxEntriesV3 = 48;
inline constexpr std::size_t kMaxEntriesV4 = 64;

// Verdict of a press record that the game marked as a macro press.
inline constexpr std::uint8_t kVerdictMarked = 2;

// The game's description of one press or release of a control. The server
// keeps and logs it and looks only at the verdict.
struct InputRecord {
  std::int64_t stamp = 0;
  std::int64_t stamp2 = 0;
  std::int64_t eventTime = -1;      // not on the wire; the host fills it in its report
  std::uint32_t eventSequence = 0;  // not on the wire; the host fills it in its report
  std::int32_t counter = 0;
  std::int32_t value = 0;
  std::uint8_t code = 0;     // 3 bits on the wire
  std::uint8_t flag = 0;     // 1 bit on the wire
  std::uint8_t verdict = 0;  // kVerdictMarked or 0 on the wire
  std::uint8_t code2 = 0;    // 2 bits on the wire
  std::uint8_t byte0 = 0;
  std::uint8_t byte1 = 0;
  std::uint8_t byte2 = 0;
  std::int16_t short0 = 0;
  std::int16_t short1 = 0;
  std::uint16_t short2 = 0;
  std::uint16_t short3 = 0;
  std::int16_t short4 = -1;  // -1 = absent

  bool operator==(const InputRecord&) const = default;
};

// One decoded entry of an input packet, numbered by its sequence.
struct InputEntry {
  std::uint32_t sequence = 0;
  std::uint8_t hasEvent = 0;
  std::uint8_t hasRecord = 0;
  InputEvent event;    // all zero when hasEvent is 0
  InputRecord record;  // the absent record when hasRecord is 0

  bool operator==(const InputEntry&) const = default;
};

// A game's input packet in memory.
struct InputPacket {
  bool withRecords = false;     // format version 4
  std::int64_t clientTime = 0;  // kNoClientTime when the game sent none
  std::uint32_t echo = 0;
  std::uint16_t delayMs = 0;  // 0 = no report
  std::vector<InputEntry> entries;
};
inline constexpr std::int64_t kNoClientTime = INT64_MIN;

// One input relayed to the games.
struct RelayedInput {
  std::int32_t seat = 0;  // 0..3
  InputEvent event;

  bool operator==(const RelayedInput&) const = default;
};

// What one seat's snapshot carries.
struct Snapshot {
  std::int64_t stateTime = 0;         // match time of the State carried
  std::int64_t hostTime = 0;          // the host's match clock
  std::uint32_t echo = 0;             // the seat's last packet echo
  std::uint32_t sinceLastPacket = 0;  // microseconds since the seat's last packet
  std::uint32_t lastSequence = 0;     // highest input sequence taken from the seat
  std::int32_t minLateness = 0;       // least lateness in the last second, INT32_MAX for none
  std::uint16_t inputDelayMs = 0;
  std::uint8_t status = 0;  // the host's status byte
  std::uint8_t powerUpsLeft[2] = {0, 0};
  State state;
  std::vector<RelayedInput> inputs;
};

// Bounds-checked little-endian reader. A read that would pass the end clears
// ok and yields 0 without moving; once ok is false every read yields 0. The
// caller judges the whole read by ok at the end.
struct ByteReader {
  const std::uint8_t* cursor = nullptr;
  const std::uint8_t* end = nullptr;
  bool ok = true;

  ByteReader(const std::uint8_t* data, std::size_t size) : cursor(data), end(data + size) {}

  std::size_t remaining() const { return static_cast<std::size_t>(end - cursor); }
  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  std::uint64_t u64();
  std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
  float f32();
  double f64();
  // A signed varint; a varint whose tenth byte still has bit 7 set clears ok.
  std::int64_t varint();

  void readState(State& state);
  void readPlayer(PlayerState& player);
};

// Defaults of the 25 double members of a PlayerState in mask-bit order
// (kickCooldown, frozenFor, bigFor, invisibleFor, reversedFor, stunnedFor,
// goalSizeFor, cloneFor, cloneX, cloneY, cloneVY, areaTime, cardTime,
// cardDelay, hitMeter, hitCooldown, swingAngle, the four preciseTimers,
// keeperY, keeperVY, keeperStunnedFor, keeperJumpWait); an encoded player
// writes only the members that differ from these.
inline constexpr int kPlayerMaskMembers = 25;
extern const double playerDefaults[kPlayerMaskMembers];

// Game side: writes the pending entries from index `first` into `out`
// (replacing it) and returns the number of entries written.
std::size_t encodeInputPacket(const InputPacket& packet, std::size_t first, Bytes& out);
// Fills `packet` from a 5320 payload; false for a packet to drop whole.
bool decodeInputPacket(const std::uint8_t* data, std::size_t size, InputPacket& packet);

// Replaces `out` with a 5321 payload.
void encodeSnapshot(const Snapshot& snapshot, Bytes& out);
// Writes the seat's own members of `snapshot` (echo, sinceLastPacket,
// lastSequence, minLateness) over those of a 5321 payload that
// encodeSnapshot wrote: one encoding of the shared state serves every seat.
// False (and `out` unchanged) when `out` is too short to be one.
bool rewriteSnapshotSeat(const Snapshot& snapshot, Bytes& out);
// Game side: fills `snapshot` from a 5321 payload.
bool decodeSnapshot(const std::uint8_t* data, std::size_t size, Snapshot& snapshot);

// Replaces `out` with a 5322 payload.
void encodeRelayedInputs(const std::vector<RelayedInput>& inputs, Bytes& out);
// Game side: fills `inputs` from a 5322 payload.
bool decodeRelayedInputs(const std::uint8_t* data, std::size_t size, std::vector<RelayedInput>& inputs);
// Appends the relayed-input block, keeping the newest inputs that fit the
// room left in one datagram after what `out` already holds.
void appendRelayedInputs(const std::vector<RelayedInput>& inputs, Bytes& out);
// Reads a relayed-input block into `inputs` (emptied first).
void readRelayedInputs(ByteReader& reader, std::vector<RelayedInput>& inputs);

// Appends the encoded State (or one player) to `out`.
void encodeState(const State& state, Bytes& out);
void appendPlayer(const PlayerState& player, Bytes& out);
// Reads a State; returns the bytes consumed, 0 when the data was too short.
std::size_t readState(const std::uint8_t* data, std::size_t size, State& state);

}  // namespace match
