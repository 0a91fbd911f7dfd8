// The login history: the logins of every account since logins.tsv began,
// kept as appended lines and, in memory, as indexes built from all lines
// ever written (per account: addresses, install ids and user names with
// first/last time and a count; per address and install id: the accounts
// seen; per account: the last 50 logins; per day: the accounts active).
//
// logins.tsv (in the working folder), one line per login, each ended by one
// line feed, no header, seven fields separated by single tabs:
//   time \t userId \t username \t address \t installId \t device \t version
// time and userId are signed decimal integers; the five texts are written
// through tsvField, so no text can add a field or a line. Lines are only ever
// appended; the file is never rewritten.
//
// Not every login gets a line, so that a client logging in again and again
// cannot grow the file without bound: an account's login is written while
// the account has written fewer than kLoginLinesPerAccountDay lines that day,
// and beyond that only when it brings an address, install id or user name the
// account has not used, while it has fewer than the cap of each. The file so
// keeps every day an account was active, each address, install and name that
// links accounts, and a normal player's every login; logins beyond the day's
// lines are in memory until the next start.
//
// The rule that keeps it correct: the indexes cover every line of the file
// plus every login added since start, each within its cap (the per-account
// queue of 50, at most kMaxKeysPerAccount addresses, installs and names).
// Main thread only; no lock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "foundation/line_file.h"

// One login.
struct LoginEntry {
  int64_t time = 0;       // Unix seconds of the login
  int64_t userId = 0;     // account id
  std::string username;   // the account's user name at the login
  std::string address;    // client address without a port
  std::string installId;  // install id from the client information; may be empty
  std::string device;     // the account's device text
  std::string version;    // the account's client version text
};

// What is known of one address, install id or user name of one account.
struct LoginStats {
  int64_t first = 0;  // Unix seconds of the earliest login with it
  int64_t last = 0;   // Unix seconds of the latest login with it
  int64_t count = 0;  // number of logins with it
};

// Each account keeps at most this many recent logins in memory.
constexpr size_t kRecentLoginsPerUser = 50;
// Each account keeps at most this many addresses, install ids and user names
// each; a new one beyond drops the one seen last longest ago.
constexpr size_t kMaxKeysPerAccount = 64;
// Lines an account writes to logins.tsv in one day (of loginDay) whatever
// its logins bring: as many as the recent logins kept, so a restart reads a
// normal player's recent logins back whole.
constexpr int64_t kLoginLinesPerAccountDay = static_cast<int64_t>(kRecentLoginsPerUser);

// A failed append is reported at most once per this many seconds; the
// warning says how many lines were lost since appending last worked.
constexpr int64_t kAppendWarningIntervalSeconds = 60;

// The day number of a login: the calendar day in UTC+3 (a day runs from
// 21:00 UTC to 21:00 UTC).
int64_t loginDay(int64_t unixSeconds);

// A copy of the text fit for one field of a tab-separated line: tabs, line
// feeds, carriage returns and every other control byte (below 0x20, and 0x7F)
// become spaces; all other bytes stay as they are.
std::string tsvField(std::string_view text);

// Reads one line of logins.tsv (without its line feed) into an entry.
// Returns false for a line that cannot be used: empty, without a second field,
// or with a time or account id that is not above 0. Texts are taken as they
// stand; a missing field is empty and anything after a seventh tab is ignored.
bool parseLoginLine(std::string_view line, LoginEntry& out);

// The line that stands for an entry in logins.tsv, line feed included.
std::string formatLoginLine(const LoginEntry& entry);

class LoginHistory {
 public:
  using StatsMap = std::map<std::string, LoginStats, std::less<>>;
  using UserSet = std::set<int64_t>;
  using RecentQueue = std::deque<LoginEntry>;

  // Sets the file that later logins are appended to and indexes every usable
  // line of it. A missing or unreadable file indexes nothing.
  void load(const std::string& filePath);

  // Indexes the entry and, once load has set a path, appends its line to the
  // file when it is worth a line (see above). A line that cannot be written
  // is counted and reported as a rate-limited warning; the entry stays
  // indexed either way.
  void add(const LoginEntry& entry);

  // Adds one entry to every index (load and add use it).
  void index(const LoginEntry& entry);

  // Read operations; each returns the stored value or a shared empty one.
  const RecentQueue& recent(int64_t userId) const;
  const StatsMap& addressesOf(int64_t userId) const;
  const StatsMap& installsOf(int64_t userId) const;
  const StatsMap& namesOf(int64_t userId) const;
  const UserSet& usersOfAddress(std::string_view address) const;
  const UserSet& usersOfInstall(std::string_view installId) const;

  // The user name of the account's newest login; empty when it has none.
  std::string lastName(int64_t userId) const;

  // Day number to the number of distinct accounts that logged in that day.
  std::map<int64_t, int64_t> activeByDay() const;

  // Lines that could not be appended since the start.
  int64_t lostLines() const { return lost_.lostTotal(); }
  // Logins since the start that were indexed without a line.
  int64_t unwrittenLogins() const { return unwritten_; }

  std::string path;  // the file add appends to; empty until load
  std::map<int64_t, StatsMap> userAddresses;
  std::map<int64_t, StatsMap> userInstalls;
  std::map<int64_t, StatsMap> userNames;
  std::map<std::string, UserSet, std::less<>> addressUsers;
  std::map<std::string, UserSet, std::less<>> installUsers;
  std::map<int64_t, RecentQueue> recentByUser;  // oldest first, at most 50 each
  std::map<int64_t, UserSet> dayUsers;

 private:
  // Whether the entry, not yet indexed, is worth a line (see above); counts
  // the account's lines of the entry's day.
  bool takeLine(const LoginEntry& entry);
  // The day of an account's newest line and the lines it wrote that day.
  struct DayLines {
    int64_t day = 0;
    int64_t lines = 0;
  };
  std::map<int64_t, DayLines> dayLines_;
  int64_t unwritten_ = 0;
  LineLoss lost_{"a login line", "login lines", kAppendWarningIntervalSeconds};
};
