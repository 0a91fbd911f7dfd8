// The program's descriptors: started under a soft limit below its hard
// limit, it raises the soft limit to the hard one and logs both; a match
// played to its result leaves no descriptor open on its logs while the ended
// match stays in the table (for its result screen, minutes), and the logs it
// closed are whole: the input log a complete gzip stream ending with its
// result line, the plain log with each seat's input statistics.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/files.h"
#include "foundation/json.h"
#include "settings/builtin_documents.h"
#include "tests/client/player.h"
#include "tests/client/server_process.h"
#include "tests/hosting/gzip_reading.h"

namespace {

namespace fs = std::filesystem;
using testclient::Player;
using testclient::ServerProcess;

constexpr int kWaitMs = 5000;
constexpr int64_t kOpenFreeLeague = 22;
constexpr int32_t kAllJoined = 5515;
constexpr int32_t kStarted = 5504;

// The soft and hard "Max open files" of a process, from /proc/<pid>/limits.
std::pair<std::string, std::string> openFilesLimits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {"?", "?"};
}

// Descriptors of the process open on a match's log files.
std::vector<std::string> openMatchLogs(pid_t pid) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (!error && target.find("/matchlogs/match-") != std::string::npos) out.push_back(target);
  }
  return out;
}

// The built-in config.json with the open free room lasting `seconds`.
std::string shortFreeRoomConfig(int seconds) {
  Json config;
  EXPECT_TRUE(Json::parse(std::string(builtinConfigJson, builtinConfigJsonLength), config));
  for (Json& room : config["server"]["seasonRooms"].items) {
    if (room.get("leagueId").asInt(0) == kOpenFreeLeague) room["length"] = seconds;
  }
  return config.dump();
}

// Lowers this process's soft descriptor limit (a started server inherits
// it) and puts it back when it goes.
class LowerSoftLimit {
 public:
  explicit LowerSoftLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(soft, saved_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~LowerSoftLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  rlim_t hard() const { return saved_.rlim_max; }

 private:
  rlimit saved_{};
};

TEST(Descriptors, TheStartRaisesTheSoftLimitToTheHardAndLogsBoth) {
  ServerProcess server;
  {
    const LowerSoftLimit lowered(256);
    if (lowered.hard() <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    ASSERT_TRUE(server.start()) << server.error();
    const std::string hard = lowered.hard() == RLIM_INFINITY ? "unlimited" : std::to_string(lowered.hard());
    const auto [soft, hardSeen] = openFilesLimits(server.pid());
    EXPECT_EQ(hardSeen, hard);
    if (lowered.hard() != RLIM_INFINITY) {
      EXPECT_EQ(soft, hard);
    }
    EXPECT_TRUE(server.waitForLog("descriptors: soft limit raised from 256 to ", kWaitMs)) << server.log();
    EXPECT_NE(server.log().find(", hard limit " + (lowered.hard() == RLIM_INFINITY ? std::string() : hard)),
              std::string::npos)
        << server.log();
  }
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST(Descriptors, AnEndedMatchHoldsNoLogOpenAndItsLogsAreWhole) {
  ServerProcess server;
  ASSERT_TRUE(server.writeFile("server.properties", "bot-match-delay-seconds=1\n"));
  ASSERT_TRUE(server.writeFile("data/config.json", shortFreeRoomConfig(3)));
  ASSERT_TRUE(server.start()) << server.error();
  Player ann;
  ASSERT_TRUE(ann.open(server.gamePort(), "install-ann"));
  ASSERT_TRUE(ann.signUp("ann"));
  ASSERT_TRUE(ann.openDatagrams(server.gamePort()));
  ASSERT_TRUE(ann.search(kOpenFreeLeague));
  const auto found = ann.matchFound(kWaitMs);
  ASSERT_TRUE(found);
  EXPECT_EQ(ann.join(found->get("iid").asString("")), R"({"status":"ok","result":{}})");
  ASSERT_TRUE(ann.stream.waitFor(kAllJoined, kWaitMs));
  ASSERT_TRUE(ann.ready());
  ASSERT_TRUE(ann.stream.waitFor(kStarted, kWaitMs));
  // While the match runs, its two logs are open.
  EXPECT_EQ(openMatchLogs(server.pid()).size(), 2u);

  const auto result = testclient::playToResults({&ann}, 30000, 5).front();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->get("type").asString(""), "TimeUp");
  // The result has been sent: the end is over (the logs close in the same
  // pass, so a moment is given), and the match stays in the table for
  // minutes.
  std::vector<std::string> open = openMatchLogs(server.pid());
  for (int waited = 0; !open.empty() && waited < 2000; waited += 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    open = openMatchLogs(server.pid());
  }
  ASSERT_TRUE(open.empty()) << open.size() << " still open, the first " << open.front();

  std::string inputs, plain;
  for (const auto& entry : fs::directory_iterator(server.baseDir() + "/matchlogs")) {
    const std::string path = entry.path().string();
    if (path.ends_with(".inputs.gz")) inputs = path;
    if (path.ends_with(".log")) plain = path;
  }
  ASSERT_FALSE(inputs.empty());
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(std::system(("gzip -t '" + inputs + "'").c_str()), 0) << "a whole gzip stream, trailer included";
  const std::string text = zcat(inputs);
  const size_t last = text.rfind("\nr\tTimeUp\t");
  ASSERT_NE(last, std::string::npos) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
  EXPECT_EQ(text.find('\n', last + 1), text.size() - 1) << "the result line is the last";
  std::string words;
  ASSERT_TRUE(readFile(plain, words));
  EXPECT_NE(words.find("p1 inputs: "), std::string::npos) << words;
  EXPECT_NE(words.find("p2 inputs: "), std::string::npos) << words;
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

}  // namespace
