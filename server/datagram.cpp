// Datagrams on the game UDP port, the WebRTC unreliable channel and inside
// the stream (command 11): how one finds its session, the sequence and
// acknowledgement state with the round-trip estimate, the choice of path for
// each datagram sent, the keep-alive that carries owed acknowledgements, and
// the text queries of session number -1. The layout is in server/datagram.h.
//
// The game UDP socket is read and written in batches. With the event ring
// (Server::useEventRing, event_ring.h), a standing receive in it puts each datagram
// into a buffer of its own as it arrives and the loop's wait returns with
// them; elsewhere a pass reads kDatagramBatch per recvmmsg. Either way a
// pass hands on up to kMaxDatagramsPerPass datagrams, in the order the
// socket received them, each to onDatagram with the time the kernel received
// it (within the pass's bounds, see ReceiveClock). What a pass sends to it is
// queued in one buffer sized once (sendQueue_) and leaves with sendmmsg (a
// lone one with sendto) when the queue fills and whenever the loop settles;
// the queue keeps the order of sending, so each session's datagrams leave in
// sequence order. A datagram is in flight (for the round-trip estimate) from
// the moment it left. A datagram the socket refuses is handled as one
// refused send always was: not in flight, and copied onto the stream while
// the stream is fresh (unless it already was).
//
// Rules that keep it correct: a datagram changes nothing of a session (no
// address learned, no traffic time, no acknowledgement owed or taken, no
// sequence stored) until it passed every check: its number, its lengths,
// its sender and its sequence, both judged by the session's numberings
// (datagram_numbering.h, which says who may reach a session and what each
// sender may change); only a repeated or late datagram of the session's own
// path or carrier still gives its acknowledgement. Unknown numbers are
// counted per source address (MissBudget); an address beyond its budget
// reaches only a path it already holds and, from a port that did not guess
// during the block, the sessions whose stream comes from it.
// Reading is bounded per pass and a datagram larger than the buffer is
// dropped whole; the send queue is empty whenever dead sessions are deleted
// (it holds sessions).
#include "server/datagram.h"

#include "foundation/clock.h"
#include "foundation/log.h"
#include "server/server.h"
#include "server/webrtc.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

namespace {

constexpr size_t kMaxInFlight = 1024;
constexpr int64_t kAckDelayMs = 25;
constexpr int64_t kWebLateGapMs = 500;
constexpr int64_t kStreamFreshMs = 1500;
constexpr uint8_t kWebDatagramChannel = 1;

enum DatagramCommand : uint32_t {
  kProbePath = 0,
  kProbeAnswer = 2,
  kProbe = 3,
  kEcho = 4,
  kEchoToo = 5,
  kKeepAlive = 7,
};

int32_t readI32(const uint8_t* p) { return static_cast<int32_t>(getU32(p)); }

void writeU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Retransmission timeout in ms: 1000 without an estimate, else
// srtt + 4 rttvar + 25 within 250 .. 2000.
int64_t retransmitTimeoutMs(const Session& s) {
  if (!s.rttKnown) return 1000;
  const int64_t rto = static_cast<int64_t>(s.srtt + 4 * s.rttVar) + 25;
  return std::clamp<int64_t>(rto, 250, 2000);
}

bool pathLate(const Session& s, int64_t now) {
  return !s.inFlight.empty() && now - s.inFlight.front().sentMs > retransmitTimeoutMs(s);
}

void rttSample(Session& s, double r) {
  if (!s.rttKnown) {
    s.srtt = r;
    s.rttVar = r / 2;
    s.rttKnown = true;
    return;
  }
  s.rttVar = 0.75 * s.rttVar + 0.25 * std::fabs(s.srtt - r);
  s.srtt = 0.875 * s.srtt + 0.125 * r;
}

}  // namespace

void startPathAfresh(Session& s) {
  s.inFlight.clear();
  s.datagramAckSeen = false;
}

