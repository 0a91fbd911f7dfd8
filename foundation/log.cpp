// The log line: one process-wide mutex guards reading the clock, formatting
// and flushing, so each line is whole and lines are ordered by their times.
//
// The mutex is created on the first call and deliberately never destroyed: a
// thread or an exit handler that logs while the process ends still finds it.
#include "foundation/log.h"

#include "foundation/clock.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

std::mutex& logMutex() {
  static std::mutex* mutex = new std::mutex;  // never freed, see above
  return *mutex;
}

// Guarded by logMutex().
int openBatches = 0;
// Within a batch, the stamp of the last line and its second: a batch's
// lines come in one burst. Outside one every line converts its time anew,
// so a change of time zone shows at once.
std::time_t stampSecond = -1;
char stamp[32] = "";

}  // namespace

void logLine(const char* level, const char* format, ...) {
  std::lock_guard<std::mutex> lock(logMutex());

  // The same clock as nowSeconds (time() may read a coarser clock), so a
  // line's stamp agrees with the times the server stores.
  const std::time_t now = static_cast<std::time_t>(nowSeconds());
  if (openBatches == 0 || now != stampSecond) {
    std::tm local{};
    stamp[0] = '\0';
    if (localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    stampSecond = now;
  }

  std::fprintf(stdout, "%s [%s] ", stamp, level);
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fputc('\n', stdout);
  if (openBatches == 0) std::fflush(stdout);
}

LogBatch::LogBatch() {
  std::lock_guard<std::mutex> lock(logMutex());
  if (openBatches++ == 0) stampSecond = -1;
}

LogBatch::~LogBatch() {
  std::lock_guard<std::mutex> lock(logMutex());
  if (--openBatches == 0) std::fflush(stdout);
}
