// The longest single piece of work on the loop's thread for each request or
// job that once held it for long, at full size: 100,000 seasoned accounts,
// 10,000 teams of ten, 2,000 running matches with their 4,000 players
// online. Every row reports `max_ms`, the longest piece over its
// iterations, beside the mean time per iteration:
//
//   BM_Command/<command>  one message dispatched (a command handler runs
//                         whole in one pass): 7116 before login with the
//                         largest payload its cap lets in (distinct ids, and
//                         one id repeated), 5603 another player's profile,
//                         8003 a team page, 8004 a name search, the
//                         suggestions and a page, 8009 a page of the live
//                         table, 7114 a name search that matches nothing;
//                         then from a new player whom 50 teams invited
//                         (no fans, in no team): 8004 the suggestions,
//                         8003 his count of invitations
//   BM_TeamMembership/<n> 8001 as a player in no team joins and leaves:
//                         0 an application to a public team (he joins at
//                         once), 1 to a private team that its captain
//                         approves; each command timed (apply, approve,
//                         leave)
//   BM_NameSearchAfterSignUp  a sign-up's account, then 7114: what a new
//                         name costs the next search
//   BM_AdminUsers         GET /api/users: the request (its one step) and
//                         each pass's slice of the list
//   BM_AdminTeams         GET /api/teams: the same for the team list
//   BM_SeasonRollover     the rollover: the server's first pass and each
//                         slice of the read of the closed seasons it begins,
//                         its start (begun with a first slice
//                         in one pass, as the tick runs it), each later
//                         slice of the start, each slice of rolls, each save
//   BM_TeamWeekClose      the team week's close: its start (begun with a
//                         first slice in one pass, as the tick runs it), each
//                         later slice of the start, each slice of payments,
//                         each save
//   BM_SaveTeamsChanged   the once-a-second save after a team changed
//   BM_AdminListsWhilePinging/<n>  the real program (its own copy of the
//                         accounts, the panel on): a logged-in player pings
//                         (5613) every 50 ms while n connections (8) ask
//                         GET /api/users at once and read it whole, one
//                         round of n an iteration (0: a second of pings
//                         alone, what the machine adds); ping_max_ms is the
//                         longest ping (send to reply) of every round,
//                         round_ping_ms the mean of each round's longest
//                         (max_ms is ping_max_ms: wall time, not CPU),
//                         round_s a round's mean time, list_mb one list,
//                         the label each round's longest ping.
//                         Every list is checked whole: its chunks put
//                         together, the eight byte for byte alike, every
//                         account in it
//   BM_AdminRefusedCrowdsWhilePinging/<n>  the real program with a password
//                         and its panel on every address: the player pings
//                         while a crowd the panel refuses sends its requests
//                         over and over, rounds of 5 s: 0 whole requests of
//                         16 KiB in about 2,900 header lines from 400
//                         addresses, 1 ten connections posting 1 MiB bodies
//                         without the password; ping_max_ms the longest
//                         ping (max_ms too), answered_per_s the crowd's
//                         answered requests a second
//
// The saves after the jobs' slices are those the jobs' timers make: of the
// accounts and parts the slice marked, without the sweep of the tick's save,
// at most kMarkedSaveAccounts of the job's accounts each, and again before
// the next slice while one failed (the store locked by a checkpoint) or left
// marks.
//
// Rows with several kinds of piece report each kind's longest as well
// (start_ms, slice_ms, save_ms, request_ms, read_slice_ms).
// BM_SeasonRollover and BM_TeamWeekClose report save_rows too: the most
// rows (accounts and meta rows) that one save after a slice wrote.
//
// Built with -DBRIM_LOOP_STALLS_WHOLE the same rows run the way the work was
// done before it was sliced (kept to measure the old code on its own tree):
// the lists built whole in the request, the jobs whole in one tick.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts/database.h"
#include "admin/admin_panel.h"
#include "admin/http_server.h"
#include "bench/accounts/bench_world.h"
#include "bench/accounts/sample_store.h"
#include "bench/program_run.h"
#include "foundation/clock.h"
#include "foundation/socket.h"
#include "hosting/matches.h"
#include "program/features.h"
#include "server/server.h"
#include "settings/settings.h"
#include "teams/league.h"
#include "teams/store.h"

