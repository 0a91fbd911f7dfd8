// The poll loop, accepting, reading, the once-a-second tick and the orderly
// shutdown.
//
// One pass of Server::run, in order:
//   1. build the poll set: game listener, UDP socket, web listener (when
//      open), every session socket (POLLOUT while output waits), then the
//      entries of each PollSource;
//   2. wait at most 250 ms, less when a timer or datagram work falls due
//      sooner;
//   3. accept, read UDP, accept web, read/flush each polled session, then let
//      each PollSource handle its entries;
//   4. flush, close sessions flagged closing whose output is written, run the
//      timers that are due and the loop hooks, send datagram keep-alives,
//      flush again;
//   5. delete the sessions that died in this pass, then tick.
// The stop flag is read only before the first pass and after each pass, so a
// pass always completes, tick included.
#include "server/server.h"

#include "foundation/clock.h"
#include "foundation/log.h"
#include "server/webrtc.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {

constexpr short kErrorEvents = POLLERR | POLLHUP | POLLNVAL;
// How long accepting pauses after the process ran out of descriptors:
// pending clients wait in the backlog instead of the loop spinning on them.
constexpr int64_t kAcceptPauseMs = 1000;
// Connections taken per listener per pass: a connection flood cannot hold
// the loop; the rest wait in the backlog (128) for the next pass.
constexpr int kMaxAcceptsPerPass = 256;
// Shutdown flush: at most this long, and at least this long once nothing is
// pending (so the last bytes reach clients before the sockets close).
constexpr int64_t kShutdownFlushMaxMs = 1000;
constexpr int64_t kShutdownFlushSettleMs = 300;

int pollTimeoutMs(int64_t dueMicros, int64_t nowMicros) {
  if (dueMicros == 0) return kPollTimeoutMs;
  const int64_t d = dueMicros - nowMicros;
  if (d <= 0) return 0;
  if (d > 249000) return kPollTimeoutMs;
  return static_cast<int>((d + 999) / 1000);
}

void sleepMillis(long ms) {
  timespec left{0, ms * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool Server::run(const bool& stop) {
  if (stop) return true;
  std::vector<pollfd> fds;
  std::vector<Session*> polled;
  std::vector<std::pair<size_t, size_t>> sourceRanges;
  for (;;) {
    fds.clear();
    polled.clear();
    sourceRanges.clear();
    const bool acceptPaused = nowMillis() < acceptPausedUntil_;
    fds.push_back(pollfd{gameListener, static_cast<short>(acceptPaused ? 0 : POLLIN), 0});
    fds.push_back(pollfd{udpSocket, POLLIN, 0});
    const bool webInSet = webListener != kNoSocket;
    if (webInSet) fds.push_back(pollfd{webListener, static_cast<short>(acceptPaused ? 0 : POLLIN), 0});
    const size_t firstSession = fds.size();
    for (Session* session : sessions) {
      if (session->socket == kNoSocket) continue;
      short events = POLLIN;
      if (!session->output.empty()) events |= POLLOUT;
      fds.push_back(pollfd{session->socket, events, 0});
      polled.push_back(session);
    }
    for (PollSource* source : pollSources) {
      const size_t first = fds.size();
      source->collectPoll(fds);
      sourceRanges.emplace_back(first, fds.size() - first);
    }

    int64_t due = earliestTimer();
    if (nextDatagramDue != 0 && (due == 0 || nextDatagramDue < due)) due = nextDatagramDue;
    const int timeout = pollTimeoutMs(due, steadyMicros());
    nextDatagramDue = 0;
    const int ready = pollSockets(fds.data(), fds.size(), timeout);
    bool polledOk = true;
    if (ready < 0) {
      const int error = lastSocketError();
      if (!wouldBlock(error)) {
        logLine("ERROR", "poll: error %d", error);
        return false;
      }
      polledOk = false;
    }
    if (polledOk && ready > 0) {
      if (fds[0].revents & POLLIN) accept(gameListener, false);
      if (fds[1].revents & POLLIN) readUdp();
      if (webInSet && (fds[2].revents & POLLIN)) accept(webListener, true);
      for (size_t i = 0; i < polled.size(); ++i) {
        Session& session = *polled[i];
        const pollfd& entry = fds[firstSession + i];
        if (session.socket != entry.fd) continue;  // disconnected earlier in this pass
        const short r = entry.revents;
        if ((r & kErrorEvents) == 0 || (r & POLLIN)) {
          if (r & POLLIN) readSocket(session);
          if ((r & POLLOUT) && session.socket != kNoSocket) flush(session);
        } else {
          disconnect(session, "socket closed");
        }
      }
    }
    if (polledOk) {
      for (size_t i = 0; i < pollSources.size() && i < sourceRanges.size(); ++i)
        pollSources[i]->handlePoll(fds.data() + sourceRanges[i].first, sourceRanges[i].second);
    }

    flushAll();
    for (size_t i = 0; i < sessions.size(); ++i) {
      Session& session = *sessions[i];
      if (session.live() && session.closing && session.output.empty()) disconnect(session, "closed by server");
    }
    const int64_t nowUs = steadyMicros();
    runTimers(nowUs);
    for (size_t i = 0; i < loopHooks.size(); ++i) loopHooks[i](*this, nowUs);
    sendKeepAlives();
    flushAll();
    reapSessions();
    tick();
    if (stop) return true;
  }
}

void Server::flushAll() {
  for (size_t i = 0; i < sessions.size(); ++i) {
    Session& session = *sessions[i];
    if (session.socket != kNoSocket && !session.output.empty()) flush(session);
  }
}

void Server::reapSessions() {
  auto dead = std::stable_partition(sessions.begin(), sessions.end(), [](const Session* s) { return s->live(); });
  for (auto it = dead; it != sessions.end(); ++it) delete *it;
  sessions.erase(dead, sessions.end());
}

void Server::accept(Socket listener, bool web) {
  for (int taken = 0; taken < kMaxAcceptsPerPass; ++taken) {
    net::Endpoint peer;
    const Socket socket = net::acceptSocket(listener, peer);
    if (socket == kNoSocket) {
      const int error = lastSocketError();
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        acceptPausedUntil_ = nowMillis() + kAcceptPauseMs;
        logLine("WARN", "accept: out of descriptors or memory (error %d), not accepting for %lld ms", error,
                static_cast<long long>(kAcceptPauseMs));
      }
      return;
    }
    setNonBlocking(socket);
    const int one = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));

    auto* session = new Session();
    session->id = nextSessionId++;
    session->socket = socket;
    session->address = peer;
    session->web = web;
    session->lastTraffic = nowMillis();
    session->lastStreamRead = session->lastTraffic;
    session->connectedAt = nowSeconds();
    session->number = newSessionNumber();
    logLine("INFO", "%s connected", sessionLabel(*session).c_str());
    addSession(session);
    if (!web) {
      limitConnections(*session);
      greet(*session);
    }
  }
}