namespace {

// A change of the session's UDP path: it goes to the new endpoint from now on.
void takePath(Session& s, const net::Endpoint& from) {
  logLine("INFO", "%s: UDP from %s", sessionLabel(s).c_str(), from.text().c_str());
  s.udpAddress = from;
  s.datagramPath = true;
  startPathAfresh(s);
}

// Applies an acknowledgement field: an ack of something never sent, or not
// above the last one, changes nothing; otherwise the datagrams in flight up
// to it are acknowledged, and the one it names exactly gives a round-trip
// sample.
void takeAcknowledgement(Session& s, const DatagramHeader& header, int64_t now) {
  if ((header.flags & kDatagramFlagAck) == 0 || !s.acksOn) return;
  const int32_t ack = header.ack;
  if (ack > s.datagramSeqOut || ack <= s.highestAcked) return;
  s.highestAcked = ack;
  while (!s.inFlight.empty() && s.inFlight.front().sequence <= ack) {
    s.datagramAckSeen = true;
    if (s.inFlight.front().sequence == ack)
      rttSample(s, static_cast<double>(std::max<int64_t>(0, now - s.inFlight.front().sentMs)));
    s.inFlight.pop_front();
  }
}

}  // namespace

bool readDatagramHeader(const uint8_t* data, size_t size, DatagramHeader& out) {
  if (size < kDatagramHeaderBytes) return false;
  out.number = readI32(data);
  out.sequence = readI32(data + 4);
  out.command = getU32(data + 8);
  out.flags = data[12];
  out.length = readI32(data + 13);
  const bool hasAck = (out.flags & kDatagramFlagAck) != 0;
  out.payloadAt = datagramHeaderBytes(hasAck);
  if (size < out.payloadAt) return false;
  out.ack = hasAck ? readI32(data + kDatagramHeaderBytes) : 0;
  return out.length >= 0 && static_cast<size_t>(out.length) <= size - out.payloadAt;
}

size_t writeDatagramHeader(uint8_t* out, int32_t number, int32_t sequence, uint32_t command, bool withAck, int32_t ack,
                           uint32_t length) {
  writeU32(out, static_cast<uint32_t>(number));
  writeU32(out + 4, static_cast<uint32_t>(sequence));
  writeU32(out + 8, command);
  out[12] = withAck ? (kDatagramFlagAck | kDatagramFlagFromServer) : kDatagramFlagFromServer;
  writeU32(out + 13, length);
  if (withAck) writeU32(out + kDatagramHeaderBytes, static_cast<uint32_t>(ack));
  return datagramHeaderBytes(withAck);
}

namespace {

// Puts back what recvmmsg changed in a receive header.
void resetReceiveHeader(msghdr& header, size_t controlBytes) {
  header.msg_namelen = sizeof(sockaddr_storage);
  header.msg_controllen = controlBytes;
  header.msg_flags = 0;
}

// The kernel's receive stamp of a datagram (SO_TIMESTAMPNS), in unix ns; 0
// when it carries none.
int64_t receiveStampNs(msghdr& header) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec stamp{};
    std::memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
    return int64_t{stamp.tv_sec} * 1000000000 + stamp.tv_nsec;
  }
  return 0;
}

}  // namespace

void Server::openDatagramBatches() {
  sendBytes_.assign(static_cast<size_t>(kDatagramBatch) * kDatagramBufferBytes, 0);
  sendQueue_.reserve(kDatagramBatch);
  sendHeaders_.assign(kDatagramBatch, mmsghdr{});
  sendPieces_.assign(kDatagramBatch, iovec{});
  receiveBytes_.assign(static_cast<size_t>(kDatagramBatch) * kDatagramBufferBytes, 0);
  receiveFrom_.assign(kDatagramBatch, net::Endpoint{});
  receiveHeaders_.assign(kDatagramBatch, mmsghdr{});
  receivePieces_.assign(kDatagramBatch, iovec{});
  receiveControl_.assign(kDatagramBatch * kReceiveControlBytes, 0);
  for (size_t k = 0; k < static_cast<size_t>(kDatagramBatch); ++k) {
    receivePieces_[k] = iovec{receiveBytes_.data() + k * kDatagramBufferBytes, kDatagramBufferBytes};
    msghdr& h = receiveHeaders_[k].msg_hdr;
    h.msg_name = &receiveFrom_[k].addr;
    h.msg_iov = &receivePieces_[k];
    h.msg_iovlen = 1;
    h.msg_control = receiveControl_.data() + k * kReceiveControlBytes;
    resetReceiveHeader(h, kReceiveControlBytes);
  }
}

