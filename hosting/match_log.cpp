// The plain-text log of a match (see match_log.h).
#include "hosting/match_log.h"

void MatchLog::line(const std::string& text) {
  if (file_ == nullptr) return;
  if (std::fputs(text.c_str(), file_) == EOF || std::fputc('\n', file_) == EOF) failed_ = true;
}

void MatchLog::flush() {
  if (file_ != nullptr && std::fflush(file_) != 0) failed_ = true;
}

bool MatchLog::close() {
  if (file_ == nullptr) return !failed_;
  // fclose releases the descriptor even when writing out the buffer fails.
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  return !failed_;
}

std::shared_ptr<MatchLog> MatchLog::open(const std::string& path) {
  // "e": the descriptor is not inherited by a child process.
  std::FILE* file = std::fopen(path.c_str(), "we");
  if (file == nullptr) return nullptr;
  return std::make_shared<MatchLog>(file, path);
}
