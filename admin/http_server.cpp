// The HTTP server's transport: listening, accepting, reading and parsing
// requests, writing responses (see http_server.h). The access rule lives in
// http_access.cpp.
#include "admin/http_server.h"

#include "accounts/client_text.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/text.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

namespace http {

namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kWrongSummary = "more wrong passwords in that minute, not logged one by one";
constexpr const char* kLockSummary = "more addresses refused for wrong passwords in that minute, not logged one by one";
constexpr const char* kRoomSummary = "more connections closed in that minute to make room, not logged one by one";

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Internal Server Error";
  }
}

// The key of an address beyond the wrong-password table.
uint64_t keyHash(const std::string& address) { return std::hash<std::string>{}(address); }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A Host value: a name of letters, digits, "-", "." and "_", or an address
// in brackets, then at most a ":" and a port of up to five digits. Empty
// (no Host) passes; "localhost:80@evil.example" does not.
bool validHost(std::string_view host) {
  size_t at = 0;
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (size_t i = 1; i < close; ++i) {
      const char c = host[i];
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    at = close + 1;
  } else {
    while (at < host.size() && (std::isalnum(static_cast<unsigned char>(host[at])) || host[at] == '-' ||
                                host[at] == '.' || host[at] == '_'))
      ++at;
    if (at == 0 && !host.empty()) return false;
  }
  if (at == host.size()) return true;
  if (host[at] != ':') return false;
  const std::string_view port = host.substr(at + 1);
  if (port.empty() || port.size() > 5) return false;
  return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A TCP listener on 127.0.0.1 only, with the panel's backlog; -1 when it
// cannot be opened.
Socket openLoopbackListener(uint16_t port) {
  const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == kNoSocket) return kNoSocket;
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(s, kPanelListenBacklog) != 0) {
    closeSocket(s);
    return kNoSocket;
  }
  setNonBlocking(s);
  return s;
}

// The peer is 127.0.0.1 itself (IPv4 or mapped): where a proxy on this
// machine connects from.
bool isLocalProxyPeer(const net::Endpoint& peer) { return peer.ipText() == "127.0.0.1" || peer.ipText() == "::1"; }

// The next blank-separated token of line from pos on; empty at the end.
std::string_view nextToken(std::string_view line, size_t& pos) {
  while (pos < line.size() && isBlank(line[pos])) ++pos;
  const size_t start = pos;
  while (pos < line.size() && !isBlank(line[pos])) ++pos;
  return line.substr(start, pos - start);
}

// Content-Length as an unsigned decimal number: leading blanks skipped, no
// digits read as 0, a minus sign (which would wrap an unsigned number) and
// anything beyond the largest body read as more than the limit.
uint64_t contentLength(const std::string& text) {
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  if (pos < text.size() && text[pos] == '-') return kMaxBodyBytes + 1;
  if (pos < text.size() && text[pos] == '+') ++pos;
  uint64_t value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
    if (value > kMaxBodyBytes) return kMaxBodyBytes + 1;
  }
  return value;
}

}  // namespace

Json errorJson(const std::string& message) {
  Json error(Json::Object);
  error["error"] = message;
  return error;
}

const std::string& Request::header(const std::string& name) const {
  static const std::string none;
  const auto found = headers.find(name);
  return found == headers.end() ? none : found->second;
}

