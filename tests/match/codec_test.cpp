// The match payloads: golden bytes and sizes, byte-exact round trips, the
// bounds of every reader and the 1,200-byte datagram limit of every payload.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "match/codec.h"
#include "match/state.h"

namespace {

using namespace match;

// Builds payloads byte by byte, little-endian.
struct Builder {
  // The payload so far; each writer appends to it and returns *this so calls chain.
  Bytes b;
  Builder& u8(unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  // Low byte first at every width: u32 is two u16 writes and u64 two u32 writes, so 0x0102 becomes
  // 02 01.
  Builder& u16(unsigned v) { return u8(v & 0xff).u8((v >> 8) & 0xff); }
  Builder& u32(std::uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
  Builder& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32)); }
  Builder& bytes(std::initializer_list<unsigned> list) {
    for (unsigned v : list) u8(v);
    return *this;
  }
  // The 28-byte head of an input packet.
  Builder& head(unsigned version, std::uint32_t firstSequence, std::int64_t base, unsigned count,
                std::int64_t clientTime = 0, std::uint32_t echo = 0, unsigned delayMs = 0) {
    // Field order and sizes are version 1, clientTime 8, echo 4, delayMs 2, firstSequence 4, base
    // 8 and count 1, which sums to the 28 bytes.
    return u8(version)
        .u64(static_cast<std::uint64_t>(clientTime))
        .u32(echo)
        .u16(delayMs)
        .u32(firstSequence)
        .u64(static_cast<std::uint64_t>(base))
        .u8(count);
  }
};

bool decode(const Bytes& b, InputPacket& p) { return decodeInputPacket(b.data(), b.size(), p); }

Bytes encoded(const State& s) {
  Bytes out;
  encodeState(s, out);
  return out;
}

// A State with every member set from a generator, flags within their bits.
State randomState(std::mt19937_64& rng, bool arena, bool extremes) {
  // With extremes, five draws in eight give NaN, -0.0, infinity, -1.0 or -45.0. The last two match
  // defaults that later tests read back, so some members land on their default.
  auto real = [&]() -> double {
    if (extremes) {
      switch (rng() % 8) {
        case 0:
          return std::numeric_limits<double>::quiet_NaN();
        case 1:
          return -0.0;
        case 2:
          return std::numeric_limits<double>::infinity();
        case 3:
          return -1.0;
        case 4:
          return -45.0;
        default:
          break;
      }
    }
    // A multiple of 1/7 between -100000/7 and 99999/7, about ±14286; a draw of 0 gives
    // -14285.714...
    return static_cast<double>(static_cast<std::int64_t>(rng() % 200000) - 100000) / 7.0;
  };
  auto bit = [&] { return static_cast<std::uint8_t>(rng() & 1); };
  auto byte = [&] { return static_cast<std::uint8_t>(rng()); };
  State s;
  s.time = static_cast<std::int64_t>(rng());
  // Narrow members are masked to their width, phase to 7 bits and swapBits and botKeeperBits to 2,
  // so they can round-trip exactly.
  s.phase = byte() & 0x7f;
  s.arena = arena;
  s.countdown = real();
  s.timeLeft = real();
  s.overtime = bit();
  s.powershotFlying = bit();
  s.bombArmed = bit();
  s.ballOnGround = bit();
  s.swapBits = byte() & 3;
  s.botKeeperBits = byte() & 3;
  s.ballX = real();
  s.ballY = real();
  s.ballVX = real();
  s.ballVY = real();
  s.ballFrozenFor = real();
  s.ballHeldFor = real();
  s.preciseAux = real();
  s.bombOwner = byte();
  s.bombLeft = real();
  s.bombFuse = real();
  s.nextBombIn = real();
  s.lastGoal = byte();
  s.wasteOffset = byte();
  s.kickoffs = byte();
  s.rng = static_cast<std::uint32_t>(rng());
  // leftSeats and slots 2 and 3 are only filled in arena mode; outside it they are not written,
  // and other values would not survive the round trip.
  s.leftSeats = arena ? byte() : 0;
  for (int slot = 0; slot < (arena ? 4 : 2); ++slot) {
    PlayerState& p = s.players[slot];
    p.x = real();
    p.y = real();
    p.vy = real();
    p.keys = byte();
    p.kickPressed = bit();
    p.lowKickPressed = bit();
    p.jumpQueued = bit();
    p.powershotReady = bit();
    p.warned = bit();
    p.cloneBig = bit();
    p.swinging = bit();
    p.goals = byte();
    p.touches = byte();
    p.freezeShards = byte();
    p.swingHits = byte();
    p.goalScale = static_cast<float>(real());
    for (double* d :
         {&p.kickCooldown,     &p.frozenFor,   &p.bigFor,           &p.invisibleFor,     &p.reversedFor,
          &p.stunnedFor,       &p.goalSizeFor, &p.cloneFor,         &p.cloneX,           &p.cloneY,
          &p.cloneVY,          &p.areaTime,    &p.cardTime,         &p.cardDelay,        &p.hitMeter,
          &p.hitCooldown,      &p.swingAngle,  &p.preciseTimers[0], &p.preciseTimers[1], &p.preciseTimers[2],
          &p.preciseTimers[3], &p.keeperY,     &p.keeperVY,         &p.keeperStunnedFor, &p.keeperJumpWait}) {
      // About a third of these members keep their default, so the set of members that differ from
      // the default varies between players and rounds.
      if (rng() % 3 != 0) *d = real();
    }
  }
  return s;
}

