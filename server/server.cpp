// The Server object: construction, registration (commands and their gates,
// datagram handlers, timers), the ports, the session table with its lookups,
// kicks, the address-ban test, session numbers and the texts that name a
// session in log lines.
#include "server/server.h"

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "server/webrtc.h"
#include "settings/settings.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

// If epoll_create1 fails, the error is only logged: epollFd_ stays negative, and the destructor
// does not close it.
Server::Server(Settings* settings) : settings(settings) {
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ < 0) logLine("ERROR", "epoll: error %d", errno);
  events_.resize(kMaxEventsPerPass);
  openDatagramBatches();
}

// Sessions are deleted before the epoll descriptor is closed.
Server::~Server() {
  clearSessions();
  if (epollFd_ >= 0) ::close(epollFd_);
}

// TCP and UDP share the game port, and either failing to open returns false. The web port is
// optional: 0 turns it off, and a taken port only warns, leaving webPort as it was. WebRTC starts
// only once both game sockets are open.
bool Server::listen(uint16_t gamePortIn, uint16_t webPortIn) {
  gamePort = gamePortIn;
  gameListener = openListenSocket(SOCK_STREAM, gamePortIn);
  if (gameListener == kNoSocket) return false;
  udpSocket = openListenSocket(SOCK_DGRAM, gamePortIn);
  if (udpSocket == kNoSocket) return false;
  watch(gameListener, kGameListenerTag, EPOLLIN, false);
  watch(udpSocket, kUdpTag, EPOLLIN, false);
  // Each datagram read carries the time the kernel received it.
  const int on = 1;
  setsockopt(udpSocket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
  // Room for the inputs of many matches that arrive during one long pass
  // (the kernel's default holds about 256 small datagrams); the kernel caps
  // it at net.core.rmem_max.
  const int receiveBuffer = kUdpReceiveBufferBytes;
  setsockopt(udpSocket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
  logLine("INFO", "listening on TCP and UDP port %u", static_cast<unsigned>(gamePortIn));
  if (webPortIn == 0) {
    logLine("INFO", "no WebSocket for the web version (web-port=0)");
  } else {
    webListener = openListenSocket(SOCK_STREAM, webPortIn);
    if (webListener == kNoSocket) {
      logLine("WARN", "web port %u is taken: no web version", static_cast<unsigned>(webPortIn));
    } else {
      webPort = webPortIn;
      watch(webListener, kWebListenerTag, EPOLLIN, false);
      logLine("INFO", "WebSocket (the web version) on TCP port %u", static_cast<unsigned>(webPortIn));
    }
  }
  startWebRtc();
  return true;
}

// A second registration under the same number replaces the first.
void Server::addCommand(int32_t command, CommandInfo info, CommandHandler handler) {
  handlers[command] = Command{info, std::move(handler)};
}

const Command* Server::findCommand(int32_t command) const {
  const auto found = handlers.find(command);
  return found == handlers.end() ? nullptr : &found->second;
}

// The version gate runs only for version-gated commands when a gate is installed, and admits sends
// no answer of its own when the gate refuses. A disabled feature is answered with
// replyError("off") under the request's own command number; without settings, features are not
// checked.
bool Server::admits(Session& session, const Message& message, const CommandInfo& info) {
  if (info.versionGated && versionGate && !versionGate(*this, session, message)) return false;
  if (info.feature != nullptr && settings != nullptr && !featureOn(*settings, info.feature)) {
    sendJson(session, message.command, replyError("off"));
    return false;
  }
  return true;
}

// Wraps a handler so the gates apply when it is called directly; an empty handler comes back
// empty, so callers can still test it.
CommandHandler Server::gated(CommandInfo info, CommandHandler handler) {
  if (!handler) return handler;
  return [info, inner = std::move(handler)](Server& server, Session& session, const Message& message) {
    if (server.admits(session, message, info)) inner(server, session, message);
  };
}

// True whenever a handler exists, even if a gate refused the message; false only for an unknown or
// empty command.
bool Server::runCommand(Session& session, const Message& message) {
  const Command* command = findCommand(message.command);
  if (command == nullptr || !command->handler) return false;
  if (admits(session, message, command->info)) command->handler(*this, session, message);
  return true;
}

void Server::addDatagramHandler(int32_t command, DatagramHandler handler) {
  datagramHandlers[command] = std::move(handler);
}

// A TimerId is an index into timers_; timers are never removed, so ids stay valid. A first due
// time of 0 leaves the timer idle until wakeAt.
TimerId Server::addTimer(TimerHook hook, int64_t firstDueUs) {
  timers_.push_back(Timer{std::move(hook), firstDueUs});
  return timers_.size() - 1;
}

// A due time of 0 means idle. wakeAt only brings a wake-up earlier: with 5000 due, 8000 keeps 5000
// and 3000 sets 3000; unknown ids and 0 are ignored.
void Server::wakeAt(TimerId timer, int64_t dueUs) {
  if (timer >= timers_.size() || dueUs == 0) return;
  int64_t& due = timers_[timer].dueUs;
  if (due == 0 || dueUs < due) due = dueUs;
}

int64_t Server::timerDue(TimerId timer) const { return timer < timers_.size() ? timers_[timer].dueUs : 0; }

// Returns the smallest nonzero due time, or 0 when no timer is waiting.
int64_t Server::earliestTimer() const {
  int64_t earliest = 0;
  for (const Timer& timer : timers_)
    if (timer.dueUs != 0 && (earliest == 0 || timer.dueUs < earliest)) earliest = timer.dueUs;
  return earliest;
}

void Server::runTimers(int64_t nowUs) {
  // By index: a timer may add another; the new one waits for the next pass.
  const size_t count = timers_.size();
  for (size_t i = 0; i < count; ++i) {
    if (timers_[i].dueUs == 0 || timers_[i].dueUs > nowUs) continue;
    timers_[i].dueUs = 0;  // a wakeAt during the call sets it again
    // The hook's return value is passed through wakeAt, so an earlier wakeAt made during the hook
    // wins: 7000 set inside and 9000 returned leave 7000, and returning 0 with no wakeAt leaves
    // the timer idle.
    const int64_t next = timers_[i].hook(*this, nowUs);
    wakeAt(i, next);
  }
}

// Every session is indexed by number, even one that is not live; the id, rtcId and address indexes
// and the epoll watch are added only for live ones, with the session id as the epoll tag.
void Server::addSession(Session* session) {
  sessions.push_back(session);
  // The time a fresh session's datagrams may run ahead counts from here.
  DatagramJump& reach = session->numberings.session.jump;
  // A start time that is already set is kept.
  if (reach.sinceMs == 0) reach.sinceMs = steadyMicros() / 1000;
  indexNumber(*session);
  if (!session->live()) return;
  byId_[session->id] = session;
  if (session->rtcId != 0) byRtcId_[session->rtcId] = session;
  indexAddress(*session);
  if (session->socket != kNoSocket) watch(session->socket, session->id, EPOLLIN, false);
}

// Unindexing has to happen before the number changes, since unindexNumber looks the session up
// under indexedNumber.
void Server::renumber(Session& session, int32_t number) {
  unindexNumber(session);
  session.number = number;
  indexNumber(session);
}

void Server::setForwardedAddress(Session& session, const std::string& address) {
  unindexAddress(session);
  session.forwardedAddress = address;
  if (session.live()) indexAddress(session);
}

// byNumber_ holds one session per number: a missing or dead holder is replaced, a live different
// holder keeps it and the newcomer waits in numberClashes_, and re-indexing the holder itself
// changes nothing.
void Server::indexNumber(Session& session) {
  session.indexedNumber = session.number;
  Session*& holder = byNumber_[session.number];
  if (holder == nullptr || !holder->live()) {
    holder = &session;
  } else if (holder != &session) {
    numberClashes_.push_back(&session);
  }
}

// When the session held the number, the waiting clash with the lowest id takes over: with A
// holding 42 and B (id 7) and C (id 9) waiting, removing A hands 42 to B, and C still waits.
// keepAlone leaves the entry pointing at the session when nobody waits.
void Server::unindexNumber(Session& session, bool keepAlone) {
  std::erase(numberClashes_, &session);
  const auto found = byNumber_.find(session.indexedNumber);
  if (found == byNumber_.end() || found->second != &session) return;
  // The oldest session waiting under the same number takes its place.
  Session* next = nullptr;
  for (Session* waiting : numberClashes_)
    if (waiting->indexedNumber == session.indexedNumber && (next == nullptr || waiting->id < next->id)) next = waiting;
  if (next == nullptr) {
    if (!keepAlone) byNumber_.erase(found);
    return;
  }
  found->second = next;
  std::erase(numberClashes_, next);
}

// The key is stored on the session, so a later removal finds the same list even after
// forwardedAddress changes; addressSlot records the position for removal without a search.
void Server::indexAddress(Session& session) {
  session.addressKey = sessionAddress(session);
  std::vector<Session*>& list = byAddress_[session.addressKey];
  session.addressSlot = list.size();
  list.push_back(&session);
}

// Swap and pop: the last entry moves into the freed slot and takes over its addressSlot, or simply
// drops off when it is the session itself. A stale slot returns without changing anything.
void Server::unindexAddress(Session& session) {
  const auto found = byAddress_.find(session.addressKey);
  if (found == byAddress_.end()) return;
  std::vector<Session*>& list = found->second;
  if (session.addressSlot >= list.size() || list[session.addressSlot] != &session) return;
  list[session.addressSlot] = list.back();
  list[session.addressSlot]->addressSlot = session.addressSlot;
  list.pop_back();
  if (list.empty()) byAddress_.erase(found);
}

// Every session is deleted and every index and queue cleared, so none keeps a pointer to a deleted
// session.
void Server::clearSessions() {
  // Queued datagrams name sessions: they go with them.
  sendQueue_.clear();
  sendUsed_ = 0;
  for (Session* session : sessions) delete session;
  sessions.clear();
  byId_.clear();
  byRtcId_.clear();
  byNumber_.clear();
  numberClashes_.clear();
  byAddress_.clear();
  work_.clear();
  ackOwed_.clear();
  deadCount_ = 0;
}

Session* Server::findRtcSession(uint64_t rtcId) const {
  // An rtcId of 0 means no WebRTC id and is never looked up.
  if (rtcId == 0) return nullptr;
  const auto found = byRtcId_.find(rtcId);
  return found == byRtcId_.end() ? nullptr : found->second;
}

// Only marks the session as closing and passes it to markWork; it stays in every table for now.
void Server::closeLater(Session& session) {
  session.closing = true;
  markWork(session);
}

Session* Server::findSession(uint64_t id) const {
  const auto found = byId_.find(id);
  return found == byId_.end() ? nullptr : found->second;
}

// Counts only player sessions (live, not closing, neither gameApp nor teamChat), skips except, and
// returns the first match in table order.
Session* Server::findUserSession(int64_t userId, const Session* except) const {
  for (Session* session : sessions) {
    if (session == except || !session->live() || session->closing || session->gameApp || session->teamChat) continue;
    if (session->userId == userId) return session;
  }
  return nullptr;
}

namespace {

bool isOnlinePlayer(const Session& session) {
  return session.live() && !session.closing && session.userId != 0 && !session.gameApp && !session.teamChat;
}

}  // namespace

int64_t Server::onlineCount() const {
  int64_t count = 0;
  for (const Session* session : sessions)
    if (isOnlinePlayer(*session)) ++count;
  return count;
}

std::vector<Session*> Server::onlinePlayers() const {
  std::vector<Session*> players;
  for (Session* session : sessions)
    if (isOnlinePlayer(*session)) players.push_back(session);
  return players;
}

// Matches every live session of the user, game-app and team-chat ones included, then erases the
// user's resume entries so none of its old sessions can be resumed.
void Server::kickUser(int64_t userId, const char* reason) {
  for (Session* session : sessions) {
    if (!session->live() || session->userId != userId) continue;
    session->closing = true;  // first, so the disconnection leaves no resume entry
    disconnect(*session, reason);
  }
  for (auto it = resumeTable.begin(); it != resumeTable.end();) {
    if (it->second.userId == userId)
      it = resumeTable.erase(it);
    else
      ++it;
  }
}

// Users seen on the address are gathered in a set, so each is kicked once; kickUser then also
// reaches their sessions on other addresses and their resume entries.
void Server::kickAddress(const std::string& address, const char* reason) {
  std::set<int64_t> users;
  for (Session* session : sessions) {
    if (!session->live() || sessionAddress(*session) != address) continue;
    if (session->userId != 0) users.insert(session->userId);
    session->closing = true;
    disconnect(*session, reason);
  }
  for (int64_t userId : users) kickUser(userId, reason);
}

// False when no addressBanned callback is installed.
bool Server::isAddressBanned(const std::string& address) const { return addressBanned && addressBanned(address); }

// Draws positive 31-bit numbers, skipping 0 and any number that a resume entry or an indexed
// session already uses.
int32_t Server::newSessionNumber() const {
  for (;;) {
    const int32_t number = static_cast<int32_t>(randomDeviceValue() & 0x7FFFFFFFu);
    if (number == 0 || resumeTable.count(number) != 0 || byNumber_.count(number) != 0) continue;
    return number;
  }
}

// Builds "#<id> <address>", then " web" and " user <n>" when they apply, e.g. "#12 <address> web
// user 77"; a forwarded address takes the place of the socket address.
std::string sessionLabel(const Session& session) {
  // Formatted in a buffer: g++ 12 gives a false -Wrestrict for short
  // string concatenations once optimised.
  char id[32];
  std::snprintf(id, sizeof(id), "#%llu ", static_cast<unsigned long long>(session.id));
  std::string label = id;
  label += session.forwardedAddress.empty() ? session.address.text() : session.forwardedAddress;
  if (session.web) label += " web";
  if (session.userId != 0) label += " user " + std::to_string(session.userId);
  return label;
}

std::string sessionAddress(const Session& session) {
  if (!session.forwardedAddress.empty()) return session.forwardedAddress;
  std::string text = session.address.text();
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos) text.resize(colon);
  return text;
}

// Longer text keeps its first max characters plus "...", so the result can be max + 3 characters
// long.
std::string clip(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  return text.substr(0, max) + "...";
}
