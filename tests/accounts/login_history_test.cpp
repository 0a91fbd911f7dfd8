// Login history: reading logins.tsv back, the index queries, the line format
// and what happens when a line cannot be appended.
#include "accounts/login_history.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/foundation/temp_dir.h"

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeAll(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

LoginEntry entry(int64_t time, int64_t userId, std::string name, std::string address, std::string install = "",
                 std::string device = "", std::string version = "") {
  return LoginEntry{
      time, userId, std::move(name), std::move(address), std::move(install), std::move(device), std::move(version)};
}

std::vector<int64_t> ids(const LoginHistory::UserSet& set) { return {set.begin(), set.end()}; }

// 2026-01-05 00:00:00 UTC.
constexpr int64_t kT = 1767571200;

TEST(LoginLine, ParsesFieldsAsTheyStand) {
  struct Case {
    const char* line;
    bool usable;
    int64_t time, userId;
    const char* name;
    const char* address;
    const char* install;
    const char* device;
    const char* version;
  };
  const Case cases[] = {
      {"100\t7\tali\t1.2.3.4\tabc\tphone\t1.2", true, 100, 7, "ali", "1.2.3.4", "abc", "phone", "1.2"},
      {"100\t7\tali\t1.2.3.4\tabc\tphone\t1.2\r", true, 100, 7, "ali", "1.2.3.4", "abc", "phone", "1.2\r"},
      {"100\t7\tali\t1.2.3.4\tabc\tphone\t1.2\textra\tmore", true, 100, 7, "ali", "1.2.3.4", "abc", "phone", "1.2"},
      {"100\t7", true, 100, 7, "", "", "", "", ""},
      {"100\t7\tali", true, 100, 7, "ali", "", "", "", ""},
      {"100\t7\t\t\t\t\t", true, 100, 7, "", "", "", "", ""},
      {" +100\t 7x\tali", true, 100, 7, "ali", "", "", "", ""},
      {"", false, 0, 0, "", "", "", "", ""},
      {"100", false, 100, 0, "", "", "", "", ""},
      {"100\t", false, 100, 0, "", "", "", "", ""},
      {"0\t7\tali", false, 0, 7, "ali", "", "", "", ""},
      {"-5\t7\tali", false, -5, 7, "ali", "", "", "", ""},
      {"100\t0\tali", false, 100, 0, "ali", "", "", "", ""},
      {"100\t-3\tali", false, 100, -3, "ali", "", "", "", ""},
      {"abc\t7\tali", false, 0, 7, "ali", "", "", "", ""},
      {"100\tseven\tali", false, 100, 0, "ali", "", "", "", ""},
      {"99999999999999999999\t7", true, INT64_MAX, 7, "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LoginEntry e;
    EXPECT_EQ(parseLoginLine(c.line, e), c.usable);
    if (!c.usable) continue;
    EXPECT_EQ(e.time, c.time);
    EXPECT_EQ(e.userId, c.userId);
    EXPECT_EQ(e.username, c.name);
    EXPECT_EQ(e.address, c.address);
    EXPECT_EQ(e.installId, c.install);
    EXPECT_EQ(e.device, c.device);
    EXPECT_EQ(e.version, c.version);
  }
}

TEST(LoginLine, TextsCannotAddFieldsOrLines) {
  const std::string line =
      formatLoginLine(entry(5, 9, "a\tb", "1.1.1.1", "in\tstall", "dev\nice", "1\r\n2\x1b[2J\x7f"));
  EXPECT_EQ(line, "5\t9\ta b\t1.1.1.1\tin stall\tdev ice\t1  2 [2J \n");
  EXPECT_EQ(formatLoginLine(entry(5, 9, "", "")), "5\t9\t\t\t\t\t\n");
  EXPECT_EQ(tsvField("çay\xff ok"), "çay\xff ok");
}

TEST(LoginHistoryLoad, ReadsACraftedFile) {
  TempDir dir;
  const std::string path = dir.file("logins.tsv");
  writeAll(path,
           "1000\t1\tali\t10.0.0.1\tinstA\tphone\t1.0\n"
           "\n"
           "1000\n"
           "0\t2\tzero\t10.0.0.9\n"
           "2000\t-1\tneg\t10.0.0.9\n"
           "bad\tid\n"
           "3000\t2\tveli\t10.0.0.1\tinstB\ttab\t2.0\r\n"
           "4000\t3\n"
           "5000\t1\tali2\t10.0.0.2\tinstB\tphone\t1.1\textra\tfields\n"
           "500\t1\tali\t10.0.0.1\t\t\t");  // older, and no line feed at the end
  LoginHistory history;
  history.load(path);
  EXPECT_EQ(history.path, path);

  EXPECT_EQ(ids(history.usersOfAddress("10.0.0.1")), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(ids(history.usersOfAddress("10.0.0.9")), std::vector<int64_t>{});
  EXPECT_EQ(ids(history.usersOfInstall("instB")), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(ids(history.usersOfInstall("instA")), std::vector<int64_t>{1});

  const auto& addresses = history.addressesOf(1);
  ASSERT_EQ(addresses.size(), 2u);
  const LoginStats& home = addresses.at("10.0.0.1");
  EXPECT_EQ(home.first, 500);  // the older line lowered the first time
  EXPECT_EQ(home.last, 1000);
  EXPECT_EQ(home.count, 2);
  EXPECT_EQ(history.namesOf(1).at("ali").count, 2);
  EXPECT_EQ(history.namesOf(1).at("ali2").first, 5000);

  // The carriage return stays with the last field.
  ASSERT_EQ(history.recent(2).size(), 1u);
  EXPECT_EQ(history.recent(2).front().version, "2.0\r");

  // A time and an id alone: a recent entry and a day, nothing else.
  EXPECT_EQ(history.recent(3).size(), 1u);
  EXPECT_TRUE(history.addressesOf(3).empty());
  EXPECT_TRUE(history.installsOf(3).empty());
  EXPECT_TRUE(history.namesOf(3).empty());
  EXPECT_EQ(history.lastName(3), "");

  // Recent logins keep file order; the last line was read without a line feed.
  ASSERT_EQ(history.recent(1).size(), 3u);
  EXPECT_EQ(history.recent(1)[1].version, "1.1");
  EXPECT_EQ(history.lastName(1), "ali");

  // Skipped lines left nothing behind.
  EXPECT_TRUE(history.recent(-1).empty());
  EXPECT_TRUE(history.recent(0).empty());
  EXPECT_EQ(history.activeByDay(), (std::map<int64_t, int64_t>{{0, 3}}));
}

TEST(LoginHistoryLoad, MissingFileIndexesNothingAndKeepsThePath) {
  TempDir dir;
  LoginHistory history;
  history.load(dir.file("logins.tsv"));
  EXPECT_TRUE(history.recentByUser.empty());
  history.add(entry(kT, 1, "ali", "1.2.3.4"));
  EXPECT_EQ(readAll(dir.file("logins.tsv")), std::to_string(kT) + "\t1\tali\t1.2.3.4\t\t\t\n");
}

TEST(LoginHistoryAdd, LinesReadBackAtTheNextStart) {
  TempDir dir;
  const std::string path = dir.file("logins.tsv");
  {
    LoginHistory history;
    history.load(path);
    history.add(entry(kT, 1, "ali", "1.2.3.4", "ins\ttall", "phone", "1.0"));
    history.add(entry(kT + 60, 2, "fake\n9\t9\tforged", "1.2.3.4", "", "pc", "2.0"));
    // Until the next start the indexes hold the texts as given.
    EXPECT_EQ(ids(history.usersOfInstall("ins\ttall")), std::vector<int64_t>{1});
  }
  LoginHistory again;
  again.load(path);
  EXPECT_EQ(ids(again.usersOfAddress("1.2.3.4")), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(ids(again.usersOfInstall("ins tall")), std::vector<int64_t>{1});
  EXPECT_TRUE(again.recent(9).empty());  // no forged line
  ASSERT_EQ(again.recent(2).size(), 1u);
  EXPECT_EQ(again.recent(2).front().username, "fake 9 9 forged");
  EXPECT_EQ(again.recent(2).front().version, "2.0");
}

TEST(LoginHistoryAdd, BeforeLoadOnlyIndexes) {
  TempDir dir;
  LoginHistory history;
  history.add(entry(kT, 4, "ali", "1.2.3.4"));
  EXPECT_EQ(history.recent(4).size(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(LoginHistoryAdd, EndsALineLeftOpenByAnEarlierRun) {
  TempDir dir;
  const std::string path = dir.file("logins.tsv");
  writeAll(path, "100\t1\tali\t1.1.1.1\tin");  // cut off mid-line
  LoginHistory history;
  history.load(path);
  history.add(entry(kT, 2, "veli", "2.2.2.2"));
  history.add(entry(kT, 3, "ayse", "3.3.3.3"));
  LoginHistory again;
  again.load(path);
  EXPECT_EQ(again.recent(1).size(), 1u);
  EXPECT_EQ(again.recent(2).size(), 1u);
  EXPECT_EQ(again.recent(3).size(), 1u);
}

TEST(LoginHistoryIndex, KeepsTheLastFiftyLogins) {
  LoginHistory history;
  for (int i = 1; i <= 51; ++i) history.index(entry(kT + i, 8, "name" + std::to_string(i), "9.9.9.9"));
  const auto& recent = history.recent(8);
  ASSERT_EQ(recent.size(), 50u);
  EXPECT_EQ(recent.front().username, "name2");
  EXPECT_EQ(recent.back().username, "name51");
  EXPECT_EQ(history.lastName(8), "name51");
  const LoginStats& stats = history.addressesOf(8).at("9.9.9.9");
  EXPECT_EQ(stats.count, 51);
  EXPECT_EQ(stats.first, kT + 1);
  EXPECT_EQ(stats.last, kT + 51);
  EXPECT_EQ(history.lastName(99), "");
  EXPECT_TRUE(history.recent(99).empty());
  EXPECT_TRUE(history.usersOfAddress("nowhere").empty());
}

// An account naming ever new install ids (and addresses) keeps at most 64
// of each: the one seen last longest ago goes, from both directions of the
// index; the others keep their counts.
TEST(LoginHistoryIndex, AnAccountKeepsABoundedNumberOfKeys) {
  LoginHistory history;
  const int64_t start = 1700000000;
  for (int64_t i = 0; i < static_cast<int64_t>(kMaxKeysPerAccount) + 10; ++i) {
    LoginEntry entry;
    entry.time = start + i;
    entry.userId = 7;
    entry.username = "player";
    entry.address = "10.0.0." + std::to_string(i);
    entry.installId = "install-" + std::to_string(i);
    history.index(entry);
  }
  EXPECT_EQ(history.installsOf(7).size(), kMaxKeysPerAccount);
  EXPECT_EQ(history.addressesOf(7).size(), kMaxKeysPerAccount);
  EXPECT_EQ(history.installsOf(7).count("install-0"), 0u);
  EXPECT_EQ(history.installsOf(7).count("install-73"), 1u);
  EXPECT_TRUE(history.usersOfInstall("install-9").empty());
  EXPECT_EQ(history.installUsers.size(), kMaxKeysPerAccount);
  EXPECT_EQ(history.addressUsers.size(), kMaxKeysPerAccount);
  EXPECT_EQ(history.namesOf(7).at("player").count, static_cast<int64_t>(kMaxKeysPerAccount) + 10);
  EXPECT_EQ(history.recent(7).size(), kRecentLoginsPerUser);
}

TEST(LoginHistoryIndex, DaysRunFrom2100Utc) {
  // kT is midnight UTC; 20:59:59 and 21:00:00 UTC of that date.
  const int64_t before = kT + 20 * 3600 + 3599, after = kT + 21 * 3600;
  EXPECT_EQ(loginDay(after), loginDay(before) + 1);
  EXPECT_EQ(loginDay(kT), loginDay(before));
  EXPECT_EQ(loginDay(1), 0);
  EXPECT_EQ(loginDay(86400 - 10800), 1);
  EXPECT_EQ(loginDay(INT64_MAX), INT64_MAX / 86400);  // (2^63 - 1) mod 86400 is below 75600

  LoginHistory history;
  history.index(entry(before, 1, "a", ""));
  history.index(entry(before - 60, 1, "a", ""));
  history.index(entry(before, 2, "b", ""));
  history.index(entry(after, 1, "a", ""));
  EXPECT_EQ(history.activeByDay(), (std::map<int64_t, int64_t>{{loginDay(before), 2}, {loginDay(after), 1}}));
}

TEST(LoginHistoryIndex, EarlierLoginLowersOnlyTheFirstTime) {
  LoginHistory history;
  history.index(entry(2000, 1, "ali", "1.1.1.1", "i1"));
  history.index(entry(3000, 1, "ali", "1.1.1.1", "i1"));
  history.index(entry(1000, 1, "ali", "1.1.1.1", "i1"));
  for (const auto* map : {&history.addressesOf(1), &history.installsOf(1), &history.namesOf(1)}) {
    ASSERT_EQ(map->size(), 1u);
    const LoginStats& s = map->begin()->second;
    EXPECT_EQ(s.first, 1000);
    EXPECT_EQ(s.last, 3000);
    EXPECT_EQ(s.count, 3);
  }
}

// Appending to a place that cannot take the line: the login stays indexed,
// the loss is counted and reported once per minute, and recovery is logged.
TEST(LoginHistoryAdd, UnwritableFileWarnsRateLimited) {
  TempDir dir;
  LoginHistory history;
  history.load(dir.file("missing/logins.tsv"));
  testing::internal::CaptureStdout();
  history.add(entry(kT, 1, "ali", "1.1.1.1"));
  history.add(entry(kT + 10, 1, "ali", "1.1.1.1"));
  history.add(entry(kT + 59, 1, "ali", "1.1.1.1"));
  history.add(entry(kT + 60, 1, "ali", "1.1.1.1"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(history.recent(1).size(), 4u);
  EXPECT_EQ(history.lostLines(), 4);
  std::vector<std::string> warnings;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("[WARN]") != std::string::npos) warnings.push_back(line);
  }
  ASSERT_EQ(warnings.size(), 2u) << out;
  EXPECT_NE(warnings[0].find("(1 lost so far)"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("(4 lost so far)"), std::string::npos) << warnings[1];

  std::filesystem::create_directory(dir.file("missing"));
  testing::internal::CaptureStdout();
  history.add(entry(kT + 61, 1, "ali", "1.1.1.1"));
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[INFO] login lines reach"), std::string::npos) << out;
  EXPECT_NE(out.find("4 were lost"), std::string::npos) << out;
  EXPECT_EQ(readAll(dir.file("missing/logins.tsv")), std::to_string(kT + 61) + "\t1\tali\t1.1.1.1\t\t\t\n");
}

// A full disk (here: the file size limit) that lets only part of a line
// through: the part is taken back, so the next line is not glued to it.
TEST(LoginHistoryAdd, CutOffLineIsTakenBack) {
  TempDir dir;
  const std::string path = dir.file("logins.tsv");
  const std::string first = "100\t1\tali\t1.1.1.1\t\t\t\n";
  writeAll(path, first);
  LoginHistory history;
  history.load(path);

  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit small = saved;
  small.rlim_cur = first.size() + 5;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStdout();
  history.add(entry(kT, 2, "veli", "2.2.2.2"));
  const std::string out = testing::internal::GetCapturedStdout();
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_NE(out.find("[WARN]"), std::string::npos) << out;
  EXPECT_EQ(readAll(path), first);
  history.add(entry(kT + 1, 3, "ayse", "3.3.3.3"));
  LoginHistory again;
  again.load(path);
  EXPECT_EQ(again.recent(1).size(), 1u);
  EXPECT_TRUE(again.recent(2).empty());
  EXPECT_EQ(again.recent(3).size(), 1u);
}

}  // namespace

namespace {

// Lines of the file, and how many belong to the account.
int64_t linesOf(const std::string& path, int64_t userId) {
  std::istringstream lines(readAll(path));
  int64_t count = 0;
  LoginEntry parsed;
  for (std::string line; std::getline(lines, line);)
    if (parseLoginLine(line, parsed) && parsed.userId == userId) ++count;
  return count;
}

}  // namespace

// A client logging in again and again writes a bounded number of lines: the
// day's own, then only logins that bring an address, install id or name the
// account has room for; memory still sees every login, and what the file
// keeps (the active days, every linking key, a normal player's logins) reads
// back after a restart, which goes on counting the day's lines.
TEST(LoginHistoryAdd, RepeatedLoginsWriteABoundedNumberOfLines) {
  TempDir dir;
  const std::string path = dir.file("logins.tsv");
  const int64_t day = kT + 3600;  // 01:00 UTC, within one login day
  {
    LoginHistory history;
    history.load(path);
    // Another account's lines are its own.
    history.add(entry(day, 2, "veli", "2.2.2.2", "v"));
    // 1,000 logins alike: the day's lines, no more.
    for (int i = 0; i < 1000; ++i) history.add(entry(day + i, 1, "ali", "1.1.1.1", "same"));
    EXPECT_EQ(linesOf(path, 1), kLoginLinesPerAccountDay);
    EXPECT_EQ(history.unwrittenLogins(), 1000 - kLoginLinesPerAccountDay);
    EXPECT_EQ(history.addressesOf(1).at("1.1.1.1").count, 1000);
    EXPECT_EQ(history.recent(1).back().time, day + 999);
    // A new address, install or name still gets its line: it links accounts.
    history.add(entry(day + 1000, 1, "ali", "9.9.9.9", "same"));
    history.add(entry(day + 1001, 1, "ali", "1.1.1.1", "phone"));
    history.add(entry(day + 1002, 1, "ali2", "1.1.1.1", "same"));
    EXPECT_EQ(linesOf(path, 1), kLoginLinesPerAccountDay + 3);
    // Ever new install ids: a line each while the account has room for one.
    for (int i = 0; i < 200; ++i) history.add(entry(day + 2000 + i, 1, "ali", "1.1.1.1", "i" + std::to_string(i)));
    // (two of its installs are known already)
    EXPECT_EQ(linesOf(path, 1), kLoginLinesPerAccountDay + 1 + static_cast<int64_t>(kMaxKeysPerAccount));
    // The next day has lines of its own.
    history.add(entry(day + 86400, 1, "ali", "1.1.1.1", "same"));
    EXPECT_EQ(linesOf(path, 1), kLoginLinesPerAccountDay + 2 + static_cast<int64_t>(kMaxKeysPerAccount));
    EXPECT_EQ(linesOf(path, 2), 1);
  }
  LoginHistory again;
  again.load(path);
  EXPECT_EQ(again.activeByDay(), (std::map<int64_t, int64_t>{{loginDay(day), 2}, {loginDay(day + 86400), 1}}));
  EXPECT_EQ(ids(again.usersOfAddress("9.9.9.9")), std::vector<int64_t>{1});
  EXPECT_EQ(ids(again.usersOfInstall("phone")), std::vector<int64_t>{1});
  EXPECT_EQ(again.namesOf(1).count("ali2"), 1u);
  EXPECT_EQ(again.recent(2).size(), 1u);
  // The second day's count goes on after the restart: 49 more lines that
  // day, then none.
  const int64_t before = linesOf(path, 1);
  for (int i = 1; i <= 100; ++i) again.add(entry(day + 86400 + i, 1, "ali", "1.1.1.1", "same"));
  EXPECT_EQ(linesOf(path, 1), before + kLoginLinesPerAccountDay - 1);
}

// A player logging in a few times a day writes every login.
TEST(LoginHistoryAdd, ANormalPlayersLoginsAreAllWritten) {
  TempDir dir;
  const std::string path = dir.file("logins.tsv");
  LoginHistory history;
  history.load(path);
  for (int d = 0; d < 30; ++d)
    for (int i = 0; i < 5; ++i) history.add(entry(kT + d * 86400 + i * 3600, 3, "ayse", "3.3.3.3", "tablet"));
  EXPECT_EQ(linesOf(path, 3), 150);
  EXPECT_EQ(history.unwrittenLogins(), 0);
}
