// File helpers: folder creation, whole-file reads, and the atomic replace
// that must leave either the old or the new content, never a torn file.
#include "foundation/files.h"
#include "tests/foundation/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Writes through the atomic path and fails the test if that returns false. Because an ASSERT in a
// void helper only returns from the helper, the calling test goes on.
void put(const std::string& path, const std::string& data) { ASSERT_TRUE(writeFileAtomic(path, data)); }

// Reads a whole file; a failed read is flagged, and the helper still returns whatever the output
// holds, here an empty string.
std::string get(const std::string& path) {
  std::string out;
  EXPECT_TRUE(readFile(path, out)) << path;
  return out;
}

TEST(Files, MakeDirectoryCreatesOneLevelOnly) {
  TempDir dir;
  put(dir.file("plain"), "x");
  struct Case {
    std::string path;
    bool created;
  } cases[] = {
      {dir.file("a"), true},          {dir.file("a"), false},  // exists now
      {dir.file("b/c"), false},                                // parent missing: never made
      {dir.file("plain"), false},                              // a file is in the way
      {dir.file("plain/sub"), false},                          // parent is a file
  };
  // makeDirectory returns true only when it has just created the folder. It refuses an existing
  // path, a missing parent and a parent that is a file, and it never builds intermediate levels.
  for (const Case& c : cases) EXPECT_EQ(makeDirectory(c.path), c.created) << c.path;
  EXPECT_TRUE(fs::is_directory(dir.file("a")));
  EXPECT_FALSE(fs::exists(dir.file("b")));
  EXPECT_EQ(get(dir.file("plain")), "x");
}

TEST(Files, ReadFileGivesBytesAsTheyAre) {
  TempDir dir;
  // Passing the length of 14 keeps the embedded NUL and the bytes after it, which construction
  // from a C string would cut off.
  const std::string binary("line\r\nnul\0end\xFF", 14);
  std::string big(300000, '\0');
  // Byte i holds (i*7) mod 256, so any dropped, doubled or shifted chunk changes the content.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  struct Case {
    std::string name, data;
  } cases[] = {{"empty", ""}, {"binary", binary}, {"big", big}};
  for (const Case& c : cases) {
    put(dir.file(c.name), c.data);
    // The output starts as "old", so a passing case shows that readFile replaces the string rather
    // than appending to it.
    std::string out = "old";
    ASSERT_TRUE(readFile(dir.file(c.name), out)) << c.name;
    EXPECT_EQ(out, c.data) << c.name;
  }
}

TEST(Files, ReadFileFailureLeavesOutputUntouched) {
  TempDir dir;
  makeDirectory(dir.file("folder"));
  // A missing file, a folder and an empty path all fail, and the output string keeps its earlier
  // text.
  for (const std::string& path : {dir.file("missing"), dir.file("folder"), std::string()}) {
    std::string out = "keep";
    EXPECT_FALSE(readFile(path, out)) << path;
    EXPECT_EQ(out, "keep");
  }
}

TEST(Files, WriteFileAtomicCreatesAndReplaces) {
  TempDir dir;
  const std::string path = dir.file("users.json");
  put(path, "first version, rather long");
  EXPECT_EQ(get(path), "first version, rather long");
  put(path, "second");
  EXPECT_EQ(get(path), "second");
  put(path, "");
  EXPECT_EQ(get(path), "");
  // No ".tmp" file remains after a successful write, so the write goes through path + ".tmp" and
  // renames it over the target.
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// A stale 1000-byte temp file is put in place first. If the writer reused it without truncating,
// the target would read "new" followed by leftover S bytes.
TEST(Files, WriteFileAtomicTruncatesALeftOverTempFile) {
  TempDir dir;
  const std::string path = dir.file("f");
  {
    std::string stale(1000, 'S');
    ASSERT_TRUE(writeFileAtomic(path + ".tmp.x", stale));
    // The stale file is written under another name and renamed to ".tmp", so writeFileAtomic never
    // wrote that temp file itself.
    fs::rename(path + ".tmp.x", path + ".tmp");
  }
  put(path, "new");
  EXPECT_EQ(get(path), "new");
}

TEST(Files, WriteFileAtomicIntoMissingFolderCreatesNothing) {
  TempDir dir;
  // The write under a missing folder fails without creating the folder or a temp file, so the test
  // directory stays empty.
  EXPECT_FALSE(writeFileAtomic(dir.file("nowhere/f"), "data"));
  EXPECT_FALSE(fs::exists(dir.file("nowhere")));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Files, FailedReplacementKeepsOldTargetAndLeavesTempFile) {
  TempDir dir;
  // A non-empty folder cannot be replaced by a file: the rename step fails.
  const std::string path = dir.file("target");
  ASSERT_TRUE(makeDirectory(path));
  put(path + "/inside", "old");
  EXPECT_FALSE(writeFileAtomic(path, "new content"));
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(get(path + "/inside"), "old");
  // When the rename fails, the new content is left behind in the temp file.
  EXPECT_EQ(get(path + ".tmp"), "new content");
}

// A writer killed at arbitrary moments while it replaces a file over and over
// must leave one of the whole versions behind, never a mix or a short file.
TEST(Files, KilledWriterLeavesOldOrNewFile) {
  TempDir dir;
  const std::string path = dir.file("state");
  const std::string a(256 * 1024, 'a');
  const std::string b(200 * 1024, 'b');
  put(path, a);
  // Each round, a child rewrites the file in a loop, alternating b and a, and is killed after a
  // delay that grows by 1.7 ms a round from 3 ms, so the kills land at different points of a
  // write. The versions differ in size (256 KB and 200 KB), so a torn file also shows up as a
  // wrong length.
  for (int round = 0; round < 12; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop; only the parent's SIGKILL ends it.
      for (int i = 0;; ++i) writeFileAtomic(path, i % 2 ? a : b);
    }
    usleep(static_cast<useconds_t>(3000 + round * 1700));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::string now = get(path);
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
  }
}

