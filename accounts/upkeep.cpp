// Account upkeep (see upkeep.h). It runs inside Server::tick on the main
// thread; the clean-up walks a copy of the account list, so deleting while
// walking is safe.
#include "accounts/upkeep.h"

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "server/server.h"
#include "settings/settings.h"

#include <algorithm>

namespace {

// An account unseen this long (30 days) without a match or a purchase goes.
constexpr int64_t kInactiveSeconds = 2592000;
// The clean-up walks every account, so it runs at most once an hour.
constexpr int64_t kCleanupPeriodSeconds = 3600;

bool ownsNothing(const User& user) {
  for (const auto& [slot, items] : user.purchases.members) {
    if (items.size() != 0) return false;
  }
  return true;
}

bool neverPlayed(const User& user) {
  // Summed in 128 bits: stored counters may be anything.
  const __int128 matches = __int128{user.win} + user.lose + user.draw;
  return matches <= 0;
}

int64_t lastActivity(const User& user) { return std::max({user.createdAt, user.lastLoginAt, user.lastSeenAt}); }

}  // namespace

void settingsChangedHook(Accounts& accounts) {
  Server& server = accounts.server;
  if (server.settings == nullptr) return;
  const uint64_t generation = static_cast<uint64_t>(server.settings->generation);
  for (Session* session : server.onlinePlayers()) {
    if (session->settingsGeneration == generation) continue;
    if (accounts.userBusy(session->userId)) continue;
    logLine("INFO", "%s: the settings changed, reconnecting", sessionLabel(*session).c_str());
    server.closeLater(*session);
  }
}

void InactiveCleanup::run(Accounts& accounts, int64_t nowSec) {
  if (lastRunSec != 0 && nowSec - lastRunSec < kCleanupPeriodSeconds) return;
  lastRunSec = nowSec;
  for (User* user : accounts.database.users()) {
    if (!ownsNothing(*user) || !neverPlayed(*user)) continue;
    const int64_t last = lastActivity(*user);
    int64_t idle = 0;
    if (__builtin_sub_overflow(nowSec, last, &idle) || idle < kInactiveSeconds) continue;
    if (accounts.server.findUserSession(user->id, nullptr) != nullptr) continue;
    const int64_t id = user->id;
    logLine("INFO", "account %lld (%s) deleted: no match played, not seen for %lld days", static_cast<long long>(id),
            user->username.c_str(), static_cast<long long>(idle / 86400));
    accounts.deleteAccount(id);
  }
}

void Accounts::deleteAccount(int64_t userId) {
  const User* user = database.findUser(userId);
  if (user == nullptr) return;
  server.kickUser(userId, "account deleted");
  const int64_t nowMs = nowMillis();
  for (auto hook = userRemovedHooks.rbegin(); hook != userRemovedHooks.rend(); ++hook) (*hook)(*user, nowMs);
  database.removeUser(userId);
}
