// The panel's account and team lists (GET /api/users, GET /api/teams),
// sent as they are made. The account list: every account with its
// identity, connection facts and counters, the flag codes an account may be
// given, and the banned addresses, from the account store, the sessions and
// the "ipBans" meta value. The operations reply with the same body (and
// their outcome after it), so the page redraws its table from any of them.
//
// A list is a build: it is written in slices over passes of the loop (a
// timer), each slice at most kListSliceUs, into a shared body that every
// connection asking for the same list sends as it grows
// (http::Server::respondStream); the request itself runs what is left of
// one slice's time. The accounts are walked by a cursor of the store (the
// accounts there at the start, in list order, but those removed since);
// the teams in the rank order the first slice takes. A request
// joins the build of its list while it runs or is at most kListReuseMs
// old and nothing was changed through the panel since it started; at most
// kMaxListBodies bodies live at once (held by builds or by connections
// still sending them), and a request beyond that gets 503. So the memory
// of the lists is bounded by a few copies of the largest, whoever reads
// them or not. The text of a body nobody holds any more is kept, one per
// list, for the next build of that list: letting go of tens of MB of
// written pages costs milliseconds, taking them again nothing.
//
// It walks the store's summaries: listing the accounts builds no record.
// The list never holds a password, former names or the JSON members of an
// account.
#include "admin/admin_panel.h"

#include "accounts/accounts.h"
#include "accounts/database.h"
#include "admin/flag_codes.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "server/server.h"
#include "teams/store.h"
#include "teams/teams.h"

#include <algorithm>
#include <set>
#include <unordered_set>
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

constexpr const char* kJsonType = "application/json; charset=utf-8";
// About the bytes of one account's and one team's entry (a long name and
// address, ten members): the room a list's text is given at its start.
constexpr size_t kUserEntryBytes = 384;
constexpr size_t kTeamEntryBytes = 1536;

// The text of the members of `extra` as they follow the list's own: ","
// then "key":value for each.
std::string extraText(const Json& extra) {
  std::string text;
  for (const auto& [key, value] : extra.members) {
    text += ',';
    text += Json(key).dump();
    text += ':';
    text += value.dump();
  }
  return text;
}

// The account list's build: where its walk stands, the sessions online at
// its start.
struct UsersBuild {
  Database::AccountCursor cursor;
  std::unordered_set<int64_t> online;
  bool begun = false;
  std::string tail;  // the members after "ipBans", with their commas
};

// The team list's build: the rank order its first slice takes, the
// sessions online at its start.
struct TeamsBuild {
  std::vector<int64_t> ids;
  std::unordered_set<int64_t> online;
  size_t next = 0;
  bool begun = false;
};

// How often a slice looks at the clock: every 64 accounts (a few us each)
// and every 16 teams (ten members each).
constexpr size_t kUsersPerClockLook = 64;
constexpr size_t kTeamsPerClockLook = 16;

}  // namespace

void AdminPanel::sendUsers(http::Connection& connection, const Json& extra) {
  const int64_t startedUs = steadyMicros();
  const bool shareable = extra.size() == 0;
  if (shareable && joinList(connection, ListKind::Users)) return;
  auto build = std::make_shared<UsersBuild>();
  const Database& database = accounts_.database;
  build->cursor = database.accountCursor();
  for (const Session* session : server.onlinePlayers()) build->online.insert(session->userId);
  build->tail = extraText(extra);
  const size_t expectedBytes = database.userCount() * kUserEntryBytes;
  startList(connection, ListKind::Users, shareable, expectedBytes, startedUs, [this, build](std::string& out, int64_t untilUs) {
    if (!build->begun) {
      out += "{\"now\":" + std::to_string(nowSeconds()) + ",\"users\":[";
      build->begun = true;
    }
    size_t n = 0;
    const bool whole = accounts_.database.walkAccounts(build->cursor, [&](const AccountSummary& account) {
      if (out.back() != '[') out += ',';
      out += accountJson(account, build->online.count(account.id()) != 0).dump();
      return ++n % kUsersPerClockLook != 0 || steadyMicros() < untilUs;
    });
    if (!whole) return false;
    Json flags(Json::Array);
    for (std::string& code : flagCodeList()) flags.push(Json(std::move(code)));
    out += "],\"flags\":" + flags.dump();
    out += ",\"ipBans\":" + bansJson(accounts_.database.meta.get("ipBans")).dump();
    out += build->tail + "}";
    return true;
  });
}

