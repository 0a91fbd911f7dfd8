// Crash reports of the game's web version: the game page posts a JSON
// object to POST /crash through a web server on this machine, which names
// the player's address in X-Real-IP; the panel's crashes tab lists the
// newest through GET /api/crashes. Nothing of the reports stays in memory:
// every request opens, writes or reads, and closes the files.
//
// crashes.jsonl, in the working folder: one compact JSON object per line,
// oldest first, each ended by a line feed:
//   {"time": Unix seconds of receipt, "ip": the X-Real-IP header as sent
//    ("" when absent), "report": the posted object}
// Before an append finds crashes.jsonl above 4 MiB it becomes crashes.jsonl.1
// (replacing the older one), so the reports take about 8 MiB at most. A
// line reaches the file whole or not at all (appendLine); a report that
// cannot be stored is answered 500, never "ok".
//
// The route needs no password, so what a report may cost is bounded before
// it is parsed (crash_budget.h): per player's address and per pass of the
// loop. A stored report costs a parse, a compact write and one append
// (open, write, close); its log line is one of a few a minute.
#include "admin/admin_panel.h"

#include "accounts/client_text.h"
#include "foundation/clock.h"
#include "foundation/files.h"
#include "foundation/json.h"
#include "foundation/line_file.h"
#include "foundation/log.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// A game's report with its last log lines is a few kilobytes.
constexpr size_t kMaxCrashReportBytes = 65536;
// crashes.jsonl is rotated once it is larger than this.
constexpr off_t kCrashFileRotateBytes = 4194304;
// GET /api/crashes lists at most this many reports.
constexpr size_t kMaxListedCrashes = 200;
static_assert(kMaxCrashReportBytes <= http::kMaxBodyBytes);

constexpr const char* kTextType = "text/plain; charset=utf-8";

// Appends the parsed lines of text, from its last to its first, to out
// until out holds kMaxListedCrashes values; damaged lines are skipped.
void appendNewestFirst(std::string_view text, Json& out) {
  size_t end = text.size();
  while (end > 0 && out.size() < kMaxListedCrashes) {
    const size_t lineFeed = text.rfind('\n', end - 1);
    const size_t start = lineFeed == std::string_view::npos ? 0 : lineFeed + 1;
    const std::string_view line = text.substr(start, end - start);
    Json value;
    if (!line.empty() && Json::parse(line, value)) out.push(std::move(value));
    end = lineFeed == std::string_view::npos ? 0 : lineFeed;
  }
}

}  // namespace

// Over its budget a report is dropped before it is parsed. The game's page
// sends a report once and never again, whatever the answer, so a status that
// says why is all a refusal needs: 429 when the player's address sent too
// many (said at the head: the body is never read), 503 when the server
// stores no more in this pass.
bool AdminPanel::admitCrash(http::Connection& connection, const http::Request& request) {
  if (!connection.peer.isLoopback()) {
    http.respond(connection, 400, kTextType, "bad report");
    return false;
  }
  if (crashBudget_.admitSource(request.header("x-real-ip"), nowMillis()) != CrashBudget::Verdict::Store) {
    http.respond(connection, 429, kTextType, "too many reports");
    return false;
  }
  return true;
}

void AdminPanel::storeCrash(http::Connection& connection, const http::Request& request) {
  if (request.body.size() > kMaxCrashReportBytes) {
    http.respond(connection, 400, kTextType, "bad report");
    return;
  }
  const std::string& ip = request.header("x-real-ip");
  const int64_t nowMs = nowMillis();
  if (crashBudget_.admitToPass(nowMs) != CrashBudget::Verdict::Store) {
    http.respond(connection, 503, kTextType, "busy, report dropped");
    return;
  }
  Json report;
  if (!Json::parse(request.body, report) || report.type != Json::Object) {
    http.respond(connection, 400, kTextType, "bad report");
    return;
  }
  // The entry's line, written straight into room taken once: a report near
  // the largest would otherwise regrow its text past the size at which the
  // allocator maps blocks of their own, and a map costs more than the write.
  std::string line;
  line.reserve(request.body.size() + 6 * ip.size() + 48);
  line += "{\"time\":";
  line += std::to_string(nowMs / 1000);
  line += ",\"ip\":";
  appendJsonString(line, ip);
  line += ",\"report\":";
  writeJson(report, line);
  line += "}\n";

  std::string failure;
  struct stat file {};
  if (::stat(crashPath.c_str(), &file) == 0 && file.st_size > kCrashFileRotateBytes) {
    const std::string older = crashPath + ".1";
    if (std::remove(older.c_str()) != 0 && errno != ENOENT) {
      failure = "could not remove " + older + ": " + std::strerror(errno);
    } else if (std::rename(crashPath.c_str(), older.c_str()) != 0) {
      failure = "could not rename " + crashPath + ": " + std::strerror(errno);
    }
  }
  if (failure.empty()) {
    if (const int error = appendLine(crashPath, line); error != 0)
      failure = "could not append to " + crashPath + ": " + std::strerror(error);
  }
  const std::string from = ip.empty() ? std::string("?") : clientText(ip);
  if (!failure.empty()) {
    logLine("WARN", "crash report from %s lost: %s", from.c_str(), failure.c_str());
    http.sendJson(connection, 500, http::errorJson("the report could not be stored"));
    return;
  }
  if (crashBudget_.logStored(nowMs)) logLine("INFO", "crash report from %s", from.c_str());
  http.respond(connection, 200, kTextType, "ok");
}

Json AdminPanel::crashesJson() {
  Json crashes(Json::Array);
  std::string text;
  if (readFile(crashPath, text)) appendNewestFirst(text, crashes);
  if (crashes.size() < kMaxListedCrashes && readFile(crashPath + ".1", text)) appendNewestFirst(text, crashes);
  Json reply(Json::Object);
  reply["crashes"] = std::move(crashes);
  return reply;
}