namespace {

constexpr int64_t kAccounts = 100000;
constexpr int64_t kTeams = 10000;
constexpr int64_t kTeamSize = 10;
constexpr int64_t kMatches = 2000;

// Every user's team, league record of last week, and some chat.
void addTeams(Database& database, int64_t lastWeek) {
  Json& teams = teams::all(database);
  for (int64_t t = 1; t <= kTeams; ++t) {
    Json team(Json::Object);
    team["id"] = t;
    team["name"] = "team" + std::to_string(t);
    team["description"] = "a team of ten";
    team["icon"] = t % 57 + 1;
    team["type"] = t % 3 == 0 ? "private" : "public";
    team["minSupporter"] = t % 100;
    team["createdAt"] = 1700000000 + t;
    Json& members = team["members"];
    members = Json(Json::Array);
    for (int64_t m = 0; m < kTeamSize; ++m) {
      Json member(Json::Object);
      member["id"] = (t - 1) * kTeamSize + m + 1;
      member["role"] = m == 0 ? "captain" : m < 3 ? "assistant" : "member";
      member["since"] = 1700000000;
      members.push(std::move(member));
    }
    Json& league = team["league"];
    league["week"] = lastWeek;
    league["points"] = t % 60;
    league["win"] = t % 20;
    league["lose"] = t % 7;
    league["gold"] = 100 + t % 900;
    teams.members.emplace_back(std::to_string(t), std::move(team));
    teams::changed(database, teams.members.back().second);
  }
  database.meta["nextTeamId"] = kTeams + 1;
  database.meta["teamWeek"] = lastWeek;
  database.meta["teamSeasonBase"] = lastWeek - 10;
}

struct World {
  World() {
    if (!settings.load(folder().base, folder().base + "/server.properties")) std::abort();
    if (!database.open(folder().dataDir)) std::abort();
    addTeams(database, teams::week(nowSeconds()));
    server = std::make_unique<Server>(&settings);
    features = std::make_unique<Features>(*server, database);
    panel = std::make_unique<AdminPanel>(*server, features->accounts, features->news, features->teams,
                                         features->matches, "", folder().base);
    // As if listening on 127.0.0.1 only: the local requests below need no
    // password.
    panel->http.loopbackOnly = true;
    // The players of the running matches, online.
    for (int64_t i = 0; i < kMatches; ++i) {
      std::unique_ptr<PvpMatch> match = features->matches.newMatch();
      match->seatCount = 2;
      for (int seat = 0; seat < 2; ++seat) {
        const int64_t userId = i * 2 + seat + 1;
        match->seats[static_cast<size_t>(seat)].userId = userId;
        session(userId);
      }
      match->stage = MatchStage::Running;
      features->matches.insertMatch(std::move(match));
    }
    asker = &session(0);
    player = &session(kAccounts - 7);
    // A new player, invited by every 200th team.
    const int64_t inviteeId = database.createUser("invitee", "pw", "TR")->id;
    for (int64_t t = 200; t <= kTeams; t += 200) {
      teams::Team& team = *teams::find(database, t);
      Json invite(Json::Object);
      invite["id"] = inviteeId;
      invite["by"] = "captain" + std::to_string(t);
      team["invites"].push(std::move(invite));
      teams::changed(database, team);
    }
    invitee = &session(inviteeId);
    // A player in no team who joins and leaves, and the captain of a
    // private team who approves him.
    joiner = &session(database.createUser("joiner", "pw", "TR")->id);
    captain = &session((kPrivateTeam - 1) * kTeamSize + 1);
  }
  ~World() {
    panel.reset();
    features.reset();
    server.reset();
    for (int fd : ends) ::close(fd);
  }
  static bench::SampleStore& folder() {
    static bench::SampleStore instance(kAccounts);
    return instance;
  }
  Session& session(int64_t userId) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    ends.push_back(fds[0]);
    ends.push_back(fds[1]);
    auto* s = new Session();
    s->id = server->nextSessionId++;
    s->socket = fds[0];
    s->number = server->newSessionNumber();
    s->userId = userId;
    s->settingsGeneration = static_cast<uint64_t>(settings.generation);
    server->addSession(s);
    return *s;
  }

  Settings settings;
  Database database;
  std::unique_ptr<Server> server;
  std::unique_ptr<Features> features;
  std::unique_ptr<AdminPanel> panel;
  std::vector<int> ends;
  Session* asker = nullptr;   // not logged in
  Session* player = nullptr;  // logged in, in a team
  Session* invitee = nullptr;  // logged in, in no team, no fans, invited by 50 teams
  Session* joiner = nullptr;   // logged in, in no team, no fans
  Session* captain = nullptr;  // the captain of kPrivateTeam
  // A public and a private team (every third team is private), none with
  // a least number of fans: minSupporter is t % 100.
  static constexpr int64_t kPublicTeam = 4300;
  static constexpr int64_t kPrivateTeam = 4200;
};

World& world() {
  static World instance;
  return instance;
}

// CPU time of this thread in microseconds: on a machine shared with other
// work, time the loop's thread was not running is not its work.
int64_t cpuMicros() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// With BRIM_TRACE_PIECES_MS set, every piece longer than that many ms of
// CPU time is printed with what the thread went through meanwhile: minor
// faults (fresh memory touched), major faults, and the times it was
// switched out without asking (preempted). The counts are read around every
// piece only then.
struct Trace {
  int64_t overUs = -1;
  int64_t minorFaults = 0;
  int64_t majorFaults = 0;
  int64_t preempted = 0;
  int64_t wallUs = 0;
  Trace() {
    if (const char* over = std::getenv("BRIM_TRACE_PIECES_MS")) overUs = std::atoll(over) * 1000;
  }
  static void read(int64_t& minor, int64_t& major, int64_t& preempted) {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    minor = usage.ru_minflt;
    major = usage.ru_majflt;
    preempted = usage.ru_nivcsw;
  }
  void begin() {
    if (overUs < 0) return;
    read(minorFaults, majorFaults, preempted);
    wallUs = steadyMicros();
  }
  void end(int64_t tookUs, const char* kind) const {
    if (overUs < 0 || tookUs <= overUs) return;
    int64_t minor = 0;
    int64_t major = 0;
    int64_t switched = 0;
    read(minor, major, switched);
    std::fprintf(stderr, "piece %s at %.6f s: %.3f ms CPU, %.3f ms wall, %lld minor faults, %lld major, %lld preempted\n",
                 kind != nullptr ? kind : "-", static_cast<double>(wallUs) / 1e6, static_cast<double>(tookUs) / 1000.0,
                 static_cast<double>(steadyMicros() - wallUs) / 1000.0, static_cast<long long>(minor - minorFaults),
                 static_cast<long long>(major - majorFaults), static_cast<long long>(switched - preempted));
  }
};