namespace {

// The times of one batch of received datagrams, from the clocks read once:
// each datagram's time is the kernel's stamp moved onto the steady clock, no
// earlier than the time the loop handed out last (handlers see time go
// forward) and no later than now.
class ReceiveClock {
 public:
  explicit ReceiveClock(int64_t lastHandedUs) {
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    realNs_ = int64_t{real.tv_sec} * 1000000000 + real.tv_nsec;
    batchUs_ = steadyMicros();
    previousUs_ = std::min(std::max(lastHandedUs, batchUs_ - kMaxReceiveAgeUs), batchUs_);
  }
  // The steady time of a datagram stamped at stampNs (unix ns, 0: none).
  int64_t at(int64_t stampNs) {
    const int64_t ageUs = stampNs == 0 ? 0 : (realNs_ - stampNs) / 1000;
    previousUs_ = std::clamp(batchUs_ - ageUs, previousUs_, batchUs_);
    return previousUs_;
  }
  // The wall-clock milliseconds of a steady time of this batch.
  int64_t wallMs(int64_t atUs) const { return (realNs_ - (batchUs_ - atUs) * 1000) / 1000000; }
  // The latest time handed out.
  int64_t lastUs() const { return previousUs_; }

 private:
  int64_t realNs_ = 0;
  int64_t batchUs_ = 0;
  int64_t previousUs_ = 0;
};

}  // namespace

void Server::readUdp() {
  int taken = 0;
  if (ring_.isOpen()) {
    reapRing();  // what arrived since the wait comes in this pass as well
    if (ringInboxWaiting()) {
      ReceiveClock clock(lastHandedUs_);
      while (taken < kMaxDatagramsPerPass && ringInboxWaiting()) {
        const EventRing::Completion& c = ringInbox_[ringInboxNext_++];
        EventRing::Datagram d;
        if (ring_.datagram(c, d) && !d.cut && d.fromLength <= sizeof(sockaddr_storage)) {
          ++taken;
          const int64_t atUs = clock.at(d.stampNs);
          Peer peer;
          std::memcpy(&peer.endpoint.addr, d.from, d.fromLength);
          peer.endpoint.len = static_cast<int>(d.fromLength);
          onDatagram(d.data, d.size, peer, atUs, clock.wallMs(atUs));
        }
        ring_.giveBack(c.buffer());
      }
      // What is left moves to the front: the inbox never holds more than
      // the buffers, so it does not grow once warm.
      ringInbox_.erase(ringInbox_.begin(), ringInbox_.begin() + static_cast<std::ptrdiff_t>(ringInboxNext_));
      ringInboxNext_ = 0;
      lastHandedUs_ = std::max(lastHandedUs_, clock.lastUs());
    }
    if (ringReceives_) return;
  }
  while (taken < kMaxDatagramsPerPass) {
    // The headers point into the buffers for good; the kernel changes the
    // lengths and flags of those it fills, which are put back after use.
    const int want = std::min(kDatagramBatch, kMaxDatagramsPerPass - taken);
    const int n = ::recvmmsg(udpSocket, receiveHeaders_.data(), static_cast<unsigned>(want), MSG_DONTWAIT, nullptr);
    if (n <= 0) return;
    taken += n;
    ReceiveClock clock(lastHandedUs_);
    for (int i = 0; i < n; ++i) {
      const size_t k = static_cast<size_t>(i);
      msghdr& h = receiveHeaders_[k].msg_hdr;
      if ((h.msg_flags & MSG_TRUNC) != 0) continue;  // larger than the buffer: dropped
      const int64_t atUs = clock.at(receiveStampNs(h));
      Peer peer;
      peer.endpoint = receiveFrom_[k];
      peer.endpoint.len = static_cast<int>(h.msg_namelen);
      onDatagram(receiveBytes_.data() + k * kDatagramBufferBytes, receiveHeaders_[k].msg_len, peer, atUs,
                 clock.wallMs(atUs));
    }
    for (int i = 0; i < n; ++i)
      resetReceiveHeader(receiveHeaders_[static_cast<size_t>(i)].msg_hdr, kReceiveControlBytes);
    lastHandedUs_ = std::max(lastHandedUs_, clock.lastUs());
    if (n < want) return;  // drained; what comes later wakes the next pass
  }
}

