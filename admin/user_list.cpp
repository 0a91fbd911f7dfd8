// The panel's account list (GET /api/users): every account with its
// identity, connection facts and counters, the flag codes an account may be
// given, and the banned addresses, built afresh for every request from the
// account store, the sessions and the "ipBans" meta value. The account
// operations reply with the same body, so the page redraws its table from
// any of them.
//
// It walks the store's summaries: listing the accounts builds no record.
// The list never holds a password, former names or the JSON members of an
// account.
#include "admin/admin_panel.h"

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "admin/flag_codes.h"
#include "foundation/clock.h"
#include "server/server.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// One account as the list shows it.
Json accountJson(const AccountSummary& account, bool online) {
  Json out(Json::Object);
  out["id"] = account.id();
  out["username"] = account.username();
  out["country"] = account.country();
  out["online"] = online;
  out["lastIp"] = account.lastIp();
  out["bannedAt"] = account.bannedAt();
  out["lastSeenAt"] = account.lastSeenAt() != 0 ? account.lastSeenAt() : account.lastLoginAt();
  out["createdAt"] = account.createdAt();
  out["device"] = account.device();
  out["language"] = account.language();
  out["version"] = account.version();
  // The editable counters, in the order the edit names them.
  out["gold"] = account.gold();
  out["diamond"] = account.diamond();
  out["supporters"] = account.supporters();
  out["points"] = account.points();
  out["win"] = account.win();
  out["draw"] = account.draw();
  out["lose"] = account.lose();
  out["goalsFor"] = account.goalsFor();
  out["goalsAgainst"] = account.goalsAgainst();
  return out;
}

// The address bans, newest first; each a copy of its record with "ip" set.
Json bansJson(const Json& bans) {
  std::vector<const Json::Member*> sorted;
  for (const Json::Member& member : bans.members) sorted.push_back(&member);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Json::Member* a, const Json::Member* b) {
    return a->second.get("at").asInt(0) > b->second.get("at").asInt(0);
  });
  Json out(Json::Array);
  for (const Json::Member* ban : sorted) {
    Json entry = ban->second.type == Json::Object ? ban->second : Json(Json::Object);
    entry["ip"] = ban->first;
    out.push(std::move(entry));
  }
  return out;
}

}  // namespace

Json AdminPanel::usersJson() {
  std::set<int64_t> online;
  for (const Session* session : server.onlinePlayers()) online.insert(session->userId);

  Json users(Json::Array);
  users.items.reserve(accounts_.database.userCount());
  accounts_.database.forEachAccount(
      [&](const AccountSummary& account) { users.push(accountJson(account, online.count(account.id()) != 0)); });

  Json flags(Json::Array);
  for (std::string& code : flagCodeList()) flags.push(Json(std::move(code)));

  Json reply(Json::Object);
  reply["now"] = nowSeconds();
  reply["users"] = std::move(users);
  reply["flags"] = std::move(flags);
  reply["ipBans"] = bansJson(accounts_.database.meta.get("ipBans"));
  return reply;
}
