// The small account commands (see account_info.h). They read the account
// and the settings and change nothing but the session's room id (201) and
// the searches a player leaves by entering the lobby.
#include "accounts/account_info.h"

#include "accounts/accounts.h"
#include "accounts/client_text.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "server/server.h"
#include "settings/settings.h"

#include <algorithm>
#include <limits>

namespace {

// Item slots of the purchases reply, in the order the client shows them.
constexpr const char* kItemSlots[] = {"head", "forma", "krampon", "sapka", "gozluk", "kuyruk", "kombin"};
// Kinds of rewarded videos with a daily limit, in the reply's order.
constexpr const char* kVideoKinds[] = {"matchresultVideoX2Gold", "matchresultVideoX2Point",
                                       "matchresultVideoRestoreSupporter"};

// Gives the settings' "server" section, or a static empty Json while no settings are loaded, so
// callers can chain get() without a null check; the static lives for the whole program, so the
// returned reference never dangles.
const Json& serverSection(Server& server) {
  static const Json none;
  return server.settings == nullptr ? none : server.settings->server();
}

// Wraps the result with replyOk and sends it under the request's own command number, so each ok
// reply here answers the command that asked for it.
void replyWith(Server& server, Session& session, const Message& message, Json result) {
  server.sendJson(session, message.command, replyOk(std::move(result)));
}

}  // namespace

// Answers every request with the same error, whatever the payload, and needs no login.
void handleFeature(Server& server, Session& session, const Message& message) {
  server.sendJson(session, message.command, replyError("notfound"));
}

void handleJoinRoom(Accounts& accounts, Session& session, const Message& message) {
  Server& server = accounts.server;
  const std::string iid = message.object().get("iid").asString("");
  // The lobby's iid is read from the settings at every request, so a reload changes it at once.
  if (iid == serverSection(server).get("lobbyIid").asString("")) {
    // Only a logged-in session runs the lobby hooks; an anonymous session still gets its iid set
    // and an ok reply, since this path has no login guard.
    if (session.userId != 0) {
      // One timestamp is taken before the loop so that every hook sees the same time.
      const int64_t nowMs = nowMillis();
      for (const auto& hook : accounts.lobbyHooks) hook(session, nowMs);
    }
    session.iid = iid;
    replyWith(server, session, message, Json(Json::Object));
    return;
  }
  // rejoinMatch may be empty when no feature set it, and then the request falls through to the
  // warning; when it returns true it has answered already, so nothing more is sent here.
  if (accounts.rejoinMatch && accounts.rejoinMatch(session, iid, message.command)) return;
  logLine("WARN", "%s: room %s is not known", sessionLabel(session).c_str(), clientText(iid).c_str());
  server.sendJson(session, message.command, replyError("room not found"));
}

void handleOnlineCount(Server& server, Session& session, const Message& message) {
  // Clamping to 0..INT32_MAX keeps the 32-bit cast from wrapping: a negative count sends 0, and
  // 3,000,000,000 sends 2147483647, so the top byte's high bit is never set.
  const int64_t count = std::clamp<int64_t>(server.onlineCount(), 0, std::numeric_limits<int32_t>::max());
  const uint32_t value = static_cast<uint32_t>(count);
  // Lowest byte first: a count of 300 (0x12C) goes out as 2C 01 00 00.
  const std::vector<uint8_t> payload = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  server.sendBinary(session, message.command, payload);
}

void handleEmpty6014(Accounts& accounts, Session& session, const Message& message) {
  // On null, requireUser has already answered and flagged the session to close, so nothing else
  // may be sent.
  if (accounts.requireUser(session, message) == nullptr) return;
  replyWith(accounts.server, session, message, Json(Json::Object));
}

void handleWinsSupporters(Accounts& accounts, Session& session, const Message& message) {
  Server& server = accounts.server;
  const User* user = accounts.requireUser(session, message);
  if (user == nullptr) return;
  Json result(Json::Object);
  result["win"] = user->win;
  result["supporters"] = user->supporters;
  replyWith(server, session, message, std::move(result));
}

