// The hourly removal of old files.
#include "hosting/pruning.h"

#include <limits>

#include "foundation/files.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;

}  // namespace

int pruneOldFiles(const std::string& folder, int64_t days, int64_t nowSec, int64_t& lastPassSec,
                  const std::function<bool(std::string_view name)>& pick) {
  if (days <= 0) return 0;
  if (lastPassSec != 0 && nowSec - lastPassSec < kPrunePeriodSeconds) return 0;
  lastPassSec = nowSec;
  // A number of days that reaches before the first time a file can have
  // removes nothing.
  int64_t age = 0;
  int64_t before = 0;
  if (__builtin_mul_overflow(days, kSecondsPerDay, &age) || __builtin_sub_overflow(nowSec, age, &before)) {
    before = std::numeric_limits<int64_t>::min();
  }
  return removeFilesOlderThan(folder, before, pick);
}

bool hasSuffix(std::string_view name, std::string_view suffix) {
  return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}