Trace& trace() {
  static Trace instance;
  return instance;
}

// CPU time of this thread now, after the trace's counts are read.
int64_t pieceStart() {
  trace().begin();
  return cpuMicros();
}

// The longest piece seen, in ms of the thread's CPU time, as the row's
// counter; with a kind, also the longest of that kind.
struct Longest {
  int64_t us = 0;
  std::vector<std::pair<std::string, int64_t>> kinds;
  void add(int64_t startCpuUs, const char* kind = nullptr) {
    const int64_t took = cpuMicros() - startCpuUs;
    trace().end(took, kind);
    us = std::max(us, took);
    if (kind == nullptr) return;
    auto found = std::find_if(kinds.begin(), kinds.end(), [&](const auto& entry) { return entry.first == kind; });
    if (found == kinds.end()) found = kinds.insert(kinds.end(), {kind, 0});
    found->second = std::max(found->second, took);
  }
  void report(benchmark::State& state) const {
    state.counters["max_ms"] = static_cast<double>(us) / 1000.0;
    for (const auto& [kind, longest] : kinds) state.counters[kind + "_ms"] = static_cast<double>(longest) / 1000.0;
  }
};

#ifndef BRIM_LOOP_STALLS_WHOLE
// The most rows (accounts and meta rows) one save wrote, from the store's
// figures of its last save that wrote anything: a save that wrote nothing
// leaves them as they were, and figures equal to the last ones seen (those
// of a save before the row's work, at first) are not counted again.
struct MostRows {
  Database::SaveFigures last;
  size_t rows = 0;
  explicit MostRows(const Database& database) : last(database.lastSaveFigures()) {}
  void add(const Database& database) {
    const Database::SaveFigures figures = database.lastSaveFigures();
    if (figures.rows == last.rows && figures.bytes == last.bytes) return;
    last = figures;
    rows = std::max(rows, figures.rows);
  }
};

// The saves after a slice of a weekly job, as its timer makes them: again
// before the next slice while the last one failed (the store locked by a
// checkpoint; after the job's pause) or left marks. Each save is a piece.
void saveAfterSlice(Database& database, Longest& longest, MostRows& mostRows) {
  for (;;) {
    const int64_t startUs = pieceStart();
    const bool saved = database.saveMarked();
    longest.add(startUs, "save");
    mostRows.add(database);
    if (saved && !database.marksPending()) return;
    if (!saved) std::this_thread::sleep_for(std::chrono::microseconds(kMarkedSaveRetryUs));
  }
}
#endif

enum class Who { Asker, Player, Invitee };

struct CommandCase {
  int32_t command;
  Who who;
  std::string payload;
};

// {"uids":[...]} as long as the cap lets in: the ids from 1 on, or one id
// over and over.
std::string onlineStatusPayload(size_t cap, bool repeated) {
  std::string payload = "{\"uids\":[";
  for (int64_t i = 1;; ++i) {
    std::string next = i > 1 ? "," : "";
    next += std::to_string(repeated ? 4242 : i);
    if (payload.size() + next.size() + 2 > cap) break;
    payload += next;
  }
  return payload + "]}";
}

std::vector<CommandCase> commandCases(const Server& server) {
  const size_t cap = server.payloadCap(7116);
  return {
      {7116, Who::Asker, onlineStatusPayload(cap, false)},
      {7116, Who::Asker, onlineStatusPayload(cap, true)},
      {5603, Who::Player, R"({"id":4242})"},
      {8003, Who::Player, R"({"clanid":4321})"},
      {8004, Who::Player, R"({"term":"nosuchteam"})"},
      {8004, Who::Player, R"({"listtype":"suggestion"})"},
      {8004, Who::Player, R"({"paged":250})"},
      {8009, Who::Player, R"({"listtype":"all","paged":40,"perpage":50})"},
      {7114, Who::Player, R"({"username":"nosuchplayer"})"},
      {8004, Who::Invitee, R"({"listtype":"suggestion"})"},
      {8003, Who::Invitee, R"({})"},
  };
}

