// The gzip input log: every line kind as zcat reads it back, the line limit,
// client texts made safe, the flushes that make a running match's log
// readable, and the pruning of old logs.
#include "hosting/input_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/session.h"
#include "tests/foundation/temp_dir.h"
#include "tests/hosting/gzip_reading.h"

namespace {

namespace fs = std::filesystem;

// A fixed "now" in seconds for the pruning test; age() sets file times relative to it, so pruning
// decisions do not depend on when the test runs.
constexpr int64_t kNowSec = 1700000000;

// Splits text at each newline; a trailing piece with no newline gets an "unterminated: " prefix,
// so a log missing its final newline fails the comparison. For example, "a\nb" gives {"a",
// "unterminated: b"}.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) out.push_back("unterminated: " + text.substr(start));
  return out;
}

// Player and arg are narrowed to uint8_t, so a player of 255 stays 255, and the log writes that as
// -1.
match::Event event(int64_t time, int kind, int player, int arg) {
  match::Event e;
  e.time = time;
  e.kind = static_cast<match::EventKind>(kind);
  e.player = static_cast<uint8_t>(player);
  e.arg = static_cast<uint8_t>(arg);
  return e;
}

TEST(InputLog, EveryLineKindReadsBackWithZcat) {
  TempDir dir;
  const std::string stem = dir.file("match-7-1700000000");
  {
    std::shared_ptr<InputLog> log = openInputLog(stem);
    ASSERT_NE(log, nullptr);
    // Header.
    log->line("v\t1");
    // The argument types match each conversion exactly (%llu, %lld, %d), because variadic
    // formatting does not convert them.
    log->line("m\t%llu\t%lld\t%lld\t%d\t%lld\t%d\t%d", 7ull, 1700000000ll, 4ll, 0, 0ll, 90, 1);
    log->line("limits\t%d\t%d\t%d\t%d\t%d\t%d", 0, 15, 100, 0, 30, 80);
    log->line("macros\thalf");
    Session web;
    web.forwardedAddress = "203.0.113.9";
    // The tab, newline, carriage return and \x01 in these session fields each read back as '?',
    // while \x7f in the user agent passes through unchanged.
    web.device = "Pixel\t7";
    web.version = "1.19\n";
    web.installId = "i\rd";
    web.web = true;
    web.webSocket.origin = "https://play.example";
    web.webSocket.userAgent = std::string("UA\x01/1") + '\x7f';
    // The tabs inside the name also become '?', so a client text cannot add columns to the p line.
    log->player(0, 41, "ann\tr\t1\t2\t3\t4\t2\t26", &web);
    // With no session, the name is followed by seven empty fields: address, device, version,
    // install id, transport, origin and user agent.
    log->player(1, 42, "bob", nullptr);
    Session rtc;
    rtc.forwardedAddress = "198.51.100.2";
    rtc.rtcId = 5;
    rtc.web = true;
    // A session with an rtcId is written as "webrtc" with empty origin and user agent, although
    // web is also set.
    log->player(2, 43, "cid", &rtc);
    log->line("replay\t%s", "abcdefghij012345");
    log->line("keepers");
    log->line("robot\t%d\t%.3f", 1, 0.25);
    // Body.
    match::InputEvent in;
    in.time = 1500000;
    in.keys = 2;
    in.actions = 12;
    in.sequence = 77;
    // Reads back as player, sequence, time, the 1499000 argument, keys, actions and then 4.
    log->input(1, in, 4, 1499000);
    // Kind 22 gets player 1; every other kind gets 255, which reads back as -1.
    for (int kind = 0; kind <= 30; ++kind) log->event(event(2000000 + kind, kind, kind == 22 ? 1 : 255, kind));
    match::InputRecord record;
    record.stamp = -5;
    record.stamp2 = 6;
    record.eventTime = 7;
    record.eventSequence = 8;
    // The log writes this field as a 32-bit unsigned value, so -1 reads back as 4294967295.
    record.counter = -1;  // read as unsigned
    record.value = -9;
    record.code = 1;
    record.flag = 1;
    record.verdict = 2;
    record.code2 = 3;
    record.byte0 = 11;
    record.byte1 = 12;
    record.byte2 = 255;
    record.short0 = -14;
    record.short1 = 15;
    record.short2 = 65535;
    record.short3 = 17;
    record.short4 = -1;
    // The fields come out in the log's own order, not the order they are set above; the trailing
    // 1700000000000 does not appear in the line.
    log->check(0, record, 123456, -3, {1, 2, 3}, 1700000000000);
    log->line("n\t%d\t%lld\t%d\t%d\t%d\t%lld", 0, 5000000ll, 48, 3, 150, 40ll);
    log->line("w\t%lld\t%d\t%d\t%d", 6000000ll, 1, 0, 1);
    log->line("gone\t%d", 3);
    // A 1502-character line, used to check the length limit.
    log->line("x\t%s", std::string(1500, 'y').c_str());
    // End.
    log->line("s\t%d\t%s", 0, "stats zero");
    log->line("s\t%d\t%s", 1, "stats one");
    log->line("r\t%s\t%d\t%d\t%d\t%lld", "TimeUp", 2, 1, 1, 90000000ll);
    log->flush(1700000001000);
  }
  // The log was destroyed at the end of the block above, so the gzip stream is complete before
  // zcat reads it.
  const std::vector<std::string> got = lines(zcat(stem + ".inputs.gz"));
  std::vector<std::string> expected = {
      "v\t1",
      "m\t7\t1700000000\t4\t0\t0\t90\t1",
      "limits\t0\t15\t100\t0\t30\t80",
      "macros\thalf",
      "p\t0\t41\tann?r?1?2?3?4?2?26\t203.0.113.9\tPixel?7\t1.19?\ti?d\twebsocket\thttps://play.example\tUA?/1\x7f",
      "p\t1\t42\tbob\t\t\t\t\t\t\t",
      "p\t2\t43\tcid\t198.51.100.2\t\t\t\twebrtc\t\t",
      "replay\tabcdefghij012345",
      "keepers",
      "robot\t1\t0.250",
      "i\t1\t77\t1500000\t1499000\t2\t12\t4",
  };
  // Indexed by event kind; the empty entries for kinds 3 to 5 are never looked up.
  const char* const names[] = {"Touch",      "Miss",
                               "KickPress",  "",
                               "",           "",
                               "Post",       "Stuck",
                               "BallFreeze", "BallUnfreeze",
                               "Powerup",    "PowerupRejected",
                               "PowerupEnd", "Warning",
                               "Card",       "CardFreeze",
                               "IceCrack",   "ComaIn",
                               "ComaOut",    "Hit",
                               "BombArmed",  "Explode",
                               "Goal",       "Reset",
                               "Kickoff",    "GoldenGoal",
                               "Ended"};
  for (int kind = 0; kind <= 30; ++kind) {
    if (kind >= 3 && kind <= 5) continue;  // Ground, Wall, Ceiling: never written
    // Kinds 27 to 30 lie past the table and are written with the name "?".
    const std::string name = kind <= 26 ? names[kind] : "?";
    expected.push_back("e\t" + std::to_string(2000000 + kind) + "\t" + (kind == 22 ? "1" : "-1") + "\t" + name + "\t" +
                       std::to_string(kind));
  }
  expected.push_back(
      "c\t0\t-5\t6\t7\t8\t4294967295\t1\t1\t2\t3\t-9\t-14\t15\t11\t12\t255\t65535\t17\t-1\t123456\t-3\t1\t2\t3");
  expected.push_back("n\t0\t5000000\t48\t3\t150\t40");
  expected.push_back("w\t6000000\t1\t0\t1");
  expected.push_back("gone\t3");
  expected.push_back("x\t" + std::string(1020, 'y'));  // cut at 1022 characters
  expected.push_back("s\t0\tstats zero");
  expected.push_back("s\t1\tstats one");
  expected.push_back("r\tTimeUp\t2\t1\t1\t90000000");
  EXPECT_EQ(got, expected);
}