void Server::openRing() {
  if (!useEventRing || udpSocket == kNoSocket || ringTried_) return;
  ringTried_ = true;
  if (!ring_.open(kRingCompletions) ||
      !ring_.provideBuffers(kRingBuffers, kDatagramBufferBytes, sizeof(sockaddr_storage), kReceiveControlBytes)) {
    logLine("INFO", "no kernel event ring (error %d): the loop waits with epoll", ring_.error());
    ring_.close();
    return;
  }
  ringInbox_.reserve(kRingBuffers);
  ringReceives_ = true;
  ringSends_ = true;
  ringSendSlots_.reserve(kRingSendSlots);
  unwatch(udpSocket);
}

void Server::armRing() {
  if (!epollAsked_ && ring_.pollOnce(epollFd_, POLLIN, kRingEpollTag)) epollAsked_ = true;
  if (ringReceives_ && !ring_.receiving() && ring_.buffersHeld() > 0) ring_.receiveMany(udpSocket, kRingReceiveTag);
}

bool Server::reapRing() {
  bool epollReady = false;
  EventRing::Completion c;
  while (ring_.next(c)) {
    if (c.tag >= kRingSendTag) {
      ringSendRefused(c.tag, -c.result);
      continue;
    }
    if (c.tag == kRingEpollTag) {
      epollAsked_ = false;
      epollReady = true;
      continue;
    }
    if (c.tag != kRingReceiveTag) continue;  // a cancel's answer
    if (c.buffer() >= 0) {
      ringInbox_.push_back(c);
      ringReceivedOnce_ = true;
      ringReceiveFailures_ = 0;
      continue;
    }
    // Out of buffers: the datagrams wait in the socket until buffers are
    // given back and the receive stands again.
    if (c.result >= 0 || c.result == -ENOBUFS || c.result == -ECANCELED || !ringReceives_) continue;
    // A kernel without the standing receive refuses the first one; other
    // errors end it, and it stands again in the next pass, a few times.
    const bool unsupported = !ringReceivedOnce_ && (c.result == -EINVAL || c.result == -EOPNOTSUPP);
    if (unsupported || ++ringReceiveFailures_ >= kRingReceiveFailures) leaveRing("receive", -c.result);
  }
  // A send handed over reports only a refusal, and that before the submit
  // returned: what was handed over and not refused has left.
  for (RingSend& r : ringSendSlots_) {
    if (r.tag == 0 || !r.submitted) continue;
    r.tag = 0;
    ringSentOnce_ = true;
  }
  return epollReady;
}

int Server::submitRing(const timespec* wait) {
  const int r = ring_.submit(wait);
  // Entries the kernel took are its own even when the wait was cut short;
  // those it did not take stay queued and count as handed over with the
  // next submit.
  if (ring_.allTaken()) {
    for (RingSend& s : ringSendSlots_) s.submitted = s.submitted || s.tag != 0;
  }
  return r;
}

void Server::submitRingSends() {
  if (ring_.isOpen() && !ring_.allTaken()) submitRing(nullptr);
}

bool Server::queueRingSend(const QueuedDatagram& d) {
  if (!ringSends_ || !ring_.isOpen() || udpSocket == kNoSocket) return false;
  RingSend* slot = nullptr;
  for (RingSend& r : ringSendSlots_) {
    if (r.tag == 0) {
      slot = &r;
      break;
    }
  }
  // The kernel reads a queued send's address from its slot: slots never
  // move (room for all of them is reserved when the ring opens).
  if (slot == nullptr) {
    if (ringSendSlots_.size() >= kRingSendSlots) return false;
    slot = &ringSendSlots_.emplace_back();
  }
  slot->datagram = d;
  slot->datagram.session = nullptr;
  slot->sessionId = d.session->id;
  slot->bytes.assign(sendBytes_.data() + d.offset, sendBytes_.data() + d.offset + d.size);
  const uint64_t tag = kRingSendTag + nextRingSend_++;
  if (!ring_.sendTo(udpSocket, slot->bytes.data(), slot->bytes.size(), slot->datagram.to.data(),
                    static_cast<socklen_t>(slot->datagram.to.len), tag))
    return false;
  slot->tag = tag;
  slot->submitted = false;
  return true;
}

