// The admin panel: the operators' window into the running server. It owns
// the panel's HTTP server (namespace http, http_server.h), which serves the
// panel page and a JSON API on the admin port, and the panel's own state:
// its start time, the popups waiting for the end of a player's match, and
// the online samples. It reaches the game through the server, the accounts
// and the features it is given.
//
// Built by main once the game port listens and the login history is
// loaded; main then lets its HTTP server listen on "adminPort" (0 leaves the
// HTTP side off, yet the tick still delivers popups). It joins the poll
// loop as a poll source and the tick with deliverPopups, then sampleOnline.
//
// The API (admin_panel.cpp holds the route table): every request passes the
// access rule (http::Server::authorize with the settings' admin password)
// at its head, before its body is read, unless its route is open; method and path are compared exactly; the body
// of a POST below /api/ must be a JSON object, else 400 {"error":"bad JSON"};
// a request that matches no route gets 404 "not found". Replies are 200 with
// JSON, or 400, 404 or 500 with {"error": text}; every change is logged at
// INFO as "admin panel: ...".
//
// Adding a route: call addRoute in the constructor (in the route table's
// order) with a member function that answers through http.sendJson or
// http.respond. Routes of one concern live in a file of their own
// (announcements.cpp).
#pragma once

#include "admin/crash_budget.h"
#include "admin/http_server.h"
#include "foundation/json.h"
#include "foundation/line_file.h"
#include "server/poll_source.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class Accounts;
class Database;
class Server;

namespace hosting {
class Matches;
}
namespace social {
class News;
}
namespace teams {
class Teams;
}

// The streamed lists (user_list.cpp): the longest slice of a list's text in
// one pass, how long a finished list is handed to new requests, and how many
// list bodies may live at once (each up to the whole list: tens of MB at
// 100,000 accounts).
constexpr int64_t kListSliceUs = 2000;
constexpr int64_t kListReuseMs = 2000;
constexpr size_t kMaxListBodies = 4;

// The longest value a settings save (POST /api/properties) may write: the
// longest built-in value, the chat filter's word list, is about 1 KB, and an
// operator's own list of a couple of thousand words still fits; nothing
// longer belongs on one line of server.properties, which every reload reads.
constexpr size_t kMaxPropertyValueBytes = 16384;

// The online statistics count in buckets of this many seconds.
constexpr int64_t kOnlineBucketSeconds = 300;
// A failed online.csv append is reported at most once per this many seconds.
constexpr int64_t kOnlineWarningIntervalSeconds = 60;

// The highest counts of one 5-minute bucket of the online statistics.
struct OnlineSample {
  int64_t start = 0;  // unix seconds of the bucket's start, a multiple of 300
  int64_t maxOnline = 0;
  int64_t maxInMatch = 0;
};

// The accounts whose last address is one of the addresses, by address: one
// walk over the account summaries, building no record.
std::map<std::string, std::set<int64_t>> accountsByLastIp(const Database& database,
                                                          const std::set<std::string, std::less<>>& addresses);

class AdminPanel : public PollSource {
 public:
  // A route's answer: the connection, the request and, for a POST below
  // /api/, its body as a JSON object (null otherwise).
  using RouteHandler = std::function<void(http::Connection&, const http::Request&, const Json& body)>;

  // Builds the HTTP server (not listening yet), joins the poll sources and
  // the tick, and reads the online history back. pagePath is the page file
  // served in place of the built-in one; workDir the folder of online.csv
  // and crashes.jsonl (the process's working folder).
  AdminPanel(::Server& server, Accounts& accounts, social::News& news, teams::Teams& teams, hosting::Matches& matches,
             std::string pagePath, std::string workDir);
  // Leaves the poll sources and turns its tick into a no-op, so that the
  // server never calls a destroyed panel; closes every panel socket.
  ~AdminPanel() override;
  AdminPanel(const AdminPanel&) = delete;
  AdminPanel& operator=(const AdminPanel&) = delete;

  void collectPoll(std::vector<pollfd>& fds) override;
  void handlePoll(const pollfd* fds, size_t count) override;

  // Checks a request's head before its body is read: false when it answered
  // the request itself.
  using RouteAdmit = std::function<bool(http::Connection&, const http::Request&)>;

