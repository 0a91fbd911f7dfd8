// Online statistics: how many players were online, and how many of them in
// a match, as the highest counts of every 5-minute bucket, for the panel's
// chart. The tick counts once a second and the status request adds its own
// counts; the first count of a new bucket closes the bucket before it.
//
// online.csv, in the working folder, one line per closed bucket, appended
// in the order they close and never rewritten:
//   <start>,<maxOnline>,<maxInMatch> LF
// decimal integers; start is the bucket's first Unix second (a multiple of
// 300). Read back leniently at start: a line counts when it begins with
// three integers separated by commas (blanks before each allowed, anything
// after the third ignored, so CR LF lines count); other lines are skipped.
// A line that cannot be appended is lost from the file only: the row stays
// in memory, and the loss is reported at a bounded rate. The bucket being
// counted at the stop is not written.
#include "admin/admin_panel.h"

#include "accounts/accounts.h"
#include "foundation/clock.h"
#include "foundation/text.h"
#include "hosting/matches.h"
#include "server/server.h"

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Reads "<a>,<b>,<c>" at the start of line; false when it does not begin so.
bool parseSampleLine(std::string_view line, OnlineSample& out) {
  int64_t values[3];
  for (int i = 0; i < 3; ++i) {
    size_t end = 0;
    values[i] = leadingInteger(line, &end);
    if (end == 0) return false;
    line.remove_prefix(end);
    if (i < 2) {
      if (line.empty() || line.front() != ',') return false;
      line.remove_prefix(1);
    }
  }
  out = OnlineSample{values[0], values[1], values[2]};
  return true;
}

Json sampleJson(int64_t start, int64_t online, int64_t inMatch) {
  Json row(Json::Array);
  row.push(Json(start));
  row.push(Json(online));
  row.push(Json(inMatch));
  return row;
}

}  // namespace

void AdminPanel::loadSamples() {
  FILE* file = std::fopen(onlinePath.c_str(), "rb");
  if (file == nullptr) return;
  char* buffer = nullptr;
  size_t capacity = 0;
  ssize_t length;
  OnlineSample sample;
  while ((length = getline(&buffer, &capacity, file)) > 0) {
    if (parseSampleLine(std::string_view(buffer, size_t(length)), sample)) samples.push_back(sample);
  }
  std::free(buffer);
  std::fclose(file);
}

void AdminPanel::sampleOnline(int64_t nowSec) {
  int64_t online = 0;
  int64_t inMatch = 0;
  for (const Session* session : server.onlinePlayers()) {
    ++online;
    if (userInMatch(session->userId)) ++inMatch;
  }
  recordOnline(online, inMatch, nowSec);
}

void AdminPanel::recordOnline(int64_t online, int64_t inMatch, int64_t nowSec) {
  const int64_t current = nowSec / kOnlineBucketSeconds;
  if (current != bucket) {
    if (bucketOnline >= 0) {
      const OnlineSample closed{bucket * kOnlineBucketSeconds, bucketOnline, bucketInMatch};
      samples.push_back(closed);
      const std::string line = std::to_string(closed.start) + "," + std::to_string(closed.maxOnline) + "," +
                               std::to_string(closed.maxInMatch) + "\n";
      if (const int error = appendLine(onlinePath, line); error != 0) {
        onlineLost_.failed(onlinePath, std::strerror(error), nowSec);
      } else {
        onlineLost_.appended(onlinePath);
      }
    }
    bucket = current;
    bucketOnline = -1;
    bucketInMatch = 0;
  }
  if (online > bucketOnline) bucketOnline = online;
  if (inMatch > bucketInMatch) bucketInMatch = inMatch;
}

Json AdminPanel::onlineJson() {
  Json rows(Json::Array);
  rows.items.reserve(samples.size() + 1);
  for (const OnlineSample& sample : samples) rows.push(sampleJson(sample.start, sample.maxOnline, sample.maxInMatch));
  if (bucketOnline >= 0) rows.push(sampleJson(bucket * kOnlineBucketSeconds, bucketOnline, bucketInMatch));

  Json active(Json::Array);
  for (const auto& [day, accounts] : accounts_.logins.activeByDay()) {
    Json entry(Json::Array);
    entry.push(Json(day));
    entry.push(Json(accounts));
    active.push(std::move(entry));
  }

  Json reply(Json::Object);
  reply["now"] = nowSeconds();
  reply["step"] = kOnlineBucketSeconds;
  reply["samples"] = std::move(rows);
  reply["active"] = std::move(active);
  return reply;
}