void Server::readSocket(Session& session) {
  std::vector<uint8_t>& sink = session.web ? session.webSocket.received : session.input;
  size_t readThisPass = 0;
  ssize_t n = 0;
  int error = 0;
  for (;;) {
    if (readThisPass >= kMaxReadBytesPerPass) break;  // the rest waits for the next pass
    const size_t before = sink.size();
    sink.resize(before + kReadChunkBytes);
    n = ::recv(session.socket, sink.data() + before, kReadChunkBytes, 0);
    if (n <= 0) {
      error = n < 0 ? lastSocketError() : 0;
      sink.resize(before);
      break;
    }
    sink.resize(before + static_cast<size_t>(n));
    readThisPass += static_cast<size_t>(n);
    session.lastStreamRead = session.lastTraffic = nowMillis();
  }
  if (n < 0 && !wouldBlock(error)) {
    disconnect(session, "read error");
    return;
  }
  if (session.web)
    readWebSocket(session);
  else
    readFrames(session);
  if (n == 0) disconnect(session, "client closed");
}

void Server::tick() { tick(nowMillis()); }

void Server::tick(int64_t now) {
  if (now - lastTick <= 999) return;
  lastTick = now;

  for (size_t i = 0; i < sessions.size(); ++i) {
    Session& session = *sessions[i];
    if (!session.live()) continue;
    const int64_t limit = session.teamChat ? kTeamChatIdleTimeoutMs : kIdleTimeoutMs;
    if (now - session.lastTraffic > limit) disconnect(session, "timeout");
  }

  for (size_t i = 0; i < sessions.size(); ++i) {
    Session& session = *sessions[i];
    if (!session.live() || session.closing || !session.datagramPath || session.teamChat) continue;
    ++session.probeCounter;
    session.probeSentAt = now;
    const uint8_t probe[] = {session.probeCounter};
    sendDatagram(session, 3, probe);
  }

  const int64_t nowSec = now / 1000;
  for (auto it = resumeTable.begin(); it != resumeTable.end();) {
    if (nowSec - it->second.closedAt > kResumeLifetimeSeconds)
      it = resumeTable.erase(it);
    else
      ++it;
  }

  resumeLimiter.expire(nowSec);

  if (webRtc) {
    for (size_t i = 0; i < sessions.size(); ++i) {
      Session& session = *sessions[i];
      if (session.rtcId != 0 && webRtc->bufferedAmount(session.rtcId) > kMaxOutputBytes)
        disconnect(session, "not reading");
    }
    webRtc->expire(kRtcOfferExpiryMs, [this](uint64_t id) {
      return (id < kFirstRtcId ? findSession(id) : findRtcSession(id)) != nullptr;
    });
  }

  for (size_t i = 0; i < tickHooks.size(); ++i) tickHooks[i](*this, now);
}

void Server::shutdown() {
  stopping = true;
  const int64_t nowMs = nowMillis();
  for (size_t i = 0; i < sessions.size(); ++i) {
    if (!sessions[i]->live()) continue;
    for (size_t h = 0; h < shutdownHooks.size(); ++h) shutdownHooks[h](*this, *sessions[i], nowMs);
  }

  const int64_t start = nowMillis();
  for (;;) {
    bool pending = false;
    for (size_t i = 0; i < sessions.size(); ++i) {
      Session& session = *sessions[i];
      if (session.socket == kNoSocket || session.output.empty()) continue;
      flush(session);
      if (session.socket != kNoSocket && !session.output.empty()) pending = true;
    }
    const int64_t elapsed = nowMillis() - start;
    if (elapsed > kShutdownFlushMaxMs - 1 || (!pending && elapsed > kShutdownFlushSettleMs - 1)) break;
    sleepMillis(10);
  }

  for (size_t i = 0; i < sessions.size(); ++i) disconnect(*sessions[i], "server shutdown");
  for (Session* session : sessions) delete session;
  sessions.clear();

  if (webRtc) {
    pollSources.erase(std::remove(pollSources.begin(), pollSources.end(), static_cast<PollSource*>(webRtc.get())),
                      pollSources.end());
    webRtc.reset();
  }
  closeSocket(gameListener);
  closeSocket(udpSocket);
  closeSocket(webListener);
  gameListener = udpSocket = webListener = kNoSocket;
}