void BM_Command(benchmark::State& state) {
  World& w = world();
  const CommandCase c = commandCases(*w.server)[static_cast<size_t>(state.range(0))];
  Session& session = c.who == Who::Invitee ? *w.invitee : c.who == Who::Player ? *w.player : *w.asker;
  Message message;
  message.command = c.command;
  message.type = kTypeJson;
  message.payload.assign(c.payload.begin(), c.payload.end());
  Longest longest;
  for (auto _ : state) {
    const int64_t startUs = pieceStart();
    w.server->runCommand(session, message);
    longest.add(startUs);
    state.PauseTiming();
    session.output.clear();
    state.ResumeTiming();
  }
  longest.report(state);
  state.SetLabel(std::to_string(c.command) + " " + std::to_string(c.payload.size()) + " B " + c.payload.substr(0, 30));
}
BENCHMARK(BM_Command)->DenseRange(0, 10)->Unit(benchmark::kMillisecond);

Message membershipMessage(const std::string& action, int64_t teamId, int64_t userId) {
  Message message;
  message.command = 8001;
  message.type = kTypeJson;
  const std::string payload = R"({"action":")" + action + R"(","clanid":)" + std::to_string(teamId) +
                              R"(,"userid2":)" + std::to_string(userId) + "}";
  message.payload.assign(payload.begin(), payload.end());
  return message;
}

// 8001 as a player joins a team and leaves it: an application to the
// public team (he joins at once: his requests go from every team), or to
// the private team, which its captain approves; then he leaves. Each
// command is a piece.
void BM_TeamMembership(benchmark::State& state) {
  World& w = world();
  const bool approved = state.range(0) == 1;
  const int64_t teamId = approved ? World::kPrivateTeam : World::kPublicTeam;
  const int64_t joinerId = w.joiner->userId;
  const Message apply = membershipMessage("apply", teamId, joinerId);
  const Message approve = membershipMessage("approved", teamId, joinerId);
  const Message leave = membershipMessage("remove", teamId, joinerId);
  Longest longest;
  for (auto _ : state) {
    int64_t startUs = pieceStart();
    w.server->runCommand(*w.joiner, apply);
    longest.add(startUs, "apply");
    if (approved) {
      startUs = pieceStart();
      w.server->runCommand(*w.captain, approve);
      longest.add(startUs, "approve");
    }
    startUs = pieceStart();
    w.server->runCommand(*w.joiner, leave);
    longest.add(startUs, "leave");
    state.PauseTiming();
    if (teams::ofUser(w.database, joinerId) != nullptr) state.SkipWithError("the player is still in a team");
    w.joiner->output.clear();
    w.captain->output.clear();
    state.ResumeTiming();
  }
  longest.report(state);
}
BENCHMARK(BM_TeamMembership)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond);

// A new account, then a name search: the search's index takes the new name.
void BM_NameSearchAfterSignUp(benchmark::State& state) {
  World& w = world();
  Message message;
  message.command = 7114;
  message.type = kTypeJson;
  const std::string payload = R"({"username":"nosuchplayer"})";
  message.payload.assign(payload.begin(), payload.end());
  Longest longest;
  int64_t made = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string name = "newcomer" + std::to_string(made++);
    state.ResumeTiming();
    const int64_t startUs = pieceStart();
    w.database.createUser(name, "pw", "TR");
    w.server->runCommand(*w.player, message);
    longest.add(startUs);
    state.PauseTiming();
    w.player->output.clear();
    state.ResumeTiming();
  }
  longest.report(state);
}
BENCHMARK(BM_NameSearchAfterSignUp)->Iterations(200)->Unit(benchmark::kMillisecond);

// One admin list request from a connection that reads nothing, then the
// passes that make it, each timed.
void adminList(benchmark::State& state, const char* path) {
  World& w = world();
  Longest longest;
  size_t bytes = 0;
  for (auto _ : state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    http::Connection connection;
    connection.socket = fds[0];
    setNonBlocking(fds[0]);  // as the panel's sockets are: a full socket leaves the rest in output
    net::parseEndpoint("127.0.0.1", 50000, connection.peer);
    http::Request request;
    request.method = "GET";
    request.path = path;
    request.headers["host"] = "localhost";
#ifndef BRIM_LOOP_STALLS_WHOLE
    w.panel->listsChanged();  // a fresh build every time
#endif
    int64_t startUs = pieceStart();
    w.panel->route(connection, request);
    longest.add(startUs, "request");
#ifndef BRIM_LOOP_STALLS_WHOLE
    for (;;) {
      startUs = pieceStart();
      const int64_t next = w.panel->produceLists(steadyMicros());
      longest.add(startUs, "slice");
      if (next == 0) break;
    }
    bytes = connection.stream != nullptr ? connection.stream->text.size() : connection.output.size();
#else
    bytes = connection.output.size();
#endif
    state.PauseTiming();
#ifndef BRIM_LOOP_STALLS_WHOLE
    connection.stream.reset();
#endif
    ::close(fds[0]);
    ::close(fds[1]);
    state.ResumeTiming();
  }
  longest.report(state);
  state.counters["reply_mb"] = static_cast<double>(bytes) / 1e6;
}

void BM_AdminUsers(benchmark::State& state) { adminList(state, "/api/users"); }
BENCHMARK(BM_AdminUsers)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_AdminTeams(benchmark::State& state) { adminList(state, "/api/teams"); }
BENCHMARK(BM_AdminTeams)->Iterations(3)->Unit(benchmark::kMillisecond);