void handlePurchases(Accounts& accounts, Session& session, const Message& message) {
  Server& server = accounts.server;
  const User* user = accounts.requireUser(session, message);
  if (user == nullptr) return;
  Json purchases(Json::Array);
  for (const char* slot : kItemSlots) {
    Json ids(Json::Array);
    const Json& owned = user->purchases.get(slot);
    // A missing or non-array slot still yields its entry with an empty id list, so the reply
    // always holds one entry per slot in kItemSlots' order.
    if (owned.type == Json::Array) {
      // Each id is read as an integer with 0 as the fallback given to asInt.
      for (const Json& id : owned.items) ids.push(Json(id.asInt(0)));
    }
    Json entry(Json::Object);
    entry["object"] = slot;
    entry["purchase"] = std::move(ids);
    purchases.push(std::move(entry));
  }
  Json result(Json::Object);
  result["purchases"] = std::move(purchases);
  result["watched_video_products"] = Json(Json::Array);
  replyWith(server, session, message, std::move(result));
}

// A fixed answer with no login check; "count" is the text "0", not a number.
void handleRemoveAds(Server& server, Session& session, const Message& message) {
  Json result(Json::Object);
  result["count"] = "0";
  result["removeAds"] = false;
  replyWith(server, session, message, std::move(result));
}

void handlePowerups(Accounts& accounts, Session& session, const Message& message) {
  Server& server = accounts.server;
  const User* user = accounts.requireUser(session, message);
  if (user == nullptr) return;
  Json result(Json::Object);
  static const Json none;
  // The names come from the settings catalog, not from the account: a power-up the account holds
  // but the catalog lacks is left out, and a catalog name the account lacks reads 0. Without
  // settings, or without a "powerups" list, the reply is {}.
  const Json& names = server.settings == nullptr ? none : server.settings->catalog.get("powerups");
  if (names.type == Json::Array) {
    for (const Json& name : names.items) {
      const std::string key = name.asString("");
      result[key] = user->powerups.get(key).asInt(0);
    }
  }
  replyWith(server, session, message, std::move(result));
}

void handleCounters(Accounts& accounts, Session& session, const Message& message) {
  Server& server = accounts.server;
  const User* user = accounts.requireUser(session, message);
  if (user == nullptr) return;
  Json result(Json::Object);
  // Both counts are the sizes of the entries stored in the account's state.
  result["count"] = static_cast<int64_t>(user->state.get("friendRequests").size());
  result["messages"] = accounts.unreadChatTotal(*user);
  result["lastAnnouncementId"] = accounts.newestNewsId();
  result["inbox"] = static_cast<int64_t>(user->state.get("inbox").size());
  replyWith(server, session, message, std::move(result));
}

void handleRewardedVideos(Accounts& accounts, Session& session, const Message& message) {
  Server& server = accounts.server;
  const User* user = accounts.requireUser(session, message);
  if (user == nullptr) return;
  const Json& limits = serverSection(server).get("rewardedVideos");
  const Json& videos = user->state.get("videos");
  // Days are counted as seconds / 86400, so nowSeconds() = 172800 is day 2. Stored counts apply
  // only when "videos"."day" matches today; on any other day the full limit is left.
  const bool sameDay = videos.get("day").asInt(0) == nowSeconds() / 86400;
  Json result(Json::Object);
  for (const char* kind : kVideoKinds) {
    const int64_t limit = limits.get(kind).asInt(0);
    int64_t left = limit;
    // Stored counts may be anything; the difference saturates.
    const int64_t watched = videos.get(kind).asInt(0);
    // Without overflow, __builtin_sub_overflow has already stored limit - watched in left. On
    // overflow, a negative watched means the true difference exceeded the maximum, so left
    // saturates high; otherwise it fell below the minimum, so left becomes 0.
    if (sameDay && __builtin_sub_overflow(limit, watched, &left))
      left = watched < 0 ? std::numeric_limits<int64_t>::max() : 0;
    // A count above the limit gives a negative difference, which is sent as 0: limit 5 and watched
    // 7 give -2, sent as 0; watched 2 gives 3.
    result[kind] = std::max<int64_t>(0, left);
  }
  replyWith(server, session, message, std::move(result));
}
