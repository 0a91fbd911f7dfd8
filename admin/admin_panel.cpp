// The admin panel's core: its place in the process (poll source, tick), the
// route table with the rules every route shares, the page, the status and
// the settings (see admin_panel.h).
#include "admin/admin_panel.h"

#include "accounts/accounts.h"
#include "accounts/client_text.h"
#include "accounts/database.h"
#include "accounts/user.h"
#include "foundation/clock.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "hosting/matches.h"
#include "server/server.h"
#include "settings/properties.h"
#include "settings/property_table.h"
#include "settings/settings.h"
#include "teams/teams.h"

#include <algorithm>
#include <utility>

// The built-in page, embedded from admin/admin_page.html at build time.
extern const char builtinAdminPage[];
// Its byte count: sendPage copies exactly this many bytes from builtinAdminPage, so the page is
// never measured by looking for a terminating NUL.
extern const size_t builtinAdminPageLength;

namespace {

constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kHtmlType = "text/html; charset=utf-8";
constexpr const char* kOffText = "Panel bu makinenin dışından kapalı: server.properties'te admin-password ayarla.";

// A byte below 0x20 or 0x7F: no setting holds one, and a NUL or an escape
// written into server.properties would reach every reader of the file.
bool hasControlByte(const std::string& text) {
  // The cast to unsigned char matters: a UTF-8 byte such as 0xC3 is negative as a signed char and
  // would otherwise count as below 0x20, rejecting every non-ASCII value.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; });
}

}  // namespace

// Members are built in their declaration order, and startedAt comes before bucket, so bucket is
// derived from the real start time: startedAt 1000 gives bucket 3, the bucket starting at 900.
AdminPanel::AdminPanel(::Server& server, Accounts& accounts, social::News& news, teams::Teams& teams,
                       hosting::Matches& matches, std::string pagePath, std::string workDir)
    : server(server),
      pagePath(std::move(pagePath)),
      onlinePath(workDir + "/online.csv"),
      crashPath(workDir + "/crashes.jsonl"),
      http("admin panel",
           [this](http::Connection& connection, const http::Request& request) { route(connection, request); }),
      startedAt(nowSeconds()),
      bucket(startedAt / kOnlineBucketSeconds),
      accounts_(accounts),
      news_(news),
      teams_(teams),
      matches_(matches),
      onlineLost_("an online line", "online lines", kOnlineWarningIntervalSeconds) {
  // Nothing samples yet: the tick hook that calls sampleOnline is only registered at the end of
  // the constructor, so samples is whole before the first count folds in.
  loadSamples();
  // The route table, tried from the top. Crash reports come from the game's
  // web page through a web server on this machine, without the password.
  addRoute(
      "POST", "/crash",
      [this](http::Connection& c, const http::Request& request, const Json&) { storeCrash(c, request); }, true,
      [this](http::Connection& c, const http::Request& request) { return admitCrash(c, request); });
  // Paths match exactly, so only "/" and "/index.html" serve the page; "/index.htm" or "/?x" gets
  // 404 after the access rule.
  addRoute("GET", "/", [this](http::Connection& c, const http::Request&, const Json&) { sendPage(c); });
  addRoute("GET", "/index.html", [this](http::Connection& c, const http::Request&, const Json&) { sendPage(c); });
  addRoute("GET", "/api/status",
           [this](http::Connection& c, const http::Request&, const Json&) { http.sendJson(c, 200, statusJson()); });
  addRoute("GET", "/api/properties", [this](http::Connection& c, const http::Request&, const Json&) {
    http.sendJson(c, 200, this->server.settings->describe());
  });
  addRoute("GET", "/api/news",
           [this](http::Connection& c, const http::Request&, const Json&) { http.sendJson(c, 200, newsJson()); });
  addRoute("GET", "/api/teams", [this](http::Connection& c, const http::Request&, const Json&) { sendTeams(c); });
  addRoute("POST", "/api/teams",
           [this](http::Connection& c, const http::Request&, const Json& body) { changeTeams(c, body); });
  addRoute("GET", "/api/users", [this](http::Connection& c, const http::Request&, const Json&) { sendUsers(c); });
  addRoute("GET", "/api/online",
           [this](http::Connection& c, const http::Request&, const Json&) { http.sendJson(c, 200, onlineJson()); });
  addRoute("GET", "/api/crashes",
           [this](http::Connection& c, const http::Request&, const Json&) { http.sendJson(c, 200, crashesJson()); });
  addRoute("POST", "/api/properties",
           [this](http::Connection& c, const http::Request&, const Json& body) { setProperties(c, body); });
  addRoute("POST", "/api/announce",
           [this](http::Connection& c, const http::Request&, const Json& body) { announce(c, body); });
  addRoute("POST", "/api/news",
           [this](http::Connection& c, const http::Request&, const Json& body) { removeNews(c, body); });
  addRoute("POST", "/api/users",
           [this](http::Connection& c, const http::Request&, const Json& body) { changeUsers(c, body); });

  // Each timer captures its own copy of alive_, so the flag outlives the panel; once the
  // destructor clears it, the callback returns 0 (the same value graceWake gives when nothing is
  // due) and never touches this.
  listTimer_ = this->server.addTimer([this, alive = alive_](::Server&, int64_t nowUs) -> int64_t {
    return *alive ? produceLists(nowUs) : 0;
  });
  graceTimer_ = this->server.addTimer([this, alive = alive_](::Server&, int64_t nowUs) -> int64_t {
    return *alive ? graceWake(nowUs) : 0;
  });
  // The HTTP server calls this on each request's head, before reading the body, so a refused
  // request costs no body read.
  http.admit = [this](http::Connection& connection, const http::Request& request) {
    return admit(connection, request);
  };
  this->server.pollSources.push_back(this);
  // size() before push_back is the index the new hook will get; the destructor overwrites that
  // slot rather than erasing it, so the other hooks' indices stay valid.
  tickHook_ = this->server.tickHooks.size();
  this->server.tickHooks.push_back([this](::Server&, int64_t nowMs) { tick(nowMs); });
}

