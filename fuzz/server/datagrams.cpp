// Fuzz target of the datagram path: whole datagrams into Server::onDatagram
// over every carrier (UDP from a few senders, the stream's command 11, a
// WebRTC data channel, a web socket's channel 1) for five bound sessions,
// two of them seated in a running match, with every command a datagram can
// carry (path probes, probes, echoes, keep-alives, input packets, text
// queries and anything else), with and without acknowledgements, in or out
// of sequence, and time passing with the host's updates and the owed
// keep-alives. Input: steps of an op byte and its bytes (see the switch).
//
// Never a crash, and the datagram state stays sound: the highest sequence of
// the own carrier never goes down, nor that of the held UDP path while the
// same endpoint holds it (a change of path may start from another
// numbering: a take-back returns to the former holder's, below the mover's);
// the ack sent names no sequence above its numbering's highest; only a held
// path is provisional, and the former path is never the held one; the
// datagrams in flight are at most 1024, in ascending sequence and none
// beyond the last one sent, the acknowledged sequence never passes the last
// one sent, no seat's highest input sequence goes down, and everything the
// server wrote to a stream is whole frames whose datagrams carry the
// session's number and, as snapshots or relayed inputs, decode.
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/endpoint.h"
#include "foundation/socket.h"
#include "fuzz/hosting/match_world.h"
#include "match/codec.h"
#include "server/frame.h"
#include "server/server.h"

namespace {

constexpr int kPeople = MatchWorld::kPeople;
constexpr int32_t kFirstNumber = 7001;
constexpr size_t kDatagramHeadBytes = 17;
constexpr size_t kMaxInFlight = 1024;
constexpr uint8_t kFlagAck = 0x80;
// The commands a datagram carries; the last slot takes any number.
constexpr uint32_t kCommands[] = {0, 2, 3, 4, 5, 7, static_cast<uint32_t>(match::kCommandInputs)};

void check(bool ok) {
  if (!ok) std::abort();
}

// Whether sequence a lies after b in the numbering (modulo 2^32).
bool after(int32_t a, int32_t b) {
  const uint32_t ahead = static_cast<uint32_t>(a) - static_cast<uint32_t>(b);
  return ahead != 0 && ahead < 0x80000000u;
}

// The transport of each person: 0, 1 and 4 (the watcher) game-port sessions,
// 2 a WebRTC peer of the web version, 3 a web-port WebSocket session.
enum Carrier { kGamePort, kWebRtc, kWebSocket };
Carrier carrierOf(int person) { return person == 2 ? kWebRtc : person == 3 ? kWebSocket : kGamePort; }

struct World : MatchWorld {
  Socket sinks[2] = {kNoSocket, kNoSocket};  // where the server's UDP datagrams go, never read
  net::Endpoint senders[4];                  // UDP senders: two ports on one host, another host, a stranger
  int32_t carrierIn[kPeople] = {};           // the own carrier's highest sequence, as last seen
  int32_t pathIn[kPeople] = {};              // the held path's highest sequence, as last seen
  net::Endpoint pathOf[kPeople];             // the endpoint that held the path then
  uint32_t seatSequence[4] = {};             // each seat's highest input sequence, as last seen

  World()
      : MatchWorld([](Session& session, int i) {
          session.number = kFirstNumber + i;
          net::parseEndpoint("127.0.0.1", static_cast<uint16_t>(41000 + i), session.address);
          if (carrierOf(i) == kWebRtc) {
            session.rtcId = kFirstRtcId + static_cast<uint64_t>(i);
            session.web = true;
            return;
          }
          int pair[2];
          if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();
          session.socket = pair[0];  // never flushed: the other end stays open and unread
          session.web = carrierOf(i) == kWebSocket;
        }) {
    server->udpSocket = openListenSocket(SOCK_DGRAM, 0);
    for (Socket& sink : sinks) sink = openListenSocket(SOCK_DGRAM, 0);
    net::Endpoint bound[2];
    for (int i = 0; i < 2; ++i) check(net::localEndpoint(sinks[i], bound[i]));
    check(net::parseEndpoint("127.0.0.1", bound[0].port(), senders[0]));
    check(net::parseEndpoint("127.0.0.1", bound[1].port(), senders[1]));
    check(net::parseEndpoint("127.0.0.2", bound[0].port(), senders[2]));
    check(net::parseEndpoint("127.0.0.3", bound[1].port(), senders[3]));
  }

