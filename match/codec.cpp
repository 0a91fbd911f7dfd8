// Byte layouts of the match payloads and of an encoded State.
//
// Conventions: little-endian two's complement integers, f64/f32 as their
// IEEE-754 bit patterns, no padding. A varint holds a signed value v mapped
// to u = (v << 1) ^ (v >> 63) (0, -1, 1, -2 -> 0, 1, 2, 3), written 7 bits
// per byte, lowest first, bit 7 set on every byte but the last; at most ten
// bytes, of the tenth only bit 0 counts. Narrower values are sign-extended
// before and cut back after.
//
// Input packet (5320), head of 28 bytes:
//   0 u8 version (3 plain events, 4 flag bytes and press records)
//   1 i64 clientTime (INT64_MIN = none)   9 u32 echo   13 u16 delayMs (0 = none)
//   15 u32 sequence of the first entry (entry k: + k, modulo 2^32)
//   19 i64 base time   27 u8 entry count   28.. entries
//   version 3 entry: u32 time offset (unsigned, added to the base), u8 keys, u8 actions
//   version 4 entry: u8 flags (bit 0 event, bit 1 record), the event as above
//     when bit 0, then the record when bit 1:
//       u8 Q: bits 0-2 code, bit 3 flag, bits 4-5 code2, bit 6 verdict == 2
//       u8 F: bit 0 stamp2 != 0, bit 1 value != 0, bit 2 byte1|byte2 != 0,
//             bit 3 short0|short1|byte0 != 0, bit 4 short2|short3 != 0, bit 5 short4 != -1
//       varint stamp diff, varint counter diff (as unsigned 32-bit values),
//       [F0] varint stamp2 diff, [F1] varint value, [F2] u8 byte1, u8 byte2,
//       [F3] i16 short0, i16 short1, u8 byte0, [F4] u16 short2, u16 short3,
//       [F5] varint short4
//     The stamp, stamp2 and counter chains start at 0 in every packet; an
//     absent stamp2 counts as 0 for the next difference.
//
// Snapshot (5321): u8 3, i64 stateTime, i64 hostTime, u32 echo,
//   u32 sinceLastPacket, u32 lastSequence, i32 minLateness, u16 inputDelayMs,
//   u8 status, u8 power-ups left side 0, u8 side 1 (38 bytes), the encoded
//   State, the relayed-input block.
// Relayed inputs (5322): u8 3, the relayed-input block.
// Relayed-input block: i64 base time (least time kept, 0 when none), u8 n,
//   n x {u32 time - base (low 32 bits), u8 seat, u8 keys, u8 actions, u8 power-up}.
//
// Encoded State (114-byte head): i64 time; u8 arena << 7 | phase; f64
//   countdown, timeLeft; u8 flags (bit 0 overtime, 1 powershotFlying, 2
//   bombArmed, 3 ballOnGround, 4-5 swapBits, 6-7 botKeeperBits); f64 ballX,
//   ballY, ballVX, ballVY, ballFrozenFor, ballHeldFor, preciseAux; u8
//   bombOwner; f64 bombLeft, bombFuse, nextBombIn; u8 lastGoal, wasteOffset,
//   kickoffs; u32 rng; players 0 and 1; in arena mode u8 leftSeats and
//   players 2 and 3.
// Encoded player (38 to 238 bytes): f64 x, y, vy; u8 keys; u8 flags (bit 0
//   kickPressed, 1 lowKickPressed, 2 jumpQueued, 3 powershotReady, 4 warned,
//   5 cloneBig, 6 swinging); u8 goals, touches, freezeShards, swingHits (low
//   bytes); f32 goalScale; u32 mask; the f64 members whose mask bit is set.
#include "match/codec.h"

#include <algorithm>
#include <cstring>

#include "match/byte_writer.h"

