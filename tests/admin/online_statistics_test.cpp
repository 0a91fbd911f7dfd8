// Online statistics with the clock passed in: buckets of 300 seconds, the
// highest counts of each, one online.csv line per closed bucket, the file
// read back leniently, and the accounts active per UTC+3 day.
#include "tests/admin/admin_panel_fixture.h"

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace {

class OnlineStatisticsTest : public AdminPanelTest {
 protected:
  std::string file() {
    std::ifstream in(dir.file("online.csv"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string samples() { return json(call("GET", "/api/online")).get("samples").dump(); }
  void record(int64_t online, int64_t inMatch, int64_t nowSec) {
    log += capturedLog([&] { panel->recordOnline(online, inMatch, nowSec); });
  }
};

constexpr int64_t kBase = 1700000100;  // a multiple of 300

TEST_F(OnlineStatisticsTest, TheHighestCountsOfEachBucketOneLinePerClosedBucket) {
  begin();
  const Json first = json(call("GET", "/api/online"));
  std::string keys;
  for (const auto& member : first.members) keys += member.first + " ";
  EXPECT_EQ(keys, "now step samples active ");
  EXPECT_EQ(first.get("step").asInt(0), 300);
  EXPECT_EQ(first.get("samples").dump(), "[]");  // nothing counted yet

  record(5, 2, kBase + 10);
  record(3, 4, kBase + 299);
  EXPECT_EQ(samples(), "[[1700000100,5,4]]");  // the bucket being counted
  EXPECT_EQ(file(), "");
  record(1, 0, kBase + 300);  // the first count of the next bucket closes the one before
  EXPECT_EQ(file(), "1700000100,5,4\n");
  record(0, 0, kBase + 900);  // two buckets later: the quiet one gets no row
  EXPECT_EQ(file(), "1700000100,5,4\n1700000400,1,0\n");
  record(0, 0, kBase + 1200);  // an idle server writes 0,0
  EXPECT_EQ(file(), "1700000100,5,4\n1700000400,1,0\n1700001000,0,0\n");
  EXPECT_EQ(samples(), "[[1700000100,5,4],[1700000400,1,0],[1700001000,0,0],[1700001300,0,0]]");
  EXPECT_EQ(log, "");
}

TEST_F(OnlineStatisticsTest, TheTickCountsThePlayersOnlineAndInAMatch) {
  begin();
  User& a = addUser("aaa");
  User& b = addUser("bbb");
  addSession(a.id);
  addSession(b.id);
  addSession(b.id).teamChat = true;
  addSession();
  match({b.id});
  panel->sampleOnline(kBase);
  EXPECT_EQ(samples(), "[[1700000100,2,1]]");
}

TEST_F(OnlineStatisticsTest, TheFileIsReadBackLeniently) {
  {
    std::ofstream out(dir.file("online.csv"), std::ios::binary);
    out << "start,online,inMatch\n600,12,4\r\n\n 900, 3, 1 trailing\n900,3\nx,1,2\n-300,-1,-2\n1200,5,2";
  }
  begin();
  EXPECT_EQ(samples(), "[[600,12,4],[900,3,1],[-300,-1,-2],[1200,5,2]]");
  // A new line goes after a last line the file did not end.
  panel->recordOnline(1, 1, kBase);
  panel->recordOnline(1, 1, kBase + 300);
  EXPECT_NE(file().find("1200,5,2\n1700000100,1,1\n"), std::string::npos) << file();
}

TEST_F(OnlineStatisticsTest, AnUnwritableFileWarnsWithTheCountLostAndKeepsTheRows) {
  begin();
  ASSERT_EQ(::mkdir(dir.file("online.csv").c_str(), 0755), 0);  // a folder cannot be appended to
  for (int i = 1; i <= 4; ++i) record(i, 0, kBase + 300 * i);
  EXPECT_EQ(samples(), "[[1700000400,1,0],[1700000700,2,0],[1700001000,3,0],[1700001300,4,0]]");
  EXPECT_NE(log.find("[WARN] could not append an online line to " + dir.file("online.csv")), std::string::npos) << log;
  for (const char* count : {"(1 lost so far)", "(2 lost so far)", "(3 lost so far)"})
    EXPECT_NE(log.find(count), std::string::npos) << log;
  ASSERT_EQ(::rmdir(dir.file("online.csv").c_str()), 0);
  log.clear();
  record(0, 0, kBase + 1800);
  EXPECT_NE(log.find("[INFO] online lines reach " + dir.file("online.csv") + " again; 3 were lost"), std::string::npos)
      << log;
  EXPECT_EQ(file(), "1700001300,4,0\n");
}

TEST_F(OnlineStatisticsTest, AccountsActivePerUtcPlus3Day) {
  begin();
  LoginHistory& logins = accounts().logins;
  const int64_t day = 1700006400;  // 00:00 UTC of a day
  const int64_t at2059 = day + 20 * 3600 + 59 * 60;
  const int64_t at2101 = day + 21 * 3600 + 60;
  logins.add(LoginEntry{at2059, 1, "one", "1.1.1.1", "", "", ""});
  logins.add(LoginEntry{at2059 - 3600, 1, "one", "1.1.1.1", "", "", ""});  // the same account, the same day
  logins.add(LoginEntry{at2059, 2, "two", "1.1.1.1", "", "", ""});
  logins.add(LoginEntry{at2101, 1, "one", "1.1.1.1", "", "", ""});  // the next UTC+3 day
  const int64_t first = (at2059 + 10800) / 86400;
  EXPECT_EQ(json(call("GET", "/api/online")).get("active").dump(),
            "[[" + std::to_string(first) + ",2],[" + std::to_string(first + 1) + ",1]]");
}

}  // namespace
