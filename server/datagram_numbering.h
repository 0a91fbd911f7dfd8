// How a session tells new datagrams from old ones, and which sender may reach
// it: the numbering of a client's datagrams (DatagramNumbering), the set of
// numberings one session keeps with the UDP endpoints they belong to
// (DatagramNumberings), and the standing of each sender (SenderRule). No
// sockets and no Session here: the datagram path (datagram.cpp) asks these
// types and applies the answer; the tests drive them with endpoints and times.
//
// A client numbers its datagrams 1, 2, 3, ... (int32, counted modulo 2^32,
// so the numbering may run past 2^31 - 1 into the negatives), whatever
// carries them: UDP, its stream (command 11) or its data channel.
//
// Senders, and what decides whether their datagram is new:
//   own path     the exact address and port the session holds: new when
//                above the path's highest sequence by at most the window, at
//                any rate. Whoever sends from there is the client as far as
//                UDP can tell.
//   own carrier  the stream and the data channel, which only the client
//                writes: new when above the carrier's highest, at any
//                distance, unless it is a copy of a datagram a path of the
//                session took (same sequence, same content), or older than
//                the record of a path that showed itself the client's.
//   take-back    the endpoint that held the path before the last move: new
//                when it continues its own numbering (above its highest,
//                within the window); it takes the path back at once.
//   newcomer     any sender while no path is held: within the reach of the
//                session's numbering (or of the former path's, from its
//                host). From another host than the stream's the path is
//                provisional, under a numbering of its own.
//   take-over    the stream's host while the path is provisional: within
//                the reach of the session's numbering or of the path's.
//   move         the path's host on another port, or the stream's host,
//                once the path has been silent kDatagramPathSilenceMs:
//                within the reach of the path's numbering. The endpoint it
//                moves from becomes the former one, which may take it back.
//   refused      anyone else, and a move while the path is active.
// A datagram that is not new, or whose sender is refused, changes no
// numbering (a repeat of the own path or carrier still gives its ack field).
//
// The rule that keeps it correct: a numbering is changed only by a datagram
// it judged new (or a copy at a path change), so what a stranger sends lands
// in a numbering of its own and never in the client's record or ack.
#pragma once

#include "foundation/endpoint.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

// Sequences. The window bounds how far above the highest sequence a datagram
// of the own path or carrier may be: replays from far back, and sequences
// from far ahead, are not new.
constexpr uint32_t kDatagramSequenceWindow = 16384;

// The reach: how far a sender that is not the own path may jump above a
// numbering's highest sequence. kDatagramJumpPerSecond for every second
// since that sequence was taken, plus what the numbering saved of earlier
// seconds, at most kDatagramJumpBurst; never more than the window. Lost
// datagrams (a tunnel, a NAT that forgot the client, a resume) leave the
// time running, so after an outage of t seconds a jump of 256 t is taken.
//
// Only newcomers, take-overs and moves meet it; the own path and carrier do
// not. So it bounds what one datagram from elsewhere gains: at most the burst
// plus 256 a second of the time since the numbering last took one.
constexpr double kDatagramJumpPerSecond = 256;
constexpr double kDatagramJumpBurst = 64;
static_assert(kDatagramJumpBurst < kDatagramSequenceWindow && kDatagramSequenceWindow < 0x80000000u,
              "the reach is less than half the numbering");

// How long a held path must have taken no new datagram before another sender
// may move it. An honest client's path takes one at least every second: in
// a match it sends its inputs at match.cmd-rate (at least 20 a second), in
// the menus it echoes the server's probe once a second. 2.5 s covers one
// probe or its echo lost and half a second of jitter; a NAT that maps the
// client to a new port costs its player at most that much (a match gives a
// seat 15 s without input before it counts as gone).
constexpr int64_t kDatagramPathSilenceMs = 2500;

// How far ahead of its highest sequence a numbering may be taken from
// elsewhere: the time since that sequence was taken and what it saved.
// Steady milliseconds.
struct DatagramJump {
  int64_t sinceMs = 0;                // when the highest sequence was taken (a session's start before any)
  double saved = kDatagramJumpBurst;  // surplus of earlier seconds, at most kDatagramJumpBurst

  // The farthest sequence ahead of the highest that is new at nowMs.
  uint32_t reach(int64_t nowMs) const;
  // A sequence `ahead` of the highest was taken at nowMs.
  void take(uint32_t ahead, int64_t nowMs);
};

// What tells two datagrams with one sequence apart: a fingerprint of the
// command and payload (FNV-1a, 32 bits). A client's copy of a datagram onto
// its stream has the same one; a stranger's datagram under the same sequence
// almost surely not.
uint32_t datagramFingerprint(uint32_t command, std::span<const uint8_t> payload);

// The record of the last kDatagramTakenRecord sequences up to the highest one
// marked, each with the fingerprint it was taken with. Older sequences are
// beyond the record.
constexpr uint32_t kDatagramTakenRecord = 256;
class TakenSequences {
 public:
  TakenSequences() = default;
  TakenSequences(const TakenSequences& other);
  TakenSequences& operator=(const TakenSequences& other);
  TakenSequences(TakenSequences&&) noexcept = default;
  TakenSequences& operator=(TakenSequences&&) noexcept = default;

  void mark(int32_t sequence, uint32_t fingerprint);
  bool has(int32_t sequence) const;
  // Taken with this very fingerprint: the same datagram.
  bool hasCopy(int32_t sequence, uint32_t fingerprint) const;
  // More than the record below the highest sequence marked.
  bool olderThanRecord(int32_t sequence) const;
  // Forgets every mark (the highest sequence stays).
  void clear();

