// Datagrams on the game UDP port, the WebRTC unreliable channel and inside
// the stream (command 11): how one finds its session, the sequence and
// acknowledgement state with the round-trip estimate, the choice of path for
// each datagram sent, the keep-alive that carries owed acknowledgements, and
// the text queries of session number -1.
//
// Rules that keep it correct: a datagram reaches a session only when its
// number matches and, over UDP, its sender is the learned address, the same
// host on another port, or the session's own stream address; reading is
// bounded per pass and a datagram larger than the buffer is dropped whole;
// acknowledgements are applied before duplicates are dropped.
#include "foundation/clock.h"
#include "foundation/log.h"
#include "server/server.h"
#include "server/webrtc.h"

#include <sys/socket.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr size_t kHeaderBytes = 17;
constexpr size_t kAckFieldBytes = 4;
constexpr uint8_t kFlagAck = 0x80;
constexpr uint8_t kFlagFromServer = 0x01;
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

std::string hostOf(const net::Endpoint& e) { return e.ipText(); }

void learnUdp(Session& s, const net::Endpoint& from) {
  logLine("INFO", "%s: UDP from %s", sessionLabel(s).c_str(), from.text().c_str());
  s.udpAddress = from;
  s.inFlight.clear();
  s.datagramAckSeen = false;
  s.datagramPath = true;
}

}  // namespace

void Server::readUdp() {
  uint8_t buffer[kDatagramBufferBytes];
  for (int i = 0; i < kMaxDatagramsPerPass; ++i) {
    Peer peer;
    socklen_t length = sizeof(peer.endpoint.addr);
    const ssize_t n = ::recvfrom(udpSocket, buffer, sizeof(buffer), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&peer.endpoint.addr), &length);
    if (n < 0) return;
    if (static_cast<size_t>(n) > sizeof(buffer)) continue;  // truncated: dropped
    peer.endpoint.len = static_cast<int>(length);
    onDatagram(buffer, static_cast<size_t>(n), peer, steadyMicros());
  }
}

void Server::onDatagram(const uint8_t* data, size_t size, const Peer& peer) {
  onDatagram(data, size, peer, steadyMicros());
}