// A player whose every mask member differs from its default.
void fillPlayer(PlayerState& p) {
  // NaN never equals a default, so every one of these 25 members is written, which gives the
  // largest player encoding.
  for (double* d : {&p.kickCooldown,     &p.frozenFor,   &p.bigFor,           &p.invisibleFor,     &p.reversedFor,
                    &p.stunnedFor,       &p.goalSizeFor, &p.cloneFor,         &p.cloneX,           &p.cloneY,
                    &p.cloneVY,          &p.areaTime,    &p.cardTime,         &p.cardDelay,        &p.hitMeter,
                    &p.hitCooldown,      &p.swingAngle,  &p.preciseTimers[0], &p.preciseTimers[1], &p.preciseTimers[2],
                    &p.preciseTimers[3], &p.keeperY,     &p.keeperVY,         &p.keeperStunnedFor, &p.keeperJumpWait}) {
    *d = std::numeric_limits<double>::quiet_NaN();
  }
}

// Gives the largest State for the mode, used to find the size limits.
State fullState(bool arena) {
  Config config;
  config.arena = arena;
  State s = initialState(config);
  for (PlayerState& p : s.players) fillPlayer(p);
  return s;
}

TEST(MatchCodec, EncodedStateSizes) {
  Config plain;
  Config arena;
  arena.arena = 1;
  EXPECT_EQ(encoded(initialState(plain)).size(), 190u);  // 114-byte head, two players of 38
  EXPECT_EQ(encoded(initialState(arena)).size(), 267u);  // plus leftSeats and two more players
  // Each of the 25 optional doubles adds 8 bytes, so a player takes 38 + 25·8 = 238. In arena mode
  // 114 + 1 + 4·238 = 1067, and the 267 above is 114 + 1 + 4·38.
  EXPECT_EQ(encoded(fullState(false)).size(), 114u + 2 * 238u);
  EXPECT_EQ(encoded(fullState(true)).size(), 1067u);
  Bytes player;
  appendPlayer(PlayerState{}, player);
  // A default PlayerState writes only the fixed part.
  EXPECT_EQ(player.size(), kPlayerFixed);
}

// Within the 114-byte head, countdown is eight raw double bytes at offset 9. The last seven bytes,
// 107 to 113, hold lastGoal, wasteOffset, kickoffs and the four-byte generator.
TEST(MatchCodec, InitialStateGoldenBytes) {
  Config config;  // seed 1: rng 270369, wasteOffset 17
  const Bytes b = encoded(initialState(config));
  ASSERT_EQ(b.size(), 190u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 9), Bytes(9, 0));  // time 0, phase 0, not arena
  double countdown;
  std::memcpy(&countdown, &b[9], 8);
  EXPECT_EQ(countdown, 7.0);
  EXPECT_EQ(b[25], 0);                                                                  // flags
  EXPECT_EQ(b[107], 0);                                                                 // lastGoal
  EXPECT_EQ(b[108], 17);                                                                // wasteOffset
  EXPECT_EQ(b[109], 0);                                                                 // kickoffs
  // Little-endian: 0x21 + 0x20·256 + 0x04·65536 = 33 + 8192 + 262144 = 270369.
  EXPECT_EQ(Bytes(b.begin() + 110, b.begin() + 114), (Bytes{0x21, 0x20, 0x04, 0x00}));  // rng 270369
  double x0;
  std::memcpy(&x0, &b[114], 8);  // player 0 follows the 114-byte head
  EXPECT_EQ(x0, -150.0);
  // The last four of a player's 38 fixed bytes are its mask, zero when every optional member holds
  // its default.
  EXPECT_EQ(Bytes(b.begin() + 114 + 34, b.begin() + 114 + 38), Bytes(4, 0));  // mask: nothing differs
}

// Comparing re-encoded bytes instead of values lets the rounds with NaN and -0.0 check too. Arena
// mode alternates, and extremes appear every third round.
TEST(MatchCodec, StateRoundTripsByteExactly) {
  std::mt19937_64 rng(12345);
  for (int round = 0; round < 300; ++round) {
    const bool arena = round % 2 == 1;
    const State original = randomState(rng, arena, round % 3 == 0);
    const Bytes first = encoded(original);
    State back;
    ASSERT_EQ(readState(first.data(), first.size(), back), first.size());
    EXPECT_EQ(encoded(back), first) << "round " << round;
    if (round % 3 != 0) {  // no NaN: the values compare equal too
      EXPECT_EQ(back.time, original.time);
      EXPECT_EQ(back.ballVX, original.ballVX);
      EXPECT_EQ(back.players[1].keeperJumpWait, original.players[1].keeperJumpWait);
      EXPECT_EQ(back.players[0].goals, original.players[0].goals);
      EXPECT_EQ(back.leftSeats, original.leftSeats);
    }
  }
}

