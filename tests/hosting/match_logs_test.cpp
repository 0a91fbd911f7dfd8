// The two logs of a match live as long as the match is played: whichever way
// it ends (time up, a leave, a cancel at the stop) both are closed at the end,
// complete (the result lines, the last buffered lines, the gzip trailer), and
// the process holds no descriptor of them while the ended match stays in the
// table for its result screen. A log whose lines could not all be written
// (a full disk) still gives its descriptor back and is named in a warning.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/files.h"
#include "hosting/input_log.h"
#include "hosting/match_log.h"
#include "tests/foundation/temp_dir.h"
#include "tests/hosting/gzip_reading.h"
#include "tests/hosting/match_world.h"

namespace {

namespace fs = std::filesystem;

// Descriptors of this process open on a file of the match (either log).
int openMatchFiles(uint64_t matchId) {
  const std::string stem = "/match-" + std::to_string(matchId) + "-";
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && target.string().find(stem) != std::string::npos) ++count;
  }
  return count;
}

// Whether the file is one whole gzip stream (trailer and all).
bool wholeGzip(const std::string& path) {
  return std::system(("gzip -t '" + path + "' 2>/dev/null").c_str()) == 0;
}

class MatchLogs : public MatchWorld {
 protected:
  std::string logFile(uint64_t matchId, const std::string& ending) {
    for (const auto& entry : fs::directory_iterator(dir.file("matchlogs"))) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("match-" + std::to_string(matchId) + "-") && name.ends_with(ending))
        return entry.path().string();
    }
    return "";
  }
};

TEST_F(MatchLogs, BothLogsCloseCompleteAtTheEndWhicheverWayItEnds) {
  struct Case {
    const char* name;
    void (*end)(hosting::Matches& matches, Server& server, PvpMatch& match);
    const char* resultLine;   // the start of the input log's last line ("": a cancel writes none)
    const char* plainLine;    // a line the plain log holds at the end ("" none)
  };
  const Case cases[] = {
      {"time up", [](hosting::Matches& m, Server&, PvpMatch& match) { m.finishMatch(match, "TimeUp", -1, steadyMicros()); },
       "r\tTimeUp\t", "p2 inputs: "},
      {"a leave", [](hosting::Matches& m, Server&, PvpMatch& match) { m.seatLeft(match, 0, steadyMicros()); },
       "r\tPlayerDisconnected\t", "p1 inputs: "},
      {"a leave during the stop",
       [](hosting::Matches& m, Server& server, PvpMatch& match) {
         server.stopping = true;
         m.seatLeft(match, 1, steadyMicros());
         server.stopping = false;
       },
       "", ""},
      {"the stop", [](hosting::Matches& m, Server&, PvpMatch&) { m.settleAtStop(steadyMicros()); }, "", ""},
  };
  for (const Case& c : cases) {
    std::vector<Session*> sessions;
    PvpMatch& match = running(sessions);
    const uint64_t id = match.id;
    match.host->log("a line still in the buffer");
    ASSERT_EQ(openMatchFiles(id), 2) << c.name;

    c.end(*matches, *server, match);
    ASSERT_EQ(match.stage, MatchStage::Ended) << c.name;
    EXPECT_EQ(openMatchFiles(id), 0) << c.name << ": the ended match still holds its logs";
    expectInvariants(c.name);

    const std::string inputs = logFile(id, ".inputs.gz");
    EXPECT_TRUE(wholeGzip(inputs)) << c.name;
    const std::string text = gunzipPrefix(inputs);
    ASSERT_TRUE(text.ends_with("\n")) << c.name;
    const size_t lastLine = text.rfind('\n', text.size() - 2) + 1;
    if (*c.resultLine != '\0') {
      EXPECT_TRUE(text.compare(lastLine, std::strlen(c.resultLine), c.resultLine) == 0)
          << c.name << ": " << text.substr(lastLine);
    } else {
      EXPECT_EQ(text.find("\nr\t"), std::string::npos) << c.name;
      EXPECT_TRUE(text.starts_with("v\t1\n")) << c.name;
    }
    std::string plain;
    ASSERT_TRUE(readFile(logFile(id, ".log"), plain)) << c.name;
    EXPECT_NE(plain.find("a line still in the buffer\n"), std::string::npos) << c.name;
    EXPECT_NE(plain.find(c.plainLine), std::string::npos) << c.name << ": " << plain;

    // What the host or a late packet writes after the end is dropped.
    match.host->log("after the end");
    if (match.inputLog) match.inputLog->line("late");
    matches->flushMatchLogs();
    std::string after;
    ASSERT_TRUE(readFile(logFile(id, ".log"), after));
    EXPECT_EQ(after, plain) << c.name;
    EXPECT_EQ(gunzipPrefix(inputs), text) << c.name;
  }
}

