// The datagram: the unit of every client's unreliable channel (UDP on the game
// port, the WebRTC "udp" channel, channel 1 of a WebSocket, and command 11
// inside the stream while no datagram path is confirmed), in both directions.
//
// Datagram layout, all integers little-endian:
//   offset 0   i32 number    the session's number (from the greeting); -1: a
//                            text query, and the rest is "key" or "key\nvalue"
//   offset 4   i32 sequence  the sender's count of datagrams on the session,
//                            from 1; the receiver takes only a higher one,
//                            within a reach (below)
//   offset 8   u32 command   0 path probe, 2 its answer, 3 probe, 4 and 5 echo,
//                            7 keep-alive; any other goes to its handler
//   offset 12  u8  flags     0x80 the ack field follows; 0x01 sent by the server
//   offset 13  i32 length    payload bytes; the datagram may not end before them
//   offset 17  i32 ack       (flag 0x80 only) the highest sequence the sender
//                            received from the other side
//   offset 17, or 21 with the ack field: payload
// Bytes after the payload are ignored. No checksum (UDP's is enough) and no
// version: the greeting's protocol version covers the layout.
//
// A datagram that is shorter than its header, or whose length does not fit
// what follows, is dropped unread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kDatagramHeaderBytes = 17;
constexpr size_t kDatagramAckFieldBytes = 4;
constexpr uint8_t kDatagramFlagAck = 0x80;
constexpr uint8_t kDatagramFlagFromServer = 0x01;
// The number of a text query.
constexpr int32_t kDatagramQueryNumber = -1;

// Sequences. A datagram is new when its sequence is 1 to a reach above the
// highest one its numbering took, counted modulo 2^32, so the numbering may
// run past 2^31 - 1 into the negatives. The reach of a UDP sender grows with
// time (DatagramJump): kDatagramJumpPerSecond for every second since the
// highest sequence was taken, plus what the numbering saved of earlier
// seconds, at most kDatagramJumpBurst; never more than
// kDatagramSequenceWindow. A sequence beyond the reach is a forgery or a
// replay from far back and changes nothing.
//
// Why an honest client never meets it: a match asks for at most
// match.tick-rate (at most 128) input packets a second, a key change adds
// one (a player presses a few keys a second), and probes, echoes and
// keep-alives add a few more; well under 200 a second. Its numbering then
// runs ahead of the time by no more than the datagrams that travel closer
// together than they were sent: at 128 a second the burst covers half a
// second of datagrams held up and delivered at once, and datagrams lost
// (a tunnel, a NAT that forgot the client, a resume) leave the time running,
// so after an outage of t seconds a jump of 256 t is taken.
//
// What that costs a forger that knows the number: one datagram gains at
// most the burst plus the time since the client's last one (64 + 13 when
// the client sends every 50 ms), which the client's own datagrams pass
// again within that many of them; each further one gains only what the
// time since the one before allows.
constexpr uint32_t kDatagramSequenceWindow = 16384;
// Twice the highest honest rate above: a client that keeps to it leaves
// the time part more than it uses, and that surplus refills the burst.
constexpr double kDatagramJumpPerSecond = 256;
// Half a second of the highest honest rate held up and delivered at once.
constexpr double kDatagramJumpBurst = 64;
static_assert(kDatagramJumpBurst < kDatagramSequenceWindow && kDatagramSequenceWindow < 0x80000000u,
              "the reach is less than half the numbering");

// How far ahead of its highest sequence a numbering may be taken: the time
// since that sequence was taken and what it saved. Steady milliseconds.
struct DatagramJump {
  int64_t sinceMs = 0;               // when the highest sequence was taken (a session's start before any)
  double saved = kDatagramJumpBurst;  // the burst: surplus of earlier seconds, at most kDatagramJumpBurst

  // The farthest sequence ahead of the highest that is new at nowMs.
  uint32_t reach(int64_t nowMs) const;
  // A sequence `ahead` of the highest (within the reach) was taken at nowMs.
  void take(uint32_t ahead, int64_t nowMs);
};

// Which of the last kDatagramTakenRecord sequences below the highest one
// the session took, from any sender: a client that copies a datagram onto
// its stream is handled once. Older sequences count as not taken.
constexpr uint32_t kDatagramTakenRecord = 256;
class TakenSequences {
 public:
  void mark(int32_t sequence);
  bool has(int32_t sequence) const;
  // Forgets every mark (the highest sequence stays).
  void clear();

 private:
  static constexpr size_t kWords = kDatagramTakenRecord / 64;
  int32_t top_ = 0;  // the highest sequence marked
  uint64_t bits_[kWords] = {};
};

// The header of a datagram, as read by readDatagramHeader.
struct DatagramHeader {
  int32_t number = 0;
  int32_t sequence = 0;
  uint32_t command = 0;
  uint8_t flags = 0;
  int32_t length = 0;  // as sent; not yet checked
  int32_t ack = 0;     // 0 without the ack field
  size_t payloadAt = kDatagramHeaderBytes;
};

// Reads the header of a session's datagram (not a text query); false when
// the datagram is shorter than its header or its length does not fit.
bool readDatagramHeader(const uint8_t* data, size_t size, DatagramHeader& out);

// Writes the header of a server datagram at out, which holds at least
// datagramHeaderBytes(withAck); returns the bytes written.
size_t writeDatagramHeader(uint8_t* out, int32_t number, int32_t sequence, uint32_t command, bool withAck, int32_t ack,
                           uint32_t length);

// Header bytes with or without the ack field.
constexpr size_t datagramHeaderBytes(bool withAck) {
  return kDatagramHeaderBytes + (withAck ? kDatagramAckFieldBytes : 0);
}