// The rollover of a store opened afresh (records not built, as after a
// start), with the save after it.
void BM_SeasonRollover(benchmark::State& state) {
  Longest longest;
#ifndef BRIM_LOOP_STALLS_WHOLE
  Longest firstPass;    // the hook's first pass after the server's start
  size_t saveRows = 0;  // the most rows one save wrote
#endif
  for (auto _ : state) {
    state.PauseTiming();
    Settings settings;
    if (!settings.load(World::folder().base, World::folder().base + "/server.properties")) std::abort();
    auto database = std::make_unique<Database>();
    if (!database->open(World::folder().dataDir)) std::abort();
    progression::Seasons seasons(settings, *database, nullptr);
    const int64_t nowMs = nowMillis();
    database->meta["season"] = seasons.currentSeason(nowMs / 1000) - 1;
    state.ResumeTiming();
#ifdef BRIM_LOOP_STALLS_WHOLE
    int64_t startUs = pieceStart();
    seasons.seasonRolloverHook(nowMs);
    database->save(false);
    longest.add(startUs);
#else
    // As the tick and the timer run it: the start begun with a first slice
    // in one pass, then a slice (of the start, then of the rolls) and a
    // save in turns.
    MostRows mostRows(*database);
    Server server(&settings);
    Accounts accounts(server, *database);
    progression::Seasons sliced(server, accounts, nullptr);
    // The hook's first pass after the server's start, in the season before:
    // it reads every account's closed season once (reported on its own,
    // first_pass_ms: no client is in a match at the first pass).
    const Json seasonBefore = database->meta.get("season");
    database->meta["season"] = seasonBefore.asInt(0) + 1;
    int64_t startUs = pieceStart();
    sliced.seasonRolloverHook(nowMs);
    firstPass.add(startUs);
    // The read of every account's closed season that the first pass begins,
    // a slice per pass as its timer reads it.
    for (bool whole = false; !whole;) {
      startUs = pieceStart();
      whole = sliced.readClosedSlice(progression::kRollSliceUs);
      longest.add(startUs, "read_slice");
    }
    database->meta["season"] = seasonBefore;
    startUs = pieceStart();
    sliced.seasonRolloverHook(nowMs);
    longest.add(startUs, "start");
    saveAfterSlice(*database, longest, mostRows);
    while (sliced.rolloverStarting() || sliced.rolloverRunning()) {
      const char* kind = sliced.rolloverStarting() ? "start_slice" : "slice";
      startUs = pieceStart();
      sliced.rolloverSlice(progression::kRollSliceUs);
      longest.add(startUs, kind);
      saveAfterSlice(*database, longest, mostRows);
    }
    saveRows = std::max(saveRows, mostRows.rows);
#endif
    state.PauseTiming();
    database.reset();  // the store's file is left as it was: nothing was saved to it beyond this run's
    state.ResumeTiming();
  }
  longest.report(state);
#ifndef BRIM_LOOP_STALLS_WHOLE
  state.counters["first_pass_ms"] = static_cast<double>(firstPass.us) / 1000.0;
  state.counters["save_rows"] = static_cast<double>(saveRows);
#endif
}
BENCHMARK(BM_SeasonRollover)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TeamWeekClose(benchmark::State& state) {
  Longest longest;
#ifndef BRIM_LOOP_STALLS_WHOLE
  size_t saveRows = 0;  // the most rows one save wrote
#endif
  for (auto _ : state) {
    state.PauseTiming();
    Settings settings;
    if (!settings.load(World::folder().base, World::folder().base + "/server.properties")) std::abort();
    auto database = std::make_unique<Database>();
    if (!database->open(World::folder().dataDir)) std::abort();
    const int64_t nowSec = nowSeconds();
    addTeams(*database, teams::week(nowSec) - 1);
    database->save(false);
    state.ResumeTiming();
#ifdef BRIM_LOOP_STALLS_WHOLE
    int64_t startUs = pieceStart();
    teams::weeklyTick(*database, settings, nowSec);
    database->save(false);
    longest.add(startUs);
#else
    // As the tick and the timer run it: the start begun with a first slice
    // in one pass, then a slice (of the start, then of payments) and a save
    // in turns.
    MostRows mostRows(*database);
    teams::CloseStart start;
    const int64_t beganUs = steadyMicros();
    int64_t startUs = pieceStart();
    if (start.begin(*database, nowSec))
      start.slice(*database, settings, std::max<int64_t>(teams::kCloseSliceUs - (steadyMicros() - beganUs), 0));
    longest.add(startUs, "start");
    saveAfterSlice(*database, longest, mostRows);
    while (start.running()) {
      startUs = pieceStart();
      start.slice(*database, settings, teams::kCloseSliceUs);
      longest.add(startUs, "start_slice");
      saveAfterSlice(*database, longest, mostRows);
    }
    teams::CloseCursor cursor;
    for (bool done = false; !done;) {
      startUs = pieceStart();
      done = teams::payWeekClose(*database, cursor, teams::kCloseSliceAccounts, teams::kCloseSliceUs);
      longest.add(startUs, "slice");
      saveAfterSlice(*database, longest, mostRows);
    }
    saveRows = std::max(saveRows, mostRows.rows);
#endif
    state.PauseTiming();
    database.reset();
    state.ResumeTiming();
  }
  longest.report(state);
#ifndef BRIM_LOOP_STALLS_WHOLE
  state.counters["save_rows"] = static_cast<double>(saveRows);
#endif
}
BENCHMARK(BM_TeamWeekClose)->Iterations(1)->Unit(benchmark::kMillisecond);