Parse scanHead(std::string_view input, HeadScan& scan) {
  // A blank line that ends the head may begin at kMaxHeaderBytes at the
  // latest: nothing past its end is searched.
  const size_t limit = std::min(input.size(), kMaxHeaderBytes + kBlankLine.size());
  while (scan.scanned < limit) {
    const void* found = std::memchr(input.data() + scan.scanned, '\n', limit - scan.scanned);
    if (found == nullptr) {
      scan.scanned = limit;
      break;
    }
    const size_t at = static_cast<size_t>(static_cast<const char*>(found) - input.data());
    scan.scanned = at + 1;
    if (at >= 3 && input.compare(at - 3, kBlankLine.size(), kBlankLine) == 0) {
      scan.end = at - 3;  // at most kMaxHeaderBytes: the search stops after a blank line there
      return Parse::Complete;
    }
    if (++scan.lines > kMaxHeaderLines) return Parse::HeaderTooLarge;
  }
  if (input.size() <= kMaxHeaderBytes) return Parse::Incomplete;
  // Past the limit without the blank line: it may still come only if it
  // began at kMaxHeaderBytes or before, and what came of it so far is there.
  for (size_t begin = input.size() - std::min(input.size(), kBlankLine.size() - 1); begin <= kMaxHeaderBytes; ++begin)
    if (kBlankLine.compare(0, input.size() - begin, input.substr(begin)) == 0) return Parse::Incomplete;
  return Parse::HeaderTooLarge;
}

Parse parseHead(std::string_view block, Request& out, uint64_t& length) {
  Request request;
  size_t lineEnd = block.find('\n');
  const std::string_view first = block.substr(0, lineEnd);
  size_t pos = 0;
  request.method = std::string(nextToken(first, pos));
  const std::string_view target = nextToken(first, pos);
  request.path = std::string(target.substr(0, target.find('?')));

  while (lineEnd != std::string_view::npos) {
    const size_t start = lineEnd + 1;
    lineEnd = block.find('\n', start);
    const std::string_view line = block.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = toLower(trim(std::string(line.substr(0, colon))));
    if (name == "host" && request.headers.count(name) != 0) request.badHost = true;
    request.headers[std::move(name)] = trim(std::string(line.substr(colon + 1)));
  }
  if (!validHost(request.header("host"))) request.badHost = true;

  length = contentLength(request.header("content-length"));
  out = std::move(request);
  return length > kMaxBodyBytes ? Parse::BodyTooLarge : Parse::Complete;
}

Parse parseRequest(std::string_view input, Request& out, size_t& needed) {
  needed = 0;
  HeadScan scan;
  const Parse head = scanHead(input, scan);
  if (head != Parse::Complete) return head;
  Request request;
  uint64_t length = 0;
  if (parseHead(input.substr(0, scan.end), request, length) == Parse::BodyTooLarge) return Parse::BodyTooLarge;
  needed = scan.end + kBlankLine.size() + static_cast<size_t>(length);
  if (input.size() < needed) return Parse::Incomplete;
  request.body = std::string(input.substr(scan.end + kBlankLine.size(), static_cast<size_t>(length)));
  out = std::move(request);
  return Parse::Complete;
}

Server::Server(std::string name, Handler handler) : name(std::move(name)), handler(std::move(handler)) {}

Server::~Server() {
  for (Connection& connection : connections) close(connection);
  for (Lingering& socket : lingering_) closeSocket(socket.socket);
  closeSocket(listener);
}

bool Server::listen(uint16_t port) { return listen(port, false); }

bool Server::listen(uint16_t port, bool loopbackOnlyIn) {
  if (port == 0) {
    logLine("INFO", "%s off (port 0)", name.c_str());
    return false;
  }
  loopbackOnly = loopbackOnlyIn;
  listener = loopbackOnly ? openLoopbackListener(port) : openListenSocket(SOCK_STREAM, port, kPanelListenBacklog);
  if (listener == kNoSocket) {
    logLine("WARN", "%s: port %u cannot be opened, the panel is off", name.c_str(), static_cast<unsigned>(port));
    return false;
  }
  logLine("INFO", "%s on http://localhost:%u%s", name.c_str(), static_cast<unsigned>(port),
          loopbackOnly ? " (this machine only)" : "");
  return true;
}

