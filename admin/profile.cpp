// The account profile (POST /api/users {"profile": id}): everything the
// server knows of one account, built in one pass from the live data and
// changing nothing: the record with its counters, its live connection, its
// team, its friends, its match history, every name, address and install id
// of its logins with the other accounts seen with them, those accounts
// ranked as related accounts, and its latest logins. An id without an
// account is still answered while the login history holds its logins.
//
// Cost: one walk over the account summaries (no record is built) finds the
// accounts whose last address is one of the profile's addresses; every
// other lookup is by id or by index. Lists with equal sort keys keep the
// order they were built in (ascending names, addresses, install ids, ids),
// so one request always gives one answer.
#include "accounts/accounts.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "admin/admin_panel.h"
#include "server/server.h"
#include "server/session.h"
#include "teams/teams.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// Up to this many addresses, comparing an account's last address with each
// is cheaper than hashing it.
constexpr size_t kFewAddresses = 3;

// The first characters of an install id that the panel shows.
constexpr size_t kInstallLabelChars = 8;

void addStats(Json& entry, const LoginStats& stats) {
  entry["first"] = stats.first;
  entry["last"] = stats.last;
  entry["count"] = stats.count;
}

// Sorts the entries by their "last", greatest first; equal keys keep their
// order.
Json byLastSeen(std::vector<Json> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Json& a, const Json& b) { return a.get("last").asInt(0) > b.get("last").asInt(0); });
  Json out(Json::Array);
  for (Json& entry : entries) out.push(std::move(entry));
  return out;
}

std::string transportOf(const Session& session) {
  if (session.rtcId != 0) return "webrtc";
  return session.web ? "websocket" : "tcp";
}

}  // namespace

std::map<std::string, std::set<int64_t>> accountsByLastIp(const Database& database,
                                                          const std::set<std::string, std::less<>>& addresses) {
  std::map<std::string, std::set<int64_t>> found;
  if (addresses.empty()) return found;
  // A few addresses are compared one by one; more are hashed, so that each
  // account costs one hash and rarely a comparison.
  const std::vector<std::string_view> few(addresses.begin(), addresses.end());
  const std::unordered_set<std::string_view> wanted(addresses.begin(), addresses.end());
  const bool hashed = few.size() > kFewAddresses;
  database.forEachAccount([&](const AccountSummary& account) {
    const std::string_view address = account.lastIp();
    if (address.empty()) return;
    if (hashed ? wanted.find(address) == wanted.end() : std::find(few.begin(), few.end(), address) == few.end()) return;
    found[std::string(address)].insert(account.id());
  });
  return found;
}

Json AdminPanel::accountRef(int64_t id) const {
  const Database& database = accounts_.database;
  const std::optional<AccountSummary> account = database.summaryOf(id);
  Json ref(Json::Object);
  ref["id"] = id;
  ref["username"] = account ? std::string(account->username()) : accounts_.logins.lastName(id);
  ref["deleted"] = !account.has_value();
  ref["banned"] = account && account->bannedAt() != 0;
  ref["online"] = account && server.findUserSession(id, nullptr) != nullptr;
  return ref;
}

void AdminPanel::userProfile(http::Connection& connection, int64_t id) {
  Json profile = profileJson(id);
  if (profile.type == Json::Null) {
    http.sendJson(connection, 404, http::errorJson("no such account"));
    return;
  }
  http.sendJson(connection, 200, profile);
}