AdminPanel::~AdminPanel() {
  *alive_ = false;
  auto& sources = server.pollSources;
  // Erases by pointer value, so the poll loop stops offering this panel its descriptors.
  sources.erase(std::remove(sources.begin(), sources.end(), static_cast<PollSource*>(this)), sources.end());
  server.tickHooks[tickHook_] = [](::Server&, int64_t) {};
}

void AdminPanel::collectPoll(std::vector<pollfd>& fds) { http.collect(fds); }

void AdminPanel::handlePoll(const pollfd* fds, size_t count) {
  // The requests this pass answers are the crash reports' pass.
  crashBudget_.newPass();
  http.process(fds, count);
  // Requests handled this pass may have started or ended graces, so the grace timer is rescheduled
  // after every pass, not only when it fires.
  server.wakeAt(graceTimer_, graceWake(steadyMicros()));
}

int64_t AdminPanel::graceWake(int64_t nowUs) const {
  const int64_t nowMs = nowMillis();
  const int64_t end = http.nextGraceEndMs(nowMs);
  // Turns a wall-clock deadline into steady time: with nowMs 5000 and end 5250, the wake is nowUs
  // + 250000. An end of 0 means no grace is running and yields 0.
  return end == 0 ? 0 : nowUs + (end - nowMs) * 1000;
}

void AdminPanel::addRoute(std::string method, std::string path, RouteHandler handler, bool open,
                          RouteAdmit atHead) {
  routes_.push_back({std::move(method), std::move(path), std::move(handler), open, std::move(atHead)});
}

const AdminPanel::Route* AdminPanel::findRoute(const http::Request& request) const {
  // The first match wins, so a route added twice keeps the earlier handler.
  const auto found = std::find_if(routes_.begin(), routes_.end(), [&request](const Route& r) {
    return r.method == request.method && r.path == request.path;
  });
  return found == routes_.end() ? nullptr : &*found;
}