TEST(InputLog, ARunningLogReadsUpToItsLastFlush) {
  TempDir dir;
  const std::string path = dir.file("m.inputs.gz");
  std::shared_ptr<InputLog> log = openInputLog(dir.file("m"));
  ASSERT_NE(log, nullptr);
  const match::InputRecord record;
  const int64_t t0 = 1700000000000;
  log->line("v\t1");
  log->check(0, record, 1, 0, {0, 0, 0}, t0);  // the first check always flushes
  EXPECT_EQ(log->lastFlush, t0);
  log->line("a");
  // Only 1.5 s have passed since the last flush, so nothing new reaches the file; 2.5 s later does
  // flush.
  log->check(1, record, 2, 0, {0, 0, 0}, t0 + 1500);  // too soon
  EXPECT_EQ(log->lastFlush, t0);
  // gunzipPrefix decodes only what has been flushed so far, so "a" and the second check are not
  // yet visible.
  std::vector<std::string> now = lines(gunzipPrefix(path));
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0], "v\t1");
  EXPECT_EQ(now[1].substr(0, 4), "c\t0\t");

  log->check(0, record, 3, 0, {0, 0, 0}, t0 + 2500);
  EXPECT_EQ(log->lastFlush, t0 + 2500);
  now = lines(gunzipPrefix(path));
  // The five lines are v, c 0, a, c 1 and c 0: everything written up to and including this check.
  ASSERT_EQ(now.size(), 5u);
  EXPECT_EQ(now[2], "a");
  EXPECT_EQ(now[4].substr(0, 4), "c\t0\t");

  log->line("r\tTimeUp\t0\t0\t0\t0");
  log->flush(t0 + 2600);
  EXPECT_EQ(lines(gunzipPrefix(path)).back(), "r\tTimeUp\t0\t0\t0\t0");
  log.reset();
  // Destroying the last reference closes the stream, so the full file, now six lines, decodes with
  // zcat.
  EXPECT_EQ(lines(zcat(path)).size(), 6u);
}