  // Each input starts from fresh datagram paths and a new two-seat match.
  void reset(bool acks) {
    uint8_t drain[2048];
    for (Socket sink : sinks)
      while (::recv(sink, drain, sizeof(drain), MSG_DONTWAIT) > 0) {
      }
    for (int i = 0; i < kPeople; ++i) {
      Session& s = *people[i];
      s.acksOn = acks;
      s.datagramPath = false;
      s.udpAddress = net::Endpoint{};
      s.numberings = DatagramNumberings{};
      s.numberings.session.jump = DatagramJump{now / 1000 - 60000, kDatagramJumpBurst};  // idle a minute
      s.ackDueSince = 0;
      s.inFlight.clear();
      s.highestAcked = s.datagramSeqOut;
      s.datagramAckSeen = false;
      s.rttKnown = false;
      s.srtt = s.rttVar = 0;
      s.datagramsOnStream = false;
      s.lastLateAt = 0;
      s.probeSentAt = 0;
      s.lastStreamRead = nowMillis();
      s.output.clear();
      s.resendQueue.clear();  // as if the client acknowledged every counted message
      s.resendBytes = 0;
      carrierIn[i] = pathIn[i] = 0;
      pathOf[i] = net::Endpoint{};
    }
    newMatch(2);
    std::fill(std::begin(seatSequence), std::end(seatSequence), 0u);
  }

  void checkDatagramState() {
    for (int i = 0; i < kPeople; ++i) {
      const Session& s = *people[i];
      const DatagramNumberings& n = s.numberings;
      check(!after(carrierIn[i], n.carrier.highest));
      carrierIn[i] = n.carrier.highest;
      if (s.udpAddress == pathOf[i]) check(!after(pathIn[i], n.path().highest));
      pathIn[i] = n.path().highest;
      pathOf[i] = s.udpAddress;
      check(!after(n.path().ack, n.path().highest) && !after(n.carrier.ack, n.carrier.highest));
      check(s.udpAddress.len != 0 || !n.pathProvisional);
      check(n.formerAddress.len == 0 || !(n.formerAddress == s.udpAddress));
      check(s.inFlight.size() <= kMaxInFlight);
      check(s.highestAcked <= s.datagramSeqOut);
      int32_t previous = s.highestAcked;
      for (const InFlightDatagram& sent : s.inFlight) {
        check(sent.sequence > previous && sent.sequence <= s.datagramSeqOut);
        previous = sent.sequence;
      }
    }
    if (!match->host) return;
    for (int k = 0; k < match->seatCount; ++k) {
      check(match->host->seats[k].lastSequence >= seatSequence[k]);
      seatSequence[k] = match->host->seats[k].lastSequence;
    }
  }

  // A datagram the server sent (inside command 11): the session's number,
  // a length that fits, and a payload that decodes when it is match state.
  static void checkSentDatagram(const Session& s, const uint8_t* d, size_t size) {
    check(size >= kDatagramHeadBytes);
    check(static_cast<int32_t>(getU32(d)) == s.number);
    const uint32_t command = getU32(d + 8);
    const size_t head = kDatagramHeadBytes + ((d[12] & kFlagAck) != 0 ? 4 : 0);
    check(size >= head && getU32(d + 13) == size - head);
    if (command == static_cast<uint32_t>(match::kCommandSnapshot)) {
      match::Snapshot snapshot;
      check(match::decodeSnapshot(d + head, size - head, snapshot));
    } else if (command == static_cast<uint32_t>(match::kCommandRelayedInputs)) {
      std::vector<match::RelayedInput> inputs;
      check(match::decodeRelayedInputs(d + head, size - head, inputs));
    }
  }