bool AdminPanel::admit(http::Connection& connection, const http::Request& request) {
  const Route* found = findRoute(request);
  // An open route with no check of its own is admitted outright. A path with no route falls
  // through to the access rule, so an unauthorised request gets refused rather than 404.
  if (found != nullptr && found->open) return !found->atHead || found->atHead(connection, request);
  const Json& settings = server.settings->server();
  // The settings are read on every admit, so a reload changes the proxy header and password
  // without a restart. For example, " Off " trims and lowers to "off", which clears the header.
  const std::string proxy = toLower(trimSpace(settings.get("adminProxyHeader").asString("")));
  http.proxyHeader = proxy == "off" ? "" : proxy;
  // A missing adminPassword arrives as "" and a missing adminTrustLocalhost as false.
  return http.authorize(connection, request, settings.get("adminPassword").asString(""), kOffText,
                        settings.get("adminTrustLocalhost").asBool(false));
}

void AdminPanel::route(http::Connection& connection, const http::Request& request) {
  // request.admitted is set when the head check already ran. Otherwise admit runs here, and
  // returns false when it has already answered.
  if (!request.admitted && !admit(connection, request)) return;
  const Route* found = findRoute(request);
  if (found == nullptr) {
    http.respond(connection, 404, kTextType, "not found");
    return;
  }
  Json body;
  // Only POSTs below /api/ are parsed. POST /crash gets a null body, and its handler reads the
  // request itself. A parsed array such as [] is still refused with 400.
  if (request.method == "POST" && request.path.compare(0, 5, "/api/") == 0) {
    if (!Json::parse(request.body, body) || body.type != Json::Object) {
      http.sendJson(connection, 400, http::errorJson("bad JSON"));
      return;
    }
  }
  found->handler(connection, request, body);
}

void AdminPanel::sendPage(http::Connection& connection) {
  std::string page;
  // The file is read on every request, so an edited page shows without a restart. When it cannot
  // be read, the built-in page is sent.
  if (!readFile(pagePath, page)) page.assign(builtinAdminPage, builtinAdminPageLength);
  http.respond(connection, 200, kHtmlType, page);
}

bool AdminPanel::userInMatch(int64_t userId) const { return matches_.userInMatch(userId); }

// Besides building the reply, each status request feeds recordOnline, so polling the panel adds to
// the online statistics.
Json AdminPanel::statusJson() {
  Json players(Json::Array);
  int64_t inMatch = 0;
  for (const Session* session : server.onlinePlayers()) {
    const User* user = accounts_.database.findUser(session->userId);
    const bool playing = userInMatch(session->userId);
    Json player(Json::Object);
    player["id"] = session->userId;
    player["username"] = user != nullptr ? user->username : std::string();
    player["ip"] = sessionAddress(*session);
    player["ping"] = session->probeRtt;
    player["device"] = session->device;
    player["language"] = session->language;
    // The session's own version is preferred. The account's stored version is used only when the
    // session reported none, and an empty string when there is no account.
    player["version"] = !session->version.empty() ? session->version : user != nullptr ? user->version : std::string();
    player["supporters"] = user != nullptr ? user->supporters : 0;
    player["connectedAt"] = session->connectedAt;
    player["inMatch"] = playing;
    players.push(std::move(player));
    if (playing) ++inMatch;
  }
  Json status(Json::Object);
  status["now"] = nowSeconds();
  status["startedAt"] = startedAt;
  status["port"] = server.gamePort;
  status["accounts"] = static_cast<int64_t>(accounts_.database.userCount());
  status["online"] = static_cast<int64_t>(players.size());
  status["inMatch"] = inMatch;
  // Passing the reply's own "now" records the counts at exactly the time the reply reports.
  recordOnline(static_cast<int64_t>(players.size()), inMatch, status.get("now").asInt(0));
  status["players"] = std::move(players);
  return status;
}

