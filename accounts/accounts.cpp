// The accounts object (see accounts.h): the account commands with their
// metadata, the account hooks in the core, the login record, the login guard
// and the saves. The account commands themselves live in the files named
// after them; deletion and the clean-up in upkeep.cpp.
#include "accounts/accounts.h"

#include "accounts/account_info.h"
#include "accounts/client_settings.h"
#include "accounts/database.h"
#include "accounts/hello.h"
#include "accounts/login.h"
#include "accounts/profile.h"
#include "accounts/user.h"
#include "accounts/version_check.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "settings/settings.h"

namespace {

using AccountHandler = void (*)(Accounts&, Session&, const Message&);

}  // namespace

// Both SettingsReply members get builders that capture this and read the settings through server
// only when they run, which is after construction.
Accounts::Accounts(Server& serverIn, Database& databaseIn)
    : server(serverIn),
      database(databaseIn),
      clientSettingsReply_([this] { return clientSettingsReply(server); }),
      storeCatalogReply_([this] { return storeCatalogReply(server); }) {
  // Adapts a handler that takes Accounts& to the core's CommandHandler by capturing this; the
  // Server& the core passes is ignored, and the handler reaches the server through
  // accounts.server.
  const auto with = [this](AccountHandler handler) -> CommandHandler {
    return [this, handler](Server&, Session& session, const Message& message) { handler(*this, session, message); };
  };
  // The handler holds the SettingsReply by reference, so the member must outlive the command
  // table; the reply goes out through the Server& the core passes.
  const auto cached = [](SettingsReply& reply) -> CommandHandler {
    return [&reply](Server& s, Session& session, const Message& message) { reply.send(s, session, message.command); };
  };
  // The login and sign-up payloads carry passwords; a team-chat connection
  // logs in with 100 too.
  server.addCommand(5, {}, with(handleHello));
  server.addCommand(106, {}, cached(clientSettingsReply_));
  server.addCommand(201, {}, with(handleJoinRoom));
  // A sign-up or a login checks a password hash and writes the login
  // history: a client repeating them waits for its budget.
  server.addCommand(101, {.secret = true, .weight = 8}, with(handleSignUp));
  server.addCommand(100, {.secret = true, .teamChat = true, .weight = 8}, with(handleLogin));
  // Handlers that take only Server& are registered directly, without the adapter.
  server.addCommand(104, {}, handleFeature);
  server.addCommand(6014, {}, with(handleEmpty6014));
  server.addCommand(150, {}, cached(storeCatalogReply_));
  server.addCommand(6100, {}, with(handlePurchases));
  server.addCommand(7000, {}, with(handlePowerups));
  server.addCommand(5601, {.weight = 2}, with(handleMyProfile));
  server.addCommand(7643, {}, with(handleRewardedVideos));
  server.addCommand(5000, {}, handleVersionCheck);
  server.addCommand(6107, {}, handleRemoveAds);
  server.addCommand(6016, {}, with(handleWinsSupporters));
  server.addCommand(5613, {}, handleOnlineCount);
  server.addCommand(7109, {}, with(handleCounters));

  // Every hook captures this, so this object must stay alive as long as the server may call them.
  server.tickHooks.push_back([this](Server&, int64_t nowMs) { tick(nowMs); });
  server.disconnectHooks.push_back([this](Server&, Session& session, int64_t nowMs) { onDisconnect(session, nowMs); });
  server.resumeHooks.push_back([this](Server&, Session& session, int64_t) { passwords.resumed(session); });
  server.versionGate = [this](Server&, Session& session, const Message& message) {
    return versionAllows(session, message);
  };
  // Looks the address up in the store's "ipBans" at every check, so a change there takes effect
  // for the next connection without a restart.
  server.addressBanned = [this](const std::string& address) { return database.meta.get("ipBans").has(address); };
}

// Milliseconds become whole seconds by integer division (1234567 ms gives 1234 s). The limiters
// and passwords expire before the settings hook and the clean-up run.
void Accounts::tick(int64_t nowMs) {
  const int64_t nowSec = nowMs / 1000;
  signUpLimiter.expire(nowSec);
  loginLimiter.expire(nowSec);
  passwords.expire();
  settingsChangedHook(*this);
  cleanup.run(*this, nowSec);
}