void Server::collect(std::vector<pollfd>& fds) const {
  if (listener == kNoSocket) return;
  // While accepting is paused, or the places are taken and as many
  // newcomers wait as may, the listener stays in the set (so that the
  // entries keep their places) but asks for nothing: newcomers wait in the
  // listen queue.
  // Room is judged at the time of the last pass: a grace that ended since
  // wakes the loop (nextGraceEndMs), and the listener is read from the pass
  // after that.
  const bool accepting = nowMillis() >= acceptPausedUntil_ && roomForNewcomers(passMs_);
  fds.push_back({listener, static_cast<short>(accepting ? POLLIN | POLLPRI : 0), 0});
  for (const Connection& connection : connections) {
    // A streamed response waiting for its producer asks for nothing: what
    // the client sends is not read any more, and a half-close must not end
    // it (a hang-up or an error is reported all the same).
    short events = hasOutput(connection) ? POLLOUT : POLLIN;
    if (events == POLLIN && connection.stream != nullptr) events = 0;
    fds.push_back({connection.socket, events, 0});
  }
  for (const Lingering& socket : lingering_) fds.push_back({socket.socket, POLLIN, 0});
}

bool Server::hasOutput(const Connection& connection) {
  if (!connection.output.empty()) return true;
  const SharedBody* body = connection.stream.get();
  return body != nullptr && (connection.streamSent < body->text.size() || body->done);
}

void Server::refill(Connection& connection) {
  const SharedBody* body = connection.stream.get();
  if (body == nullptr || !connection.output.empty()) return;
  const size_t size = std::min(body->text.size() - connection.streamSent, kStreamChunkBytes);
  if (size > 0) {
    char head[24];
    const int length = std::snprintf(head, sizeof head, "%zx\r\n", size);
    connection.output.append(head, static_cast<size_t>(length));
    connection.output.append(body->text, connection.streamSent, size);
    connection.output += "\r\n";
    connection.streamSent += size;
  } else if (body->done) {
    connection.output = "0\r\n\r\n";
    connection.stream.reset();
  }
}

void Server::process(const pollfd* fds, size_t count) { process(fds, count, nowMillis()); }

void Server::process(const pollfd* fds, size_t count, int64_t nowMs) {
  if (listener == kNoSocket || count == 0) return;
  passMs_ = nowMs;
  writeBudget_ = kMaxWriteBytesPerPass;
  readBudget_ = kMaxReadBytesPerPass;
  newcomerBudget_ = kMaxNewcomerBytesPerPass;
  // Entry i + 1 belongs to connection i. Handlers run inside read and never
  // add connections, so the vector does not move during this walk. The walk
  // begins at the connection whose turn it is: the one after the connection
  // that spent the last budget (of bytes written or received), so that every
  // sender and every reader gets its share.
  const size_t entries = std::min(count - 1, connections.size());
  const size_t firstLingering = 1 + connections.size();  // their entries follow the connections'
  bool spent = false;
  for (size_t k = 0; k < entries; ++k) {
    const size_t i = (writeTurn_ + k) % entries;
    Connection& connection = connections[i];
    const pollfd& entry = fds[i + 1];
    if (connection.socket == kNoSocket || connection.socket != entry.fd) continue;
    if (entry.revents & (POLLIN | POLLPRI | POLLERR | POLLHUP)) read(connection, nowMs, readBudget_);
    if (connection.socket != kNoSocket && (entry.revents & POLLOUT)) flush(connection, nowMs);
    if (!spent && (writeBudget_ == 0 || readBudget_ == 0)) {
      spent = true;
      writeTurn_ = i + 1;
    }
  }
  tendLingering(fds + std::min(firstLingering, count), count - std::min(firstLingering, count), nowMs);
  if (fds[0].revents & (POLLIN | POLLPRI)) accept(nowMs);
  // Once a second, the send queues of the connections with more to send
  // are looked at: one that shrank is a client reading.
  const bool lookAtQueues = nowMs - lastExpiryMs_ >= 1000;
  size_t placed = countOpen(true);
  for (Connection& connection : connections) {
    if (connection.socket == kNoSocket) continue;
    // Idle (a client that takes what is sent is not, however slowly it
    // reads), or its request not whole in time (a response being sent is
    // not held to the deadline), or a streamed response going on too long.
    if (lookAtQueues && hasOutput(connection)) {
      const size_t queued = sendQueue(connection);
      if (queued < connection.sendQueued) connection.lastActivityMs = nowMs;
      connection.sendQueued = queued;
    }
    const bool streamTooLong = connection.stream != nullptr && nowMs - connection.streamStartMs > kMaxStreamMs;
    if (nowMs - connection.lastActivityMs > kIdleTimeoutMs ||
        (!connection.closeAfterSend && nowMs - connection.acceptedMs > kRequestDeadlineMs) || streamTooLong) {
      if (connection.placed) --placed;
      close(connection);
      continue;
    }
    // A waiting connection takes a place that is free, and at the end of
    // its grace a place or its leave.
    if (connection.placed || connection.closeAfterSend) continue;
    if (placed < kMaxConnections) {
      connection.placed = true;
      ++placed;
    } else if (!withinGrace(connection, nowMs)) {
      placeOrWait(connection, nowMs);
      placed = countOpen(true);
    }
  }
  // The turn stays with the same connection as those before it leave.
  const size_t turn = std::min(writeTurn_, connections.size());
  writeTurn_ -= static_cast<size_t>(std::count_if(connections.begin(), connections.begin() + static_cast<ptrdiff_t>(turn),
                                                  [](const Connection& c) { return c.socket == kNoSocket; }));
  connections.erase(
      std::remove_if(connections.begin(), connections.end(), [](const Connection& c) { return c.socket == kNoSocket; }),
      connections.end());
  if (nowMs - lastExpiryMs_ >= 1000) {
    lastExpiryMs_ = nowMs;
    wrongPasswords.expire(nowMs / 1000);
    if (nowMs / 1000 - beyondTable.sinceSec >= kWrongPasswordWindowSeconds) beyondTable.keys.clear();
    summariseLines(nowMs);
  }
}

