// The login history: indexing, reading logins.tsv at start and appending a
// line for each login worth one. See login_history.h for the file's layout.
//
// A line reaches the file whole or not at all (appendLine, line_file.h), so
// a full disk never leaves half a line for the next login to be glued to.
//
// Each account keeps at most kMaxKeysPerAccount addresses, install ids and
// user names each (a new one beyond that drops the one last seen longest
// ago, from both directions of the index), so a client naming ever new
// install ids cannot grow the indexes without bound.
#include "accounts/login_history.h"

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/line_file.h"
#include "foundation/text.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kDayOffsetSeconds = 3 * 3600;  // days are counted in UTC+3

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

// Keeps the account's keys of one kind within kMaxKeysPerAccount: the key
// seen last longest ago goes, and the account leaves its user set.
void capKeys(LoginHistory::StatsMap& stats, std::map<std::string, LoginHistory::UserSet, std::less<>>* users,
             int64_t userId) {
  if (stats.size() <= kMaxKeysPerAccount) return;
  auto oldest = stats.begin();
  for (auto it = stats.begin(); it != stats.end(); ++it)
    if (it->second.last < oldest->second.last) oldest = it;
  if (users != nullptr) {
    const auto found = users->find(oldest->first);
    if (found != users->end()) {
      found->second.erase(userId);
      if (found->second.empty()) users->erase(found);
    }
  }
  stats.erase(oldest);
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
  out.time = leadingInteger(timeField);
  out.userId = leadingInteger(idField);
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
    StatsMap& stats = userAddresses[entry.userId];
    noteLogin(stats[entry.address], entry.time);
    addressUsers[entry.address].insert(entry.userId);
    capKeys(stats, &addressUsers, entry.userId);
  }
  if (!entry.installId.empty()) {
    StatsMap& stats = userInstalls[entry.userId];
    noteLogin(stats[entry.installId], entry.time);
    installUsers[entry.installId].insert(entry.userId);
    capKeys(stats, &installUsers, entry.userId);
  }
  if (!entry.username.empty()) {
    StatsMap& stats = userNames[entry.userId];
    noteLogin(stats[entry.username], entry.time);
    capKeys(stats, nullptr, entry.userId);
  }
  RecentQueue& queue = recentByUser[entry.userId];
  queue.push_back(entry);
  while (queue.size() > kRecentLoginsPerUser) queue.pop_front();
  dayUsers[loginDay(entry.time)].insert(entry.userId);
}

void LoginHistory::load(const std::string& filePath) {
  path = filePath;
  FILE* file = std::fopen(filePath.c_str(), "rb");
  if (!file) return;
  char* buffer = nullptr;
  size_t capacity = 0;
  ssize_t length;
  LoginEntry entry;
  while ((length = getline(&buffer, &capacity, file)) > 0) {
    std::string_view line(buffer, size_t(length));
    if (line.back() == '\n') line.remove_suffix(1);
    if (!parseLoginLine(line, entry)) continue;
    takeLine(entry);  // counts the day's lines a file already holds
    index(entry);
  }
  std::free(buffer);
  std::fclose(file);
}

bool LoginHistory::takeLine(const LoginEntry& entry) {
  // A new address, install or name is worth a line beyond the day's while
  // the account has room for one more of its kind.
  const auto brings = [&](const std::map<int64_t, StatsMap>& index, const std::string& key) {
    if (key.empty()) return false;
    const StatsMap& stats = statsOf(index, entry.userId);
    return stats.size() < kMaxKeysPerAccount && stats.find(key) == stats.end();
  };
  const bool news = brings(userAddresses, entry.address) || brings(userInstalls, entry.installId) ||
                    brings(userNames, entry.username);
  DayLines& today = dayLines_[entry.userId];
  const int64_t day = loginDay(entry.time);
  if (day > today.day) today = DayLines{day, 0};
  // A login dated before the newest line's day (a clock set back) counts
  // against the newest day.
  if (today.lines >= kLoginLinesPerAccountDay && !news) return false;
  ++today.lines;
  return true;
}

void LoginHistory::add(const LoginEntry& entry) {
  const bool worthALine = takeLine(entry);
  index(entry);
  if (path.empty()) return;
  if (!worthALine) {
    ++unwritten_;
    return;
  }
  if (const int error = appendLine(path, formatLoginLine(entry)); error != 0) {
    // The login time serves as the clock.
    lost_.failed(path, std::strerror(error), entry.time);
    return;
  }
  lost_.appended(path);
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
