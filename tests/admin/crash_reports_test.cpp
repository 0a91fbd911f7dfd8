// Crash reports: who may post one, what is stored, the rotation above
// 4 MiB, the newest 200 listed across both files, a report that cannot be
// stored answered as such, and the budget: per address and per pass, with
// the log lines capped and the dropped reports said once a minute.
#include "admin/crash_budget.h"
#include "tests/admin/admin_panel_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class CrashReportsTest : public AdminPanelTest {
 protected:
  // One report in a pass of its own, as reports that come apart are.
  HttpReply report(const std::string& body, const std::string& peer = "127.0.0.1",
                   std::map<std::string, std::string> headers = {{"host", "203.0.113.5"}}) {
    panel->handlePoll(nullptr, 0);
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

// The budget's rules, report by report: an address stores five at once,
// then one a minute, whatever other addresses do; an IPv6 address counts
// by its /64 and an IPv4-mapped one as the IPv4; no header is a source of
// its own; a pass stores two, and a report it drops has spent its
// address's token all the same.
TEST(CrashBudget, AnAddressAndAPassStoreWithinTheirBounds) {
  using V = CrashBudget::Verdict;
  struct Step {
    std::string source;
    int64_t atMs;  // from the start
    bool newPass;  // the step begins a pass of its own
    V verdict;
  };
  // n reports of the source at the time, each in a pass of its own.
  const auto times = [](int n, const std::string& source, int64_t atMs, V verdict) {
    return std::vector<Step>(static_cast<size_t>(n), Step{source, atMs, true, verdict});
  };
  const auto join = [](std::vector<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"five at once, then one a minute",
       join({times(5, "198.51.100.7", 0, V::Store), times(1, "198.51.100.7", 0, V::SourceSpent),
             times(1, "198.51.100.7", 59000, V::SourceSpent), times(1, "198.51.100.7", 60000, V::Store),
             times(1, "198.51.100.7", 61000, V::SourceSpent), times(2, "198.51.100.7", 180000, V::Store),
             times(1, "198.51.100.7", 180000, V::SourceSpent)})},
      {"another address keeps its own",
       join({times(5, "198.51.100.7", 0, V::Store), times(1, "198.51.100.7", 0, V::SourceSpent),
             times(5, "198.51.100.8", 0, V::Store)})},
      {"an IPv6 /64 is one address",
       join({times(5, "2001:db8:1:2::1", 0, V::Store), times(1, "2001:db8:1:2:ffff::9", 0, V::SourceSpent),
             times(1, "2001:db8:1:3::1", 0, V::Store)})},
      {"an IPv4-mapped address is the IPv4",
       join({times(5, "198.51.100.9", 0, V::Store), times(1, "::ffff:198.51.100.9", 0, V::SourceSpent)})},
      {"no header, and a text that is no address, are sources of their own",
       join({times(5, "", 0, V::Store), times(1, "", 0, V::SourceSpent), times(5, "unknown", 0, V::Store),
             times(1, "unknown", 0, V::SourceSpent), times(1, "198.51.100.10", 0, V::Store)})},
      {"a pass stores two",
       {{"198.51.100.1", 0, true, V::Store},
        {"198.51.100.2", 0, false, V::Store},
        {"198.51.100.3", 0, false, V::PassSpent},
        {"198.51.100.4", 0, false, V::PassSpent},
        {"198.51.100.3", 0, true, V::Store}}},
      {"a report dropped by the pass has spent its token", join({{{"198.51.100.1", 0, true, V::Store},
                                                                  {"198.51.100.2", 0, false, V::Store},
                                                                  {"198.51.100.3", 0, false, V::PassSpent}},
                                                                 times(4, "198.51.100.3", 0, V::Store),
                                                                 times(1, "198.51.100.3", 0, V::SourceSpent)})},
      {"a spent address spends nothing of the pass", join({times(5, "198.51.100.7", 0, V::Store),
                                                           {{"198.51.100.1", 0, true, V::Store},
                                                            {"198.51.100.7", 0, false, V::SourceSpent},
                                                            {"198.51.100.7", 0, false, V::SourceSpent},
                                                            {"198.51.100.2", 0, false, V::Store},
                                                            {"198.51.100.3", 0, false, V::PassSpent}}})},
  };
  const int64_t start = 1700000000000;
  for (const auto& c : cases) {
    CrashBudget budget("admin panel");
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (step.newPass) budget.newPass();
      V verdict = V::Store;
      capturedLog([&] { verdict = budget.admit(step.source, start + step.atMs); });
      EXPECT_EQ(verdict, step.verdict) << c.name << ", step " << i << " (" << step.source << ")";
    }
  }
}

