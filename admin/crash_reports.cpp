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
#include "admin/admin_panel.h"

#include "accounts/client_text.h"
#include "foundation/clock.h"
#include "foundation/files.h"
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

void AdminPanel::storeCrash(http::Connection& connection, const http::Request& request) {
  Json report;
  if (!connection.peer.isLoopback() || request.body.size() > kMaxCrashReportBytes ||
      !Json::parse(request.body, report) || report.type != Json::Object) {
    http.respond(connection, 400, kTextType, "bad report");
    return;
  }
  const std::string& ip = request.header("x-real-ip");
  Json entry(Json::Object);
  entry["time"] = nowSeconds();
  entry["ip"] = ip;
  entry["report"] = std::move(report);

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
    if (const int error = appendLine(crashPath, entry.dump() + "\n"); error != 0)
      failure = "could not append to " + crashPath + ": " + std::strerror(error);
  }
  const std::string from = ip.empty() ? std::string("?") : clientText(ip);
  if (!failure.empty()) {
    logLine("WARN", "crash report from %s lost: %s", from.c_str(), failure.c_str());
    http.sendJson(connection, 500, http::errorJson("the report could not be stored"));
    return;
  }
  logLine("INFO", "crash report from %s", from.c_str());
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