TEST(InputLog, NoFileNoLog) {
  TempDir dir;
  // openInputLog returns null when it cannot create the file, here because the folder does not
  // exist.
  EXPECT_EQ(openInputLog(dir.file("missing/folder/match-1-1")), nullptr);
}

TEST(InputLog, TextTurnsControlBytesIntoQuestionMarks) {
  // The explicit length of 17 keeps the embedded NUL; without it the string would end after "d".
  // Bytes below 0x20 become '?', while space, \x7f and UTF-8 bytes stay.
  EXPECT_EQ(InputLog::text(std::string("a\tb\nc\rd\0e\x1f"
                                       "f\x20g\x7fh\xc3\xa7",
                                       17)),
            "a?b?c?d?e?f g\x7fh\xc3\xa7");
}

// Sets a file's last write time to seconds before kNowSec.
void age(const std::string& path, int64_t seconds) {
  // The real clock minus (realNow − kNowSec + seconds) lands at kNowSec − seconds of wall time.
  fs::last_write_time(path, fs::file_time_type::clock::now() -
                                std::chrono::seconds(static_cast<int64_t>(std::time(nullptr)) - kNowSec + seconds));
}

void touch(const std::string& path, int64_t ageSeconds) {
  ASSERT_TRUE(writeFileAtomic(path, "x"));
  age(path, ageSeconds);
}

TEST(InputLog, PruneDeletesOldLogsAtMostHourly) {
  TempDir dir;
  const int64_t day = 86400;
  struct File {
    const char* name;
    int64_t age;
    bool kept;
  };
  // Only names ending in .inputs.gz or .inputs, with text before the ending and older than the
  // limit, are removed. At 29 days, match-4 is inside the 30-day limit.
  const File files[] = {
      {"match-1-1.inputs.gz", 31 * day, false},
      {"match-2-1.inputs", 31 * day, false},
      {"match-3-1.log", 31 * day, true},  // plain match logs stay
      {"match-4-1.inputs.gz", 29 * day, true},
      {".inputs.gz", 31 * day, true},  // nothing before the ending
      {".inputs", 31 * day, true},
      {"notes.txt", 31 * day, true},
  };
  for (const File& f : files) touch(dir.file(f.name), f.age);
  ASSERT_TRUE(makeDirectory(dir.file("old.inputs")));

  int64_t lastPass = 0;
  pruneInputLogs(dir.path(), 0, kNowSec, lastPass);  // days 0 never deletes
  EXPECT_EQ(lastPass, 0);
  for (const File& f : files) EXPECT_TRUE(fs::exists(dir.file(f.name))) << f.name;

  // The first real pass records its time in lastPass.
  pruneInputLogs(dir.path(), 30, kNowSec, lastPass);
  EXPECT_EQ(lastPass, kNowSec);
  for (const File& f : files) EXPECT_EQ(fs::exists(dir.file(f.name)), f.kept) << f.name;
  // A directory named like a log is left in place.
  EXPECT_TRUE(fs::is_directory(dir.file("old.inputs")));

  // Within the hour nothing more is looked at; after it, the next pass.
  touch(dir.file("match-5-1.inputs.gz"), 40 * day);
  // 3599 seconds after the last pass is under an hour, so the folder is not scanned and the 40-day
  // file survives.
  pruneInputLogs(dir.path(), 30, kNowSec + 3599, lastPass);
  EXPECT_TRUE(fs::exists(dir.file("match-5-1.inputs.gz")));
  pruneInputLogs(dir.path(), 30, kNowSec + 3600, lastPass);
  EXPECT_FALSE(fs::exists(dir.file("match-5-1.inputs.gz")));
  EXPECT_EQ(lastPass, kNowSec + 3600);

  // A missing folder prunes nothing and is no error.
  int64_t other = 0;
  // Even a folder that cannot be read counts as a pass, so lastPass still moves to now.
  pruneInputLogs(dir.file("missing"), 30, kNowSec, other);
  EXPECT_EQ(other, kNowSec);
}

}  // namespace