void AdminPanel::setProperties(http::Connection& connection, const Json& body) {
  std::map<std::string, std::string> set;
  const Json& edits = body.get("set");
  // Validation is all or nothing: the first bad key returns 400 before saveProperties, so keys
  // accepted earlier in the same body are not written either.
  if (edits.type == Json::Object) {
    // The keys a save may write: those the server knows, and those the file
    // holds already (an operator's own lines stay editable).
    std::set<std::string> known;
    for (const PropertySection& section : buildPropertyTable(server.settings->config))
      for (const PropertyEntry& entry : section.entries) known.insert(entry.key);
    PropertyMap file;
    readProperties(server.settings->propertiesPath, file);
    for (const auto& [key, given] : edits.members) {
      // Non-string values are written as their JSON text: 25 becomes "25" and true becomes "true".
      const std::string text = given.type == Json::String ? given.str : given.dump();
      // The line check runs on the untrimmed text. The control-byte and length checks below run on
      // the trimmed value that is actually written.
      if (!propertyEditError(key, text).empty()) {
        http.sendJson(connection, 400, http::errorJson("bad line: " + key));
        return;
      }
      // Blanks, tabs and line ends around a value are trimmed off as the
      // file's reader does; what is left is what gets written.
      const std::string value = http::trim(text);
      if (hasControlByte(key) || hasControlByte(value)) {
        http.sendJson(connection, 400, http::errorJson("a control character in " + clientText(key, 100)));
        return;
      }
      if (value.size() > kMaxPropertyValueBytes) {
        http.sendJson(connection, 400,
                      http::errorJson("too long: " + clientText(key, 100) + " (at most " +
                                      std::to_string(kMaxPropertyValueBytes) + " bytes)"));
        return;
      }
      // A key passes if the server's table knows it or it is already in the file as readProperties
      // read it.
      if (known.count(key) == 0 && file.count(key) == 0) {
        http.sendJson(connection, 400, http::errorJson("unknown setting: " + clip(key, 100)));
        return;
      }
      set[key] = value;
    }
  }
  std::vector<std::string> remove;
  const Json& removed = body.get("remove");
  if (removed.type == Json::Array)
    for (const Json& key : removed.items) remove.push_back(key.asString(""));

  Settings& settings = *server.settings;
  // The generation is captured before the save. If it differs afterwards, the reply's "reconnect"
  // tells the page the save changed it.
  const int64_t generation = settings.generation;
  std::string error;
  if (!settings.saveProperties(set, remove, error)) {
    http.sendJson(connection, 500, http::errorJson(error));
    return;
  }
  logLine("INFO", "admin panel: %zu settings set, %zu removed", set.size(), remove.size());
  Json reply = settings.describe();
  reply["reconnect"] = settings.generation != generation;
  http.sendJson(connection, 200, reply);
}

void AdminPanel::changeTeams(http::Connection& connection, const Json& body) {
  std::string error;
  // Keys are checked in order: "edit", then "member", then delete. A body with none of them
  // reaches adminDelete with "delete" read as asInt(0).
  if (body.has("edit")) {
    error = teams_.adminEdit(body.get("edit").asInt(0), body.get("set"));
  } else if (body.has("member")) {
    error = teams_.adminMember(body.get("team").asInt(0), body.get("member").asInt(0), body.get("action").asString(""),
                               nowMillis());
  } else {
    error = teams_.adminDelete(body.get("delete").asInt(0));
  }
  if (!error.empty()) {
    http.sendJson(connection, 400, http::errorJson(error));
    return;
  }
  // The revision is bumped before sendTeams, so the reply cannot join a team list built before
  // this change.
  listsChanged();
  sendTeams(connection);
}

void AdminPanel::tick(int64_t nowMs) {
  deliverPopups();
  // Milliseconds are cut to whole seconds: 123456 ms becomes 123 s.
  sampleOnline(nowMs / 1000);
  // Runs last, after the popups and the sample, so its lines cover the minute that just ended.
  crashBudget_.summarise(nowMs);
}