TEST(MatchCodec, StateReadingWidensAndDefaults) {
  Config config;
  State s = initialState(config);
  s.players[0].goals = 200;
  s.players[0].cloneY = -45.0;  // the default costs nothing
  s.players[0].cardDelay = -0.0 - 1.0;
  s.players[1].hitMeter = -0.0;  // equals the default 0.0: not sent, reads back as +0.0
  s.players[2].x = 77;           // slots 2 and 3 are not sent outside arena mode
  s.players[3].goals = 3;
  s.leftSeats = 3;
  const Bytes b = encoded(s);
  // Still 190 bytes: -45.0 and -1.0 cost nothing, so they equal the defaults of cloneY and
  // cardDelay, and neither slots 2 and 3 nor leftSeats are written.
  EXPECT_EQ(b.size(), 190u);
  State back;
  ASSERT_EQ(readState(b.data(), b.size(), back), b.size());
  EXPECT_EQ(back.players[0].goals, 200);
  EXPECT_FALSE(std::signbit(back.players[1].hitMeter));
  // Members of unsent slots read back as defaults, not the values the State held: x 0.0, y -45.0,
  // goalScale 1.0 and preciseTimers[2] -1.0.
  EXPECT_EQ(back.players[2].x, 0.0);
  EXPECT_EQ(back.players[2].y, -45.0);
  EXPECT_EQ(back.players[3].goals, 0);
  EXPECT_EQ(back.players[3].goalScale, 1.0f);
  EXPECT_EQ(back.players[3].preciseTimers[2], -1.0);
  EXPECT_EQ(back.leftSeats, 0);

  s.players[1].swingAngle = std::numeric_limits<double>::quiet_NaN();  // NaN is always sent
  // One NaN member adds its 8 bytes: 190 + 8 = 198.
  EXPECT_EQ(encoded(s).size(), 198u);
}

TEST(MatchCodec, ReadStateRejectsEveryShortLength) {
  for (bool arena : {false, true}) {
    std::mt19937_64 rng(7);
    const Bytes b = encoded(randomState(rng, arena, false));
    for (std::size_t n = 0; n < b.size(); ++n) {
      State s;
      // Any prefix shorter than the whole encoding must make readState return 0, whether it ends
      // in the head, in a player's fixed part or in its optional members.
      EXPECT_EQ(readState(b.data(), n, s), 0u) << n;
    }
  }
}

TEST(MatchCodec, ByteReaderStopsAtTheEnd) {
  const std::uint8_t data[3] = {1, 2, 3};
  ByteReader r(data, 3);
  // The first two of the three bytes, low byte first.
  EXPECT_EQ(r.u16(), 0x0201);
  EXPECT_EQ(r.u32(), 0u);  // short: yields 0, clears ok, does not move
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.u8(), 0);  // once failed, every read yields 0
  // The failed u32 did not advance, so the one byte after the u16 still counts as remaining.
  EXPECT_EQ(r.remaining(), 1u);
}

// --- Input packets ---

TEST(MatchCodec, InputPacketHeadBounds) {
  InputPacket p;
  // entries is pre-filled so the test can see that a successful decode replaces it.
  p.entries.resize(3);
  Bytes b = Builder().head(3, 1, 0, 0).b;
  ASSERT_EQ(b.size(), 28u);
  EXPECT_TRUE(decode(b, p));
  EXPECT_TRUE(p.entries.empty());
  EXPECT_FALSE(p.withRecords);
  // 27 bytes: one short of the head.
  b.pop_back();
  EXPECT_FALSE(decode(b, p));
  EXPECT_FALSE(decodeInputPacket(nullptr, 0, p));
  // Only versions 3 and 4 are read; these neighbours and the extremes 0 and 255 are refused on the
  // head alone.
  for (unsigned version : {0u, 2u, 5u, 255u}) {
    EXPECT_FALSE(decode(Builder().head(version, 1, 0, 0).b, p)) << version;
  }
  // Two entries promised, 11 bytes of entries present.
  Builder v3 = Builder().head(3, 1, 0, 2);
  // A version 3 entry is six bytes: a u32 time offset and two single bytes. This entry plus five
  // bytes of the second make 11 of the 12 promised, and the failed decode leaves entries empty.
  v3.u32(10).u8(1).u8(4).bytes({0, 0, 0, 0, 0});
  EXPECT_FALSE(decode(v3.b, p));
  EXPECT_TRUE(p.entries.empty());
  v3.u8(0);
  EXPECT_TRUE(decode(v3.b, p));
  EXPECT_EQ(p.entries.size(), 2u);
}

