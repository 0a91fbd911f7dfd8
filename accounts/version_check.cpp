// Version numbers, the new-version popup and the version check (see
// version_check.h). The minimum version comes from the master servers
// (Server::minimumVersion); empty means no client is too old.
#include "accounts/version_check.h"

#include "accounts/client_text.h"
#include "accounts/popup.h"
#include "foundation/log.h"
#include "server/server.h"
#include "settings/settings.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace {

// The six characters that "%d" skips, fixed here rather than taken from a locale.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One "%d" at pos: blanks, a sign, at least one digit; saturated at the
// 32-bit limits. Moves pos past what it read; nothing when no digit follows.
std::optional<int64_t> readNumber(const std::string& text, size_t& pos) {
  // Works on a copy of pos, so a read that finds no digit leaves pos where it was.
  size_t i = pos;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  // One above the int32 maximum, so "-2147483648" reads exactly as the minimum, while a positive
  // value at the cap is clamped back down. Example: "9999999999" stops at 2147483648 and returns
  // 2147483647.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = std::min(kLimit, value * 10 + (text[i] - '0'));
  pos = i;
  if (negative) return std::max<int64_t>(-value, std::numeric_limits<int32_t>::min());
  return std::min<int64_t>(value, std::numeric_limits<int32_t>::max());
}

}  // namespace

int32_t versionNumber(const std::string& text) {
  size_t pos = 0;
  const std::optional<int64_t> major = readNumber(text, pos);
  // The dot must follow the first number directly: "1 .2" reads as 0.
  if (!major || pos >= text.size() || text[pos] != '.') return 0;
  ++pos;
  const std::optional<int64_t> minor = readNumber(text, pos);
  // The second read skips blanks after the dot, so "1. 5" reads as 105.
  if (!minor || *major == 32) return 0;
  // Example: "1.9" reads as 109 and "1.10" as 110. Both parts fit in int32, so the product fits in
  // int64 before the clamp.
  const int64_t number = *major * 100 + *minor;
  return static_cast<int32_t>(
      std::clamp<int64_t>(number, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void sendNewVersionPopup(Server& server, Session& session) {
  const bool turkish = session.language == "TR";
  sendPopup(server, session,
            popupMessage(turkish ? "Oyunu yeniden başlat" : "Restart the game",
                         turkish ? "Yeni sürüm çıktı: maç oynamak için oyunu yeniden başlat."
                                 : "A new version is out: restart the game to play matches."));
}

void handleVersionCheck(Server& server, Session& session, const Message& message) {
  const Json request = message.object();
  const std::string version = request.get("version").asString("");
  // An empty minimum lets every client through; otherwise a version text that reads as 0 is below
  // any positive minimum.
  if (server.minimumVersion.empty() || versionNumber(version) >= versionNumber(server.minimumVersion)) {
    server.sendJson(session, message.command, replyError("up to date"));
    return;
  }
  const std::string label = sessionLabel(session);
  const std::string shownVersion = clientText(version);
  const std::string deviceType = request.get("deviceType").asString("");
  // A web client gets only the "restart" error and the popup, with no download address.
  if (deviceType == "WEB") {
    logLine("INFO", "%s: version %s below %s, must restart", label.c_str(), shownVersion.c_str(),
            server.minimumVersion.c_str());
    server.sendJson(session, message.command, replyError("restart"));
    sendNewVersionPopup(server, session);
    return;
  }
  // Without settings the address starts empty; only ANDROID gets the download path appended, and
  // every other device type gets siteUrl alone.
  std::string url = server.settings == nullptr ? "" : server.settings->server().get("siteUrl").asString("");
  if (deviceType == "ANDROID") url += "/download/Brimwhirl.apk";
  logLine("INFO", "%s: version %s below %s, must update", label.c_str(), shownVersion.c_str(),
          server.minimumVersion.c_str());
  Json result(Json::Object);
  result["url"] = url;
  server.sendJson(session, message.command, replyOk(std::move(result)));
}
