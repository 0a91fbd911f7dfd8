// Appending whole lines, and reporting the lines lost (see line_file.h).
#include "foundation/line_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "foundation/log.h"

namespace {

// Whether the open file's last byte is something other than a line feed
// (false for an empty file, or when it cannot be read).
bool endsInsideLine(int fd, off_t size) {
  if (size <= 0) return false;
  char last = '\n';
  return ::pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

}  // namespace

int appendLine(const std::string& path, std::string_view line) {
  // Read access only serves the look at the last byte: a file that may
  // only be written is appended to without it.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat before {};
  const bool sized = ::fstat(fd, &before) == 0;
  std::string text;
  if (sized && endsInsideLine(fd, before.st_size)) text += '\n';
  text += line;
  size_t written = 0;
  int error = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    written += size_t(n);
  }
  // Take a cut-off part back out; should that fail too, the next append
  // ends the open line first.
  if (written != 0 && written < text.size() && sized) (void)::ftruncate(fd, before.st_size);
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

LineLoss::LineLoss(std::string aLine, std::string lines, int64_t intervalSeconds)
    : aLine_(std::move(aLine)), lines_(std::move(lines)), intervalSeconds_(intervalSeconds) {}

void LineLoss::failed(const std::string& path, const std::string& reason, int64_t nowSeconds) {
  ++lostTotal_;
  ++lostInOutage_;
  const bool quiet = warnedAt_ != 0 && nowSeconds >= warnedAt_ && nowSeconds - warnedAt_ < intervalSeconds_;
  if (quiet) return;
  logLine("WARN", "could not append %s to %s: %s (%lld lost so far)", aLine_.c_str(), path.c_str(), reason.c_str(),
          static_cast<long long>(lostInOutage_));
  warnedAt_ = nowSeconds > 0 ? nowSeconds : 1;
}

void LineLoss::appended(const std::string& path) {
  if (lostInOutage_ == 0) return;
  logLine("INFO", "%s reach %s again; %lld were lost", lines_.c_str(), path.c_str(),
          static_cast<long long>(lostInOutage_));
  lostInOutage_ = 0;
  warnedAt_ = 0;
}
