// Crash reports of the running program under a flood: 200 connections of
// the web server on this machine (127.0.0.1, naming the player in
// X-Real-IP) post the largest reports the game's page sends, back to back,
// for one address, a few or many. A logged-in player's pings meanwhile stay
// quick, some of the flood's reports are stored, a report of another player
// that comes during the flood is stored too, and the log gets a few lines.
// (A flood from many addresses stores five reports of each and may turn both
// files over after the other player's report: it is looked for as soon as
// it is answered.)
#include "tests/program/admin_panel_process.h"

#include "tests/admin/large_crash_report.h"
#include "tests/client/pinger.h"
#include "tests/client/post_flood.h"

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace testclient;

namespace {

// POST /crash as the web server on this machine forwards it.
std::string crashPost(const std::string& realIp, const std::string& body) {
  return httpRequest("POST", "/crash", "Content-Type: application/json\r\nX-Real-IP: " + realIp + "\r\n", body);
}

// Every entry of crashes.jsonl.1 and crashes.jsonl in the base folder.
std::vector<Json> storedReports(const std::string& base) {
  std::vector<Json> out;
  for (const char* name : {"/crashes.jsonl.1", "/crashes.jsonl"}) {
    std::ifstream in(base + name, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      Json entry;
      if (Json::parse(line, entry)) out.push_back(std::move(entry));
    }
  }
  return out;
}

TEST_F(AdminPanelProcess, AFloodOfCrashReportsLeavesThePlayersAndOtherReportersIn) {
  constexpr int kConnections = 200;
  constexpr int kFloodMs = 8000;
  constexpr int kOtherAfterMs = 3000;
  const struct {
    const char* name;
    int addresses;  // X-Real-IP values of the flood, one per connection in turn
  } floods[] = {{"one address", 1}, {"four addresses", 4}, {"200 addresses", 200}};
  const std::string report = admintest::largeCrashReport("flood");
  ASSERT_GT(report.size(), 60000u);
  ASSERT_LT(report.size(), 62000u);
  for (const auto& flood : floods) {
    SCOPED_TRACE(flood.name);
    startWith("admin-password=Pw0rd:x\nadmin-address=0.0.0.0\n");
    Pinger pinger(server->gamePort(), "pinger");
    ASSERT_TRUE(pinger.ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pinger.clear();

    PostFlood::Options options;
    options.connections = kConnections;
    std::set<std::string> floodIps;
    for (int i = 0; i < flood.addresses; ++i) {
      const std::string ip = "198.51." + std::to_string(100 + i / 250) + "." + std::to_string(1 + i % 250);
      floodIps.insert(ip);
      options.requests.push_back(crashPost(ip, report));
    }
    PostFlood posts(server->adminPort(), options);
    std::this_thread::sleep_for(std::chrono::milliseconds(kOtherAfterMs));
    // Another player's report during the flood, sent once as the game's
    // page does.
    RawHttp other(server->adminPort(), "127.0.0.1");
    ASSERT_TRUE(other.send(crashPost("203.0.113.77", admintest::largeCrashReport("other"))));
    EXPECT_TRUE(other.readUntilClosed(10000));
    EXPECT_EQ(other.reply().status, 200) << other.received().substr(0, 200);
    int64_t otherStored = 0;
    for (const Json& entry : storedReports(server->baseDir()))
      if (entry.get("ip").asString("") == "203.0.113.77") ++otherStored;
    std::this_thread::sleep_for(std::chrono::milliseconds(kFloodMs - kOtherAfterMs));
    posts.stop();
    pinger.stop();

    const std::vector<int64_t> pings = pinger.roundTripsUs();
    std::string counts;
    for (const auto& [status, n] : posts.statuses()) {
      counts += ' ';
      counts += std::to_string(status);
      counts += ':';
      counts += std::to_string(n);
    }
    // Stored reports are logged five a minute, and the flood may span two.
    const std::string log = server->log();
    size_t reportLines = 0;
    for (size_t at = log.find("] crash report from "); at != std::string::npos;
         at = log.find("] crash report from ", at + 1))
      ++reportLines;
    const std::string figures = "pings " + std::to_string(pings.size()) + ", p50 " +
                                std::to_string(pinger.percentileMs(0.5)) + " ms, p99 " +
                                std::to_string(pinger.percentileMs(0.99)) + " ms; responses" + counts + "; log " +
                                std::to_string(log.size()) + " bytes, " + std::to_string(reportLines) + " report lines";
    std::printf("%s: %s\n", flood.name, figures.c_str());
    EXPECT_LE(reportLines, 10u) << figures;
    EXPECT_EQ(pinger.unanswered(), 0) << figures;
    EXPECT_GE(pings.size(), static_cast<size_t>(kFloodMs / 50 / 2)) << figures;
    EXPECT_LE(pinger.percentileMs(0.99), 60.0) << figures;

    int64_t floodStored = 0;
    for (const Json& entry : storedReports(server->baseDir()))
      if (floodIps.count(entry.get("ip").asString("")) != 0) ++floodStored;
    EXPECT_GE(floodStored, 1) << figures;
    EXPECT_EQ(otherStored, 1) << figures;
    EXPECT_EQ(server->stop(SIGTERM), 0);
    server.reset();
  }
}

}  // namespace