void Server::onDatagram(const uint8_t* data, size_t size, const Peer& peer, int64_t nowUs) {
  if (size <= 4) return;
  const int32_t number = readI32(data);
  const int64_t now = nowMillis();
  if (number == -1) {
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
  if (peer.rtcId != 0 || size < kHeaderBytes) return;
  const uint8_t flags = data[12];
  const bool hasAck = (flags & kFlagAck) != 0;
  const size_t header = kHeaderBytes + (hasAck ? kAckFieldBytes : 0);
  if (size < header) return;
  const int32_t length = readI32(data + 13);
  if (length < 0 || static_cast<size_t>(length) > size - header) return;
  const int32_t sequence = readI32(data + 4);
  const uint32_t command = getU32(data + 8);

  Session* session = nullptr;
  const bool viaStream = peer.streamSession != nullptr;
  if (viaStream || peer.session != nullptr) {
    session = viaStream ? peer.streamSession : peer.session;
    if (session->number != number) return;
    session->lastTraffic = now;
    if (!session->datagramPath) {
      logLine("INFO", "%s: datagrams on its %s", sessionLabel(*session).c_str(),
              viaStream ? (session->web ? "web stream" : "TCP stream") : "data channel");
      session->datagramPath = true;
    }
  } else {
    // Over UDP the number alone names the session: a game-port session.
    const auto found = byNumber_.find(number);
    if (found == byNumber_.end()) return;
    session = found->second;
    if (session->socket == kNoSocket || session->web) return;
    const net::Endpoint& from = peer.endpoint;
    if (session->udpAddress.len == 0) {
      learnUdp(*session, from);
    } else if (from == session->udpAddress) {
    } else if (hostOf(from) == hostOf(session->udpAddress) || hostOf(from) == sessionAddress(*session)) {
      learnUdp(*session, from);
    } else {
      return;
    }
    session->lastTraffic = now;
  }
  Session& s = *session;

  if (hasAck && s.acksOn) {
    const int32_t ack = readI32(data + kHeaderBytes);
    if (ack <= s.datagramSeqOut && ack > s.highestAcked) {
      s.highestAcked = ack;
      while (!s.inFlight.empty() && s.inFlight.front().sequence <= ack) {
        s.datagramAckSeen = true;
        if (s.inFlight.front().sequence == ack)
          rttSample(s, static_cast<double>(std::max<int64_t>(0, now - s.inFlight.front().sentMs)));
        s.inFlight.pop_front();
      }
    }
  }
  if (!viaStream && s.acksOn) {
    s.datagramAck = std::max(s.datagramAck, sequence);
    if (s.ackDueSince == 0) s.ackDueSince = now;
    if (!s.owesAck) {
      s.owesAck = true;
      ackOwed_.push_back(&s);
    }
    const int64_t due = steadyMicros() + (s.ackDueSince + kAckDelayMs - now) * 1000;
    if (nextDatagramDue == 0 || nextDatagramDue > due) nextDatagramDue = due;
  }
  if (sequence <= s.datagramSeqIn) return;
  s.datagramSeqIn = sequence;

  const uint8_t* payload = data + header;
  switch (command) {
    case kProbePath:
      sendDatagram(s, kProbeAnswer, {});
      return;
    case kProbe:
      if (length >= 1 && payload[0] == s.probeCounter && s.probeSentAt != 0) {
        const int32_t r = static_cast<int32_t>(now - s.probeSentAt);
        s.probeRtt = s.probeRtt < 0 ? r : (r + 3 * s.probeRtt) / 4;
        s.probeSentAt = 0;
      }
      return;
    case kEcho:
    case kEchoToo:
      sendDatagram(s, static_cast<int32_t>(command), std::span<const uint8_t>(payload, static_cast<size_t>(length)));
      return;
    case kKeepAlive:
      return;
    default: {
      const auto found = datagramHandlers.find(static_cast<int32_t>(command));
      if (found != datagramHandlers.end())
        found->second(*this, s, std::span<const uint8_t>(payload, static_cast<size_t>(length)), nowUs);
    }
  }
}

void Server::sendDatagram(Session& session, int32_t command, std::span<const uint8_t> payload) {
  if (!session.datagramPath || !session.live()) return;
  const int64_t now = nowMillis();
  std::vector<uint8_t>& datagram = datagramOut_;
  datagram.clear();
  putU32(datagram, static_cast<uint32_t>(session.number));
  const int32_t sequence = ++session.datagramSeqOut;
  putU32(datagram, static_cast<uint32_t>(sequence));
  putU32(datagram, static_cast<uint32_t>(command));
  datagram.push_back(session.acksOn ? (kFlagAck | kFlagFromServer) : kFlagFromServer);
  putU32(datagram, static_cast<uint32_t>(payload.size()));
  if (session.acksOn) putU32(datagram, static_cast<uint32_t>(session.datagramAck));
  datagram.insert(datagram.end(), payload.begin(), payload.end());
  session.ackDueSince = 0;

  const bool late = session.acksOn && pathLate(session, now);
  const bool onPath = !(session.web && late && now - session.lastLateAt < kWebLateGapMs);
  bool sent = false;
  if (onPath) {
    sent = sendRaw(session, datagram);
    if (sent && session.acksOn) {
      if (late) session.lastLateAt = now;
      if (session.inFlight.size() < kMaxInFlight) session.inFlight.push_back({sequence, now});
    }
  }
  const bool copy = !onPath || !sent || (session.acksOn && (!session.datagramAckSeen || late));
  if (session.datagramAckSeen && late != session.datagramsOnStream) {
    logLine("INFO", "%s: datagrams' path %s (rtt %d ms)", sessionLabel(session).c_str(),
            late ? "late, on the stream as well" : "acked again",
            session.rttKnown ? static_cast<int>(session.srtt) : -1);
    session.datagramsOnStream = late;
  }
  if (!copy || now - session.lastStreamRead > kStreamFreshMs) return;
  if (session.web && session.rtcId == 0 && session.socket != kNoSocket && !session.acksOn) {
    wsBinaryMessage(session.output, kWebDatagramChannel, datagram.data(), datagram.size());
    markWork(session);
    return;
  }
  send(session, kStreamDatagramCommand, kTypeBinary, datagram);
}

bool Server::sendRaw(Session& session, const std::vector<uint8_t>& datagram) {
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

void Server::sendKeepAlives() {
  if (ackOwed_.empty()) return;
  const int64_t now = nowMillis();
  // A session leaves the list once it owes nothing (a datagram it was sent
  // carried the acknowledgement) or died.
  size_t kept = 0;
  for (size_t i = 0; i < ackOwed_.size(); ++i) {
    Session* s = ackOwed_[i];
    if (s->ackDueSince != 0 && s->live() && now - s->ackDueSince > kAckDelayMs - 1) sendDatagram(*s, kKeepAlive, {});
    if (s->ackDueSince == 0 || !s->live()) {
      s->owesAck = false;
      continue;
    }
    const int64_t due = steadyMicros() + (s->ackDueSince + kAckDelayMs - now) * 1000;
    if (nextDatagramDue == 0 || nextDatagramDue > due) nextDatagramDue = due;
    ackOwed_[kept++] = s;
  }
  ackOwed_.resize(kept);
}