 private:
  static constexpr size_t kWords = kDatagramTakenRecord / 64;
  struct Record {
    uint64_t bits[kWords] = {};
    uint32_t fingerprints[kDatagramTakenRecord] = {};
  };
  int32_t top_ = 0;  // the highest sequence marked
  // Made at the first mark and held apart: most numberings of a session take
  // nothing (a provisional or former path that never came, the carrier of a
  // client whose UDP gets through), and without the records a session's
  // members stay within a few cache lines.
  std::unique_ptr<Record> record_;
};

// One numbering: what one sender (or carrier) has shown of a client's
// sequences.
struct DatagramNumbering {
  int32_t highest = 0;   // the highest sequence taken
  int32_t ack = 0;       // the highest sequence taken over UDP or a data channel: sent back in the ack field
  bool twinned = false;  // took a datagram the session's own carrier took too: it is the client's
  DatagramJump jump;     // how far a sender from elsewhere may jump above it
  TakenSequences taken;  // the sequences taken lately, with their fingerprints

  // The distance of a sequence above the highest one (modulo 2^32).
  uint32_t aheadOf(int32_t sequence) const { return static_cast<uint32_t>(sequence) - static_cast<uint32_t>(highest); }
  // New for the numbering's own path or carrier: above, within the window.
  bool continuedBy(int32_t sequence) const;
  // New for a sender from elsewhere: above, within the reach at nowMs.
  bool reachedBy(int32_t sequence, int64_t nowMs) const;
  // Takes a new sequence; owesAck when it came over UDP or a data channel
  // with acknowledgements on.
  void take(int32_t sequence, uint32_t fingerprint, int64_t nowMs, bool owesAck);
  // The client showed this sequence on its own carrier: nothing up to it is
  // new here any more.
  void raiseTo(int32_t sequence, int64_t nowMs);
};

// How a datagram's sender stands to its session (see the top of the file).
// Built by DatagramNumberings::ruleFor, or ownCarrier for the stream and the
// data channel.
struct SenderRule {
  enum class Kind { kRefused, kOwnPath, kOwnCarrier, kTakeBack, kNewcomer, kTakeOver, kMove };
  Kind kind = Kind::kRefused;
  bool provisional = false;  // a newcomer from another host than the stream's
  bool formerHost = false;   // a newcomer from the host of the former path

  static SenderRule refused() { return {}; }
  static SenderRule ownPath() { return {.kind = Kind::kOwnPath}; }
  static SenderRule ownCarrier() { return {.kind = Kind::kOwnCarrier}; }
  static SenderRule takeBack() { return {.kind = Kind::kTakeBack}; }
  static SenderRule newcomer(bool provisional, bool formerHost) {
    return {.kind = Kind::kNewcomer, .provisional = provisional, .formerHost = formerHost};
  }
  static SenderRule takeOver() { return {.kind = Kind::kTakeOver}; }
  static SenderRule move() { return {.kind = Kind::kMove}; }
  bool accepted() const { return kind != Kind::kRefused; }
};

// What one datagram did to the numberings.
struct DatagramOffer {
  bool taken = false;         // new: handle it
  bool pathChanged = false;   // the sender now holds the UDP path
  bool acknowledges = false;  // not new, but its ack field still counts (a repeat of the own path or carrier)
};

// Every numbering a session keeps, and the path facts they hang on. The UDP
// endpoint the session holds is Session::udpAddress; the former one is here.
//
//   session      the client's numbering as its confirmed path and its
//                carrier showed it: the held path's unless that is
//                provisional; newcomers from the stream's host are judged by
//                it, and a resume carries it.
//   provisional  the held path's while it is provisional (it came from
//                another host before the stream's host was heard).
//   carrier      the stream's and the data channel's.
//   former       the path held before the last move, at formerAddress,
//                which may take the path back.
//
// A resume carries what carriedByResume says; a change of the held path is
// made in offer only (and the session then starts its round-trip state
// afresh, datagram.cpp).
struct DatagramNumberings {
  bool pathProvisional = false;    // the held path is provisional
  bool formerProvisional = false;  // the former path was provisional
  int64_t pathTookMs = 0;          // steady ms the held path last took a new datagram (or was taken)
  DatagramNumbering session;
  DatagramNumbering provisional;
  DatagramNumbering carrier;
  DatagramNumbering former;
  net::Endpoint formerAddress;  // length 0: no former path

  DatagramNumbering& path() { return pathProvisional ? provisional : session; }
  const DatagramNumbering& path() const { return pathProvisional ? provisional : session; }

  // The standing of a UDP sender, given the held endpoint (length 0: none)
  // and the address text of the session's stream.
  SenderRule ruleFor(const net::Endpoint& from, const net::Endpoint& held, const std::string& streamHost,
                     int64_t nowMs) const;
  // Judges one datagram of a sender under its rule and, when it is new, takes
  // it: the numbering that judged it moves on, and a path change moves the
  // numberings as the rule says. owesAck: it came over UDP or a data channel
  // with acknowledgements on. The caller stores the new held endpoint when
  // pathChanged.
  DatagramOffer offer(const SenderRule& rule, const net::Endpoint& held, int32_t sequence, uint32_t fingerprint,
                      int64_t nowMs, bool owesAck);
  // The highest sequence to acknowledge on the session's datagram path: its
  // data channel's (dataChannel) or its UDP path's.
  int32_t ackToSend(bool dataChannel) const { return dataChannel ? carrier.ack : path().ack; }

  // What a resume entry keeps of a session that held `held`: its own
  // numbering, its carrier's, and the path it held (else its former one) as
  // the former path, which takes the path back when it continues its
  // numbering; the held path itself is learned afresh.
  DatagramNumberings carriedByResume(const net::Endpoint& held) const;

 private:
  DatagramOffer offerFromCarrier(int32_t sequence, uint32_t fingerprint, int64_t nowMs, bool owesAck);
};