// Through the route: a spent address gets 429 and a full pass 503, before
// the body is even parsed, and nothing of them is written; the stored
// reports are logged five a minute and the rest summed up, and what was
// dropped is said once, when its minute is over.
TEST_F(CrashReportsTest, OverItsBudgetAReportIsDroppedAndSaidOnceAMinute) {
  begin();
  // Start where the minute has time left for every report below.
  while (nowMillis() % 60000 > 50000) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto from = [](const std::string& ip) {
    return std::map<std::string, std::string>{{"host", "game.example"}, {"x-real-ip", ip}};
  };
  const struct {
    const char* ip;
    const char* body;
    bool newPass;
    int status;
    const char* reply;
  } cases[] = {
      {"198.51.100.7", R"({"n":1})", true, 200, "ok"},
      {"198.51.100.7", R"({"n":2})", true, 200, "ok"},
      {"198.51.100.7", R"({"n":3})", true, 200, "ok"},
      {"198.51.100.7", R"({"n":4})", true, 200, "ok"},
      {"198.51.100.7", R"({"n":5})", true, 200, "ok"},
      {"198.51.100.7", R"({"n":6})", true, 429, "too many reports"},
      {"198.51.100.7", "[not parsed]", true, 429, "too many reports"},
      {"198.51.100.1", R"({"n":7})", true, 200, "ok"},
      {"198.51.100.2", R"({"n":8})", false, 200, "ok"},
      {"198.51.100.3", R"({"n":9})", false, 503, "busy, report dropped"},
      {"198.51.100.4", "[not parsed]", false, 503, "busy, report dropped"},
      {"198.51.100.4", "[1]", true, 400, "bad report"},
  };
  for (const auto& c : cases) {
    if (c.newPass) panel->handlePoll(nullptr, 0);
    const HttpReply reply = call("POST", "/crash", c.body, from(c.ip));
    EXPECT_EQ(reply.status, c.status) << c.body << " from " << c.ip;
    EXPECT_EQ(reply.body, c.reply) << c.body << " from " << c.ip;
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
  }
  const std::string stored = file("crashes.jsonl");
  EXPECT_EQ(std::count(stored.begin(), stored.end(), '\n'), 7) << stored;
  EXPECT_EQ(stored.find("\"n\":6"), std::string::npos);
  EXPECT_EQ(stored.find("\"n\":9"), std::string::npos);
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(log, "[INFO] crash report from "), 5u) << log;
  EXPECT_EQ(count(log, "\n"), 5u) << log;  // nothing else yet

  // Within the minute the tick says nothing; once it is over, one line for
  // each kind, and nothing again the minute after.
  std::string said = capturedLog([&] { panel->tick(nowMillis()); });
  EXPECT_EQ(said, "");
  said = capturedLog([&] { panel->tick(nowMillis() + 60000); });
  EXPECT_NE(said.find("[WARN] admin panel: 2 more crash reports stored in that minute, not logged one by one\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("[WARN] admin panel: 2 crash reports dropped in that minute: their address had sent its 5, "
                      "then one a minute (answered 429)\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("[WARN] admin panel: 2 crash reports dropped in that minute: more came in one pass of the "
                      "loop than the 2 it stores (answered 503)\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(count(said, "\n"), 3u) << said;
  EXPECT_EQ(capturedLog([&] { panel->tick(nowMillis() + 120000); }), "");
}

}  // namespace