void AdminPanel::sendTeams(http::Connection& connection) {
  const int64_t startedUs = steadyMicros();
  if (joinList(connection, ListKind::Teams)) return;
  auto build = std::make_shared<TeamsBuild>();
  for (const Session* session : server.onlinePlayers()) build->online.insert(session->userId);
  const size_t expectedBytes = teams::all(accounts_.database).members.size() * kTeamEntryBytes;
  startList(connection, ListKind::Teams, true, expectedBytes, startedUs, [this, build](std::string& out, int64_t untilUs) {
    if (!build->begun) {
      // The rank order, taken by the first slice (it may take a slice of
      // the order's own walk).
      build->ids = teams_.adminOrder();
      out += "{\"teams\":[";
      build->begun = true;
      // No look at the clock before the first entries: a small list is whole
      // in the first slice however long the request took before it (the
      // loop below looks again after a few entries).
    }
    for (size_t n = 1; build->next < build->ids.size(); ++n) {
      if (n % kTeamsPerClockLook == 0 && steadyMicros() >= untilUs) return false;
      const size_t at = build->next++;
      const Json entry = teams_.adminEntry(build->ids[at], static_cast<int64_t>(at) + 1, &build->online);
      if (entry.type == Json::Null) continue;  // deleted since the start
      if (out.back() != '[') out += ',';
      out += entry.dump();
    }
    out += "],\"memberMax\":" + std::to_string(teams_.adminMemberMax()) + "}";
    return true;
  });
}

std::shared_ptr<http::SharedBody> AdminPanel::newBody(ListKind kind, size_t expectedBytes) {
  const size_t k = static_cast<size_t>(kind);
  // A body nobody holds gives its text back as the spare of its list (the
  // larger of the two is kept), whoever lets go of it last.
  std::shared_ptr<http::SharedBody> body(new http::SharedBody, [spares = std::weak_ptr<ListSpares>(spares_), k](http::SharedBody* gone) {
    if (const std::shared_ptr<ListSpares> held = spares.lock(); held && gone->text.capacity() > held->text[k].capacity())
      std::swap(held->text[k], gone->text);
    delete gone;
  });
  std::string& spare = spares_->text[k];
  if (spare.capacity() >= expectedBytes) {
    spare.clear();
    std::swap(body->text, spare);
  } else {
    // Untouched room costs no page until written; a text that moved as it
    // grew would copy tens of MB in one pass.
    body->text.reserve(expectedBytes);
  }
  return body;
}

bool AdminPanel::joinList(http::Connection& connection, ListKind kind) {
  const int64_t nowMs = nowMillis();
  for (auto build = builds_.rbegin(); build != builds_.rend(); ++build) {
    if (build->kind != kind || !build->shareable || build->revision != listRevision_) continue;
    if (build->step == nullptr && nowMs - build->doneAtMs > kListReuseMs) continue;
    http.respondStream(connection, kJsonType, build->body);
    return true;
  }
  return false;
}

void AdminPanel::startList(http::Connection& connection, ListKind kind, bool shareable, size_t expectedBytes,
                           int64_t startedUs, ListStep step) {
  // Bodies still alive: those of builds, and those connections still send.
  const int64_t nowMs = nowMillis();
  std::erase_if(builds_, [&](const ListBuild& build) {
    return build.step == nullptr && (nowMs - build.doneAtMs > kListReuseMs || build.revision != listRevision_);
  });
  std::erase_if(bodies_, [](const std::weak_ptr<const http::SharedBody>& body) { return body.expired(); });
  if (bodies_.size() >= kMaxListBodies) {
    logLine("WARN", "admin panel: %zu lists are being sent, a request for another is refused", bodies_.size());
    http.sendJson(connection, 503, http::errorJson("busy: lists are being sent, try again"));
    return;
  }
  ListBuild build;
  build.kind = kind;
  build.shareable = shareable;
  build.revision = listRevision_;
  build.body = newBody(kind, expectedBytes);
  build.step = std::move(step);
  // The first slice at once, in what is left of a slice's time: a small
  // list is whole before its head leaves.
  if (build.step(build.body->text, startedUs + kListSliceUs)) {
    build.body->done = true;
    build.step = nullptr;
    build.doneAtMs = nowMs;
  }
  bodies_.push_back(build.body);
  http.respondStream(connection, kJsonType, build.body);
  const bool running = build.step != nullptr;
  builds_.push_back(std::move(build));
  if (running) server.wakeAt(listTimer_, steadyMicros());
}

int64_t AdminPanel::produceLists(int64_t nowUs) {
  bool running = false;
  for (ListBuild& build : builds_) {
    if (build.step == nullptr) continue;
    if (build.body.use_count() == 1) {
      // Nobody is waiting for it any more.
      build.step = nullptr;
      build.revision = -1;
      continue;
    }
    if (build.step(build.body->text, steadyMicros() + kListSliceUs)) {
      build.body->done = true;
      build.step = nullptr;
      build.doneAtMs = nowMillis();
    } else {
      running = true;
    }
    break;  // one slice per pass, of the oldest running build
  }
  for (const ListBuild& build : builds_) running = running || build.step != nullptr;
  return running ? nowUs : 0;
}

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