void Server::ringSendRefused(uint64_t tag, int error) {
  RingSend* slot = nullptr;
  for (RingSend& r : ringSendSlots_) {
    if (r.tag == tag) slot = &r;
  }
  if (slot == nullptr) return;
  slot->tag = 0;
  Session* session = findSession(slot->sessionId);
  const QueuedDatagram& d = slot->datagram;
  if (!ringSentOnce_ && (error == EINVAL || error == EOPNOTSUPP)) {
    // A kernel that sends nothing to an address from the ring: the lone
    // datagrams leave with sendto from now on, this one too.
    ringSends_ = false;
    logLine("INFO", "kernel event ring: no sends (error %d): datagrams leave with sendto", error);
    if (net::sendTo(udpSocket, slot->bytes.data(), slot->bytes.size(), d.to) >= 0) return;
  }
  if (session == nullptr || !session->live()) return;
  // Not in flight after all: it never left.
  if (d.inFlight && !session->inFlight.empty() && session->inFlight.back().sequence == d.sequence)
    session->inFlight.pop_back();
  if (d.copyIfRefused) copyOntoStream(*session, std::span<const uint8_t>(slot->bytes), d.queuedMs);
}

void Server::recordInFlight(const QueuedDatagram& d, int64_t& sentMs) {
  Session& s = *d.session;
  // In flight while the path it went to is still the session's and no
  // later datagram was recorded (a path learned anew starts over).
  if (!d.inFlight || !(d.to == s.udpAddress) || s.inFlight.size() >= kMaxInFlight) return;
  if (d.sequence <= s.highestAcked || (!s.inFlight.empty() && s.inFlight.back().sequence >= d.sequence)) return;
  if (sentMs == 0) sentMs = nowMillis();
  s.inFlight.push_back({d.sequence, sentMs});
}

void Server::leaveRing(const char* what, int error) {
  logLine("WARN", "kernel event ring: %s error %d: the UDP socket is read with recvmmsg", what, error);
  ringReceives_ = false;
  watch(udpSocket, kUdpTag, EPOLLIN, false);
}

void Server::onDatagram(const uint8_t* data, size_t size, const Peer& peer) {
  onDatagram(data, size, peer, steadyMicros(), nowMillis());
}