TEST(MatchCodec, Version3EntriesGoldenValues) {
  Builder b = Builder().head(3, 0xFFFFFFFFu, 1000000, 2, -5, 77, 40);
  b.u32(16667).u8(2).u8(8);
  b.u32(0xFFFFFFFFu).u8(1).u8(0);
  b.bytes({9, 9});  // trailing bytes are ignored
  InputPacket p;
  ASSERT_TRUE(decode(b.b, p));
  EXPECT_EQ(p.clientTime, -5);
  EXPECT_EQ(p.echo, 77u);
  EXPECT_EQ(p.delayMs, 40);
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_EQ(p.entries[0].sequence, 0xFFFFFFFFu);
  EXPECT_EQ(p.entries[1].sequence, 0u);  // numbering wraps
  // The event time is the base plus the unsigned offset, 1000000 + 16667 = 1016667, and the
  // event's last member carries the entry's sequence.
  EXPECT_EQ(p.entries[0].event, (InputEvent{1016667, 2, 8, 0, 0xFFFFFFFFu}));
  EXPECT_EQ(p.entries[1].event.time, 1000000 + 4294967295LL);  // the offset is unsigned
  // Version 3 carries no record, so the record stays at its default.
  EXPECT_EQ(p.entries[1].hasRecord, 0);
  EXPECT_EQ(p.entries[1].record, InputRecord{});
}

TEST(MatchCodec, Version4FlagsAndRecordGoldenBytes) {
  Builder b = Builder().head(4, 10, 500, 3);
  b.u8(0x00);                               // neither event nor record
  b.u8(0xFC);                               // bits 2-7 ignored: neither
  // Flag bit 0 announces an event (a u32 offset and two bytes) and bit 1 a record; 0x03 has both.
  b.u8(0x03).u32(100).u8(1).u8(4);          // event and record
  b.bytes({0x6B, 0x00, 0xD0, 0x0F, 0x0A});  // code 3, flag, code2 2, verdict 2; stamp 1000, counter 5
  InputPacket p;
  ASSERT_TRUE(decode(b.b, p));
  EXPECT_TRUE(p.withRecords);
  ASSERT_EQ(p.entries.size(), 3u);
  EXPECT_EQ(p.entries[0].sequence, 10u);
  EXPECT_EQ(p.entries[1].sequence, 11u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(p.entries[i].hasEvent, 0);
    EXPECT_EQ(p.entries[i].hasRecord, 0);
    EXPECT_EQ(p.entries[i].event, InputEvent{});
  }
  const InputEntry& e = p.entries[2];
  // The time is base 500 plus offset 100, and the sequence is 12, the third counted from 10.
  EXPECT_EQ(e.event, (InputEvent{600, 1, 4, 0, 12}));
  InputRecord want;
  want.code = 3;
  want.flag = 1;
  want.code2 = 2;
  want.verdict = 2;
  want.stamp = 1000;
  want.counter = 5;
  EXPECT_EQ(e.record, want);
  // Members not written in the record read back as -1.
  EXPECT_EQ(e.record.eventTime, -1);
  EXPECT_EQ(e.record.short4, -1);

  // The encoder writes the same entries back, with the base time taken from
  // the first entry that has an event.
  InputPacket out;
  out.withRecords = true;
  out.entries = p.entries;
  Bytes again;
  // The encoder returns how many entries it wrote, here all three. Its base is 600, the only event
  // time, so the event's offset is written as 0 where the decoded packet had 100.
  ASSERT_EQ(encodeInputPacket(out, 0, again), 3u);
  Builder expected = Builder().head(4, 10, 600, 3);
  expected.u8(0x00).u8(0x00).u8(0x03).u32(0).u8(1).u8(4).bytes({0x6B, 0x00, 0xD0, 0x0F, 0x0A});
  EXPECT_EQ(again, expected.b);
}

InputRecord sampleRecord(std::int64_t stamp, std::int32_t counter) {
  InputRecord r;
  r.stamp = stamp;
  r.counter = counter;
  return r;
}

// Encodes records into a version 4 packet (one entry each) and decodes them.
std::vector<InputRecord> recordsRoundTrip(const std::vector<InputRecord>& records, Bytes* bytes = nullptr) {
  // One record per entry, with sequences from 1 and no events; every entry must be written and the
  // packet must decode.
  InputPacket p;
  p.withRecords = true;
  for (std::size_t i = 0; i < records.size(); ++i) {
    InputEntry e;
    e.sequence = static_cast<std::uint32_t>(i + 1);
    e.hasRecord = 1;
    e.record = records[i];
    p.entries.push_back(e);
  }
  Bytes b;
  EXPECT_EQ(encodeInputPacket(p, 0, b), records.size());
  if (bytes) *bytes = b;
  InputPacket back;
  EXPECT_TRUE(decode(b, back));
  std::vector<InputRecord> out;
  for (const InputEntry& e : back.entries) out.push_back(e.record);
  return out;
}