  // Everything written to a game-port stream is whole frames; then dropped.
  void checkOutput() {
    for (Session* s : people) {
      const std::vector<uint8_t>& bytes = s->output;
      if (s->live() && !s->web) {
        size_t at = 0;
        while (at < bytes.size()) {
          check(bytes.size() - at >= kFrameHeaderBytes);
          const FrameHeader head = readFrameHeader(bytes.data() + at);
          check(bytes.size() - at - kFrameHeaderBytes >= head.length);
          if (head.command == kStreamDatagramCommand)
            checkSentDatagram(*s, bytes.data() + at + kFrameHeaderBytes, head.length);
          at += kFrameHeaderBytes + head.length;
        }
      }
      s->output.clear();
    }
  }
};

// Reads the fuzz input front to back; past its end every read is 0.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool more() const { return at < size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
    return v;
  }
  std::vector<uint8_t> bytes(size_t n) {
    n = std::min(n, size - std::min(at, size));
    std::vector<uint8_t> out(data + at, data + at + n);
    at += n;
    return out;
  }
};

// A datagram of a person built from the input: who, sequence step (signed,
// from the highest taken in: repeats, old and new), command, flags,
// acknowledgement step back from the last sent, payload length, payload.
std::vector<uint8_t> framedDatagram(World& world, Reader& in, Session*& to) {
  to = world.people[in.byte() % kPeople];
  const int32_t sequence = to->numberings.path().highest + static_cast<int8_t>(in.byte());
  const uint8_t pick = in.byte();
  const size_t slots = sizeof(kCommands) / sizeof(kCommands[0]);
  const uint32_t command = pick % (slots + 1) == slots ? in.u32() : kCommands[pick % (slots + 1)];
  const uint8_t flags = in.byte();
  const int32_t ack = to->datagramSeqOut - in.byte();
  const std::vector<uint8_t> payload = in.bytes(in.byte());
  std::vector<uint8_t> d;
  putU32(d, static_cast<uint32_t>(to->number));
  putU32(d, static_cast<uint32_t>(sequence));
  putU32(d, command);
  d.push_back(flags);
  putU32(d, static_cast<uint32_t>(payload.size()));
  if ((flags & kFlagAck) != 0) putU32(d, static_cast<uint32_t>(ack));
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  Reader in{data, size};
  world.reset((in.byte() & 1) != 0);
  while (in.more()) {
    const uint8_t op = in.byte();
    world.now += 1000;
    Peer peer;
    std::vector<uint8_t> datagram;
    switch (op % 8) {
      case 0:
      case 1: {  // over UDP from one of the senders
        Session* to = nullptr;
        datagram = framedDatagram(world, in, to);
        peer.endpoint = world.senders[(op >> 3) % 4];
        break;
      }
      case 2: {  // inside a stream (command 11), possibly another session's
        Session* to = nullptr;
        datagram = framedDatagram(world, in, to);
        peer.endpoint = to->address;
        peer.streamSession = world.people[(op >> 3) % kPeople];
        break;
      }
      case 3: {  // the web version's datagram channel: WebRTC or the web socket's channel 1
        Session* to = nullptr;
        datagram = framedDatagram(world, in, to);
        const int who = (op & 0x08) != 0 ? 2 : 3;
        Session* carrier = world.people[who];
        peer.endpoint = carrier->address;
        peer.session = carrier;
        if (carrierOf(who) == kWebSocket) peer.streamSession = carrier;
        break;
      }
      case 4:  // raw bytes over UDP
        datagram = in.bytes(in.byte());
        peer.endpoint = world.senders[(op >> 3) % 4];
        break;
      case 5: {  // a text query: number -1, key, newline, value
        putU32(datagram, 0xFFFFFFFFu);
        const std::vector<uint8_t> text = in.bytes(in.byte());
        datagram.insert(datagram.end(), text.begin(), text.end());
        peer.endpoint = world.senders[(op >> 3) % 4];
        break;
      }
      case 6: {  // time passes: the host updates, owed keep-alives go
        world.now += static_cast<int64_t>(in.byte()) * 10000;
        if (world.match->host) world.match->host->poll(world.now);
        world.server->sendKeepAlives();
        world.server->flushDatagrams();
        break;
      }
      default:
        world.newMatch((op & 0x08) != 0 ? 4 : 2);
        std::fill(std::begin(world.seatSequence), std::end(world.seatSequence), 0u);
        break;
    }
    if (!datagram.empty()) world.server->onDatagram(datagram.data(), datagram.size(), peer, world.now, nowMillis());
    world.checkDatagramState();
    world.checkOutput();
  }
  world.dropMatch();
  return 0;
}