TEST_F(MatchLogs, ARematchOpensNewLogsAndClosesThemAtItsEnd) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions);
  const uint64_t id = match.id;
  matches->finishMatch(match, "TimeUp", -1, steadyMicros());
  ASSERT_EQ(openMatchFiles(id), 0);
  match.roomId = 7;  // a player room's re-match: no entry to charge
  ASSERT_TRUE(matches->rearm(id, steadyMicros()));
  for (int k = 0; k < 2; ++k) match.seats[static_cast<size_t>(k)].joined = 1;
  setStage(match, MatchStage::Waiting, steadyMicros());
  matches->startMatch(match, steadyMicros());
  EXPECT_EQ(openMatchFiles(id), 2);
  matches->finishMatch(match, "TimeUp", -1, steadyMicros());
  EXPECT_EQ(openMatchFiles(id), 0);
}

TEST_F(MatchLogs, ALogWhoseWritesFailedGivesItsDescriptorBackAndIsNamed) {
  std::vector<Session*> sessions;
  PvpMatch& match = running(sessions);
  // Both logs on a device that takes no byte: every write fails. (The
  // logs the start opened are closed first: the host's callbacks share them.)
  closeMatchLogs(match);
  match.matchLog = MatchLog::open("/dev/full");
  ASSERT_TRUE(match.matchLog);
  match.matchLog->line(std::string(10000, 'x'));
  match.inputLog = std::make_shared<InputLog>(gzopen("/dev/full", "wb6e"), "/dev/full");
  match.inputLog->line("%s", std::string(1000, 'y').c_str());

  testing::internal::CaptureStdout();
  matches->finishMatch(match, "TimeUp", -1, steadyMicros());
  const std::string logged = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(match.matchLog->isOpen());
  EXPECT_FALSE(match.inputLog->isOpen());
  EXPECT_EQ(openMatchFiles(match.id), 0);
  for (const char* named : {"/dev/full is not complete", "WARN"})
    EXPECT_NE(logged.find(named), std::string::npos) << logged;
  size_t warnings = 0;
  for (size_t at = logged.find("is not complete"); at != std::string::npos; at = logged.find("is not complete", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 2u) << logged;
}

TEST(MatchLogFile, CloseReportsWhetherEveryLineReachedTheFile) {
  TempDir dir;
  const std::string path = dir.file("match-1-1.log");
  std::shared_ptr<MatchLog> log = MatchLog::open(path);
  ASSERT_TRUE(log);
  log->line("one");
  log->flush();
  log->line("two");
  EXPECT_TRUE(log->close());
  EXPECT_FALSE(log->isOpen());
  log->line("three");
  log->flush();
  EXPECT_TRUE(log->close()) << "a second close changes nothing";
  std::string text;
  ASSERT_TRUE(readFile(path, text));
  EXPECT_EQ(text, "one\ntwo\n");
  EXPECT_EQ(MatchLog::open(dir.file("missing/match-1-1.log")), nullptr);

  std::shared_ptr<MatchLog> full = MatchLog::open("/dev/full");
  ASSERT_TRUE(full);
  full->line("lost");
  EXPECT_FALSE(full->close());
  EXPECT_FALSE(full->close()) << "the failure stays reported";
}

TEST(InputLogClose, TheTrailerIsWrittenOnceAndLaterLinesAreDropped) {
  TempDir dir;
  std::shared_ptr<InputLog> log = openInputLog(dir.file("match-1-1"));
  ASSERT_TRUE(log);
  log->line("v\t1");
  log->line("r\tTimeUp\t3\t0\t1\t%d", 90000000);
  EXPECT_TRUE(log->close());
  EXPECT_FALSE(log->isOpen());
  log->line("late");
  log->flush(1);
  log->event(match::Event{});
  EXPECT_TRUE(log->close());
  const std::string path = dir.file("match-1-1.inputs.gz");
  EXPECT_TRUE(wholeGzip(path));
  EXPECT_EQ(zcat(path), "v\t1\nr\tTimeUp\t3\t0\t1\t90000000\n");

  InputLog full(gzopen("/dev/full", "wb6e"), "/dev/full");
  full.line("lost");
  EXPECT_FALSE(full.close());
}

}  // namespace