// Every member must survive exactly, including the limits of the stamp and the counter, which are
// sent as differences from the previous record and so can wrap.
TEST(MatchCodec, RecordFieldsRoundTrip) {
  InputRecord full;
  full.stamp = -123456789012345LL;
  full.stamp2 = 99;
  full.counter = 70000;
  full.value = -2;
  full.code = 7;
  full.flag = 1;
  full.verdict = 2;
  full.code2 = 3;
  full.byte0 = 200;
  full.byte1 = 1;
  full.byte2 = 0;
  full.short0 = -32768;
  full.short1 = 5;
  full.short2 = 65535;
  full.short3 = 0;
  full.short4 = 32767;
  InputRecord extremes =
      sampleRecord(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int32_t>::min());
  extremes.stamp2 = std::numeric_limits<std::int64_t>::min();
  extremes.value = std::numeric_limits<std::int32_t>::min();
  extremes.short4 = -32768;
  const std::vector<InputRecord> records = {
      full, sampleRecord(std::numeric_limits<std::int64_t>::min(), 5), extremes,
      sampleRecord(0, -1),  // counter falls from INT32_MIN to -1, stamp2 from INT64_MIN to absent
  };
  const std::vector<InputRecord> back = recordsRoundTrip(records);
  ASSERT_EQ(back.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(back[i], records[i]) << i;
}

TEST(MatchCodec, RecordLossyFieldsAndChains) {
  struct Case {
    std::uint8_t verdict;
    std::uint8_t expected;
  };
  // Only verdict 2 survives; 0, 1, 3 and 255 all read back as 0.
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 2}, Case{3, 0}, Case{255, 0}}) {
    InputRecord r;
    r.verdict = c.verdict;
    r.flag = 9;   // nonzero travels as 1
    r.code = 13;  // low 3 bits
    r.code2 = 6;  // low 2 bits
    const InputRecord back = recordsRoundTrip({r}).at(0);
    EXPECT_EQ(back.verdict, c.expected) << int(c.verdict);
    EXPECT_EQ(back.flag, 1);
    // 13 is binary 1101, and its low three bits give 5; for code2, 6 is binary 110, and its low
    // two bits give 2.
    EXPECT_EQ(back.code, 5);
    EXPECT_EQ(back.code2, 2);
  }
  // counter 5 then -1: the difference of the unsigned values is sent.
  const auto back = recordsRoundTrip({sampleRecord(0, 5), sampleRecord(0, -1)});
  // From 5 to -1 the unsigned difference wraps: 0xFFFFFFFF - 5 = 0xFFFFFFFA, and adding that back
  // to 5 gives 0xFFFFFFFF, which reads as -1.
  EXPECT_EQ(back.at(1).counter, -1);

  // short4 -1 is not sent; 0 is sent as the one-byte varint 0.
  Bytes absent, zero;
  InputRecord r;
  recordsRoundTrip({r}, &absent);
  r.short4 = 0;
  EXPECT_EQ(recordsRoundTrip({r}, &zero).at(0).short4, 0);
  // Setting short4 to 0 adds exactly one byte, the trailing varint 0.
  ASSERT_EQ(zero.size(), absent.size() + 1);
  EXPECT_EQ(zero.back(), 0x00);
  EXPECT_EQ(zero[zero.size() - 4], 0x20);  // F bit 5
}

