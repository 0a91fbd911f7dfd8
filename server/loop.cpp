// The poll loop, accepting, reading, the once-a-second tick and the orderly
// shutdown.
//
// The loop waits on one epoll set, level-triggered, in which every socket is
// registered once: the game listener, the UDP socket and the web listener
// when it opens (Server::listen), each session's socket when it joins the
// list (Server::addSession, readiness to read) and leaves it when the
// session dies. Readiness to write is asked for only while a session's
// output waits for a socket that took no more (Server::flush), and
// readiness to read is not asked for while a session's messages wait for
// its budget or its next share (Server::startWaiting): a level-triggered
// set would report its unread bytes at every wait, and the loop would spin
// on a client it has decided not to serve yet. The poll
// sources (admin panel, WebRTC) still hand over poll entries each pass:
// when they have any, the wait is one ppoll over the epoll descriptor and
// their entries, and the epoll set is read without waiting when it is ready.
// With Server::useEventRing and a kernel that has an event ring
// (event_ring.h), the loop's thread waits in it instead: one system call hands over what the pass queued and waits
// for a readiness report of the epoll set or the datagrams the ring's
// standing receive on the UDP socket put into its buffers (the UDP socket
// then leaves the epoll set); with poll sources the ppoll watches the ring.
//
// One pass of Server::run, in order:
//   1. wait at most 250 ms, less when a timer, datagram work or a session
//      waiting for its cost budget falls due sooner, not at all while a
//      session has work, a share of messages left from the last pass or
//      received datagrams left over;
//   2. dispatch the next share of the sessions whose messages wait from the
//      last pass (while any wait, step 1 does not wait), then accept on the
//      game listener, hand on the datagrams (received by the ring or read
//      from the UDP socket), accept on the web listener, then
//      read or flush each session that is ready, then let each PollSource
//      handle its entries;
//   3. settle: send the queued datagrams, then flush the output of the
//      sessions with work and close those flagged closing whose output is
//      written;
//   4. read the clocks once, run the timers that are due and the loop hooks
//      and send datagram keep-alives with that time, settle again;
//   5. delete the sessions that died, then tick and send its datagrams.
// Only sessions with work are visited in a pass (a read, output, a close
// asked for, an acknowledgement owed), never the whole list; the tick walks
// the list once a second. The stop flag is read only before the first pass
// and after each pass, so a pass always completes, tick included; a pass
// dispatches at most one share of each session's messages, so it completes
// soon, and shutdown leaves what still waits undispatched.
#include "server/server.h"

#include "foundation/clock.h"
#include "foundation/log.h"
#include "server/webrtc.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {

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
// Once the settle time passed, output that no client took for this long is
// given up: clients that stopped reading do not hold the stop.
constexpr int64_t kShutdownStallMs = 100;

// The wait until dueMicros (0: none due), at most kPollTimeoutMs.
timespec waitTime(int64_t dueMicros, int64_t nowMicros) {
  int64_t waitUs = int64_t{kPollTimeoutMs} * 1000;
  if (dueMicros != 0) waitUs = std::clamp<int64_t>(dueMicros - nowMicros, 0, waitUs);
  return timespec{static_cast<time_t>(waitUs / 1000000), static_cast<long>(waitUs % 1000000) * 1000};
}

// One wait on the epoll set to the microsecond; a kernel without
// epoll_pwait2 (before Linux 5.11) waits whole milliseconds, rounded up so
// that a timer is never called early.
int waitEpoll(int epollFd, epoll_event* events, int count, const timespec& timeout) {
  static bool precise = true;
  if (precise) {
    const int ready = epoll_pwait2(epollFd, events, count, &timeout, nullptr);
    if (ready >= 0 || errno != ENOSYS) return ready;
    precise = false;
  }
  const int64_t ms = (int64_t{timeout.tv_sec} * 1000000000 + timeout.tv_nsec + 999999) / 1000000;
  return epoll_wait(epollFd, events, count, static_cast<int>(ms));
}