void Server::noteWrongPassword(const std::string& label, int64_t nowMs) {
  if (wrongLines_.take(name, kWrongSummary, kWrongPasswordLinesPerMinute, nowMs))
    logLine("WARN", "%s: %s: wrong password", name.c_str(), label.c_str());
  if (nowMs - allWrongSinceMs_ >= kManyWrongPasswordsWindowMs) {
    allWrongSinceMs_ = nowMs;
    allWrong_ = 0;
  }
  if (++allWrong_ == kManyWrongPasswordsPerMinute)
    logLine("WARN",
            "%s: %lld wrong passwords from every address together within a minute; each address is still refused "
            "only after %u of its own",
            name.c_str(), static_cast<long long>(kManyWrongPasswordsPerMinute), kMaxWrongPasswords);
}

bool Server::passwordCheckAllowed(const std::string& address, int64_t nowSec) const {
  if (wrongPasswords.entries.count(address) != 0) return wrongPasswords.allowed(address, nowSec);
  return nowSec - beyondTable.sinceSec >= kWrongPasswordWindowSeconds || beyondTable.keys.count(keyHash(address)) == 0;
}

void Server::countWrongPassword(const std::string& address, int64_t nowMs) {
  const int64_t nowSec = nowMs / 1000;
  if (wrongPasswords.entries.count(address) != 0 || wrongPasswords.entries.size() < kMaxWrongPasswordAddresses) {
    wrongPasswords.note(address, nowSec);
    if (!wrongPasswords.allowed(address, nowSec) &&
        lockLines_.take(name, kLockSummary, kWrongPasswordLinesPerMinute, nowMs))
      logLine("WARN", "%s: %s: %u wrong passwords, refused for up to %lld s", name.c_str(), clientText(address).c_str(),
              kMaxWrongPasswords, static_cast<long long>(kWrongPasswordWindowSeconds));
    return;
  }
  if (nowSec - beyondTable.sinceSec >= kWrongPasswordWindowSeconds ||
      beyondTable.keys.size() >= kMaxAddressesBeyondTable) {
    beyondTable.keys.clear();
    beyondTable.sinceSec = nowSec;
  }
  beyondTable.keys.insert(keyHash(address));
  if (lockLines_.take(name, kLockSummary, kWrongPasswordLinesPerMinute, nowMs))
    logLine("WARN", "%s: %s: a wrong password beyond the %zu addresses counted one by one, refused for up to %lld s",
            name.c_str(), clientText(address).c_str(), kMaxWrongPasswordAddresses,
            static_cast<long long>(kWrongPasswordWindowSeconds));
}