TEST(MatchCodec, VarintLengthLimit) {
  // stamp difference as a ten-byte varint: u = 2^63 (the value INT64_MIN's neighbour).
  auto packet = [](std::initializer_list<unsigned> stampVarint) {
    Builder b = Builder().head(4, 1, 0, 1);
    b.u8(0x02).u8(0x00).u8(0x00).bytes(stampVarint).u8(0x00);
    return b.b;
  };
  InputPacket p;
  // Nine bytes with only the top bit set and a tenth of 0x01 give u = 2^63; since u is even, the
  // stamp is u >> 1 = 2^62.
  ASSERT_TRUE(decode(packet({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), p));
  EXPECT_EQ(p.entries.at(0).record.stamp, std::int64_t{1} << 62);  // u = 2^63
  // Only bit 0 of the tenth byte counts.
  ASSERT_TRUE(decode(packet({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), p));
  // All 64 bits set give u = 2^64 - 1, which is odd, so (u >> 1) xor -1 yields INT64_MIN.
  EXPECT_EQ(p.entries.at(0).record.stamp, std::numeric_limits<std::int64_t>::min());
  // An eleventh byte makes the varint too long, so the whole packet fails and entries stays empty.
  EXPECT_FALSE(decode(packet({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), p));
  EXPECT_TRUE(p.entries.empty());
  // A varint cut by the end of the packet.
  Bytes cut = packet({0x80, 0x80});
  // Dropping the last two bytes leaves the varint ending on 0x80, whose top bit asks for another
  // byte.
  cut.resize(cut.size() - 2);
  EXPECT_FALSE(decode(cut, p));
}

// Three records with several optional members set; every prefix of the valid packet, down to zero
// bytes, must fail and clear entries.
TEST(MatchCodec, EveryTruncationOfAValidPacketFails) {
  InputRecord r;
  r.stamp = 123456;
  r.stamp2 = -7;
  r.value = 300;
  r.byte1 = 1;
  r.short0 = 2;
  r.short2 = 3;
  r.short4 = 4;
  Bytes b;
  recordsRoundTrip({r, r, r}, &b);
  InputPacket p;
  ASSERT_TRUE(decode(b, p));
  for (std::size_t n = 0; n < b.size(); ++n) {
    EXPECT_FALSE(decodeInputPacket(b.data(), n, p)) << n;
    EXPECT_TRUE(p.entries.empty());
  }
}

TEST(MatchCodec, InputPacketEncoderLimits) {
  struct Case {
    bool records;
    std::size_t first;
    std::size_t expectedStart;
    std::size_t expectedCount;
  };
  // Without records the encoder keeps at most 48 entries counted from first, taking the last 48,
  // so from first 0 it starts at 12. With records it starts at first and stops at 64 entries or at
  // the datagram limit, whichever comes first.
  for (const Case c : {Case{false, 0, 12, 48}, Case{false, 20, 20, 40}, Case{true, 0, 0, 0}, Case{true, 50, 50, 10}}) {
    InputPacket p;
    p.withRecords = c.records;
    for (int i = 0; i < 60; ++i) {
      InputEntry e;
      e.sequence = 100 + i;
      e.hasEvent = 1;
      e.event = InputEvent{1000000 + i * 16667, 1, 4, 0, e.sequence};
      if (c.records) {
        e.hasRecord = 1;
        // Stamps near INT64_MAX and stamp2 alternating between INT64_MIN and 1 make the
        // differences huge, so the varints run long and the size limit binds first.
        e.record.stamp = std::numeric_limits<std::int64_t>::max() - i * 977;  // long varints
        e.record.stamp2 = i % 2 ? std::numeric_limits<std::int64_t>::min() : 1;
        e.record.value = -1 - i;
        e.record.byte1 = 1;
        e.record.short0 = 1;
        e.record.short2 = 1;
        e.record.short4 = 1;
      }
      p.entries.push_back(e);
    }
    Bytes b;
    const std::size_t written = encodeInputPacket(p, c.first, b);
    EXPECT_LE(b.size() + kDatagramHead, kMaxDatagram);
    if (c.records && c.first == 0) {
      EXPECT_GT(written, 0u);
      EXPECT_LT(written, 60u);  // the datagram limit stops it before 64
    } else {
      EXPECT_EQ(written, c.expectedCount);
    }
    InputPacket back;
    ASSERT_TRUE(decode(b, back));
    ASSERT_EQ(back.entries.size(), written);
    for (std::size_t k = 0; k < written; ++k) {
      const InputEntry& want = p.entries[c.expectedStart + k];
      EXPECT_EQ(back.entries[k].sequence, want.sequence);
      EXPECT_EQ(back.entries[k].event, want.event);
      if (c.records) {
        EXPECT_EQ(back.entries[k].record, want.record);
      }
    }
  }
  // 64 small version 4 entries: the count limit stops it.
  InputPacket small;
  small.withRecords = true;
  for (int i = 0; i < 70; ++i)
    small.entries.push_back(InputEntry{static_cast<std::uint32_t>(i + 1), 1, 0, {i, 0, 0, 0, 0}, {}});
  Bytes b;
  EXPECT_EQ(encodeInputPacket(small, 0, b), 64u);
  EXPECT_EQ(encodeInputPacket(small, 70, b), 0u);
  // Starting at 70, past the last entry, writes no entries, and b then holds only the head, not
  // the 64 entries of the previous call.
  EXPECT_EQ(b.size(), kInputPacketHead);
}

// An input moved to a later time can stand before inputs with earlier
// times in one packet: every time still reads back as sent, in both
// versions (the offsets from the base are unsigned).
TEST(MatchCodec, EntriesOutOfTimeOrderReadBackAsSent) {
  for (const bool records : {false, true}) {
    InputPacket p;
    p.withRecords = records;
    // The first time is the latest and the last the earliest. With unsigned offsets added to the
    // base, each time can read back only if the base is no later than 8393000.
    const std::int64_t times[] = {8410000, 8393984, 8400000, 8393000};
    for (std::uint32_t k = 0; k < 4; ++k) {
      InputEntry e;
      e.sequence = 7 + k;
      e.hasEvent = 1;
      e.event = InputEvent{times[k], static_cast<std::uint8_t>(k), 0, 0, e.sequence};
      p.entries.push_back(e);
    }
    Bytes b;
    ASSERT_EQ(encodeInputPacket(p, 0, b), 4u);
    InputPacket back;
    ASSERT_TRUE(decode(b, back));
    ASSERT_EQ(back.entries.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(back.entries[k].event, p.entries[k].event) << records << " " << k;
  }
}

TEST(MatchCodec, HostileTimesWrapWithoutFault) {
  Builder b =
      Builder().head(3, 1, std::numeric_limits<std::int64_t>::max(), 1, std::numeric_limits<std::int64_t>::min());
  b.u32(0xFFFFFFFFu).u8(0xFF).u8(0xFF);
  InputPacket p;
  ASSERT_TRUE(decode(b.b, p));
  EXPECT_EQ(p.clientTime, kNoClientTime);
  // INT64_MAX plus 0xFFFFFFFF wraps: INT64_MAX + 1 is INT64_MIN, and the remaining 0xFFFFFFFE is
  // added to that.
  EXPECT_EQ(p.entries.at(0).event.time, std::numeric_limits<std::int64_t>::min() + 0xFFFFFFFELL);
  EXPECT_EQ(p.entries.at(0).event.keys, 0xFF);
}

// --- Snapshots and relayed inputs ---

std::vector<RelayedInput> manyInputs(int n, std::int64_t start) {
  // Input i goes to seat i % 4 at time start + 1000·i, with its three small bytes taken from i as
  // i & 3, i & 28 and i % 12.
  std::vector<RelayedInput> v;
  for (int i = 0; i < n; ++i) {
    v.push_back(
        RelayedInput{i % 4, InputEvent{start + i * 1000, static_cast<std::uint8_t>(i & 3),
                                       static_cast<std::uint8_t>(i & 28), static_cast<std::uint8_t>(i % 12), 0}});
  }
  return v;
}

TEST(MatchCodec, SnapshotHeadGoldenLayout) {
  Snapshot s;
  s.stateTime = 0x0102030405060708LL;
  s.hostTime = -2;
  s.echo = 0xAABBCCDD;
  s.sinceLastPacket = 5;
  s.lastSequence = 6;
  s.minLateness = std::numeric_limits<std::int32_t>::max();
  s.inputDelayMs = 0xFFFF;
  s.status = 5;
  s.powerUpsLeft[0] = 3;
  s.powerUpsLeft[1] = 255;
  s.state = initialState(Config{});
  Bytes b;
  encodeSnapshot(s, b);
  ASSERT_EQ(b.size(), kSnapshotHead + 190 + kRelayBlockHead);
  // The 38-byte head is version 3, stateTime 8, hostTime 8, echo 4, sinceLastPacket 4,
  // lastSequence 4, minLateness 4 and inputDelayMs 2, then status and the two powerUpsLeft bytes.
  const Bytes head = Builder()
                         .u8(3)
                         .u64(0x0102030405060708ULL)
                         .u64(static_cast<std::uint64_t>(-2))
                         .u32(0xAABBCCDD)
                         .u32(5)
                         .u32(6)
                         .u32(0x7FFFFFFF)
                         .u16(0xFFFF)
                         .bytes({5, 3, 255})
                         .b;
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 38), head);
  EXPECT_EQ(Bytes(b.end() - 9, b.end()), Bytes(9, 0));  // empty block: base 0, count 0

  Snapshot back;
  // The prefilled inputs must be replaced by the empty list that is decoded.
  back.inputs = manyInputs(2, 0);
  ASSERT_TRUE(decodeSnapshot(b.data(), b.size(), back));
  EXPECT_EQ(back.stateTime, s.stateTime);
  EXPECT_EQ(back.hostTime, -2);
  EXPECT_EQ(back.minLateness, s.minLateness);
  EXPECT_EQ(back.powerUpsLeft[1], 255);
  EXPECT_TRUE(back.inputs.empty());
  Bytes again;
  encodeSnapshot(back, again);
  // Re-encoding the decoded snapshot gives the same bytes, so nothing in the head was lost.
  EXPECT_EQ(again, b);
}

// One encoding serves every seat: rewriting a seat's own members gives the
// bytes that encoding the snapshot with them gives, inputs and all.
TEST(MatchCodec, ASeatsRewriteEqualsItsOwnEncoding) {
  Snapshot s;
  s.stateTime = 123456;
  s.hostTime = 123999;
  s.inputDelayMs = 40;
  s.status = 1;
  s.state = initialState(Config{});
  s.inputs = manyInputs(5, 100000);
  s.echo = 7;
  s.sinceLastPacket = 15000;
  s.lastSequence = 9;
  s.minLateness = -3;
  Bytes shared;
  encodeSnapshot(s, shared);
  const struct {
    std::uint32_t echo, since, sequence;
    std::int32_t lateness;
  } seats[] = {
      {0, 0, 0, 0},
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, std::numeric_limits<std::int32_t>::max()},
      {12, 250, 1000, std::numeric_limits<std::int32_t>::min()},
  };
  for (const auto& seat : seats) {
    SCOPED_TRACE(seat.echo);
    s.echo = seat.echo;
    s.sinceLastPacket = seat.since;
    s.lastSequence = seat.sequence;
    s.minLateness = seat.lateness;
    Bytes own;
    encodeSnapshot(s, own);
    // Only echo, sinceLastPacket, lastSequence and minLateness change between seats. Rewriting
    // them in place must match a fresh encoding, including the all-ones and signed-limit values.
    ASSERT_TRUE(rewriteSnapshotSeat(s, shared));
    EXPECT_EQ(shared, own);
  }
  Bytes cut(shared.begin(), shared.begin() + 32);
  const Bytes before = cut;
  // 32 bytes end one byte inside minLateness, the last seat member, which takes bytes 29 to 32.
  // The rewrite fails and leaves the buffer as it was.
  EXPECT_FALSE(rewriteSnapshotSeat(s, cut));
  EXPECT_EQ(cut, before);
}

TEST(MatchCodec, EveryPayloadFitsOneDatagram) {
  struct Case {
    const char* name;
    bool arena;
    std::size_t expectedKept;
  };
  // Largest States: NaN in every optional member.
  for (const Case c : {Case{"two players", false, 67}, Case{"arena", true, 8}}) {
    // Before its inputs the two-player snapshot takes 38 + 590 + 9 = 637 bytes, and 67 inputs of 8
    // bytes add 536. The arena State alone is 1067 bytes, so only 8 inputs fit.
    Snapshot s;
    s.state = fullState(c.arena);
    s.inputs = manyInputs(300, 5000000);
    Bytes b;
    encodeSnapshot(s, b);
    EXPECT_LE(b.size() + kDatagramHead, kMaxDatagram) << c.name;
    EXPECT_GT(b.size() + kDatagramHead + kRelayEntrySize, kMaxDatagram) << c.name;  // no room was wasted
    Snapshot back;
    ASSERT_TRUE(decodeSnapshot(b.data(), b.size(), back)) << c.name;
    ASSERT_EQ(back.inputs.size(), c.expectedKept) << c.name;
    // The newest inputs are kept.
    for (std::size_t i = 0; i < back.inputs.size(); ++i) {
      // The kept inputs are the last back.inputs.size() of the 300, in their order.
      const RelayedInput& want = s.inputs[s.inputs.size() - back.inputs.size() + i];
      EXPECT_EQ(back.inputs[i], want);
    }
    Bytes again;
    encodeSnapshot(back, again);
    EXPECT_EQ(again, b);
  }
  Bytes relayed;
  encodeRelayedInputs(manyInputs(300, 0), relayed);
  // Alone in its payload, the relay block holds 146 inputs: 1 + 9 + 146·8 = 1178 bytes.
  EXPECT_EQ(relayed.size(), 1 + kRelayBlockHead + 146 * kRelayEntrySize);
  EXPECT_LE(relayed.size() + kDatagramHead, kMaxDatagram);
}

TEST(MatchCodec, RelayedBlockBaseAndWrappedOffsets) {
  std::vector<RelayedInput> in = {
      {1, {9000, 1, 0, 0, 0}},
      {6, {3000, 2, 4, 0, 0}},                  // seat cut to its low 2 bits
      {0, {3000 + 5000000000LL, 0, 8, 11, 0}},  // 5000 s later: the offset wraps
  };
  Bytes b;
  encodeRelayedInputs(in, b);
  // One version byte, the 9-byte block head and 8 bytes per input.
  ASSERT_EQ(b.size(), 1 + 9 + 24u);
  // The block's base is the smallest time, 3000, written as a u64 after the version byte.
  EXPECT_EQ(Bytes(b.begin() + 1, b.begin() + 9), Builder().u64(3000).b);
  std::vector<RelayedInput> back;
  ASSERT_TRUE(decodeRelayedInputs(b.data(), b.size(), back));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0], in[0]);
  EXPECT_EQ(back[1].seat, 2);
  // The offset 5000000000 does not fit in 32 bits, so only its low part is kept: 5000000000 -
  // 4294967296 = 705032704.
  EXPECT_EQ(back[2].event.time, 3000 + (5000000000LL & 0xFFFFFFFFLL));
  EXPECT_EQ(back[2].event.powerUp, 11);

  // Newest kept, base the smallest among the kept.
  std::vector<RelayedInput> many = manyInputs(200, 0);
  many.back().event.time = 10;  // the smallest of the kept 146
  encodeRelayedInputs(many, b);
  ASSERT_TRUE(decodeRelayedInputs(b.data(), b.size(), back));
  ASSERT_EQ(back.size(), 146u);
  EXPECT_EQ(Bytes(b.begin() + 1, b.begin() + 9), Builder().u64(10).b);
  // Of 200 inputs the newest 146 are kept, indices 54 to 199, and the base drops to 10 because of
  // the last one.
  EXPECT_EQ(back.front().event.time, many[54].event.time);
  EXPECT_EQ(back.back().event.time, 10);
}