namespace match {

const double playerDefaults[kPlayerMaskMembers] = {
    0.0,   0.0,   0.0,  0.0,  0.0, 0.0, 0.0, 0.0,  // kickCooldown .. cloneFor
    0.0,   -45.0, 0.0,                             // cloneX, cloneY, cloneVY
    0.0,   0.0,   -1.0,                            // areaTime, cardTime, cardDelay
    0.0,   0.0,   0.0,                             // hitMeter, hitCooldown, swingAngle
    -1.0,  -1.0,  -1.0, -1.0,                      // preciseTimers
    -45.0, 0.0,   0.0,  0.0,                       // keeperY, keeperVY, keeperStunnedFor, keeperJumpWait
};

namespace {

// The mask member i of a player, in the order of playerDefaults.
double& maskMember(PlayerState& p, int i) {
  switch (i) {
    case 0:
      return p.kickCooldown;
    case 1:
      return p.frozenFor;
    case 2:
      return p.bigFor;
    case 3:
      return p.invisibleFor;
    case 4:
      return p.reversedFor;
    case 5:
      return p.stunnedFor;
    case 6:
      return p.goalSizeFor;
    case 7:
      return p.cloneFor;
    case 8:
      return p.cloneX;
    case 9:
      return p.cloneY;
    case 10:
      return p.cloneVY;
    case 11:
      return p.areaTime;
    case 12:
      return p.cardTime;
    case 13:
      return p.cardDelay;
    case 14:
      return p.hitMeter;
    case 15:
      return p.hitCooldown;
    case 16:
      return p.swingAngle;
    case 17:
    case 18:
    case 19:
    case 20:
      return p.preciseTimers[i - 17];
    case 21:
      return p.keeperY;
    case 22:
      return p.keeperVY;
    case 23:
      return p.keeperStunnedFor;
    default:
      return p.keeperJumpWait;
  }
}
double maskMember(const PlayerState& p, int i) { return maskMember(const_cast<PlayerState&>(p), i); }

void putVarint(Bytes& out, std::int64_t v) {
  std::uint64_t u = (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
  while (u >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(u | 0x80));
    u >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(u));
}

// Difference b - a of two wire values, modulo 2^64.
std::int64_t wrapSub(std::int64_t b, std::int64_t a) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a));
}
std::int64_t wrapAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// The difference chains of the press records of one packet.
struct Chains {
  std::int64_t stamp = 0;
  std::int64_t stamp2 = 0;
  std::uint32_t counter = 0;
};

void writeRecord(const InputRecord& r, Chains& chains, Bytes& out) {
  const std::uint8_t q = static_cast<std::uint8_t>((r.code & 7) | (r.flag != 0 ? 8 : 0) | ((r.code2 & 3) << 4) |
                                                   (r.verdict == kVerdictMarked ? 0x40 : 0));
  std::uint8_t f = 0;
  if (r.stamp2 != 0) f |= 1;
  if (r.value != 0) f |= 2;
  if (r.byte1 != 0 || r.byte2 != 0) f |= 4;
  if (r.short0 != 0 || r.short1 != 0 || r.byte0 != 0) f |= 8;
  if (r.short2 != 0 || r.short3 != 0) f |= 16;
  if (r.short4 != -1) f |= 32;
  put8(out, q);
  put8(out, f);
  putVarint(out, wrapSub(r.stamp, chains.stamp));
  chains.stamp = r.stamp;
  const std::uint32_t counter = static_cast<std::uint32_t>(r.counter);
  putVarint(out, static_cast<std::int64_t>(counter) - static_cast<std::int64_t>(chains.counter));
  chains.counter = counter;
  if (f & 1) putVarint(out, wrapSub(r.stamp2, chains.stamp2));
  chains.stamp2 = r.stamp2;
  if (f & 2) putVarint(out, r.value);
  if (f & 4) {
    put8(out, r.byte1);
    put8(out, r.byte2);
  }
  if (f & 8) {
    put16(out, static_cast<std::uint16_t>(r.short0));
    put16(out, static_cast<std::uint16_t>(r.short1));
    put8(out, r.byte0);
  }
  if (f & 16) {
    put16(out, r.short2);
    put16(out, r.short3);
  }
  if (f & 32) putVarint(out, r.short4);
}

