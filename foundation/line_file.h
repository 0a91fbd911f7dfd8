// Files that only ever grow by whole lines appended at their end (the login
// history, the online statistics, the crash reports): the append itself, and
// the rate-limited report of lines that could not be appended.
//
// The rule that keeps such a file readable: a line reaches it whole or not
// at all. Each append is one write of the whole line on a file opened for
// appending; a write that stops short (a full disk) is cut back to where the
// file ended, and a file left ending inside a line (a crash, or a cut that
// failed) gets a line feed before the next line, so no line is glued to a
// broken one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Appends line (which should end with a line feed) to the file at path,
// created with mode 0644 when missing. Returns 0, or the error number of the
// failure (the file then holds what it held before, as far as the system
// lets it be cut back).
int appendLine(const std::string& path, std::string_view line);

// Lines lost to failed appends, reported without flooding the log: the first
// failure of an outage logs a WARN, later ones at most one per interval
// (each saying how many were lost in the outage so far); the first append
// that works again logs an INFO with the count lost. The caller passes the
// clock; a clock that runs backwards warns again.
class LineLoss {
 public:
  // aLine names one line with its article ("a login line"), lines several
  // ("login lines").
  LineLoss(std::string aLine, std::string lines, int64_t intervalSeconds);

  // A line could not be appended to path, for the reason given (a system
  // error text).
  void failed(const std::string& path, const std::string& reason, int64_t nowSeconds);
  // A line reached path.
  void appended(const std::string& path);

  // Lines lost since the start.
  int64_t lostTotal() const { return lostTotal_; }

 private:
  std::string aLine_;
  std::string lines_;
  int64_t intervalSeconds_;
  int64_t lostTotal_ = 0;
  int64_t lostInOutage_ = 0;  // since the last append that worked
  int64_t warnedAt_ = 0;      // clock of the last warning; 0 = none in this outage
};