void sleepMillis(long ms) {
  timespec left{0, ms * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

int Server::waitRing(const timespec& timeout, bool waited) {
  const int r = submitRing(waited ? &timeout : nullptr);
  if (r < 0 && r != -EINTR && r != -ETIME && r != -EBUSY) {
    errno = -r;
    return -1;
  }
  if (!reapRing()) return 0;
  return epoll_wait(epollFd_, events_.data(), static_cast<int>(events_.size()), 0);
}

bool Server::run(const bool& stop) {
  if (stop) return true;
  // The wait ends at a timer's due time to the microsecond: no slack of the
  // kernel's default 50 us on this thread's timed waits.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  // The ring belongs to the thread that runs the loop.
  openRing();
  for (;;) {
    // The listeners are watched again once a pause for want of descriptors
    // is over.
    const bool acceptPaused = acceptPausedUntil_ != 0 && nowMillis() < acceptPausedUntil_;
    if (acceptPaused == acceptWatched_) {
      acceptWatched_ = !acceptPaused;
      const uint32_t events = acceptPaused ? 0u : static_cast<uint32_t>(EPOLLIN);
      watch(gameListener, kGameListenerTag, events, true);
      watch(webListener, kWebListenerTag, events, true);
    }

    // With the kernel's ring the wait is one system call that also hands
    // over the standing receive and the epoll set's readiness report; with
    // poll sources it is a ppoll over the ring (or the epoll set) and their
    // entries.
    const bool viaRing = ring_.isOpen();
    if (viaRing) armRing();
    pollSet_.clear();
    sourceRanges_.clear();
    pollSet_.push_back(pollfd{viaRing ? ring_.fd() : epollFd_, POLLIN, 0});
    for (PollSource* source : pollSources) {
      const size_t first = pollSet_.size();
      source->collectPoll(pollSet_);
      sourceRanges_.emplace_back(first, pollSet_.size() - first);
    }

    int64_t due = earliestTimer();
    if (nextDatagramDue != 0 && (due == 0 || nextDatagramDue < due)) due = nextDatagramDue;
    nextDatagramDue = 0;
    const int64_t waitingAt = waitingDue();
    if (waitingAt != 0 && (due == 0 || waitingAt < due)) due = waitingAt;
    ++passes;
    const bool mayWait = work_.empty() && !ringInboxWaiting();
    const timespec timeout = mayWait ? waitTime(due, steadyMicros()) : timespec{0, 0};
    int ready = 0;
    if (pollSet_.size() == 1) {
      ready = viaRing ? waitRing(timeout, mayWait)
                      : waitEpoll(epollFd_, events_.data(), static_cast<int>(events_.size()), timeout);
    } else if (viaRing) {
      // What armRing queued goes to the kernel first, and what completed
      // already makes the ppoll only look. An error or a signal loses
      // nothing: the epoll set reports again, the datagrams stay received.
      const int early = waitRing(timespec{0, 0}, false);
      const bool any = early != 0 || ringInboxWaiting();
      const timespec look{0, 0};
      ready = ::ppoll(pollSet_.data(), pollSet_.size(), any ? &look : &timeout, nullptr);
      if (ready >= 0) ready = early > 0 || (pollSet_[0].revents & POLLIN) == 0 ? std::max(early, 0)
                                                                               : waitRing(look, false);
    } else {
      ready = ::ppoll(pollSet_.data(), pollSet_.size(), &timeout, nullptr);
      if (ready > 0) {
        ready = (pollSet_[0].revents & POLLIN)
                    ? epoll_wait(epollFd_, events_.data(), static_cast<int>(events_.size()), 0)
                    : 0;
      }
    }
    bool polledOk = true;
    if (ready < 0) {
      const int error = lastSocketError();
      if (!wouldBlock(error)) {
        logLine("ERROR", "poll: error %d", error);
        return false;
      }
      polledOk = false;
    }
    // The messages left from the last pass first: a session whose share is
    // taken here reads nothing more in this pass.
    dispatchWaiting();
    if (ready > 0 || ringInboxWaiting()) handleEvents(static_cast<size_t>(std::max(ready, 0)));
    if (polledOk) {
      for (size_t i = 0; i < pollSources.size() && i < sourceRanges_.size(); ++i)
        pollSources[i]->handlePoll(pollSet_.data() + sourceRanges_[i].first, sourceRanges_[i].second);
    }

    settle();
    const int64_t nowUs = std::max(steadyMicros(), lastHandedUs_);
    const int64_t nowMs = nowMillis();
    lastHandedUs_ = nowUs;
    runTimers(nowUs);
    for (size_t i = 0; i < loopHooks.size(); ++i) loopHooks[i](*this, nowUs);
    sendKeepAlives(nowUs, nowMs);
    settle();
    reapSessions();
    tick();
    flushDatagrams();
    if (stop) {
      // What the ring holds to send leaves now, not with a wait that may
      // never come.
      submitRingSends();
      return true;
    }
  }
}

void Server::handleEvents(size_t count) {
  // The listeners and the UDP socket first, in this order, then the sessions
  // in the order the set reported them.
  bool game = false, udp = ringInboxWaiting(), web = false;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t tag = events_[i].data.u64;
    game = game || tag == kGameListenerTag;
    udp = udp || tag == kUdpTag;
    web = web || tag == kWebListenerTag;
  }
  if (game && acceptWatched_) accept(gameListener, false);
  if (udp) readUdp();
  if (web && acceptWatched_ && webListener != kNoSocket) accept(webListener, true);
  for (size_t i = 0; i < count; ++i) {
    const uint64_t tag = events_[i].data.u64;
    if (tag >= kFirstRtcId) continue;  // a listener or the UDP socket
    // A session that died earlier in this pass is no longer found.
    Session* found = findSession(tag);
    if (found == nullptr || found->socket == kNoSocket) continue;
    Session& session = *found;
    const uint32_t r = events_[i].events;
    if ((r & (EPOLLERR | EPOLLHUP)) != 0 && (r & EPOLLIN) == 0) {
      disconnect(session, "socket closed");
      continue;
    }
    if (r & EPOLLIN) readSocket(session);
    if ((r & EPOLLOUT) && session.socket != kNoSocket) {
      flush(session);
      markWork(session);  // a session waiting to close may close now
    }
  }
}

void Server::markWork(Session& session) {
  if (session.hasWork) return;
  session.hasWork = true;
  work_.push_back(&session);
}

void Server::settle() {
  // The datagrams first: a refused one goes into its session's output.
  flushDatagrams();
  // By index: closing a session runs hooks that may give others work.
  for (size_t i = 0; i < work_.size(); ++i) {
    Session& session = *work_[i];
    session.hasWork = false;
    if (session.socket != kNoSocket && !session.output.empty()) flush(session);
    if (session.live() && session.closing && session.output.empty()) disconnect(session, "closed by server");
  }
  work_.clear();
}

void Server::watch(Socket socket, uint64_t tag, uint32_t events, bool change) {
  if (socket == kNoSocket || epollFd_ < 0) return;
  epoll_event event{};
  event.events = events;
  event.data.u64 = tag;
  epoll_ctl(epollFd_, change ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket, &event);
}

void Server::unwatch(Socket socket) {
  if (socket == kNoSocket || epollFd_ < 0) return;
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, socket, nullptr);
}