void readRecord(ByteReader& in, Chains& chains, InputRecord& r) {
  r = InputRecord{};
  const std::uint8_t q = in.u8();
  const std::uint8_t f = in.u8();
  r.code = q & 7;
  r.flag = (q >> 3) & 1;
  r.code2 = (q >> 4) & 3;
  r.verdict = (q & 0x40) ? kVerdictMarked : 0;
  r.stamp = chains.stamp = wrapAdd(chains.stamp, in.varint());
  chains.counter =
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(chains.counter) + static_cast<std::uint64_t>(in.varint()));
  r.counter = static_cast<std::int32_t>(chains.counter);
  r.stamp2 = (f & 1) ? wrapAdd(chains.stamp2, in.varint()) : 0;
  chains.stamp2 = r.stamp2;
  if (f & 2) r.value = static_cast<std::int32_t>(static_cast<std::uint32_t>(in.varint()));
  if (f & 4) {
    r.byte1 = in.u8();
    r.byte2 = in.u8();
  }
  if (f & 8) {
    r.short0 = in.i16();
    r.short1 = in.i16();
    r.byte0 = in.u8();
  }
  if (f & 16) {
    r.short2 = in.u16();
    r.short3 = in.u16();
  }
  if (f & 32) r.short4 = static_cast<std::int16_t>(static_cast<std::uint16_t>(in.varint()));
}

}  // namespace

// --- ByteReader ---

std::uint8_t ByteReader::u8() {
  if (!ok || remaining() < 1) {
    ok = false;
    return 0;
  }
  return *cursor++;
}

std::uint16_t ByteReader::u16() {
  if (!ok || remaining() < 2) {
    ok = false;
    return 0;
  }
  const std::uint16_t v = static_cast<std::uint16_t>(cursor[0] | (cursor[1] << 8));
  cursor += 2;
  return v;
}

std::uint32_t ByteReader::u32() {
  if (!ok || remaining() < 4) {
    ok = false;
    return 0;
  }
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | cursor[i];
  cursor += 4;
  return v;
}

std::uint64_t ByteReader::u64() {
  if (!ok || remaining() < 8) {
    ok = false;
    return 0;
  }
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | cursor[i];
  cursor += 8;
  return v;
}

