// The login history: indexing, reading logins.tsv at start and appending one
// line per login. See login_history.h for the file's layout.
//
// A line reaches the file whole or not at all: each append is one write of
// the full line on a file opened for appending, and a write that stops short
// is cut back to where the file ended before it, so a full disk never leaves
// half a line for the next login to be glued to.
#include "accounts/login_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/log.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kDayOffsetSeconds = 3 * 3600;  // days are counted in UTC+3

// Reads a decimal integer the way the C library's atoll does (leading white
// space, an optional sign, digits up to the first other byte; no digits give
// 0), except that a value out of range saturates instead of being undefined.
int64_t readInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint64_t value = 0;
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const unsigned digit = unsigned(text[i] - '0');
    if (value > (limit - digit) / 10) {
      value = limit;
    } else {
      value = value * 10 + digit;
    }
  }
  if (negative) return value == limit ? INT64_MIN : -int64_t(value);
  return int64_t(value);
}

// Takes the next tab-separated field off the front of rest. Returns false
// when there is no field left (rest was exhausted by the previous field).
bool nextField(std::string_view& rest, bool& more, std::string_view& field) {
  if (!more) return false;
  const size_t tab = rest.find('\t');
  if (tab == std::string_view::npos) {
    field = rest;
    rest = {};
    more = false;
  } else {
    field = rest.substr(0, tab);
    rest.remove_prefix(tab + 1);
  }
  return true;
}

void noteLogin(LoginStats& stats, int64_t time) {
  if (stats.count == 0 || time < stats.first) stats.first = time;
  if (time > stats.last) stats.last = time;
  ++stats.count;
}

const LoginHistory::StatsMap& statsOf(const std::map<int64_t, LoginHistory::StatsMap>& index, int64_t userId) {
  static const LoginHistory::StatsMap empty;
  const auto it = index.find(userId);
  return it == index.end() ? empty : it->second;
}

const LoginHistory::UserSet& usersOf(const std::map<std::string, LoginHistory::UserSet, std::less<>>& index,
                                     std::string_view key) {
  static const LoginHistory::UserSet empty;
  const auto it = index.find(key);
  return it == index.end() ? empty : it->second;
}

}  // namespace

int64_t loginDay(int64_t unixSeconds) {
  // (t + offset) / day, split so that a damaged time near the top of the
  // range cannot overflow.
  return unixSeconds / kSecondsPerDay + (unixSeconds % kSecondsPerDay + kDayOffsetSeconds) / kSecondsPerDay;
}

std::string tsvField(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return out;
}

bool parseLoginLine(std::string_view line, LoginEntry& out) {
  out = LoginEntry{};
  if (line.empty()) return false;
  std::string_view rest = line;
  bool more = true;
  std::string_view timeField, idField;
  nextField(rest, more, timeField);
  // A line ending with field 1, or with the tab right after it, has no field 2.
  if (!more || rest.empty()) return false;
  nextField(rest, more, idField);
  out.time = readInteger(timeField);
  out.userId = readInteger(idField);
  std::string* texts[] = {&out.username, &out.address, &out.installId, &out.device, &out.version};
  for (std::string* text : texts) {
    std::string_view field;
    if (!nextField(rest, more, field)) break;
    text->assign(field);
  }
  return out.time > 0 && out.userId > 0;
}

std::string formatLoginLine(const LoginEntry& entry) {
  std::string line = std::to_string(entry.time);
  line += '\t';
  line += std::to_string(entry.userId);
  for (const std::string* text : {&entry.username, &entry.address, &entry.installId, &entry.device, &entry.version}) {
    line += '\t';
    line += tsvField(*text);
  }
  line += '\n';
  return line;
}

void LoginHistory::index(const LoginEntry& entry) {
  if (!entry.address.empty()) {
    noteLogin(userAddresses[entry.userId][entry.address], entry.time);
    addressUsers[entry.address].insert(entry.userId);
  }
  if (!entry.installId.empty()) {
    noteLogin(userInstalls[entry.userId][entry.installId], entry.time);
    installUsers[entry.installId].insert(entry.userId);
  }
  if (!entry.username.empty()) {
    noteLogin(userNames[entry.userId][entry.username], entry.time);
  }
  RecentQueue& queue = recentByUser[entry.userId];
  queue.push_back(entry);
  while (queue.size() > kRecentLoginsPerUser) queue.pop_front();
  dayUsers[loginDay(entry.time)].insert(entry.userId);
}

