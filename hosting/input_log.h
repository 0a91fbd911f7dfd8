// The input log of a match: one gzip file of text lines with everything the
// players sent and what the simulation did with it, for the later study of
// macro presses and input complaints.
//
// File: <matchLogDir>/match-<id>-<unix seconds at the host set-up>.inputs.gz,
// one gzip stream (zlib mode "wb6") beside the plain match log of the same
// stem (".log"). Each line is a kind word and fields separated by one TAB and
// ended by one line feed, at most kMaxInputLogLine characters before the line
// feed (longer text is cut there). Numbers are decimal.
//
// Header, once, in this order:
//   v        "v\t1"
//   m        match id, unix seconds, league, friendly 0/1, room id, length s, precise 0/1
//   limits   jump gap ms, burst, refill ms, then the same of the kick limit (all 0 with macros "on")
//   press    the press check's parameter line, or "macros\ton", or "macros\thalf"
//   p        one per seat (player): seat, user id, name, then seven connection texts:
//            address, device, version, install id, transport ("tcp", "websocket",
//            "webrtc"), origin, user agent (all empty without a session)
//   replay   "replay\t<replay id>", only with a replay
//   mode     "arena" or "keepers", four-seat matches only
//   robot    "robot\t<seat>\t<mistake rate, 3 decimals>", only with a robot opponent
// Body, as the occasions come:
//   i        seat, sequence, event time, arrival (match clock), keys, actions sent, actions accepted (input)
//   e        match time, player (-1 none), kind name ("?" past the last kind), argument; not for
//            Ground, Wall and Ceiling (event)
//   c        one per-press control record, 24 columns (check)
//   n        seat, us since start, round trip ms, packet short value, packets, largest gap ms
//   w        us since start, paused 0/1, quiet flags of seats 0 and 1
//   gone     the seat that left a four-seat match
// End:
//   s        one per seat: seat, the host's input statistics
//   r        reason ("TimeUp", "PlayerDisconnected"), goals of sides 1 and 2, winner (0 draw), state time us
//
// Client texts are only cut in length, so every one of them goes through
// InputLog::text, which turns each byte below 0x20 into '?': a TAB or a line
// feed in a name must not forge a field or a line.
//
// Flushing: a sync flush after a "c" line at most every kFlushEveryMs, and
// after the "r" line. The end of the match closes the log (`close`: the
// trailer is written, the descriptor and zlib's state of about 256 KiB go),
// so a match kept on its result screen for minutes holds neither; lines
// written after the close are dropped. Everything up to the last flush can
// be read even when the process stops before the close. A write error drops
// its line and is reported by `close`; a line that cannot be formatted is
// dropped.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "match/codec.h"
#include "match/types.h"

struct Session;
struct gzFile_s;

// Characters of one line before its line feed.
constexpr size_t kMaxInputLogLine = 1022;

class InputLog {
 public:
  // Least time between two flushes after "c" lines.
  static constexpr int64_t kFlushEveryMs = 2000;

  InputLog(gzFile_s* file, std::string path) : file_(file), path_(std::move(path)) {}
  ~InputLog() { close(); }
  InputLog(const InputLog&) = delete;
  InputLog& operator=(const InputLog&) = delete;

  // One line of printf-formatted text, cut to kMaxInputLogLine characters.
  void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The "p" header line of a seat; session null writes empty connection texts.
  void player(int seat, int64_t userId, const std::string& name, const Session* session);
  // The "i" line of an input event the host took in.
  void input(int seat, const match::InputEvent& received, uint8_t accepted, int64_t arrival);
  // The "e" line of a simulation event.
  void event(const match::Event& event);
  // The "c" line of a control record: since start (us), the seat's last
  // packet stamp minus the record's, the three counters of the seat's press
  // check. Flushes when kFlushEveryMs have passed since the last flush
  // (nowMs on the steady clock, as every flush time).
  void check(int seat, const match::InputRecord& record, int64_t sinceStartUs, int32_t stampDelta,
             const std::array<int32_t, 3>& pressCounters, int64_t nowMs);
  // A sync flush now (after the "r" line).
  void flush(int64_t nowMs);
  // Writes the gzip trailer and closes the file, once; the descriptor and
  // the stream's state go whatever happens. True when every line reached
  // the file: false when a write, a flush or the close failed, now or before.
  bool close();
  bool isOpen() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

  // A client text made safe for one field: each byte below 0x20 becomes '?'.
  static std::string text(std::string_view clientText);

  int64_t lastFlush = 0;  // ms of the last flush on the steady clock, 0 at opening

 private:
  void write(const char* format, va_list args);

  gzFile_s* file_;    // null once closed
  std::string path_;
  bool failed_ = false;  // a line or a flush did not reach the stream
};

// Opens stem + ".inputs.gz" for writing; null when it cannot be opened.
std::shared_ptr<InputLog> openInputLog(const std::string& stem);

// Deletes input logs (names ending ".inputs" or ".inputs.gz") last written
// more than days days before nowSec, in one pass at most an hour
// (lastPassSec: the caller's time of the last pass, 0 = never); days <= 0
// deletes nothing. Logs how many went.
void pruneInputLogs(const std::string& folder, int32_t days, int64_t nowSec, int64_t& lastPassSec);