  // Routes. An open route is served before any access check; its own
  // check, when it has one, runs at the head instead.
  void addRoute(std::string method, std::string path, RouteHandler handler, bool open = false,
                RouteAdmit atHead = nullptr);
  // The HTTP server's admit check, run on a request's head before its body
  // is read: a request whose route is not open passes the access rule
  // (http::Server::authorize with the settings' admin password), one whose
  // route is open passes the route's own check; else it is answered there
  // and its body is never read.
  bool admit(http::Connection& connection, const http::Request& request);
  // The HTTP server's handler: the shared rules (admit, unless the request
  // passed it at its head), then the route.
  void route(http::Connection& connection, const http::Request& request);

  // GET /api/status: the server and every player online.
  Json statusJson();
  // POST /api/properties {set, remove}: edits server.properties and loads
  // the settings again; answers itself. A key or value that would not read
  // back as one line, holds a control byte (below 0x20, or 0x7F) or a value
  // longer than kMaxPropertyValueBytes gets 400 and nothing is written.
  void setProperties(http::Connection& connection, const Json& body);

  // POST /api/teams: {"edit", "set"}, else {"team", "member", "action"},
  // else {"delete"}; answers the fresh team list, or 400 with the error.
  void changeTeams(http::Connection& connection, const Json& body);

  // The account profile (profile.cpp).
  // POST /api/users {"profile": id}: 200 with profileJson, or 404 "no such
  // account".
  void userProfile(http::Connection& connection, int64_t id);
  // Everything known of the account: {"account", "live", "team", "friends",
  // "matches", "names", "ips", "installs", "related", "logins"}; null when
  // there is neither an account nor a login of the id.
  Json profileJson(int64_t id);
  // {"id", "username", "deleted", "banned", "online"}: how a profile names
  // an account; a deleted one by the name of its newest login.
  Json accountRef(int64_t id) const;

  // Announcements and popups (announcements.cpp).
  // POST /api/announce {title, message, popup, news}: answers itself.
  void announce(http::Connection& connection, const Json& body);
  // {"items": the announcement list}.
  Json newsJson();
  // POST /api/news {remove}: answers itself.
  void removeNews(http::Connection& connection, const Json& body);
  // Sends the waiting popups of players whose match is over; drops those of
  // players without a live session.
  void deliverPopups();
  // Forgets the popups waiting for the user (a banned or deleted account).
  void dropPopups(int64_t userId);
  // The steady time at which graceTimer_ should wake the loop: the next end
  // of a grace in the HTTP server, 0 when none.
  int64_t graceWake(int64_t nowUs) const;

  // Accounts (user_list.cpp, account_operations.cpp).
  // GET /api/users: every account, the flag codes, the address bans.
  Json usersJson();
  // The same sent as it is made, with the members of `extra` (an
  // operation's outcome) after its own; without extra members it joins a
  // build of the list that runs or just ended.
  void sendUsers(http::Connection& connection, const Json& extra = Json());
  // GET /api/teams (Teams::adminList) sent as it is made, the same way.
  void sendTeams(http::Connection& connection);
  // The lists' timer: a slice of the oldest running build; drops builds
  // nobody waits for.
  int64_t produceLists(int64_t nowUs);
  // A change through the panel: no request joins a list started before it.
  void listsChanged() { ++listRevision_; }
  // POST /api/users: the first of "edit", "ban", "unbanIp", "profile",
  // "full" the body has picks the operation, else delete. Answers itself.
  void changeUsers(http::Connection& connection, const Json& body);
  void editUser(http::Connection& connection, int64_t userId, const Json& changes);
  void banUser(http::Connection& connection, int64_t userId, bool banned);
  void unbanAddress(http::Connection& connection, const std::string& address);
  void deleteUser(http::Connection& connection, int64_t userId, bool banIp);
  void fillUser(http::Connection& connection, const std::string& username, const Json& gold, const Json& diamond);

  // Online statistics (online_statistics.cpp): the counts of the online
  // players and of those in a match, folded into the bucket of nowSec;
  // the first count of a new bucket closes the one before (a row in
  // samples and a line in online.csv).
  void sampleOnline(int64_t nowSec);
  void recordOnline(int64_t online, int64_t inMatch, int64_t nowSec);
  // GET /api/online: the samples, the bucket being counted, the accounts
  // active per day.
  Json onlineJson();