void Server::summariseLines(int64_t nowMs) {
  wrongLines_.roll(name, kWrongSummary, nowMs);
  lockLines_.roll(name, kLockSummary, nowMs);
  roomLines_.roll(name, kRoomSummary, nowMs);
}

size_t Server::holds(const std::string& address) const {
  return static_cast<size_t>(std::count_if(connections.begin(), connections.end(), [&](const Connection& c) {
    return c.socket != kNoSocket && c.address == address;
  }));
}

size_t Server::countOpen(bool placed) const {
  return static_cast<size_t>(std::count_if(connections.begin(), connections.end(), [&](const Connection& c) {
    return c.socket != kNoSocket && c.placed == placed;
  }));
}

bool Server::withinGrace(const Connection& connection, int64_t nowMs) {
  return nowMs - connection.connectedMs < kRoomGraceMs;
}

bool Server::mayMakeRoom(const Connection& connection, int64_t nowMs) {
  return connection.socket != kNoSocket && connection.placed && !connection.closeAfterSend &&
         !withinGrace(connection, nowMs);
}

bool Server::roomForNewcomers(int64_t nowMs) const {
  return countOpen(true) < kMaxConnections || countOpen(false) < kMaxWaitingConnections ||
         std::any_of(connections.begin(), connections.end(),
                     [nowMs](const Connection& c) { return mayMakeRoom(c, nowMs); });
}

int64_t Server::nextGraceEndMs(int64_t nowMs) const {
  int64_t next = 0;
  for (const Connection& c : connections) {
    if (c.socket == kNoSocket || c.closeAfterSend || !withinGrace(c, nowMs)) continue;
    const int64_t end = c.connectedMs + kRoomGraceMs;
    if (next == 0 || end < next) next = end;
  }
  return next;
}

bool Server::placeFor(const Connection& newcomer, int64_t nowMs) {
  if (countOpen(true) < kMaxConnections) return true;
  if (std::none_of(connections.begin(), connections.end(),
                   [nowMs](const Connection& c) { return mayMakeRoom(c, nowMs); }))
    return false;
  return closeToMakeRoom(newcomer, Room::Place, nowMs);
}

bool Server::closeToMakeRoom(const Connection& newcomer, Room room, int64_t nowMs) {
  std::map<std::string_view, size_t> held;  // open connections by address, the newcomer left out
  for (const Connection& c : connections)
    if (c.socket != kNoSocket && &c != &newcomer) ++held[c.address];
  const size_t newcomerHolds = held[newcomer.address];
  // Of the connections that may go (for a place: placed, past their grace
  // and still reading their requests, of an address holding more than the
  // newcomer's; for a waiting place: waiting, with bytes that are not their
  // whole request), the address holding the most first, then the connection
  // connected first (the one that has been slowest to bring its request).
  Connection* victim = nullptr;
  size_t victimHolds = 0;
  for (Connection& c : connections) {
    if (&c == &newcomer) continue;
    const size_t holds = held[c.address];
    const bool may = room == Room::Place
                         ? mayMakeRoom(c, nowMs) && holds > newcomerHolds
                         : c.socket != kNoSocket && !c.placed && !c.closeAfterSend && !c.input.empty();
    if (!may) continue;
    if (victim == nullptr || holds > victimHolds || (holds == victimHolds && c.connectedMs < victim->connectedMs)) {
      victim = &c;
      victimHolds = holds;
    }
  }
  if (victim == nullptr) return false;
  if (roomLines_.take(name, kRoomSummary, kMakeRoomLinesPerMinute, nowMs))
    logLine("WARN", "%s: %zu connections %s: %s, whose request was not whole after %lld ms, closed to make room",
            name.c_str(), room == Room::Place ? kMaxConnections : kMaxWaitingConnections,
            room == Room::Place ? "open" : "wait", victim->peer.text().c_str(),
            static_cast<long long>(nowMs - victim->connectedMs));
  close(*victim);
  return true;
}

