// Announcements and popups: operators reach the players with a news item
// in the main menu (kept by social::News), a popup to every player online,
// or both. A player in a match is not interrupted: the popup waits in
// `AdminPanel::popups` and the panel's tick sends it once the match is
// over. A waiting popup lives until the first tick at which its player has
// a live session out of a match (sent), or has no live session (dropped:
// a player who left during the match does not get it later), or until the
// account is banned or deleted (dropPopups).
#include "admin/admin_panel.h"

#include "accounts/client_text.h"
#include "accounts/popup.h"
#include "foundation/log.h"
#include "server/server.h"
#include "social/news.h"

namespace {

// Operator texts in log lines: one line, cut.
constexpr size_t kMaxLoggedBytes = 200;

}  // namespace

void AdminPanel::announce(http::Connection& connection, const Json& body) {
  const std::string title = http::trim(body.get("title").asString(""));
  const std::string message = http::trim(body.get("message").asString(""));
  const bool popup = body.get("popup").asBool(true);
  const bool news = body.get("news").asBool(true);
  if (message.empty()) {
    http.sendJson(connection, 400, http::errorJson("the message is empty"));
    return;
  }
  if (!popup && !news) {
    http.sendJson(connection, 400, http::errorJson("neither popup nor news"));
    return;
  }
  const std::string logged = clientText(message, kMaxLoggedBytes);

  Json reply(Json::Object);
  if (news) {
    const int64_t id = news_.addNews(title, message);
    reply["newsId"] = id;
    logLine("INFO", "admin panel: news %lld: %s", static_cast<long long>(id), logged.c_str());
  }
  int64_t sent = 0;
  int64_t later = 0;
  if (popup) {
    const Json payload = popupMessage(title, message);
    for (Session* session : server.onlinePlayers()) {
      if (userInMatch(session->userId)) {
        popups[session->userId].push_back(payload);
        ++later;
      } else {
        sendPopup(server, *session, payload);
        ++sent;
      }
    }
    logLine("INFO", "admin panel: popup to %lld players (%lld after their match): %s",
            static_cast<long long>(sent + later), static_cast<long long>(later), logged.c_str());
  }
  reply["sent"] = sent;
  reply["later"] = later;
  http.sendJson(connection, 200, reply);
}

Json AdminPanel::newsJson() {
  Json reply(Json::Object);
  reply["items"] = news_.adminNews();
  return reply;
}

void AdminPanel::removeNews(http::Connection& connection, const Json& body) {
  const std::string id = body.get("remove").asString("");
  if (!news_.deleteNews(id)) {
    http.sendJson(connection, 404, http::errorJson("no such news"));
    return;
  }
  logLine("INFO", "admin panel: news %s deleted", clientText(id, kMaxLoggedBytes).c_str());
  http.sendJson(connection, 200, newsJson());
}

void AdminPanel::deliverPopups() {
  for (auto it = popups.begin(); it != popups.end();) {
    Session* session = server.findUserSession(it->first, nullptr);
    if (session == nullptr) {
      it = popups.erase(it);
      continue;
    }
    if (userInMatch(it->first)) {
      ++it;
      continue;
    }
    for (const Json& payload : it->second) sendPopup(server, *session, payload);
    it = popups.erase(it);
  }
}

void AdminPanel::dropPopups(int64_t userId) { popups.erase(userId); }