void Accounts::onDisconnect(Session& session, int64_t nowMs) {
  // The password is handed over for every closing session, logged in or not, before the early
  // return below.
  passwords.closed(session);
  // Only player sessions record a last-seen time; game-app and team-chat connections and anonymous
  // sessions leave the account as it is.
  if (session.userId == 0 || session.gameApp || session.teamChat) return;
  if (User* user = database.findUser(session.userId)) {
    user->lastSeenAt = nowMs / 1000;
    database.markDirty(*user);
  }
}

bool Accounts::versionAllows(Session& session, const Message& message) {
  // No minimum version set, or a client that sent no version, always passes; otherwise the two
  // versions are compared by versionNumber.
  if (server.minimumVersion.empty() || session.version.empty() ||
      versionNumber(session.version) >= versionNumber(server.minimumVersion))
    return true;
  logLine("INFO", "%s: version %s below %s, no match (%d)", sessionLabel(session).c_str(), session.version.c_str(),
          server.minimumVersion.c_str(), message.command);
  sendNewVersionPopup(server, session);
  // The popup has been sent already; the core decides what refusing means for the message.
  return false;
}

void Accounts::login(Session& session, User& user) {
  // The session is bound with the loaded settings' generation, or keeps its own when none are
  // loaded.
  const uint64_t generation =
      server.settings != nullptr ? static_cast<uint64_t>(server.settings->generation) : session.settingsGeneration;
  server.bindUser(session, user.id, generation);

  user.lastLoginAt = nowSeconds();
  user.lastIp = sessionAddress(session);
  // Device and version are overwritten only by non-empty values, while the language is always
  // copied, even when empty.
  if (!session.device.empty()) user.device = session.device;
  if (!session.version.empty()) user.version = session.version;
  user.language = session.language;
  database.markDirty(user);

  // The history entry is filled after the account is updated, so it records the values of this
  // login.
  LoginEntry entry;
  entry.time = user.lastLoginAt;
  entry.userId = user.id;
  entry.username = user.username;
  entry.address = user.lastIp;
  entry.installId = session.installId;
  entry.device = user.device;
  entry.version = user.version;
  logins.add(entry);
}

User* Accounts::requireUser(Session& session, const Message& message) {
  if (session.userId != 0) {
    // A session whose userId the store no longer knows is handled like one that never logged in.
    if (User* user = database.findUser(session.userId)) return user;
  }
  logLine("WARN", "%s: command %d before login, closing", sessionLabel(session).c_str(), message.command);
  server.sendJson(session, message.command, replyError("not logged in"));
  server.closeLater(session);
  return nullptr;
}

bool Accounts::userBusy(int64_t userId) const {
  // Stops at the first check that answers true; with no checks joined, the user is never busy.
  for (const auto& busy : userBusyChecks)
    if (busy(userId)) return true;
  return false;
}

void Accounts::saveTick(int64_t) {
  // Every live, logged-in player's account is marked dirty whether or not it changed, so
  // save(false) writes each online account every tick.
  for (const Session* session : server.sessions) {
    if (!session->live() || session->userId == 0) continue;
    if (User* user = database.findUser(session->userId)) database.markDirty(*user);
  }
  database.save(false);
}

// The store's save(true) decides whether the data reached the disk.
bool Accounts::saveAll() { return database.save(true); }

int64_t Accounts::unreadChatTotal(const User& user) const {
  // Each view falls back to its default when no feature set it: 0 here, {"hasclan": false} for the
  // badge, no fields for take-five, and an empty list of products.
  return views.unreadChatTotal ? views.unreadChatTotal(user) : 0;
}

int64_t Accounts::newestNewsId() const { return views.newestNewsId ? views.newestNewsId() : 0; }

Json Accounts::teamBadge(int64_t userId) const {
  if (views.teamBadge) return views.teamBadge(userId);
  Json badge(Json::Object);
  badge["hasclan"] = false;
  return badge;
}

void Accounts::addTakeFiveFields(const User& user, Json& out) const {
  if (views.addTakeFiveFields) views.addTakeFiveFields(user, out);
}

int64_t Accounts::takeFiveWinsNeeded(const User& user) const {
  return views.takeFiveWinsNeeded ? views.takeFiveWinsNeeded(user) : 0;
}

Json Accounts::specialProductList() const {
  return views.specialProductList ? views.specialProductList() : Json(Json::Array);
}