void Server::onDatagram(const uint8_t* data, size_t size, const Peer& peer, int64_t nowUs, int64_t now) {
  if (size <= 4) return;
  const int32_t number = readI32(data);
  if (number == kDatagramQueryNumber) {
    const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
    const bool admitted = peer.session != nullptr || peer.streamSession != nullptr || peer.rtcId != 0 ||
                          (queryTrusted && queryTrusted(peer.endpoint)) || queryLimiter.allow(peer.endpoint, now);
    if (!admitted) return;
    const size_t cut = text.find('\n');
    const std::string key = cut == std::string::npos ? text : text.substr(0, cut);
    const std::string value = cut == std::string::npos ? std::string() : text.substr(cut + 1);
    for (size_t i = 0; i < queryHandlers.size(); ++i) queryHandlers[i](*this, peer, key, value);
    return;
  }
  DatagramHeader header;
  if (peer.rtcId != 0 || !readDatagramHeader(data, size, header)) return;

  // Find the session and how its sender stands to it. Nothing of the
  // session changes before the number, the lengths, the sender and the
  // sequence passed.
  const int64_t nowMs = nowUs / 1000;  // steady, as the budgets and the sequence rules count
  Session* session = nullptr;
  const bool viaStream = peer.streamSession != nullptr;
  const bool viaUdp = !viaStream && peer.session == nullptr;
  SenderRule rule = SenderRule::ownCarrier();
  if (!viaUdp) {
    session = viaStream ? peer.streamSession : peer.session;
    if (session->number != number) return;
  } else {
    // Over UDP the number alone names the session: a game-port session.
    const auto found = byNumber_.find(number);
    session = found == byNumber_.end() ? nullptr : found->second;
    if (session != nullptr && (session->socket == kNoSocket || session->web)) return;
    if (session == nullptr || session->udpAddress.len == 0 || !(peer.endpoint == session->udpAddress)) {
      // Anything but a path the sender holds: its address's budget of
      // unknown numbers decides first. A spent budget still lets through
      // the number of a session whose stream comes from that address (the
      // neighbours behind one shared address cannot close each other's
      // first paths), but not from a port that guessed during the block.
      const uint64_t key = MissBudget::keyOf(peer.endpoint);
      const bool blocked = missBudget_.blocked(key, nowMs);
      if (session == nullptr) {
        // A number that waits for its client to resume is no guess.
        if (resumeTable.find(number) == resumeTable.end())
          missBudget_.miss(key, MissBudget::senderOf(peer.endpoint), nowMs);
        return;
      }
      if (blocked && (MissBudget::keyOf(session->address) != key ||
                      missBudget_.closedTo(key, MissBudget::senderOf(peer.endpoint), nowMs)))
        return;
    }
    // The held path, the everyday case, needs no address text.
    rule = peer.endpoint == session->udpAddress
               ? SenderRule::ownPath()
               : session->numberings.ruleFor(peer.endpoint, session->udpAddress, sessionAddress(*session), nowMs);
    if (!rule.accepted()) return;
  }
  Session& s = *session;

  const std::span<const uint8_t> payload(data + header.payloadAt, static_cast<size_t>(header.length));
  const bool owesAck = !viaStream && s.acksOn;
  const DatagramOffer offer = s.numberings.offer(rule, s.udpAddress, header.sequence,
                                                 datagramFingerprint(header.command, payload), nowMs, owesAck);
  if (!offer.taken) {
    // Not new: a repeated or late datagram of the session's own path or
    // carrier still carries its acknowledgement; nothing else of it counts.
    if (offer.acknowledges) takeAcknowledgement(s, header, now);
    return;
  }
  if (offer.pathChanged) takePath(s, peer.endpoint);
  if (!viaUdp && !s.datagramPath) {
    logLine("INFO", "%s: datagrams on its %s", sessionLabel(s).c_str(),
            viaStream ? (s.web ? "web stream" : "TCP stream") : "data channel");
    s.datagramPath = true;
  }
  s.lastTraffic = now;
  takeAcknowledgement(s, header, now);
  if (owesAck) {
    if (s.ackDueSince == 0) s.ackDueSince = now;
    if (!s.owesAck) {
      s.owesAck = true;
      ackOwed_.push_back(&s);
    }
    const int64_t due = nowUs + (s.ackDueSince + kAckDelayMs - now) * 1000;
    if (nextDatagramDue == 0 || nextDatagramDue > due) nextDatagramDue = due;
  }

  switch (header.command) {
    case kProbePath:
      sendDatagram(s, kProbeAnswer, {}, now);
      return;
    case kProbe:
      if (!payload.empty() && payload[0] == s.probeCounter && s.probeSentAt != 0) {
        const int32_t r = static_cast<int32_t>(now - s.probeSentAt);
        s.probeRtt = s.probeRtt < 0 ? r : (r + 3 * s.probeRtt) / 4;
        s.probeSentAt = 0;
      }
      return;
    case kEcho:
    case kEchoToo:
      sendDatagram(s, static_cast<int32_t>(header.command), payload, now);
      return;
    case kKeepAlive:
      return;
    default: {
      const auto found = datagramHandlers.find(static_cast<int32_t>(header.command));
      if (found != datagramHandlers.end()) found->second(*this, s, payload, nowUs);
    }
  }
}

