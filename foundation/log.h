// The one log line of the process: local time, level, text, on standard output.
//
// Every subsystem logs through logLine. Lines are written and flushed under a
// process-wide mutex, so lines from several threads (the main thread and the
// WebRTC library's threads) never interleave and appear in the order of
// their times. Levels in use: "INFO", "WARN", "ERROR". Nothing is filtered or
// escaped.
//
// The format is checked by the compiler like printf's: pass 64-bit values as
// long long (or use the <cinttypes> macros) and std::string through c_str().
#pragma once

// Writes "YYYY-MM-DD HH:MM:SS [LEVEL] text\n" and flushes standard output,
// unless a LogBatch is open.
void logLine(const char* level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// While one lives, lines are written whole but flushed together when the
// last batch closes: a pass that logs thousands of lines (the pairing of a
// full queue) makes one write instead of one per line. Open it only around
// work that ends within the same turn of the loop.
class LogBatch {
 public:
  LogBatch();
  ~LogBatch();
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;
};
