// Between a session's transport and its end: writing frames to the right
// transport, flushing the TCP output, the per-address connection limit, the
// per-session message bucket with the per-address budget of sessions not
// logged in, the cost budget with its per-account buckets and the share of
// the loop's time each address may take, the payload caps, and
// Server::disconnect, the single way a session ends (hooks, resume entry).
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
#include <cmath>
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
        rewatch(session);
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
    rewatch(session);
  }
}

void Server::watchReading(Session& session, bool on) {
  if (session.readPaused != on) return;
  session.readPaused = !on;
  rewatch(session);
}

void Server::rewatch(const Session& session) {
  const uint32_t events = (session.readPaused ? 0u : static_cast<uint32_t>(EPOLLIN)) |
                          (session.writeWatched ? static_cast<uint32_t>(EPOLLOUT) : 0u);
  watch(session.socket, session.id, events, true);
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
  const int64_t now = nowMillis();
  int count = 0, silent = 0;
  Session* oldestSilent = nullptr;
  Session* oldestIdle = nullptr;  // the oldest without waiting messages
  for (Session* session : found->second) {
    // Team-chat connections count with those not logged in: an account may
    // keep few of them, but many accounts could keep many.
    if (session == &newSession || !session->live() || session->closing) continue;
    if (session->userId != 0 && !session->teamChat) continue;
    ++count;
    // A session whose messages wait (a login held for the budget) is never
    // the one closed: it spoke, and is being served.
    if (session->inputWaiting) continue;
    if (oldestIdle == nullptr || session->id < oldestIdle->id) oldestIdle = session;
    if (now - session->lastStreamRead < kSilentMs) continue;
    ++silent;
    if (oldestSilent == nullptr || session->id < oldestSilent->id) oldestSilent = session;
  }
  if (silent >= kMaxConnectionsPerAddress && oldestSilent != nullptr)
    disconnect(*oldestSilent, "too many connections from its address");
  else if (count >= kMaxPreLoginPerAddress && oldestIdle != nullptr)
    disconnect(*oldestIdle, "too many connections from its address");
}

uint32_t Server::payloadCap(int32_t command) const {
  const Command* found = findCommand(command);
  const uint32_t cap = found != nullptr ? found->info.maxPayloadBytes : 0;
  return std::min(cap != 0 ? cap : kDefaultCommandPayloadBytes, kMaxPayloadBytes);
}

double Server::messageCost(int32_t command, size_t payloadBytes) const {
  const double bytes = static_cast<double>(payloadBytes) / kCostBytesPerUnit;
  // A datagram carried in the stream pays for its bytes only: a match's
  // inputs come this way many times a second.
  if (command == kStreamDatagramCommand) return bytes;
  const Command* found = findCommand(command);
  const int weight = found != nullptr ? std::clamp(found->info.weight, 1, kMaxCommandWeight) : 1;
  return weight + bytes;
}

namespace {

// The loop time an address's bucket holds at nowMs: below 0 while in debt.
double loopTimeLeft(const RateLimiter::Bucket& bucket, int64_t nowMs) {
  return RateLimiter::available(bucket, kAddressLoopUsPerSecond, kAddressLoopBurstUs, nowMs);
}

}  // namespace

int64_t Server::chargeCost(Session& session, double cost, int64_t nowMs) {
  // The session's own bucket, or for a team-chat session its account's.
  RateLimiter::Bucket* own = &session.cost;
  if (session.teamChat && session.userId != 0) own = &accountCost_[session.userId];
  const double ownCost = std::min(cost, kCostBurst);
  const int64_t ownWait = RateLimiter::waitFor(*own, kCostPerSecond, kCostBurst, nowMs, ownCost);
  // The address's share: a message goes while some is left, and pays for
  // its measured time afterwards (chargeLoopTime).
  const double left = loopTimeLeft(addressLoopTime.buckets[messageSlot(session)], nowMs);
  const int64_t addressWait =
      left > 0 ? 0 : 1 + static_cast<int64_t>(std::ceil(-left * 1000 / kAddressLoopUsPerSecond));
  if (ownWait > 0 || addressWait > 0) return std::max(ownWait, addressWait);
  RateLimiter::take(*own, kCostPerSecond, kCostBurst, nowMs, ownCost);
  return 0;
}

void Server::chargeLoopTime(const Session& session, int64_t micros, int64_t nowMs) {
  RateLimiter::Bucket& bucket = addressLoopTime.buckets[messageSlot(session)];
  bucket.tokens = loopTimeLeft(bucket, nowMs) - static_cast<double>(micros);
  bucket.lastMs = nowMs != 0 ? nowMs : 1;  // 0 reads as "never used"
}

void Server::bindTeamChat(Session& session, int64_t userId) {
  session.userId = userId;
  session.teamChat = true;
  // The account's team-chat connections come from the address of its player
  // session, so they are all in this address's list.
  std::vector<Session*> mine;
  const auto found = byAddress_.find(session.addressKey);
  if (found != byAddress_.end()) {
    for (Session* other : found->second)
      if (other != &session && other->live() && !other->closing && other->teamChat && other->userId == userId)
        mine.push_back(other);
  }
  std::sort(mine.begin(), mine.end(), [](const Session* a, const Session* b) { return a->id < b->id; });
  for (size_t i = 0; i + kMaxTeamChatPerAccount <= mine.size(); ++i)
    disconnect(*mine[i], "another team chat connection of the account");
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
  entry.numberings = session.numberings.carriedByResume(session.udpAddress);
  resumeTable[session.number] = std::move(entry);
}