void Server::sendDatagram(Session& session, int32_t command, std::span<const uint8_t> payload) {
  sendDatagram(session, command, payload, nowMillis());
}

void Server::sendDatagram(Session& session, int32_t command, std::span<const uint8_t> payload, int64_t now) {
  if (!session.datagramPath || !session.live()) return;
  const bool withAck = session.acksOn;
  const size_t size = datagramHeaderBytes(withAck) + payload.size();
  // A game-port session's datagrams go into the send queue; the others (web
  // and WebRTC) leave at once on their own transport.
  const bool queued =
      !session.web && session.udpAddress.len != 0 && udpSocket != kNoSocket && size <= sendBytes_.size();
  uint8_t* out = nullptr;
  if (queued) {
    if (sendQueue_.size() == static_cast<size_t>(kDatagramBatch) || sendBytes_.size() - sendUsed_ < size)
      flushDatagrams();
    out = sendBytes_.data() + sendUsed_;
  } else {
    datagramOut_.resize(size);
    out = datagramOut_.data();
  }
  const int32_t sequence = ++session.datagramSeqOut;
  const size_t header =
      writeDatagramHeader(out, session.number, sequence, static_cast<uint32_t>(command), withAck,
                          session.numberings.ackToSend(session.web), static_cast<uint32_t>(payload.size()));
  if (!payload.empty()) std::memcpy(out + header, payload.data(), payload.size());
  const std::span<const uint8_t> datagram(out, size);
  session.ackDueSince = 0;

  const bool late = withAck && pathLate(session, now);
  const bool onPath = !(session.web && late && now - session.lastLateAt < kWebLateGapMs);
  // Copied onto the stream whatever becomes of the raw one: acknowledgements
  // on and the path not acknowledged yet, or late.
  const bool alwaysCopy = withAck && (!session.datagramAckSeen || late);
  bool sent = false;
  if (queued) {
    sendQueue_.push_back(QueuedDatagram{&session, session.udpAddress, static_cast<uint32_t>(sendUsed_),
                                        static_cast<uint32_t>(size), sequence, now, withAck, !alwaysCopy});
    sendUsed_ += size;
    sent = true;  // for now: a refusal is handled when the queue is sent
  } else if (onPath) {
    sent = sendRaw(session, datagram);
    if (sent && withAck) {
      if (late) session.lastLateAt = now;
      if (session.inFlight.size() < kMaxInFlight) session.inFlight.push_back({sequence, now});
    }
  }
  const bool copy = !onPath || !sent || alwaysCopy;
  if (session.datagramAckSeen && late != session.datagramsOnStream) {
    logLine("INFO", "%s: datagrams' path %s (rtt %d ms)", sessionLabel(session).c_str(),
            late ? "late, on the stream as well" : "acked again",
            session.rttKnown ? static_cast<int>(session.srtt) : -1);
    session.datagramsOnStream = late;
  }
  if (copy) copyOntoStream(session, datagram, now);
}

void Server::copyOntoStream(Session& session, std::span<const uint8_t> datagram, int64_t now) {
  if (now - session.lastStreamRead > kStreamFreshMs) return;
  if (session.web && session.rtcId == 0 && session.socket != kNoSocket && !session.acksOn) {
    wsBinaryMessage(session.output, kWebDatagramChannel, datagram.data(), datagram.size());
    markWork(session);
    return;
  }
  send(session, kStreamDatagramCommand, kTypeBinary, datagram);
}