TEST(Files, ReadFilePieceReadsOnlyWhatIsAsked) {
  TempDir dir;
  put(dir.file("ten"), "0123456789");
  ASSERT_TRUE(makeDirectory(dir.file("folder")));
  struct Case {
    std::string path;
    uint64_t offset;
    size_t max;
    bool ok;
    std::string piece;
  } cases[] = {
      {dir.file("ten"), 0, 4, true, "0123"},
      {dir.file("ten"), 8, 4, true, "89"},
      {dir.file("ten"), 10, 4, true, ""},
      {dir.file("ten"), ~uint64_t{0}, 4, true, ""},
      {dir.file("ten"), 3, 0, true, ""},
      {dir.file("missing"), 0, 4, false, "untouched"},
      {dir.file("folder"), 0, 4, false, "untouched"},
  };
  // An offset at or past the end, even the largest uint64, succeeds with an empty piece, and so
  // does a max of 0. On success, size reports the whole file length of 10; on failure, both
  // outputs keep their earlier values.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " @" + std::to_string(c.offset));
    std::string out = "untouched";
    uint64_t size = 77;
    EXPECT_EQ(readFilePiece(c.path, c.offset, c.max, out, size), c.ok);
    EXPECT_EQ(out, c.piece);
    EXPECT_EQ(size, c.ok ? 10u : 77u);
  }
}

TEST(Files, RemoveFilesOlderThanLooksAtTheFolderItselfOnly) {
  TempDir dir;
  const auto stamp = [](const std::string& path, int64_t unixSeconds) {
    // AT_SYMLINK_NOFOLLOW stamps the link itself rather than its target, so link.a carries its own
    // old time.
    const timespec times[2] = {{unixSeconds, 0}, {unixSeconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  ASSERT_TRUE(makeDirectory(dir.file("sub")));
  for (const char* name : {"old.a", "new.a", "old.b", "sub/old.a"}) put(dir.file(name), "x");
  ASSERT_EQ(::symlink(dir.file("sub/old.a").c_str(), dir.file("link.a").c_str()), 0);
  stamp(dir.file("old.a"), 1000);
  stamp(dir.file("old.b"), 1000);
  stamp(dir.file("sub/old.a"), 1000);
  stamp(dir.file("new.a"), 5000);
  stamp(dir.file("link.a"), 1000);
  const auto endsA = [](std::string_view name) { return name.size() > 2 && name.substr(name.size() - 2) == ".a"; };
  EXPECT_EQ(removeFilesOlderThan(dir.file("missing"), 3000, endsA), 0);
  // Only entries directly in the folder whose name passes the filter and whose time is before 3000
  // go: old.a and link.a. sub/old.a is never visited, old.b fails the filter, and new.a is too
  // new.
  EXPECT_EQ(removeFilesOlderThan(dir.path(), 3000, endsA), 2);
  EXPECT_FALSE(fs::exists(dir.file("old.a")));
  EXPECT_FALSE(fs::is_symlink(dir.file("link.a")));  // the link goes, not what it points to
  EXPECT_TRUE(fs::exists(dir.file("sub/old.a")));
  EXPECT_TRUE(fs::exists(dir.file("new.a")));
  EXPECT_TRUE(fs::exists(dir.file("old.b")));
}

}  // namespace