void Server::reapSessions() {
  if (deadCount_ == 0) return;
  flushDatagrams();  // the queue names sessions
  deadCount_ = 0;
  const auto dying = [](const Session* s) { return !s->live(); };
  std::erase_if(work_, dying);
  std::erase_if(ackOwed_, dying);
  std::erase_if(waiting_, dying);
  auto dead = std::stable_partition(sessions.begin(), sessions.end(), [](const Session* s) { return s->live(); });
  for (auto it = dead; it != sessions.end(); ++it) {
    unindexNumber(**it);
    delete *it;
  }
  sessions.erase(dead, sessions.end());
}

void Server::accept(Socket listener, bool web) {
  for (int taken = 0; taken < kMaxAcceptsPerPass; ++taken) {
    net::Endpoint peer;
    const Socket socket = net::acceptSocket(listener, peer);
    if (socket == kNoSocket) {
      const int error = lastSocketError();
      if (outOfResources(error)) {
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
    addSession(session);
    logLine("INFO", "%s connected", sessionLabel(*session).c_str());
    if (!web) {
      limitConnections(*session);
      greet(*session);
    }
  }
}

void Server::readSocket(Session& session) {
  // Messages still waiting to be dispatched: the bytes behind them stay in
  // the kernel, which slows the client down; after the end of its stream
  // there is nothing more to read.
  if (session.inputWaiting || session.inputEnded) return;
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
    // A session the server is closing is not kept alive by what it sends.
    if (!session.closing) session.lastStreamRead = session.lastTraffic = nowMillis();
  }
  if (n < 0 && !wouldBlock(error)) {
    disconnect(session, "read error");
    return;
  }
  markWork(session);  // its handlers may answer or flag it closing
  if (session.closing)
    sink.clear();  // dropped unread: the server decided to close it
  else if (session.web)
    readWebSocket(session);
  else
    readFrames(session);
  if (n != 0) return;
  // The client closed its side: the session ends once its waiting messages
  // are dispatched.
  session.inputEnded = true;
  if (!session.inputWaiting) disconnect(session, "client closed");
}

void Server::tick() { tick(nowMillis()); }

void Server::tick(int64_t now) {
  if (now - lastTick <= 999) return;
  lastTick = now;

  for (size_t i = 0; i < sessions.size(); ++i) {
    Session& session = *sessions[i];
    if (!session.live()) continue;
    const int64_t limit = session.teamChat ? kTeamChatIdleTimeoutMs : kIdleTimeoutMs;
    // A session whose messages wait for its budget is not idle: it sent
    // them, and nothing is read from it meanwhile.
    if (now - session.lastTraffic > limit && !session.inputWaiting) {
      disconnect(session, "timeout");
      continue;
    }
    // A session flagged closing without a write (a hook that set the flag
    // alone) is settled in the next pass.
    if (session.closing) markWork(session);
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

  // An account's team-chat budget that has refilled is the same as none.
  const int64_t steadyMs = steadyMicros() / 1000;
  constexpr int64_t kRefillMs = static_cast<int64_t>(kCostBurst * 1000 / kCostPerSecond);
  std::erase_if(accountCost_, [&](const auto& entry) { return steadyMs - entry.second.lastMs > kRefillMs; });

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
  flushDatagrams();
  submitRingSends();
  stopping = true;
  const int64_t nowMs = nowMillis();
  for (size_t i = 0; i < sessions.size(); ++i) {
    if (!sessions[i]->live()) continue;
    for (size_t h = 0; h < shutdownHooks.size(); ++h) shutdownHooks[h](*this, *sessions[i], nowMs);
  }

  // Messages still waiting are not dispatched: the stop does not wait for
  // them. The last output gets its time, but no longer than the clients
  // take it.
  const int64_t start = nowMillis();
  int64_t lastProgress = start;
  for (;;) {
    bool pending = false;
    bool progressed = false;
    for (size_t i = 0; i < sessions.size(); ++i) {
      Session& session = *sessions[i];
      if (session.socket == kNoSocket || session.output.empty()) continue;
      const size_t before = session.output.size();
      flush(session);
      if (session.socket == kNoSocket || session.output.size() != before) progressed = true;
      if (session.socket != kNoSocket && !session.output.empty()) pending = true;
    }
    const int64_t now = nowMillis();
    if (progressed) lastProgress = now;
    const int64_t elapsed = now - start;
    if (elapsed > kShutdownFlushMaxMs - 1) break;
    if (elapsed > kShutdownFlushSettleMs - 1 && (!pending || now - lastProgress >= kShutdownStallMs)) break;
    sleepMillis(10);
  }

  for (size_t i = 0; i < sessions.size(); ++i) disconnect(*sessions[i], "server shutdown");
  logLine("INFO", "loop: %llu passes", static_cast<unsigned long long>(passes));
  waiting_.clear();
  clearSessions();

  if (webRtc) {
    pollSources.erase(std::remove(pollSources.begin(), pollSources.end(), static_cast<PollSource*>(webRtc.get())),
                      pollSources.end());
    webRtc.reset();
  }
  // The ring's receive ends before its socket closes.
  ring_.close();
  ringReceives_ = epollAsked_ = ringTried_ = false;
  ringSends_ = ringSentOnce_ = false;
  ringSendSlots_.clear();
  ringInbox_.clear();
  ringInboxNext_ = 0;
  for (Socket socket : {gameListener, udpSocket, webListener}) {
    unwatch(socket);
    closeSocket(socket);
  }
  gameListener = udpSocket = webListener = kNoSocket;
}