void Server::flushDatagrams() {
  const size_t count = sendQueue_.size();
  if (count == 0) return;
  // A lone datagram leaves with the loop's next wait when the ring sends;
  // any send that the ring holds leaves before the ones queued after it.
  int64_t sentMs = 0;  // read once, when the first datagram in flight left
  if (count == 1 && queueRingSend(sendQueue_[0])) {
    recordInFlight(sendQueue_[0], sentMs);
    sendQueue_.clear();
    sendUsed_ = 0;
    return;
  }
  submitRingSends();
  for (size_t i = 0; i < count; ++i) {
    QueuedDatagram& d = sendQueue_[i];
    sendPieces_[i] = iovec{sendBytes_.data() + d.offset, d.size};
    msghdr& h = sendHeaders_[i].msg_hdr;
    h = msghdr{};
    h.msg_name = &d.to.addr;
    h.msg_namelen = static_cast<socklen_t>(d.to.len);
    h.msg_iov = &sendPieces_[i];
    h.msg_iovlen = 1;
  }
  size_t next = 0;
  while (next < count) {
    // A lone datagram leaves with sendto, which copies no message header.
    int n = -1;
    if (udpSocket != kNoSocket && count - next == 1) {
      const msghdr& h = sendHeaders_[next].msg_hdr;
      n = ::sendto(udpSocket, h.msg_iov->iov_base, h.msg_iov->iov_len, MSG_NOSIGNAL,
                   static_cast<const sockaddr*>(h.msg_name), h.msg_namelen) < 0 ? -1 : 1;
    } else if (udpSocket != kNoSocket) {
      n = ::sendmmsg(udpSocket, sendHeaders_.data() + next, static_cast<unsigned>(count - next), MSG_NOSIGNAL);
    }
    if (n < 0 && errno == EINTR) continue;
    // The first n left; when none did, the next one was refused and the
    // rest is tried again after it.
    const size_t left = n > 0 ? static_cast<size_t>(n) : 0;
    for (size_t i = next; i < next + left; ++i) recordInFlight(sendQueue_[i], sentMs);
    next += left;
    if (n > 0) continue;
    const QueuedDatagram& refused = sendQueue_[next++];
    if (refused.copyIfRefused && refused.session->live())
      copyOntoStream(*refused.session, std::span<const uint8_t>(sendBytes_.data() + refused.offset, refused.size),
                     refused.queuedMs);
  }
  sendQueue_.clear();
  sendUsed_ = 0;
}

bool Server::sendRaw(Session& session, std::span<const uint8_t> datagram) {
  if (session.web) {
    if (!webRtc) return false;
    return webRtc->sendUnreliable(session.rtcId != 0 ? session.rtcId : session.id, datagram.data(), datagram.size());
  }
  if (session.udpAddress.len == 0 || udpSocket == kNoSocket) return false;
  return net::sendTo(udpSocket, datagram.data(), datagram.size(), session.udpAddress) >= 0;
}

int Server::sendUdp(const net::Endpoint& to, const std::string& bytes) {
  return static_cast<int>(net::sendTo(udpSocket, bytes.data(), bytes.size(), to));
}

void Server::sendToPeer(const Peer& peer, const std::string& bytes) {
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (peer.rtcId != 0) {
    if (webRtc) webRtc->sendUnreliable(peer.rtcId, data, bytes.size());
    return;
  }
  if (peer.session != nullptr) {
    Session& s = *peer.session;
    if (s.rtcId != 0) {
      if (webRtc) webRtc->sendUnreliable(s.rtcId, data, bytes.size());
    } else if (s.socket != kNoSocket) {
      wsBinaryMessage(s.output, kWebDatagramChannel, data, bytes.size());
      markWork(s);
    }
    return;
  }
  sendUdp(peer.endpoint, bytes);
}

void Server::sendKeepAlives() { sendKeepAlives(steadyMicros(), nowMillis()); }

void Server::sendKeepAlives(int64_t nowUs, int64_t now) {
  if (ackOwed_.empty()) return;
  // A session leaves the list once it owes nothing (a datagram it was sent
  // carried the acknowledgement) or died.
  size_t kept = 0;
  for (size_t i = 0; i < ackOwed_.size(); ++i) {
    Session* s = ackOwed_[i];
    if (s->ackDueSince != 0 && s->live() && now - s->ackDueSince > kAckDelayMs - 1)
      sendDatagram(*s, kKeepAlive, {}, now);
    if (s->ackDueSince == 0 || !s->live()) {
      s->owesAck = false;
      continue;
    }
    const int64_t due = nowUs + (s->ackDueSince + kAckDelayMs - now) * 1000;
    if (nextDatagramDue == 0 || nextDatagramDue > due) nextDatagramDue = due;
    ackOwed_[kept++] = s;
  }
  ackOwed_.resize(kept);
}