float ByteReader::f32() {
  const std::uint32_t bits = u32();
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

double ByteReader::f64() {
  const std::uint64_t bits = u64();
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

std::int64_t ByteReader::varint() {
  std::uint64_t u = 0;
  for (int i = 0; i < 10; ++i) {
    const std::uint8_t b = u8();
    if (!ok) return 0;
    u |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);  // of a tenth byte only bit 0 survives
    if ((b & 0x80) == 0) return static_cast<std::int64_t>((u >> 1) ^ (0 - (u & 1)));
  }
  ok = false;  // the tenth byte still said "more"
  return 0;
}

void ByteReader::readPlayer(PlayerState& p) {
  p.x = f64();
  p.y = f64();
  p.vy = f64();
  p.keys = u8();
  const std::uint8_t flags = u8();
  p.kickPressed = flags & 1;
  p.lowKickPressed = (flags >> 1) & 1;
  p.jumpQueued = (flags >> 2) & 1;
  p.powershotReady = (flags >> 3) & 1;
  p.warned = (flags >> 4) & 1;
  p.cloneBig = (flags >> 5) & 1;
  p.swinging = (flags >> 6) & 1;
  p.goals = u8();
  p.touches = u8();
  p.freezeShards = u8();
  p.swingHits = u8();
  p.goalScale = f32();
  const std::uint32_t mask = u32();
  for (int i = 0; i < kPlayerMaskMembers; ++i) {
    maskMember(p, i) = (mask >> i) & 1 ? f64() : playerDefaults[i];
  }
}

void ByteReader::readState(State& s) {
  s.time = i64();
  const std::uint8_t phase = u8();
  s.arena = phase >> 7;
  s.phase = phase & 0x7f;
  s.countdown = f64();
  s.timeLeft = f64();
  const std::uint8_t flags = u8();
  s.overtime = flags & 1;
  s.powershotFlying = (flags >> 1) & 1;
  s.bombArmed = (flags >> 2) & 1;
  s.ballOnGround = (flags >> 3) & 1;
  s.swapBits = (flags >> 4) & 3;
  s.botKeeperBits = (flags >> 6) & 3;
  s.ballX = f64();
  s.ballY = f64();
  s.ballVX = f64();
  s.ballVY = f64();
  s.ballFrozenFor = f64();
  s.ballHeldFor = f64();
  s.preciseAux = f64();
  s.bombOwner = u8();
  s.bombLeft = f64();
  s.bombFuse = f64();
  s.nextBombIn = f64();
  s.lastGoal = u8();
  s.wasteOffset = u8();
  s.kickoffs = u8();
  s.rng = u32();
  readPlayer(s.players[0]);
  readPlayer(s.players[1]);
  s.players[2] = PlayerState{};
  s.players[3] = PlayerState{};
  s.leftSeats = 0;
  if (s.arena) {
    s.leftSeats = u8();
    readPlayer(s.players[2]);
    readPlayer(s.players[3]);
  }
}

// --- State ---

void appendPlayer(const PlayerState& p, Bytes& out) {
  putF64(out, p.x);
  putF64(out, p.y);
  putF64(out, p.vy);
  put8(out, p.keys);
  put8(out, static_cast<std::uint8_t>((p.kickPressed != 0) | (p.lowKickPressed != 0) << 1 | (p.jumpQueued != 0) << 2 |
                                      (p.powershotReady != 0) << 3 | (p.warned != 0) << 4 | (p.cloneBig != 0) << 5 |
                                      (p.swinging != 0) << 6));
  put8(out, static_cast<std::uint8_t>(p.goals));
  put8(out, static_cast<std::uint8_t>(p.touches));
  put8(out, static_cast<std::uint8_t>(p.freezeShards));
  put8(out, static_cast<std::uint8_t>(p.swingHits));
  putF32(out, p.goalScale);
  std::uint32_t mask = 0;
  for (int i = 0; i < kPlayerMaskMembers; ++i) {
    if (!(maskMember(p, i) == playerDefaults[i])) mask |= 1u << i;  // NaN always differs
  }
  put32(out, mask);
  for (int i = 0; i < kPlayerMaskMembers; ++i) {
    if ((mask >> i) & 1) putF64(out, maskMember(p, i));
  }
}

void encodeState(const State& s, Bytes& out) {
  putI64(out, s.time);
  put8(out, static_cast<std::uint8_t>((s.arena != 0 ? 0x80 : 0) | (s.phase & 0x7f)));
  putF64(out, s.countdown);
  putF64(out, s.timeLeft);
  put8(out, static_cast<std::uint8_t>((s.overtime != 0) | (s.powershotFlying != 0) << 1 | (s.bombArmed != 0) << 2 |
                                      (s.ballOnGround != 0) << 3 | (s.swapBits & 3) << 4 | (s.botKeeperBits & 3) << 6));
  putF64(out, s.ballX);
  putF64(out, s.ballY);
  putF64(out, s.ballVX);
  putF64(out, s.ballVY);
  putF64(out, s.ballFrozenFor);
  putF64(out, s.ballHeldFor);
  putF64(out, s.preciseAux);
  put8(out, static_cast<std::uint8_t>(s.bombOwner));
  putF64(out, s.bombLeft);
  putF64(out, s.bombFuse);
  putF64(out, s.nextBombIn);
  put8(out, static_cast<std::uint8_t>(s.lastGoal));
  put8(out, static_cast<std::uint8_t>(s.wasteOffset));
  put8(out, s.kickoffs);
  put32(out, s.rng);
  appendPlayer(s.players[0], out);
  appendPlayer(s.players[1], out);
  if (s.arena != 0) {
    put8(out, s.leftSeats);
    appendPlayer(s.players[2], out);
    appendPlayer(s.players[3], out);
  }
}

std::size_t readState(const std::uint8_t* data, std::size_t size, State& state) {
  ByteReader in(data, size);
  in.readState(state);
  return in.ok ? size - in.remaining() : 0;
}

// --- Input packet ---

std::size_t encodeInputPacket(const InputPacket& packet, std::size_t first, Bytes& out) {
  out.clear();
  const bool v4 = packet.withRecords;
  put8(out, v4 ? kCodecVersionRecords : kCodecVersion);
  putI64(out, packet.clientTime);
  put32(out, packet.echo);
  put16(out, packet.delayMs);

  const std::vector<InputEntry>& entries = packet.entries;
  const std::size_t n = entries.size();
  std::size_t start = first;
  if (!v4 && n > kMaxEntriesV3) start = std::max(start, n - kMaxEntriesV3);
  // The offsets are unsigned 32-bit: the base is the first event time from
  // which every entry that may go out is reached, modulo 2^64 (an input
  // moved later can stand before one with an earlier time, so the first
  // entry's time is not always it); the first entry's time when none is.
  std::uint32_t firstSequence = 0;
  std::int64_t base = 0;
  if (start < n) {
    firstSequence = entries[start].sequence;
    const auto reachesAll = [&](std::int64_t from) {
      for (std::size_t i = start; i < n; ++i)
        if (entries[i].hasEvent && static_cast<std::uint64_t>(wrapSub(entries[i].event.time, from)) > 0xFFFFFFFFu)
          return false;
      return true;
    };
    bool firstSeen = false;
    for (std::size_t i = start; i < n; ++i) {
      if (!entries[i].hasEvent) continue;
      if (!firstSeen) base = entries[i].event.time;
      firstSeen = true;
      if (reachesAll(entries[i].event.time)) {
        base = entries[i].event.time;
        break;
      }
    }
  }
  put32(out, firstSequence);
  putI64(out, base);
  const std::size_t countAt = out.size();
  put8(out, 0);

  const std::size_t limit = v4 ? kMaxEntriesV4 : kMaxEntriesV3;
  Chains chains;
  std::size_t written = 0;
  for (std::size_t i = start; i < n && written < limit; ++i) {
    const InputEntry& e = entries[i];
    const std::size_t mark = out.size();
    const bool hasEvent = !v4 || e.hasEvent;
    if (v4) put8(out, static_cast<std::uint8_t>((e.hasEvent ? 1 : 0) | (e.hasRecord ? 2 : 0)));
    if (hasEvent) {
      put32(out, e.hasEvent ? static_cast<std::uint32_t>(wrapSub(e.event.time, base)) : 0);
      put8(out, e.hasEvent ? e.event.keys : 0);
      put8(out, e.hasEvent ? e.event.actions : 0);
    }
    if (v4 && e.hasRecord) writeRecord(e.record, chains, out);
    if (out.size() + kDatagramHead > kMaxDatagram) {
      out.resize(mark);
      break;
    }
    ++written;
  }
  out[countAt] = static_cast<std::uint8_t>(written);
  return written;
}

bool decodeInputPacket(const std::uint8_t* data, std::size_t size, InputPacket& packet) {
  packet.entries.clear();
  if (data == nullptr || size == 0) return false;
  const std::uint8_t version = data[0];
  if (version != kCodecVersion && version != kCodecVersionRecords) return false;
  const bool v4 = version == kCodecVersionRecords;
  packet.withRecords = v4;
  if (size < kInputPacketHead) return false;

  ByteReader in(data + 1, size - 1);
  packet.clientTime = in.i64();
  packet.echo = in.u32();
  packet.delayMs = in.u16();
  const std::uint32_t firstSequence = in.u32();
  const std::int64_t base = in.i64();
  const std::uint8_t count = in.u8();

  Chains chains;
  for (std::uint32_t k = 0; k < count; ++k) {
    InputEntry& e = packet.entries.emplace_back();
    e.sequence = firstSequence + k;
    const std::uint8_t flags = v4 ? in.u8() : 1;
    if (flags & 1) {
      e.hasEvent = 1;
      e.event.time = wrapAdd(base, static_cast<std::int64_t>(in.u32()));
      e.event.keys = in.u8();
      e.event.actions = in.u8();
      e.event.sequence = e.sequence;
    }
    if (v4 && (flags & 2)) {
      e.hasRecord = 1;
      readRecord(in, chains, e.record);
    }
    if (!in.ok) {
      packet.entries.clear();
      return false;
    }
  }
  return true;
}

// --- Snapshot and relayed inputs ---

void appendRelayedInputs(const std::vector<RelayedInput>& inputs, Bytes& out) {
  const std::size_t used = out.size() + kDatagramHead + kRelayBlockHead;
  const std::size_t room = used >= kMaxDatagram ? 0 : (kMaxDatagram - used) / kRelayEntrySize;
  const std::size_t kept = std::min({inputs.size(), room, std::size_t{255}});
  const auto from = inputs.end() - static_cast<std::ptrdiff_t>(kept);
  std::int64_t base = 0;
  for (auto it = from; it != inputs.end(); ++it) {
    if (it == from || it->event.time < base) base = it->event.time;
  }
  putI64(out, base);
  put8(out, static_cast<std::uint8_t>(kept));
  for (auto it = from; it != inputs.end(); ++it) {
    put32(out, static_cast<std::uint32_t>(wrapSub(it->event.time, base)));
    put8(out, static_cast<std::uint8_t>(it->seat));
    put8(out, it->event.keys);
    put8(out, it->event.actions);
    put8(out, it->event.powerUp);
  }
}

void readRelayedInputs(ByteReader& in, std::vector<RelayedInput>& inputs) {
  inputs.clear();
  const std::int64_t base = in.i64();
  const std::uint8_t count = in.u8();
  for (int k = 0; k < count && in.ok; ++k) {
    RelayedInput r;
    r.event.time = wrapAdd(base, static_cast<std::int64_t>(in.u32()));
    r.seat = in.u8() & 3;
    r.event.keys = in.u8();
    r.event.actions = in.u8();
    r.event.powerUp = in.u8();
    if (in.ok) inputs.push_back(r);
  }
  if (!in.ok) inputs.clear();
}

void encodeSnapshot(const Snapshot& snap, Bytes& out) {
  out.clear();
  put8(out, kCodecVersion);
  putI64(out, snap.stateTime);
  putI64(out, snap.hostTime);
  put32(out, snap.echo);
  put32(out, snap.sinceLastPacket);
  put32(out, snap.lastSequence);
  put32(out, static_cast<std::uint32_t>(snap.minLateness));
  put16(out, snap.inputDelayMs);
  put8(out, snap.status);
  put8(out, snap.powerUpsLeft[0]);
  put8(out, snap.powerUpsLeft[1]);
  encodeState(snap.state, out);
  appendRelayedInputs(snap.inputs, out);
}

bool rewriteSnapshotSeat(const Snapshot& snap, Bytes& out) {
  // The seat's members follow the version byte and the two times.
  constexpr std::size_t kSeatAt = 1 + 8 + 8;
  constexpr std::size_t kSeatBytes = 4 * 4;
  if (out.size() < kSeatAt + kSeatBytes) return false;
  std::uint8_t* at = out.data() + kSeatAt;
  store32(at, snap.echo);
  store32(at + 4, snap.sinceLastPacket);
  store32(at + 8, snap.lastSequence);
  store32(at + 12, static_cast<std::uint32_t>(snap.minLateness));
  return true;
}

bool decodeSnapshot(const std::uint8_t* data, std::size_t size, Snapshot& snap) {
  snap.inputs.clear();
  if (data == nullptr || size == 0 || data[0] != kCodecVersion) return false;
  ByteReader in(data + 1, size - 1);
  snap.stateTime = in.i64();
  snap.hostTime = in.i64();
  snap.echo = in.u32();
  snap.sinceLastPacket = in.u32();
  snap.lastSequence = in.u32();
  snap.minLateness = in.i32();
  snap.inputDelayMs = in.u16();
  snap.status = in.u8();
  snap.powerUpsLeft[0] = in.u8();
  snap.powerUpsLeft[1] = in.u8();
  if (!in.ok) return false;
  in.readState(snap.state);
  readRelayedInputs(in, snap.inputs);
  return in.ok;
}

void encodeRelayedInputs(const std::vector<RelayedInput>& inputs, Bytes& out) {
  out.clear();
  put8(out, kCodecVersion);
  appendRelayedInputs(inputs, out);
}

bool decodeRelayedInputs(const std::uint8_t* data, std::size_t size, std::vector<RelayedInput>& inputs) {
  inputs.clear();
  if (data == nullptr || size < 1 + kRelayBlockHead || data[0] != kCodecVersion) return false;
  ByteReader in(data + 1, size - 1);
  readRelayedInputs(in, inputs);
  return in.ok;
}

}  // namespace match