void Server::placeOrWait(Connection& connection, int64_t nowMs) {
  if (connection.socket == kNoSocket || connection.placed) return;
  // An answered connection stays beside the places until its answer is
  // out: closing it would lose the answer. Those are few (the listener is
  // read only while there is room) and leave at once.
  if (connection.closeAfterSend) return;
  if (placeFor(connection, nowMs)) {
    connection.placed = true;
    return;
  }
  if (!withinGrace(connection, nowMs)) {
    close(connection);
    return;
  }
  // Those waiting, answered ones included, this one among them.
  if (countOpen(false) > kMaxWaitingConnections && !closeToMakeRoom(connection, Room::Waiting, nowMs)) close(connection);
}

void Server::accept(int64_t nowMs) {
  // Newcomers cost the pass more than their bytes (an accept, a close that
  // drops what they sent when they are not kept): the pass accepts for at
  // most kAcceptSliceUs.
  const int64_t untilUs = steadyMicros() + kAcceptSliceUs;
  for (int taken = 0; taken < kMaxAcceptsPerPass && newcomerBudget_ > 0 && roomForNewcomers(nowMs) &&
                      (taken == 0 || steadyMicros() < untilUs);
       ++taken) {
    net::Endpoint peer;
    const Socket socket = net::acceptSocket(listener, peer);
    if (socket == kNoSocket) {
      const int error = lastSocketError();
      if (outOfResources(error)) {
        acceptPausedUntil_ = nowMs + kAcceptPauseMs;
        logLine("WARN", "%s: out of descriptors or memory (error %d), not accepting for %lld ms", name.c_str(), error,
                static_cast<long long>(kAcceptPauseMs));
      }
      return;
    }
    // Connections closed earlier in this pass hold no socket any more: they
    // count for no limit.
    std::string address = peer.senderText();
    if (!isLocalProxyPeer(peer) && holds(address) >= kMaxConnectionsPerAddress) {
      closeSocket(socket);
      continue;
    }
    setNonBlocking(socket);
    Connection connection;
    connection.socket = socket;
    connection.peer = peer;
    connection.address = std::move(address);
    connection.lastActivityMs = nowMs;
    connection.acceptedMs = nowMs;
    connection.connectedMs = nowMs - std::clamp<int64_t>(connectedFor(socket), 0, kRequestDeadlineMs);
    connections.push_back(std::move(connection));
    // Read at once: a request already whole is answered now, with no place;
    // else the newcomer takes a place, waits or leaves.
    read(connections.back(), nowMs, newcomerBudget_);
    placeOrWait(connections.back(), nowMs);
  }
}

void Server::read(Connection& connection, int64_t nowMs, size_t& budget) {
  char buffer[kReceiveChunkBytes];
  while (budget > 0) {
    const ssize_t got = ::recv(connection.socket, buffer, std::min(sizeof buffer, budget), 0);
    if (got < 0 && wouldBlock(lastSocketError())) return;
    if (got <= 0) {
      // The client closed or the connection broke before its request was
      // whole (a whole one was answered before this receive), or after a
      // response it had to linger for: nothing to answer.
      close(connection);
      return;
    }
    budget -= static_cast<size_t>(got);
    connection.lastActivityMs = nowMs;
    // Only a lingering connection, or an error or hang-up, brings a
    // connection with a queued response here: its bytes are never parsed,
    // nor held.
    if (connection.closeAfterSend) continue;
    take(connection, std::string_view(buffer, static_cast<size_t>(got)));
    // Answered: the rest goes out on write readiness. Nothing more is read,
    // so a client that half-closed after its request still gets all of it.
    if (connection.closeAfterSend || connection.socket == kNoSocket) return;
  }
}

