// The gzip input log of a match and the pruning of old logs.
#include "hosting/input_log.h"

#include <zlib.h>

#include <cstdio>

#include "foundation/log.h"
#include "hosting/pruning.h"
#include "match/power_ups.h"
#include "server/session.h"

namespace {

// The events that happen every few steps and tell nothing about inputs.
bool quietEvent(match::EventKind kind) {
  // Ground, wall and ceiling contacts come every few steps, so event() drops them and the log
  // keeps only events that bear on inputs.
  return kind == match::EventKind::Ground || kind == match::EventKind::Wall || kind == match::EventKind::Ceiling;
}

// A nonzero rtcId wins over the web flag, so a WebRTC session that is also a web session is still
// written as "webrtc".
const char* transportName(const Session& session) {
  if (session.rtcId != 0) return "webrtc";
  return session.web ? "websocket" : "tcp";
}

}  // namespace

// Each byte below 0x20 becomes '?', so a client-sent tab or newline cannot add a column or a line
// to the tab-separated log; bytes from 0x20 up, UTF-8 included, pass unchanged.
std::string InputLog::text(std::string_view clientText) {
  std::string out(clientText);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return out;
}

void InputLog::write(const char* format, va_list args) {
  char buffer[kMaxInputLogLine + 2];
  // vsnprintf returns the untruncated length, so length clamps it: with n = 5000 and a limit of
  // 1024, 1024 characters are kept and the newline takes the place of the terminator.
  const int n = std::vsnprintf(buffer, kMaxInputLogLine + 1, format, args);
  if (n < 0 || file_ == nullptr) return;
  const size_t length = static_cast<size_t>(n) < kMaxInputLogLine ? static_cast<size_t>(n) : kMaxInputLogLine;
  buffer[length] = '\n';
  // A failed write only sets failed_, which close() reports; later lines are still attempted.
  if (gzwrite(file_, buffer, static_cast<unsigned>(length + 1)) == 0) failed_ = true;
}

void InputLog::line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write(format, args);
  va_end(args);
}

// With no session the seven client columns stay empty, so a "p" line has the same column count
// either way.
void InputLog::player(int seat, int64_t userId, const std::string& name, const Session* session) {
  std::string texts[7];
  if (session != nullptr) {
    texts[0] = text(sessionAddress(*session));
    texts[1] = text(session->device);
    texts[2] = text(session->version);
    texts[3] = text(session->installId);
    texts[4] = transportName(*session);
    texts[5] = text(session->webSocket.origin);
    // The transport name is a fixed word and skips text().
    texts[6] = text(session->webSocket.userAgent);
  }
  line("p\t%d\t%lld\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s", seat, static_cast<long long>(userId), text(name).c_str(),
       texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str(), texts[4].c_str(), texts[5].c_str(),
       texts[6].c_str());
}

void InputLog::input(int seat, const match::InputEvent& received, uint8_t accepted, int64_t arrival) {
  line("i\t%d\t%u\t%lld\t%lld\t%u\t%u\t%u", seat, received.sequence, static_cast<long long>(received.time),
       static_cast<long long>(arrival), received.keys, received.actions, accepted);
}

void InputLog::event(const match::Event& event) {
  if (quietEvent(event.kind)) return;
  const char* name = match::eventName(event.kind);
  // A missing player is written as -1 and an unnamed event as "?", so no column is left empty.
  line("e\t%lld\t%d\t%s\t%u", static_cast<long long>(event.time), event.player == match::kNoPlayer ? -1 : event.player,
       *name != '\0' ? name : "?", event.arg);
}

void InputLog::check(int seat, const match::InputRecord& r, int64_t sinceStartUs, int32_t stampDelta,
                     const std::array<int32_t, 3>& pressCounters, int64_t nowMs) {
  // Columns: seat; record members 1-3, 4-5, 7-10, 6, 14-15, 11-13, 16-17, 18
  // (in declaration order); since start; stamp delta; press counters.
  line("c\t%d\t%lld\t%lld\t%lld\t%u\t%u\t%u\t%u\t%u\t%u\t%d\t%d\t%d\t%u\t%u\t%u\t%u\t%u\t%d\t%lld\t%d\t%d\t%d\t%d",
       seat, static_cast<long long>(r.stamp), static_cast<long long>(r.stamp2), static_cast<long long>(r.eventTime),
       r.eventSequence, static_cast<uint32_t>(r.counter), r.code, r.flag, r.verdict, r.code2, r.value, r.short0,
       r.short1, r.byte0, r.byte1, r.byte2, r.short2, r.short3, r.short4, static_cast<long long>(sinceStartUs),
       stampDelta, pressCounters[0], pressCounters[1], pressCounters[2]);
  // Only check() flushes on a timer, at most once per kFlushEveryMs; a sync flush lets the part
  // written so far be decompressed while the file is still open.
  if (nowMs - lastFlush >= kFlushEveryMs) flush(nowMs);
}

void InputLog::flush(int64_t nowMs) {
  lastFlush = nowMs;
  if (file_ != nullptr && gzflush(file_, Z_SYNC_FLUSH) != Z_OK) failed_ = true;
}

// Returns false if any write, flush or the close failed; a second call finds file_ null and
// returns the same result.
bool InputLog::close() {
  if (file_ == nullptr) return !failed_;
  // gzclose frees the stream and closes the descriptor even when writing
  // the rest or the trailer fails.
  if (gzclose(file_) != Z_OK) failed_ = true;
  file_ = nullptr;
  return !failed_;
}

std::shared_ptr<InputLog> openInputLog(const std::string& stem) {
  const std::string path = stem + ".inputs.gz";
  // "e": the descriptor is not inherited by a child process.
  gzFile file = gzopen(path.c_str(), "wb6e");
  if (file == nullptr) return nullptr;
  return std::make_shared<InputLog>(file, path);
}

void pruneInputLogs(const std::string& folder, int32_t days, int64_t nowSec, int64_t& lastPassSec) {
  // Both plain ".inputs" and gzip names are matched; pruneOldFiles gets lastPassSec by reference
  // and the count of removed files is logged only when nonzero.
  const int removed = pruneOldFiles(folder, days, nowSec, lastPassSec, [](std::string_view name) {
    return hasSuffix(name, ".inputs") || hasSuffix(name, ".inputs.gz");
  });
  if (removed > 0) logLine("INFO", "input logs: %d older than %d days deleted", removed, days);
}