// The save of a pass after a team changed (a chat line, a member joining):
// what the store writes of the teams.
void BM_SaveTeamsChanged(benchmark::State& state) {
  World& w = world();
  Longest longest;
  int64_t n = 0;
  w.database.save(false);  // the teams as the world made them
  for (auto _ : state) {
    state.PauseTiming();
    Json& team = *teams::find(w.database, n++ % kTeams + 1);
    team["description"] = "changed " + std::to_string(n);
    teams::changed(w.database, team);
    state.ResumeTiming();
    const int64_t startUs = pieceStart();
    w.database.save(false);
    longest.add(startUs);
  }
  longest.report(state);
}
BENCHMARK(BM_SaveTeamsChanged)->Iterations(20)->Unit(benchmark::kMillisecond);

// The program's admin lists while a player pings. The sample accounts' own
// store: the program saves into it and logs in its folder.
constexpr int64_t kQuietRoundMs = 1000;  // a round of pings alone
constexpr int64_t kPingEveryMs = 50;
constexpr int64_t kRoundLimitMs = 60000;  // the longest a list may take to be sent

bench::SampleStore& programStore() {
  static bench::SampleStore instance(kAccounts);
  return instance;
}

// A player logged in on the game port who pings (5613, the players online)
// every kPingEveryMs on a thread of its own: each ping's steady send time
// and its time to the reply.
class Pinger {
 public:
  explicit Pinger(uint16_t gamePort) {
    fd_ = benchworld::connectFrom(gamePort, "127.0.0.2");
    std::vector<uint8_t> payload;
    const std::string login = R"({"username":"player7","password":"secret"})";
    ok_ = fd_ >= 0 && benchworld::sendAll(fd_, benchworld::jsonFrame(100, login)) &&
          benchworld::readUntil(fd_, 100, payload) && benchworld::startsOk(payload);
    if (ok_) thread_ = std::thread([this] { run(); });
  }
  ~Pinger() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  // The longest reply to a ping sent from fromUs to untilUs (steady us), in
  // ms; -1 when a ping went unanswered.
  double longestMs(int64_t fromUs, int64_t untilUs) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) return -1;
    int64_t longest = 0;
    for (const auto& [sentUs, tookUs] : pings_)
      if (sentUs >= fromUs && sentUs <= untilUs) longest = std::max(longest, tookUs);
    return static_cast<double>(longest) / 1000.0;
  }

 private:
  void run() {
    const std::vector<uint8_t> ping = benchworld::jsonFrame(5613, "{}");
    std::vector<uint8_t> payload;
    auto next = std::chrono::steady_clock::now();
    while (!quit_) {
      std::this_thread::sleep_until(next);
      next += std::chrono::milliseconds(kPingEveryMs);
      const int64_t sentUs = steadyMicros();
      // A reply that does not come within the client's 5 s read time-out
      // fails the row.
      const bool answered = benchworld::sendAll(fd_, ping) && benchworld::readUntil(fd_, 5613, payload);
      std::lock_guard<std::mutex> lock(mutex_);
      if (!answered) {
        failed_ = true;
        return;
      }
      pings_.emplace_back(sentUs, steadyMicros() - sentUs);
    }
  }

  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> quit_{false};
  std::mutex mutex_;
  bool failed_ = false;
  std::vector<std::pair<int64_t, int64_t>> pings_;
  std::thread thread_;
};

// Everything one connection received for GET /api/users until the program
// closed it (or the round's time ran out).
std::string readList(uint16_t adminPort, std::latch& together) {
  const int fd = benchworld::connectFrom(adminPort, "127.0.0.1");
  if (fd < 0) return std::string();
  together.arrive_and_wait();
  std::string received;
  received.reserve(40 << 20);
  const std::string request = "GET /api/users HTTP/1.1\r\nHost: localhost\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    const int64_t untilUs = steadyMicros() + kRoundLimitMs * 1000;
    std::vector<char> buffer(1 << 18);
    ssize_t got = 0;
    while (steadyMicros() < untilUs && (got = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0)
      received.append(buffer.data(), static_cast<size_t>(got));
  }
  ::close(fd);
  return received;
}