void Server::take(Connection& connection, std::string_view bytes) {
  Request& request = connection.request;
  if (connection.needed == 0) {
    // The head: searched on from where the last search stopped.
    connection.input.append(bytes);
    switch (scanHead(connection.input, connection.head)) {
      case Parse::Incomplete:
        return;
      case Parse::HeaderTooLarge:
        refuse(connection, 431, "header too large");
        return;
      default:
        break;
    }
    const size_t headEnd = connection.head.end;
    uint64_t length = 0;
    if (parseHead(std::string_view(connection.input).substr(0, headEnd), request, length) == Parse::BodyTooLarge) {
      refuse(connection, 413, "body too large");
      return;
    }
    connection.needed = headEnd + kBlankLine.size() + static_cast<size_t>(length);
    // The body's first bytes came with the head: they are its first bytes,
    // but none beyond its length.
    const std::string_view first =
        std::string_view(connection.input).substr(headEnd + kBlankLine.size(), static_cast<size_t>(length));
    connection.requestIn = first.size() == length;
    if (request.badHost) {
      refuse(connection, 400, "bad Host header");
      return;
    }
    if (admit) {
      if (!admit(connection, request)) {
        // Answered at its head: its body is never read.
        if (!connection.closeAfterSend) close(connection);
        dropRequest(connection);
        return;
      }
      request.admitted = true;
    }
    request.body.reserve(static_cast<size_t>(length));
    request.body.append(first);
  } else {
    const size_t length = connection.needed - connection.head.end - kBlankLine.size();
    request.body.append(bytes.substr(0, length - request.body.size()));
    connection.requestIn = request.body.size() == length;
  }
  if (!connection.requestIn) return;
  handler(connection, request);
  // A handler always answers; one that did not leaves nothing to wait for.
  if (!connection.closeAfterSend) close(connection);
  dropRequest(connection);
}

void Server::refuse(Connection& connection, int status, const char* text) {
  respond(connection, status, kTextType, text);
  dropRequest(connection);
}

void Server::dropRequest(Connection& connection) {
  connection.input.clear();
  connection.input.shrink_to_fit();
  connection.request = Request();
}

void Server::flush(Connection& connection, int64_t nowMs) {
  refill(connection);
  bool sentAny = false;
  while (!connection.output.empty()) {
    // The pass's bytes are spent: the rest waits for a later pass (its
    // socket stays writable, so the next poll returns at once).
    if (writeBudget_ == 0) break;
    const size_t size = std::min(connection.output.size(), writeBudget_);
    const ssize_t sent = sendSocket(connection.socket, connection.output.data(), size);
    if (sent < 0 && wouldBlock(lastSocketError())) break;
    if (sent <= 0) {
      close(connection);
      return;
    }
    writeBudget_ -= static_cast<size_t>(sent);
    connection.output.erase(0, static_cast<size_t>(sent));
    connection.lastActivityMs = nowMs;
    sentAny = true;
    refill(connection);
  }
  // The queue as the sends left it: the client's reading shrinks it.
  if (sentAny && hasOutput(connection)) connection.sendQueued = sendQueue(connection);
  // More to send, or a streamed body not whole yet (its producer adds more
  // in a later pass).
  if (hasOutput(connection) || connection.stream != nullptr) return;
  if (connection.closeAfterSend) finish(connection, nowMs);
}

