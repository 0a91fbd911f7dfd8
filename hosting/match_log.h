// The plain-text log of a match: what the simulation host reports in words
// (late or dropped inputs, each seat's input statistics at the end), one
// line each, in <matchLogDir>/match-<id>-<unix seconds at the host
// set-up>.log beside the input log of the same stem.
//
// The lines are buffered by the C library and reach the file once a second
// (`flush`, from the match driver's tending) and at `close`. The match owns
// the log from its host set-up to its end: the end closes it, so a match
// kept on its result screen for minutes holds no descriptor; a line written
// after the close is dropped. Shared with the host's log callback, which may
// outlive the close harmlessly.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

class MatchLog {
 public:
  MatchLog(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  ~MatchLog() { close(); }
  // Opens path for writing (truncating); null when it cannot be opened
  // (errno says why).
  static std::shared_ptr<MatchLog> open(const std::string& path);
  MatchLog(const MatchLog&) = delete;
  MatchLog& operator=(const MatchLog&) = delete;

  // One line (a line feed is added); nothing once closed.
  void line(const std::string& text);
  // Hands what is buffered to the file; nothing once closed.
  void flush();
  // Writes out what is buffered and closes the file, once; the descriptor
  // goes whatever happens. True when every line reached the file: false when
  // a write, the flush or the close failed (a full disk, say), now or before.
  bool close();

  bool isOpen() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

 private:
  std::FILE* file_;
  std::string path_;
  bool failed_ = false;  // a line or a flush did not reach the file
};
