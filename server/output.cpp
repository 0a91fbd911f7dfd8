// Between a session's transport and its end: writing frames to the right
// transport, flushing the TCP output, the per-address connection limit, the
// per-session message bucket with the per-address budget of sessions not
// logged in, and Server::disconnect, the single way a session ends (hooks,
// resume entry).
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
  markWork(session);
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
      if (session.output.size() > kMaxOutputBytes) {
        disconnect(session, "not reading");
        return;
      }
      // The rest goes when the socket takes more.
      if (!session.writeWatched) {
        session.writeWatched = true;
        watch(session.socket, session.id, EPOLLIN | EPOLLOUT, true);
      }
      return;
    }
    session.output.erase(session.output.begin(), session.output.begin() + static_cast<std::ptrdiff_t>(sent));
    disconnect(session, "write error");
    return;
  }
  session.output.clear();
  if (session.writeWatched) {
    session.writeWatched = false;
    watch(session.socket, session.id, EPOLLIN, true);
  }
}

namespace {

// The slot of the address's message budget: the address the socket reports
// (an IPv6 client by its /64), or the address a trusted front named.
uint16_t messageSlot(const Session& session) {
  if (session.forwardedAddress.empty()) return RateLimiter::slotOf(session.address);
  net::Endpoint forwarded;
  if (net::parseEndpoint(session.forwardedAddress, 0, forwarded)) return RateLimiter::slotOf(forwarded);
  return RateLimiter::slotOf(session.forwardedAddress);
}

}  // namespace

void Server::limitConnections(Session& newSession) {
  const auto found = byAddress_.find(newSession.addressKey);
  if (found == byAddress_.end()) return;
  int count = 0;
  Session* oldest = nullptr;
  for (Session* session : found->second) {
    if (session == &newSession || !session->live() || session->userId != 0 || session->closing) continue;
    ++count;
    if (oldest == nullptr || session->id < oldest->id) oldest = session;
  }
  if (count >= kMaxConnectionsPerAddress && oldest != nullptr)
    disconnect(*oldest, "too many connections from its address");
}

bool Server::allowMessage(Session& session, double cost) { return allowMessage(session, cost, nowMillis()); }

bool Server::allowMessage(Session& session, double cost, int64_t now) {
  double tokens = kMessageBurst;
  if (session.messageRefillAt != 0)
    tokens = std::min(kMessageBurst, session.messageTokens + static_cast<double>(now - session.messageRefillAt) *
                                                                 kMessagesPerSecond / 1000.0);
  session.messageRefillAt = now;
  session.messageTokens = tokens - cost;
  if (session.messageTokens < 0) {
    logLine("WARN", "%s: more than %.0f messages a second", sessionLabel(session).c_str(), kMessagesPerSecond);
    disconnect(session, "too many messages");
    return false;
  }
  // Before login the address pays as well: a client that closes and
  // reconnects gets a fresh bucket, but not a fresh budget.
  if (session.userId == 0 && !addressMessages.takeFromSlot(messageSlot(session), cost, now)) {
    logLine("WARN", "%s: more than %.0f messages a second from its address before login", sessionLabel(session).c_str(),
            kAddressMessagesPerSecond);
    disconnect(session, "too many messages");
    return false;
  }
  return true;
}

void Server::disconnect(Session& session, const char* reason) {
  if (!session.live()) return;
  logLine("INFO", "%s disconnected (%s)", sessionLabel(session).c_str(), reason);
  // Out of the indexes of live sessions first: lookups from the hooks below
  // no longer find it.
  byId_.erase(session.id);
  if (session.rtcId != 0) byRtcId_.erase(session.rtcId);
  unindexAddress(session);
  unindexNumber(session, true);  // a session resumed under its number takes it now
  ++deadCount_;
  if (session.socket != kNoSocket) {
    unwatch(session.socket);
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