// The body of a whole chunked 200 response put back together; empty when
// the response is anything else or its chunks are not whole.
std::string chunkedBody(const std::string& response) {
  const size_t headEnd = response.find("\r\n\r\n");
  if (response.rfind("HTTP/1.1 200 ", 0) != 0 || headEnd == std::string::npos ||
      response.substr(0, headEnd).find("Transfer-Encoding: chunked") == std::string::npos)
    return std::string();
  std::string body;
  size_t at = headEnd + 4;
  for (;;) {
    char* end = nullptr;
    const size_t size = std::strtoul(response.c_str() + at, &end, 16);
    const size_t data = static_cast<size_t>(end - response.c_str()) + 2;
    if (end == response.c_str() + at || data + size + 2 > response.size() ||
        response.compare(data - 2, 2, "\r\n") != 0 || response.compare(data + size, 2, "\r\n") != 0)
      return std::string();
    if (size == 0) return data + 2 == response.size() ? body : std::string();
    body.append(response, data, size);
    at = data + size + 2;
  }
}

// The program started on the sample accounts' own store with the panel on
// and these properties besides; null (the row skipped) when it did not
// start. Ports free a moment ago may be taken by the time the program binds
// them: a few tries with others.
std::unique_ptr<bench::ProgramRun> startProgram(benchmark::State& state, const std::string& properties,
                                                uint16_t& gamePort, uint16_t& adminPort) {
  bench::SampleStore& store = programStore();
  for (int attempt = 0; attempt < 3; ++attempt) {
    gamePort = bench::freePort();
    adminPort = bench::freePort();
    {
      std::ofstream file(store.base + "/server.properties");
      file << "admin-port=" << adminPort << "\nmaster-server=\nwebrtc-port=0\n" << properties;
    }
    auto program = std::make_unique<bench::ProgramRun>(
        store.base, std::vector<std::string>{"--port", std::to_string(gamePort), "--web-port", "0", "--data",
                                             store.dataDir, "--properties", store.base + "/server.properties"});
    if (program->waitForLog("admin panel on http://localhost:", 120000)) return program;
    const std::string log = program->log();
    if (attempt == 2 || log.find("error 98") == std::string::npos) {
      state.SkipWithError(("the program did not start: " + log).c_str());
      return nullptr;
    }
  }
  return nullptr;
}