void LoginHistory::load(const std::string& filePath) {
  path = filePath;
  endOpenLine_ = false;
  FILE* file = std::fopen(filePath.c_str(), "rb");
  if (!file) return;
  char* buffer = nullptr;
  size_t capacity = 0;
  ssize_t length;
  LoginEntry entry;
  bool lastHadNewline = true;
  while ((length = getline(&buffer, &capacity, file)) > 0) {
    std::string_view line(buffer, size_t(length));
    lastHadNewline = line.back() == '\n';
    if (lastHadNewline) line.remove_suffix(1);
    if (parseLoginLine(line, entry)) index(entry);
  }
  std::free(buffer);
  std::fclose(file);
  endOpenLine_ = !lastHadNewline;
}

int LoginHistory::appendLine(const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  struct stat before {};
  const bool sized = ::fstat(fd, &before) == 0;
  size_t written = 0;
  int error = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    written += size_t(n);
  }
  if (written != 0 && written < line.size() && sized) {
    // Take the cut-off part back out so the next line starts clean.
    if (::ftruncate(fd, before.st_size) != 0) endOpenLine_ = true;
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

void LoginHistory::add(const LoginEntry& entry) {
  index(entry);
  if (path.empty()) return;
  std::string line = formatLoginLine(entry);
  if (endOpenLine_) line.insert(line.begin(), '\n');
  if (const int error = appendLine(line); error != 0) {
    noteAppendFailure(entry.time, error);
    return;
  }
  endOpenLine_ = false;
  if (lostInOutage_ > 0) {
    logLine("INFO", "login lines reach %s again; %lld were lost", path.c_str(), static_cast<long long>(lostInOutage_));
    lostInOutage_ = 0;
    warnedAt_ = 0;
  }
}

void LoginHistory::noteAppendFailure(int64_t nowSeconds, int error) {
  ++lostTotal_;
  ++lostInOutage_;
  // The login time serves as the clock; a time that runs backwards warns again.
  const bool quiet =
      warnedAt_ != 0 && nowSeconds >= warnedAt_ && nowSeconds - warnedAt_ < kAppendWarningIntervalSeconds;
  if (quiet) return;
  logLine("WARN", "could not append a login line to %s: %s (%lld lost so far)", path.c_str(), std::strerror(error),
          static_cast<long long>(lostInOutage_));
  warnedAt_ = nowSeconds > 0 ? nowSeconds : 1;
}

const LoginHistory::RecentQueue& LoginHistory::recent(int64_t userId) const {
  static const RecentQueue empty;
  const auto it = recentByUser.find(userId);
  return it == recentByUser.end() ? empty : it->second;
}

const LoginHistory::StatsMap& LoginHistory::addressesOf(int64_t userId) const { return statsOf(userAddresses, userId); }

const LoginHistory::StatsMap& LoginHistory::installsOf(int64_t userId) const { return statsOf(userInstalls, userId); }

const LoginHistory::StatsMap& LoginHistory::namesOf(int64_t userId) const { return statsOf(userNames, userId); }

const LoginHistory::UserSet& LoginHistory::usersOfAddress(std::string_view address) const {
  return usersOf(addressUsers, address);
}

const LoginHistory::UserSet& LoginHistory::usersOfInstall(std::string_view installId) const {
  return usersOf(installUsers, installId);
}

std::string LoginHistory::lastName(int64_t userId) const {
  const RecentQueue& queue = recent(userId);
  return queue.empty() ? std::string() : queue.back().username;
}

std::map<int64_t, int64_t> LoginHistory::activeByDay() const {
  std::map<int64_t, int64_t> counts;
  for (const auto& [day, users] : dayUsers) counts.emplace_hint(counts.end(), day, int64_t(users.size()));
  return counts;
}
