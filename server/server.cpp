// The Server object: construction, the ports, lookups on the session list,
// kicks, the address-ban test, session numbers and the texts that name a
// session in log lines.
#include "server/server.h"

#include "accounts/database.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "server/webrtc.h"

#include <cstdio>
#include <set>

Server::Server(Settings* settings, Database* database) : settings(settings), database(database) {}

Server::~Server() {
  for (Session* session : sessions) delete session;
  sessions.clear();
}

bool Server::listen(uint16_t gamePortIn, uint16_t webPortIn) {
  gamePort = gamePortIn;
  gameListener = openListenSocket(SOCK_STREAM, gamePortIn);
  if (gameListener == kNoSocket) return false;
  udpSocket = openListenSocket(SOCK_DGRAM, gamePortIn);
  if (udpSocket == kNoSocket) return false;
  logLine("INFO", "listening on TCP and UDP port %u", static_cast<unsigned>(gamePortIn));
  if (webPortIn == 0) {
    logLine("INFO", "no WebSocket for the web version (web-port=0)");
  } else {
    webListener = openListenSocket(SOCK_STREAM, webPortIn);
    if (webListener == kNoSocket) {
      logLine("WARN", "web port %u is taken: no web version", static_cast<unsigned>(webPortIn));
    } else {
      webPort = webPortIn;
      logLine("INFO", "WebSocket (the web version) on TCP port %u", static_cast<unsigned>(webPortIn));
    }
  }
  startWebRtc();
  return true;
}

Session* Server::findSession(uint64_t id) const {
  for (Session* session : sessions)
    if (session->live() && session->id == id) return session;
  return nullptr;
}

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

bool Server::isAddressBanned(const std::string& address) const {
  if (database == nullptr) return false;
  return database->meta.get("ipBans").has(address);
}

int32_t Server::newSessionNumber() const {
  for (;;) {
    const int32_t number = static_cast<int32_t>(randomDeviceValue() & 0x7FFFFFFFu);
    if (number == 0 || resumeTable.count(number) != 0) continue;
    bool taken = false;
    for (const Session* session : sessions)
      if (session->number == number) taken = true;
    if (!taken) return number;
  }
}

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

std::string clip(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  return text.substr(0, max) + "...";
}