  // Crash reports of the web game (crash_reports.cpp).
  // POST /crash, open to local peers only. At its head: 400 from another
  // machine, 429 beyond its source's budget (crash_budget.h), so that its
  // body is never read. Once whole: appends the report to crashes.jsonl
  // within the pass's budget, else drops it with 503. Answers itself.
  bool admitCrash(http::Connection& connection, const http::Request& request);
  void storeCrash(http::Connection& connection, const http::Request& request);
  // GET /api/crashes: the newest reports, newest first.
  Json crashesJson();

  // The panel's tick: popups, then online samples, then the crash reports'
  // lines of the minute that ended.
  void tick(int64_t nowMs);

  ::Server& server;
  const std::string pagePath;
  const std::string onlinePath;  // online.csv in the working folder
  const std::string crashPath;   // crashes.jsonl in the working folder; crashPath + ".1" the older file
  http::Server http;
  const int64_t startedAt;  // unix seconds of the construction
  // Popups waiting for the end of a user's match, by user id, in the order
  // they were announced. Memory only: a restart loses them.
  std::map<int64_t, std::vector<Json>> popups;
  std::vector<OnlineSample> samples;  // finished buckets, oldest first
  int64_t bucket = 0;                 // the bucket being counted: unix seconds / 300
  int64_t bucketOnline = -1;          // its highest online count, -1 while none came
  int64_t bucketInMatch = 0;          // its highest in-match count

 private:
  enum class ListKind { Users, Teams };
  // Appends the next slice of a list's text; stops once steady time passed
  // untilUs; true when the text is whole.
  using ListStep = std::function<bool(std::string& out, int64_t untilUs)>;
  struct ListBuild {
    ListKind kind = ListKind::Users;
    bool shareable = true;     // other requests may join it
    int64_t revision = 0;      // listRevision_ at its start
    std::shared_ptr<http::SharedBody> body;
    ListStep step;             // null once the body is whole
    int64_t doneAtMs = 0;      // unix ms it became whole
  };
  // Answers from a build of the kind that may be joined; false when none.
  bool joinList(http::Connection& connection, ListKind kind);
  // A new build with its first slice, answered at once (503 while
  // kMaxListBodies live). expectedBytes: about how long the list's text
  // grows (its room is taken at the start, so that the text never moves as
  // it grows); startedUs: steady time the request began, from which the
  // first slice's time counts.
  void startList(http::Connection& connection, ListKind kind, bool shareable, size_t expectedBytes, int64_t startedUs,
                 ListStep step);
  // An empty body with room for expectedBytes: the spare text of its list
  // when that is large enough.
  std::shared_ptr<http::SharedBody> newBody(ListKind kind, size_t expectedBytes);
  // The text of the last body of each list nobody held any more, emptied
  // when taken; shared with the bodies, which give their text back when
  // let go of.
  struct ListSpares {
    std::string text[2];  // by ListKind
  };

  struct Route {
    std::string method;
    std::string path;
    RouteHandler handler;
    bool open = false;
    RouteAdmit atHead;  // an open route's check at the head; empty: none
  };
  // The route of the request's method and path; null when none.
  const Route* findRoute(const http::Request& request) const;

  // The page file, else the built-in page.
  void sendPage(http::Connection& connection);
  // The player sessions online, and whether the user is in a match.
  bool userInMatch(int64_t userId) const;
  // Reads online.csv into samples (construction).
  void loadSamples();
  // Marks the user's live player sessions to reconnect at the next account
  // tick (after their match); true when there was one.
  bool askToReconnect(int64_t userId);

  Accounts& accounts_;
  social::News& news_;
  teams::Teams& teams_;
  hosting::Matches& matches_;
  std::vector<Route> routes_;  // tried in order
  LineLoss onlineLost_;        // online.csv lines that could not be appended
  // What the crash reports may cost the loop, and their log lines.
  CrashBudget crashBudget_{"admin panel"};
  size_t tickHook_ = 0;        // index of the panel's tick in Server::tickHooks
  std::vector<ListBuild> builds_;                              // running, then finished for reuse
  std::vector<std::weak_ptr<const http::SharedBody>> bodies_;  // every list body made, while alive
  int64_t listRevision_ = 0;
  size_t listTimer_ = 0;
  // Wakes the loop when the grace of a connection still reading its
  // request ends: a newcomer may then have room in a full panel.
  size_t graceTimer_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // false once destroyed: the timer stays
  std::shared_ptr<ListSpares> spares_ = std::make_shared<ListSpares>();
};