void BM_AdminListsWhilePinging(benchmark::State& state) {
  uint16_t gamePort = 0;
  uint16_t adminPort = 0;
  const std::unique_ptr<bench::ProgramRun> program = startProgram(state, "", gamePort, adminPort);
  if (program == nullptr) return;
  Pinger pinger(gamePort);
  if (!pinger.ok()) {
    state.SkipWithError("the player did not log in");
    return;
  }
  const int listReaders = static_cast<int>(state.range(0));
  double longest = 0;
  double roundLongestSum = 0;
  double roundSeconds = 0;
  size_t listBytes = 0;
  std::string eachRound;  // each round's longest ping, in ms
  for (auto _ : state) {
    // A round after the last list is older than the time lists are shared:
    // every round makes its list anew.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(kListReuseMs + 200));
    state.ResumeTiming();
    const int64_t startUs = steadyMicros();
    std::vector<std::string> received(static_cast<size_t>(listReaders));
    if (listReaders == 0) std::this_thread::sleep_for(std::chrono::milliseconds(kQuietRoundMs));
    {
      std::latch together(listReaders);
      std::vector<std::thread> readers;
      for (int i = 0; i < listReaders; ++i)
        readers.emplace_back([&, i] { received[static_cast<size_t>(i)] = readList(adminPort, together); });
      for (std::thread& reader : readers) reader.join();
    }
    const int64_t endUs = steadyMicros();
    state.PauseTiming();
    const double roundLongest = pinger.longestMs(startUs, endUs);
    const std::string first = listReaders > 0 ? chunkedBody(received[0]) : std::string();
    Json list;
    bool whole = listReaders == 0 || (!first.empty() && Json::parse(first, list) &&
                                      list.get("users").size() == static_cast<size_t>(kAccounts));
    std::string broken;  // the first list that did not arrive whole
    for (size_t i = 0; i < received.size() && broken.empty(); ++i) {
      if (whole && chunkedBody(received[i]) == first) continue;
      whole = false;
      broken = " (reader " + std::to_string(i) + " got " + std::to_string(received[i].size()) + " bytes)";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%s%.1f", eachRound.empty() ? "" : " ", roundLongest);
    eachRound += text;
    state.ResumeTiming();
    if (roundLongest < 0 || !whole) {
      state.SkipWithError(roundLongest < 0 ? "a ping was not answered" : ("a list did not arrive whole" + broken).c_str());
      break;
    }
    longest = std::max(longest, roundLongest);
    roundLongestSum += roundLongest;
    roundSeconds += static_cast<double>(endUs - startUs) / 1e6;
    listBytes = first.size();
  }
  const double rounds = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["max_ms"] = longest;
  state.counters["ping_max_ms"] = longest;
  state.counters["round_ping_ms"] = roundLongestSum / rounds;
  state.counters["round_s"] = roundSeconds / rounds;
  state.counters["list_mb"] = static_cast<double>(listBytes) / 1e6;
  state.SetLabel("rounds " + eachRound);
}
// 0: the pings alone, rounds of kQuietRoundMs (what the machine itself adds).
BENCHMARK(BM_AdminListsWhilePinging)->Arg(0)->Arg(8)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// Clients that send whole requests over and over, each from the loopback
// address of its turn: it sends its request at once, reads the response
// until the program closes, and connects again. One thread per share of
// the addresses.
class RequestCrowd {
 public:
  RequestCrowd(uint16_t port, std::vector<std::string> sources, int threads, std::string request)
      : sources_(std::move(sources)), request_(std::move(request)) {
    for (int t = 0; t < threads; ++t) threads_.emplace_back([this, port, t, threads] { run(port, t, threads); });
  }
  ~RequestCrowd() {
    quit_ = true;
    for (std::thread& thread : threads_) thread.join();
  }
  int64_t answered() const { return answered_; }

 private:
  void run(uint16_t port, int first, int step) {
    std::vector<char> buffer(1 << 16);
    while (!quit_) {
      for (size_t s = static_cast<size_t>(first); s < sources_.size() && !quit_; s += static_cast<size_t>(step)) {
        const int fd = benchworld::connectFrom(port, sources_[s]);
        if (fd < 0) continue;
        benchworld::setSendTimeout(fd, 2000);
        size_t sent = 0;
        ssize_t n = 0;
        while (sent < request_.size() &&
               (n = ::send(fd, request_.data() + sent, request_.size() - sent, MSG_NOSIGNAL)) > 0)
          sent += static_cast<size_t>(n);
        bool any = false;
        while ((n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0) any = true;
        if (any) ++answered_;
        ::close(fd);
      }
    }
  }

  const std::vector<std::string> sources_;
  const std::string request_;
  std::atomic<bool> quit_{false};
  std::atomic<int64_t> answered_{0};
  std::vector<std::thread> threads_;
};

// `count` loopback addresses of their own, 127.0.1.1 and on.
std::vector<std::string> crowdAddresses(int count) {
  std::vector<std::string> sources;
  for (int i = 0; i < count; ++i)
    sources.push_back("127.0." + std::to_string(1 + i / 254) + "." + std::to_string(1 + i % 254));
  return sources;
}

constexpr int64_t kCrowdRoundMs = 5000;

// The program with a password, its panel on every address, while a player
// pings every 50 ms and a crowd that the panel refuses sends its requests
// for rounds of kCrowdRoundMs: 0, whole requests of 16 KiB in about 2,900
// header lines from 400 addresses (eight threads); 1, ten connections, each
// from an address of its own, posting 1 MiB bodies without the password.
// ping_max_ms is the longest ping of every round (max_ms too),
// round_ping_ms the mean of each round's longest, answered_per_s the
// crowd's requests answered a second; the label gives each round's longest.
void BM_AdminRefusedCrowdsWhilePinging(benchmark::State& state) {
  uint16_t gamePort = 0;
  uint16_t adminPort = 0;
  const std::unique_ptr<bench::ProgramRun> program =
      startProgram(state, "admin-password=bench-Pw0rd\nadmin-address=0.0.0.0\n", gamePort, adminPort);
  if (program == nullptr) return;
  Pinger pinger(gamePort);
  if (!pinger.ok()) {
    state.SkipWithError("the player did not log in");
    return;
  }
  const bool bodies = state.range(0) == 1;
  std::string request;
  if (bodies) {
    const std::string body(http::kMaxBodyBytes, 'x');
    request = "POST /api/news HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body;
  } else {
    std::string lines;
    for (int i = 0; lines.size() < http::kMaxHeaderBytes - 64; ++i) lines += "x" + std::to_string(i % 100) + ":\r\n";
    request = "GET /api/status HTTP/1.1\r\nHost: localhost\r\n" + lines + "\r\n";
  }
  double longest = 0;
  double roundLongestSum = 0;
  int64_t answered = 0;
  double seconds = 0;
  std::string eachRound;
  for (auto _ : state) {
    const int64_t startUs = steadyMicros();
    int64_t roundAnswered = 0;
    {
      RequestCrowd crowd(adminPort, crowdAddresses(bodies ? 10 : 400), bodies ? 10 : 8, request);
      std::this_thread::sleep_for(std::chrono::milliseconds(kCrowdRoundMs));
      roundAnswered = crowd.answered();
    }
    const int64_t endUs = steadyMicros();
    state.PauseTiming();
    const double roundLongest = pinger.longestMs(startUs, endUs);
    char text[16];
    std::snprintf(text, sizeof text, "%s%.1f", eachRound.empty() ? "" : " ", roundLongest);
    eachRound += text;
    state.ResumeTiming();
    if (roundLongest < 0) {
      state.SkipWithError("a ping was not answered");
      break;
    }
    longest = std::max(longest, roundLongest);
    roundLongestSum += roundLongest;
    answered += roundAnswered;
    seconds += static_cast<double>(endUs - startUs) / 1e6;
  }
  const double rounds = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["max_ms"] = longest;
  state.counters["ping_max_ms"] = longest;
  state.counters["round_ping_ms"] = roundLongestSum / rounds;
  state.counters["answered_per_s"] = seconds > 0 ? static_cast<double>(answered) / seconds : 0;
  state.SetLabel("rounds " + eachRound);
}
BENCHMARK(BM_AdminRefusedCrowdsWhilePinging)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
