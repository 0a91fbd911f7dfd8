// Between a session's transport and its end: writing frames to the right
// transport, flushing the TCP output, the per-address connection limit, the
// per-session message bucket, and Server::disconnect, the single way a
// session ends (hooks, resume entry).
//
// Rule: disconnect never deletes; the session stays in Server::sessions,
// dead, until the end of the poll pass, so callers up the stack (a handler,
// readFrames, a hook loop) may keep using the reference.
#include "server/server.h"

#include "foundation/clock.h"
#include "foundation/log.h"
#include "server/webrtc.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

void Server::write(Session& session, const std::vector<uint8_t>& frame) {
  if (frame.empty()) return;
  if (session.rtcId != 0) {
    // A frame the channel did not take whole would leave the client's
    // stream cut mid-frame; end the session instead, so a resume resends
    // from a frame boundary.
    if (!webRtc || !webRtc->sendReliable(session.rtcId, frame.data(), frame.size())) disconnect(session, "write error");
    return;
  }
  if (session.web) {
    wsBinaryMessage(session.output, kWsChannelStream, frame.data(), frame.size());
    return;
  }
  session.output.insert(session.output.end(), frame.begin(), frame.end());
}

void Server::flush(Session& session) {
  size_t sent = 0;
  while (sent < session.output.size()) {
    const ssize_t n = sendSocket(session.socket, session.output.data() + sent, session.output.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && wouldBlock(lastSocketError())) {
      session.output.erase(session.output.begin(), session.output.begin() + static_cast<std::ptrdiff_t>(sent));
      if (session.output.size() > kMaxOutputBytes) disconnect(session, "not reading");
      return;
    }
    session.output.erase(session.output.begin(), session.output.begin() + static_cast<std::ptrdiff_t>(sent));
    disconnect(session, "write error");
    return;
  }
  session.output.clear();
}

namespace {

// The IP of a socket address as raw bytes: 4 for IPv4 and IPv4-mapped IPv6
// (which print alike), 16 for other IPv6, none for any other family.
size_t ipBytes(const net::Endpoint& e, const uint8_t*& bytes) {
  if (e.addr.ss_family == AF_INET && e.len >= static_cast<int>(sizeof(sockaddr_in))) {
    bytes = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(&e.addr)->sin_addr);
    return 4;
  }
  if (e.addr.ss_family == AF_INET6 && e.len >= static_cast<int>(sizeof(sockaddr_in6))) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&e.addr);
    bytes = a->sin6_addr.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
      bytes += 12;
      return 4;
    }
    return 16;
  }
  bytes = nullptr;
  return 0;
}

// sessionAddress(a) == sessionAddress(b), without building texts when
// neither has a forwarded address: this runs once per session per accept.
bool sameAddress(const Session& a, const Session& b) {
  if (!a.forwardedAddress.empty() || !b.forwardedAddress.empty()) return sessionAddress(a) == sessionAddress(b);
  const uint8_t* x = nullptr;
  const uint8_t* y = nullptr;
  const size_t n = ipBytes(a.address, x);
  return n == ipBytes(b.address, y) && (n == 0 || std::memcmp(x, y, n) == 0);
}

}  // namespace

void Server::limitConnections(Session& newSession) {
  int count = 0;
  Session* oldest = nullptr;
  for (Session* session : sessions) {
    if (session == &newSession || !session->live() || session->userId != 0 || session->closing) continue;
    if (!sameAddress(*session, newSession)) continue;
    ++count;
    if (oldest == nullptr || session->id < oldest->id) oldest = session;
  }
  if (count >= kMaxConnectionsPerAddress && oldest != nullptr)
    disconnect(*oldest, "too many connections from its address");
}

bool Server::allowMessage(Session& session, double cost) {
  const int64_t now = nowMillis();
  double tokens = kMessageBurst;
  if (session.messageRefillAt != 0)
    tokens = std::min(kMessageBurst, session.messageTokens + static_cast<double>(now - session.messageRefillAt) *
                                                                 kMessagesPerSecond / 1000.0);
  session.messageRefillAt = now;
  session.messageTokens = tokens - cost;
  if (session.messageTokens >= 0) return true;
  logLine("WARN", "%s: more than %.0f messages a second", sessionLabel(session).c_str(), kMessagesPerSecond);
  disconnect(session, "too many messages");
  return false;
}

void Server::disconnect(Session& session, const char* reason) {
  if (!session.live()) return;
  logLine("INFO", "%s disconnected (%s)", sessionLabel(session).c_str(), reason);
  if (session.socket != kNoSocket) {
    closeSocket(session.socket);
    session.socket = kNoSocket;
  }
  if (session.web && webRtc) webRtc->close(session.rtcId != 0 ? session.rtcId : session.id);
  session.rtcId = 0;

  const int64_t nowMs = nowMillis();
  for (size_t i = 0; i < disconnectHooks.size(); ++i) disconnectHooks[i](*this, session, nowMs);

  if (session.userId == 0 || session.gameApp || session.teamChat) return;
  if (session.closing || !session.resumable) return;
  ResumeEntry entry;
  entry.userId = session.userId;
  entry.iid = session.iid;
  entry.language = session.language;
  entry.device = session.device;
  entry.os = session.os;
  entry.version = session.version;
  entry.installId = session.installId;
  entry.closedAt = nowSeconds();
  entry.settingsGeneration = session.settingsGeneration;
  entry.receivedCount = session.receivedCount;
  entry.sentCount = session.sentCount;
  entry.resendQueue = std::move(session.resendQueue);
  session.resendQueue.clear();
  entry.resendBytes = session.resendBytes;
  entry.datagramSeqOut = session.datagramSeqOut;
  entry.datagramSeqIn = session.datagramSeqIn;
  entry.datagramAck = session.datagramAck;
  resumeTable[session.number] = std::move(entry);
}