Json AdminPanel::profileJson(int64_t id) {
  Database& database = accounts_.database;
  const LoginHistory& logins = accounts_.logins;
  const User* user = database.findUser(id);
  if (user == nullptr && logins.recent(id).empty()) return Json();

  Json reply(Json::Object);
  Json account = accountRef(id);
  if (user != nullptr) {
    Json& former = account["formerNames"];
    former = Json(Json::Array);
    for (const std::string& name : user->formerNames) former.push(Json(name));
    account["country"] = user->country;
    account["createdAt"] = user->createdAt;
    account["lastLoginAt"] = user->lastLoginAt;
    account["lastSeenAt"] = user->lastSeenAt;
    account["lastIp"] = user->lastIp;
    account["bannedAt"] = user->bannedAt;
    account["device"] = user->device;
    account["language"] = user->language;
    account["version"] = user->version;
    account["gold"] = user->gold;
    account["diamond"] = user->diamond;
    account["supporters"] = user->supporters;
    account["points"] = user->points;
    account["rank"] = database.rankOf(*user);
    account["win"] = user->win;
    account["draw"] = user->draw;
    account["lose"] = user->lose;
    account["goalsFor"] = user->goalsFor;
    account["goalsAgainst"] = user->goalsAgainst;
    int64_t items = 0;
    for (const auto& [category, owned] : user->purchases.members) items += static_cast<int64_t>(owned.size());
    account["items"] = items;
  }
  reply["account"] = std::move(account);

  Json& live = reply["live"];
  if (const Session* session = server.findUserSession(id, nullptr)) {
    live = Json(Json::Object);
    live["ip"] = sessionAddress(*session);
    live["ping"] = session->probeRtt;
    live["device"] = session->device;
    live["version"] = session->version;
    live["installId"] = session->installId;
    live["connectedAt"] = session->connectedAt;
    live["inMatch"] = userInMatch(id);
    live["transport"] = transportOf(*session);
  }

  // The team: the last listed team whose members hold the id. A sound store
  // lists a player once, found by reading the stored teams; only a damaged
  // one that lists it more often needs the admin list's order, which looks up
  // every member of every team.
  Json& team = reply["team"];
  const auto setTeam = [&team](const Json& entry, const Json& member) {
    team = Json(Json::Object);
    team["id"] = entry.get("id").asInt(0);
    team["name"] = entry.get("name").asString("");
    team["role"] = member.get("role").asString("");
    team["since"] = member.get("since").asInt(0);
  };
  const Json* holder = nullptr;
  const Json* holderMember = nullptr;
  int listings = 0;
  for (const auto& [key, stored] : accounts_.database.meta.get("teams").members)
    for (const Json& member : stored.get("members").items)
      if (member.get("id").asInt(0) == id) {
        holder = &stored;
        holderMember = &member;
        ++listings;
      }
  if (listings == 1) {
    setTeam(*holder, *holderMember);
  } else if (listings > 1) {
    const Json list = teams_.adminList();
    for (const Json& entry : list.get("teams").items)
      for (const Json& member : entry.get("members").items)
        if (member.get("id").asInt(0) == id) setTeam(entry, member);
  }

  Json& friends = reply["friends"];
  friends = Json(Json::Array);
  if (user != nullptr)
    for (const Json& friendId : user->state.get("friends").items) friends.push(accountRef(friendId.asInt(0)));

  reply["matches"] = user != nullptr ? user->state.get("matchHistory") : Json(Json::Array);

  // Names: those of the logins with their statistics, then those only the
  // record knows.
  std::vector<Json> names;
  std::set<std::string> named;
  for (const auto& [name, stats] : logins.namesOf(id)) {
    Json entry(Json::Object);
    entry["name"] = name;
    addStats(entry, stats);
    names.push_back(std::move(entry));
    named.insert(name);
  }
  if (user != nullptr) {
    std::vector<std::string> known = user->formerNames;
    known.push_back(user->username);
    for (const std::string& name : known) {
      if (!named.insert(name).second) continue;
      Json entry(Json::Object);
      entry["name"] = name;
      names.push_back(std::move(entry));
    }
  }
  for (Json& entry : names) entry["current"] = user != nullptr && entry.get("name").asString("") == user->username;
  reply["names"] = byLastSeen(std::move(names));

  // Addresses: those of the logins, and the record's last address when no
  // login was recorded from it (count 0).
  LoginHistory::StatsMap addresses = logins.addressesOf(id);
  if (user != nullptr && !user->lastIp.empty() && addresses.find(user->lastIp) == addresses.end())
    addresses[user->lastIp] = LoginStats{user->lastLoginAt, user->lastLoginAt, 0};
  std::set<std::string, std::less<>> wanted;
  for (const auto& [address, stats] : addresses) wanted.insert(address);
  const std::map<std::string, std::set<int64_t>> lastIpUsers = accountsByLastIp(database, wanted);

  std::map<int64_t, std::vector<std::string>> reasons;  // other account -> its labels, in order
  std::vector<Json> ips;
  for (const auto& [address, stats] : addresses) {
    std::set<int64_t> others = logins.usersOfAddress(address);
    if (const auto found = lastIpUsers.find(address); found != lastIpUsers.end())
      others.insert(found->second.begin(), found->second.end());
    Json entry(Json::Object);
    entry["ip"] = address;
    addStats(entry, stats);
    entry["banned"] = server.isAddressBanned(address);
    Json& refs = entry["others"];
    refs = Json(Json::Array);
    for (const int64_t other : others) {
      if (other == id) continue;
      refs.push(accountRef(other));
      reasons[other].push_back("IP " + address);
    }
    ips.push_back(std::move(entry));
  }
  reply["ips"] = byLastSeen(std::move(ips));

  std::vector<Json> installs;
  for (const auto& [install, stats] : logins.installsOf(id)) {
    Json entry(Json::Object);
    entry["id"] = install;
    addStats(entry, stats);
    Json& refs = entry["others"];
    refs = Json(Json::Array);
    for (const int64_t other : logins.usersOfInstall(install)) {
      if (other == id) continue;
      refs.push(accountRef(other));
      reasons[other].push_back("cihaz " + install.substr(0, kInstallLabelChars));
    }
    installs.push_back(std::move(entry));
  }
  reply["installs"] = byLastSeen(std::move(installs));

  std::vector<Json> related;
  for (auto& [other, labels] : reasons) {
    Json entry = accountRef(other);
    Json& via = entry["via"];
    via = Json(Json::Array);
    for (std::string& label : labels) via.push(Json(std::move(label)));
    int64_t lastSeen = 0;
    if (const std::optional<AccountSummary> summary = database.summaryOf(other)) {
      lastSeen = std::max(summary->lastSeenAt(), summary->lastLoginAt());
    } else if (const LoginHistory::RecentQueue& recent = logins.recent(other); !recent.empty()) {
      lastSeen = recent.back().time;
    }
    entry["lastSeenAt"] = lastSeen;
    related.push_back(std::move(entry));
  }
  std::stable_sort(related.begin(), related.end(), [](const Json& a, const Json& b) {
    const size_t viaA = a.get("via").size();
    const size_t viaB = b.get("via").size();
    if (viaA != viaB) return viaA > viaB;
    return a.get("lastSeenAt").asInt(0) > b.get("lastSeenAt").asInt(0);
  });
  Json& relatedOut = reply["related"];
  relatedOut = Json(Json::Array);
  for (Json& entry : related) relatedOut.push(std::move(entry));

  Json& latest = reply["logins"];
  latest = Json(Json::Array);
  const LoginHistory::RecentQueue& recent = logins.recent(id);
  for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
    Json entry(Json::Object);
    entry["time"] = it->time;
    entry["name"] = it->username;
    entry["ip"] = it->address;
    entry["installId"] = it->installId;
    entry["device"] = it->device;
    entry["version"] = it->version;
    latest.push(std::move(entry));
  }
  return reply;
}
