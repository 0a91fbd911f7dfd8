// Account upkeep (see upkeep.h). It runs inside Server::tick on the main
// thread; the clean-up walks the account summaries, building no record, and
// deletes what it found after the walk.
#include "accounts/upkeep.h"

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "server/server.h"
#include "settings/settings.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// An account unseen this long (30 days) without a match or a purchase goes.
constexpr int64_t kInactiveSeconds = 2592000;
// The clean-up walks every account, so it runs at most once an hour.
constexpr int64_t kCleanupPeriodSeconds = 3600;

bool neverPlayed(const AccountSummary& account) {
  // Summed in 128 bits: stored counters may be anything.
  const __int128 matches = __int128{account.win()} + account.lose() + account.draw();
  return matches <= 0;
}

int64_t lastActivity(const AccountSummary& account) {
  return std::max({account.createdAt(), account.lastLoginAt(), account.lastSeenAt()});
}

// Seconds the account has been idle when it is one to delete: it owns no
// item, never played, and has been idle at least kInactiveSeconds; else -1.
int64_t idleToDelete(const AccountSummary& account, int64_t nowSec) {
  if (account.ownsItems() || !neverPlayed(account)) return -1;
  int64_t idle = 0;
  if (__builtin_sub_overflow(nowSec, lastActivity(account), &idle) || idle < kInactiveSeconds) return -1;
  return idle;
}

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
  // Each account found is looked at again before they all go together:
  // letting go of an account walks every other one, which is done once for
  // the whole batch.
  std::vector<int64_t> found;
  accounts.database.forEachAccount([&found, nowSec](const AccountSummary& account) {
    if (idleToDelete(account, nowSec) >= 0) found.push_back(account.id());
  });
  std::vector<int64_t> gone;
  for (const int64_t id : found) {
    const std::optional<AccountSummary> account = accounts.database.summaryOf(id);
    if (!account) continue;
    const int64_t idle = idleToDelete(*account, nowSec);
    if (idle < 0 || accounts.server.findUserSession(id, nullptr) != nullptr) continue;
    logLine("INFO", "account %lld (%s) deleted: no match played, not seen for %lld days", static_cast<long long>(id),
            std::string(account->username()).c_str(), static_cast<long long>(idle / 86400));
    gone.push_back(id);
  }
  if (!gone.empty()) accounts.deleteAccounts(gone);
}

void Accounts::deleteAccount(int64_t userId) { deleteAccounts({userId}); }

void Accounts::deleteAccounts(const std::vector<int64_t>& userIds) {
  const int64_t nowMs = nowMillis();
  std::vector<int64_t> removed;
  std::unordered_set<int64_t> seen;
  for (const int64_t userId : userIds) {
    const User* user = database.findUser(userId);
    if (user == nullptr || !seen.insert(userId).second) continue;
    server.kickUser(userId, "account deleted");
    for (auto hook = userRemovedHooks.rbegin(); hook != userRemovedHooks.rend(); ++hook) (*hook)(*user, nowMs);
    removed.push_back(userId);
  }
  if (removed.empty()) return;
  for (auto hook = usersRemovedHooks.rbegin(); hook != usersRemovedHooks.rend(); ++hook) (*hook)(removed, nowMs);
  for (const int64_t userId : removed) database.removeUser(userId);
}
