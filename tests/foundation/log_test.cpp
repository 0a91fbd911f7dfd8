// The log line: its exact layout, local time, whole lines under threads, and
// batches that hold the flush.
#include "foundation/log.h"
#include "foundation/clock.h"
#include "tests/foundation/temp_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// std::getline drops each newline and yields no empty element after a final newline, so the count
// equals the number of log lines; text with no final newline still gives its last partial line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Formats t in the process's local zone with the layout the log stamp is compared against; the
// 19-character stamp fits the 32-byte buffer.
std::string stampOf(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

// Each case logs to captured standard output, and the whole output must be a stamp followed by "
// [LEVEL] text" and one newline.
TEST(LogLine, WritesTimeLevelAndFormattedText) {
  // write is a captureless lambda, so it converts to a plain function pointer and the cases fit in
  // one array.
  struct Case {
    const char* level;
    void (*write)();
    const char* text;
  };
  const Case cases[] = {
      {"INFO", [] { logLine("INFO", "stopping"); }, "stopping"},
      {"WARN", [] { logLine("WARN", "%s: command %d %s", "1.2.3.4:5", 100, "{}"); }, "1.2.3.4:5: command 100 {}"},
      {"ERROR", [] { logLine("ERROR", "%lld %llu %zu", -9000000000LL, 18000000000ULL, size_t{7}); },
       "-9000000000 18000000000 7"},
      // Nothing in the text is escaped.
      {"INFO", [] { logLine("INFO", "%s", "tab\there \"q\" 100%"); }, "tab\there \"q\" 100%"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    // Reading the clock on both sides of the write brackets the stamp: if a second ticks over
    // during the call, the stamp equals one of the two readings, for example before 12:00:00 and
    // after 12:00:01.
    std::time_t before = static_cast<std::time_t>(nowSeconds());
    c.write();
    std::time_t after = static_cast<std::time_t>(nowSeconds());
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(out.back(), '\n') << c.text;
    std::string tail = std::string(" [") + c.level + "] " + c.text + "\n";
    // Without this guard, out.size() - tail.size() would wrap around on a short output and substr
    // would throw.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    // Whatever precedes the tail counts as the stamp, so a missing or extra separator also shows
    // as a mismatch.
    std::string stamp = out.substr(0, out.size() - tail.size());
    EXPECT_TRUE(stamp == stampOf(before) || stamp == stampOf(after)) << stamp;
  }
}

TEST(LogLine, UsesTheMachinesTimeZone) {
  const char* old = std::getenv("TZ");
  // setenv may invalidate the pointer getenv returned, so the old value is copied before the first
  // setenv.
  std::string saved = old ? old : "";
  struct Zone {
    const char* tz;
    int offsetSeconds;  // local minus UTC
  };
  // In POSIX TZ strings the sign is inverted: "XYZ-3" is three hours ahead of UTC and "ABC+5" five
  // hours behind, hence +10800 and -18000.
  for (Zone zone : {Zone{"UTC0", 0}, Zone{"XYZ-3", 3 * 3600}, Zone{"ABC+5", -5 * 3600}}) {
    setenv("TZ", zone.tz, 1);
    // tzset makes the C library reread TZ, so later local-time conversions use the new zone.
    tzset();
    testing::internal::CaptureStdout();
    int64_t before = nowSeconds();
    logLine("INFO", "x");
    int64_t after = nowSeconds();
    std::string out = testing::internal::GetCapturedStdout();
    bool matched = false;
    for (int64_t t : {before, after}) {
      // The expected stamp is built without the library's zone rules: UTC seconds plus the offset,
      // formatted with gmtime_r; t = 0 under "XYZ-3" gives 1970-01-01 03:00:00.
      std::time_t shifted = static_cast<std::time_t>(t + zone.offsetSeconds);
      std::tm utc{};
      gmtime_r(&shifted, &utc);
      char buf[32];
      std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &utc);
      if (out == std::string(buf) + " [INFO] x\n") matched = true;
    }
    EXPECT_TRUE(matched) << zone.tz << ": " << out;
  }
  // Puts TZ back as it was, or removes it if it was unset, and calls tzset so later tests see the
  // original zone.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(LogLine, ThreadsNeverMixLines) {
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Thread t fills its line with the letter 'a' + t, so the letters alone name the writer and
      // any interleaving breaks the run.
      std::string body(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) logLine("INFO", "%d %s %d", t, body.c_str(), i);
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::string> lines = splitLines(testing::internal::GetCapturedStdout());
  // Exactly 1200 lines means no line was lost or split in two.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  const std::string marker = " [INFO] ";
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    // "YYYY-MM-DD HH:MM:SS [INFO] <thread> <200 letters of that thread> <i>"
    ASSERT_GE(line.size(), 19 + marker.size() + 204) << line;
    ASSERT_EQ(line.substr(19, marker.size()), marker) << line;
    std::string text = line.substr(19 + marker.size());
    // A single digit works only while kThreads is at most 10.
    int t = text[0] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    ASSERT_EQ(text.substr(1, 202), " " + std::string(200, static_cast<char>('a' + t)) + " ") << line;
    EXPECT_EQ(std::stoi(text.substr(203)), next[t]++);  // each thread's lines in its own order
  }
}

// Standard output sent to a file for the life of the object; the file is
// read through its own stream, never through stdio, so only what the log
// itself flushed is seen.
class StdoutToFile {
 public:
  // Flushing first keeps earlier buffered text out of the file; dup keeps the original descriptor,
  // dup2 points descriptor 1 at the file, and the extra file descriptor is closed because
  // descriptor 1 now refers to the file.
  explicit StdoutToFile(const std::string& path) : path_(path) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  // The flush sends anything still in stdio's buffer to the file before descriptor 1 is pointed
  // back at the saved original.
  ~StdoutToFile() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  // Reopens the file on each call, so it sees everything written to descriptor 1 so far but
  // nothing still held in stdio's buffer.
  std::vector<std::string> written() const {
    std::ifstream in(path_);
    return splitLines(std::string(std::istreambuf_iterator<char>(in), {}));
  }

 private:
  std::string path_;
  int saved_ = -1;
};

TEST(LogBatch, LinesAreFlushedWholeWhenTheOutermostBatchCloses) {
  TempDir dir;
  StdoutToFile out(dir.file("log.txt"));
  {
    // The file is read only after the outer batch has closed.
    const LogBatch outer;
    logLine("INFO", "first %d", 1);
    {
      const LogBatch inner;
      for (int i = 0; i < 500; ++i) logLine("INFO", "inner %d", i);
    }
    logLine("WARN", "last");
  }
  // Closed: every line is in the file, in order, with its stamp and level,
  // without anyone flushing standard output.
  std::vector<std::string> lines = out.written();
  // 502 is "first 1", the 500 inner lines and "last".
  ASSERT_EQ(lines.size(), 502u);
  // substr(19) skips the stamp and keeps the space, level and text.
  EXPECT_EQ(lines.front().substr(19), " [INFO] first 1");
  EXPECT_EQ(lines[1].substr(19), " [INFO] inner 0");
  EXPECT_EQ(lines[500].substr(19), " [INFO] inner 499");
  EXPECT_EQ(lines.back().substr(19), " [WARN] last");
  // Outside a batch each line is flushed at once again.
  logLine("INFO", "alone");
  // The test flushes nothing itself, so the 503rd line reached the file only if logLine flushed
  // it.
  lines = out.written();
  ASSERT_EQ(lines.size(), 503u);
  EXPECT_EQ(lines.back().substr(19), " [INFO] alone");
}

}  // namespace