TEST(MatchCodec, SnapshotAndRelayReadersRejectShortData) {
  Snapshot s;
  s.state = fullState(true);
  s.inputs = manyInputs(3, 0);
  Bytes snap;
  encodeSnapshot(s, snap);
  Bytes relay;
  encodeRelayedInputs(manyInputs(3, 0), relay);
  Snapshot outSnap;
  std::vector<RelayedInput> outInputs;
  for (std::size_t n = 0; n < snap.size(); ++n) {
    outSnap.inputs = manyInputs(1, 0);
    // Each prefix must fail, and the inputs prefilled before each call must come back empty.
    EXPECT_FALSE(decodeSnapshot(snap.data(), n, outSnap)) << n;
    EXPECT_TRUE(outSnap.inputs.empty());
  }
  for (std::size_t n = 0; n < relay.size(); ++n) {
    outInputs = manyInputs(1, 0);
    EXPECT_FALSE(decodeRelayedInputs(relay.data(), n, outInputs)) << n;
    EXPECT_TRUE(outInputs.empty());
  }
  // The first byte is the version; changing it from 3 to 4 makes both readers refuse otherwise
  // valid data.
  snap[0] = 4;
  EXPECT_FALSE(decodeSnapshot(snap.data(), snap.size(), outSnap));
  relay[0] = 4;
  EXPECT_FALSE(decodeRelayedInputs(relay.data(), relay.size(), outInputs));
}

}  // namespace
