// Crash reports: who may post one, what is stored, the rotation above
// 4 MiB, the newest 200 listed across both files, and a report that cannot
// be stored answered as such.
#include "tests/admin/admin_panel_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace {

class CrashReportsTest : public AdminPanelTest {
 protected:
  HttpReply report(const std::string& body, const std::string& peer = "127.0.0.1",
                   std::map<std::string, std::string> headers = {{"host", "203.0.113.5"}}) {
    return call("POST", "/crash", body, std::move(headers), peer);
  }
  std::string file(const std::string& name) {
    std::ifstream in(dir.file(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void writeLines(const std::string& name, int from, int to) {
    std::ofstream out(dir.file(name), std::ios::binary);
    for (int i = from; i <= to; ++i) out << "{\"time\":" << i << "}\n";
  }
  Json crashes() {
    const HttpReply reply = call("GET", "/api/crashes");
    EXPECT_EQ(reply.status, 200);
    return json(reply).get("crashes");
  }
};

TEST_F(CrashReportsTest, OnlyAJsonObjectOfAtMost64KiBFromThisMachineIsStored) {
  begin("admin-password=Secr3t\n");
  // A body of exactly 65,536 bytes.
  const std::string prefix = R"({"error":")";
  const std::string largest = prefix + std::string(65536 - prefix.size() - 2, 'x') + "\"}";
  ASSERT_EQ(largest.size(), 65536u);
  const struct {
    std::string body;
    std::string peer;
    int status;
  } cases[] = {
      {largest + " ", "127.0.0.1", 400},          {"[1,2]", "127.0.0.1", 400},
      {"{\"a\":1} x", "127.0.0.1", 400},          {"", "127.0.0.1", 400},
      {R"({"error":"far"})", "203.0.113.9", 400},  // another machine, whatever it sends
      {largest, "::ffff:127.0.0.1", 200},
  };
  for (const auto& c : cases) {
    const HttpReply reply = report(c.body, c.peer, {{"host", "x"}, {"authorization", "Basic eDpTZWNyM3Q="}});
    EXPECT_EQ(reply.status, c.status) << c.body.substr(0, 20) << " " << c.peer;
    EXPECT_EQ(reply.body, c.status == 200 ? "ok" : "bad report");
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
  }
  const std::string stored = file("crashes.jsonl");
  ASSERT_EQ(std::count(stored.begin(), stored.end(), '\n'), 1) << stored.substr(0, 100);
  Json entry;
  ASSERT_TRUE(Json::parse(stored, entry));
  EXPECT_EQ(entry.get("ip").asString("?"), "");
  EXPECT_EQ(entry.get("report").get("error").asString("").size(), 65536u - prefix.size() - 2);
  EXPECT_EQ(entry.members.front().first, "time");
  EXPECT_NE(log.find("[INFO] crash report from ?\n"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;  // refusals log nothing
}

TEST_F(CrashReportsTest, TheAddressIsStoredAsSentAndLoggedClean) {
  begin();
  const HttpReply reply =
      report(R"({"error":"boom\nat x","lines":["a"]})", "127.0.0.1", {{"host", "h"}, {"x-real-ip", "1.2.3.4\x1b[2J"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(file("crashes.jsonl").substr(file("crashes.jsonl").find(",\"ip\"")),
            ",\"ip\":\"1.2.3.4\\u001b[2J\",\"report\":{\"error\":\"boom\\nat x\",\"lines\":[\"a\"]}}\n");
  EXPECT_NE(log.find("[INFO] crash report from 1.2.3.4 [2J\n"), std::string::npos) << log;
  const Json listed = crashes();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.items[0].get("ip").asString(""), "1.2.3.4\x1b[2J");
}

TEST_F(CrashReportsTest, TheNewest200NewestFirstAcrossBothFiles) {
  begin();
  EXPECT_EQ(crashes().dump(), "[]");
  writeLines("crashes.jsonl.1", 1, 220);
  writeLines("crashes.jsonl", 221, 250);
  {
    std::ofstream out(dir.file("crashes.jsonl"), std::ios::binary | std::ios::app);
    out << "damaged\n\n";
  }
  const Json listed = crashes();
  ASSERT_EQ(listed.size(), 200u);
  EXPECT_EQ(listed.items[0].get("time").asInt(0), 250);
  EXPECT_EQ(listed.items[29].get("time").asInt(0), 221);
  EXPECT_EQ(listed.items[30].get("time").asInt(0), 220);
  EXPECT_EQ(listed.items[199].get("time").asInt(0), 51);
}

TEST_F(CrashReportsTest, AFileAbove4MiBIsRotatedBeforeTheNextReport) {
  begin();
  writeLines("crashes.jsonl.1", 1, 1);
  {
    std::ofstream out(dir.file("crashes.jsonl"), std::ios::binary);
    out << "{\"time\":2}\n" << std::string(4194304 - 12, ' ') << "\n";  // exactly 4 MiB: kept
  }
  EXPECT_EQ(report(R"({"n":1})").status, 200);
  EXPECT_EQ(file("crashes.jsonl.1"), "{\"time\":1}\n");
  EXPECT_EQ(report(R"({"n":2})").status, 200);  // now above 4 MiB
  EXPECT_EQ(file("crashes.jsonl.1").substr(0, 11), "{\"time\":2}\n");
  const std::string fresh = file("crashes.jsonl");
  EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1);
  EXPECT_NE(fresh.find("{\"n\":2}"), std::string::npos);
  const Json listed = crashes();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed.items[0].get("report").get("n").asInt(0), 2);
  EXPECT_EQ(listed.items[1].get("report").get("n").asInt(0), 1);
  EXPECT_EQ(listed.items[2].get("time").asInt(0), 2);
}

TEST_F(CrashReportsTest, AReportThatCannotBeStoredIsAnswered500) {
  begin();
  ASSERT_EQ(::mkdir(dir.file("crashes.jsonl").c_str(), 0755), 0);  // a folder cannot be appended to
  const HttpReply reply = report(R"({"error":"lost"})", "127.0.0.1", {{"host", "h"}, {"x-real-ip", "5.6.7.8"}});
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"({"error":"the report could not be stored"})");
  EXPECT_NE(log.find("[WARN] crash report from 5.6.7.8 lost: could not append to " + dir.file("crashes.jsonl")),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("[INFO]"), std::string::npos) << log;
}

}  // namespace