void Server::finish(Connection& connection, int64_t nowMs) {
  if (connection.requestIn) {
    close(connection);
    return;
  }
  // The client may still be sending what was refused: closing now would
  // reset the connection, and a reset may take the response with it before
  // the client read it. The sending side ends here (the client reads the
  // end of the response); the socket lingers apart from the connections,
  // whose place is free at once.
  ::shutdown(connection.socket, SHUT_WR);
  // Past kMaxLingering the oldest still open goes; closed entries leave at
  // the end of the pass, so that the poll entries keep their order.
  size_t open = 0;
  for (const Lingering& socket : lingering_) open += socket.socket != kNoSocket ? 1 : 0;
  for (Lingering& socket : lingering_) {
    if (open < kMaxLingering) break;
    if (socket.socket == kNoSocket) continue;
    closeSocket(socket.socket);
    socket.socket = kNoSocket;
    --open;
  }
  lingering_.push_back({connection.socket, nowMs + kLingerMs});
  connection.socket = kNoSocket;
  close(connection);
}

void Server::tendLingering(const pollfd* fds, size_t count, int64_t nowMs) {
  char buffer[kReceiveChunkBytes];
  // The entries follow the lingering sockets collected, in order; those
  // that began to linger in this pass have none yet.
  for (size_t i = 0; i < lingering_.size(); ++i) {
    Lingering& socket = lingering_[i];
    if (i < count && fds[i].fd == socket.socket && (fds[i].revents & (POLLIN | POLLPRI | POLLERR | POLLHUP))) {
      while (readBudget_ > 0) {
        const ssize_t got = ::recv(socket.socket, buffer, std::min(sizeof buffer, readBudget_), 0);
        if (got < 0 && wouldBlock(lastSocketError())) break;
        if (got <= 0) {
          closeSocket(socket.socket);
          socket.socket = kNoSocket;
          break;
        }
        readBudget_ -= static_cast<size_t>(got);
      }
    }
    if (socket.socket != kNoSocket && nowMs >= socket.untilMs) {
      closeSocket(socket.socket);
      socket.socket = kNoSocket;
    }
  }
  std::erase_if(lingering_, [](const Lingering& socket) { return socket.socket == kNoSocket; });
}

size_t Server::sendQueue(const Connection& connection) {
  int queued = 0;
  if (::ioctl(connection.socket, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<size_t>(queued);
}

void Server::close(Connection& connection) {
  closeSocket(connection.socket);
  connection.socket = kNoSocket;
  connection.stream.reset();
  connection.output.clear();
  connection.output.shrink_to_fit();
}

void Server::respond(Connection& connection, int status, const std::string& contentType, const std::string& body,
                     bool askPassword) {
  connection.stream.reset();
  std::string& out = connection.output;
  out = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status);
  out += "\r\nContent-Type: " + contentType;
  out += "\r\nContent-Length: " + std::to_string(body.size());
  out += "\r\nCache-Control: no-store\r\nX-Frame-Options: DENY\r\nConnection: close\r\n";
  if (askPassword) out += "WWW-Authenticate: Basic realm=\"" + name + "\", charset=\"UTF-8\"\r\n";
  out += "\r\n";
  out += body;
  connection.closeAfterSend = true;
  if (connection.socket != kNoSocket) flush(connection, passMs_ != 0 ? passMs_ : nowMillis());
}

void Server::respondStream(Connection& connection, const std::string& contentType,
                           std::shared_ptr<const SharedBody> body) {
  std::string& out = connection.output;
  out = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType;
  out += "\r\nTransfer-Encoding: chunked";
  out += "\r\nCache-Control: no-store\r\nX-Frame-Options: DENY\r\nConnection: close\r\n\r\n";
  connection.stream = std::move(body);
  connection.streamSent = 0;
  connection.streamStartMs = passMs_ != 0 ? passMs_ : nowMillis();
  connection.closeAfterSend = true;
  if (connection.socket != kNoSocket) flush(connection, connection.streamStartMs);
}

void Server::sendJson(Connection& connection, int status, const Json& value) {
  respond(connection, status, "application/json; charset=utf-8", value.dump());
}

}  // namespace http
