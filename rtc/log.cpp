// The layer's log sink: one callable and a level, set by rtc::InitLogger.
// Messages are built only when their level is enabled.
#include <mutex>

#include "rtc/internal.h"

namespace rtc {

namespace {
std::mutex sinkMutex;
std::function<void(LogLevel, std::string)> sink;  // sinkMutex
std::atomic<int> enabledLevel{int(LogLevel::None)};
}  // namespace

void InitLogger(LogLevel level, std::function<void(LogLevel, std::string)> callback) {
  std::lock_guard lock(sinkMutex);
  sink = std::move(callback);
  enabledLevel = sink ? int(level) : int(LogLevel::None);
}

namespace detail {

bool logEnabled(LogLevel level) { return level != LogLevel::None && int(level) <= enabledLevel.load(); }

void log(LogLevel level, const std::string& text) {
  if (!logEnabled(level)) return;
  std::function<void(LogLevel, std::string)> callback;
  {
    std::lock_guard lock(sinkMutex);
    callback = sink;
  }
  if (callback) callback(level, text);
}

}  // namespace detail
}  // namespace rtc
