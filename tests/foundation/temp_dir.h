// A fresh folder for one test, removed with everything in it when the test
// ends. Each test process gets its own, so tests can run in parallel.
//
// Test folders live under testTempRoot(): $TMPDIR when it is set, else
// /dev/shm when it is a memory file system with room to spare, else the
// system's temp folder. The stores of the tests (users.db, the settings
// written at start, the logs of the real program) sync their files many
// thousand times a run; on a disk that other work keeps busy each sync can
// take tens of milliseconds, in memory none. What a sync adds, data that
// outlives a power cut, is beyond what any test can see: a crash or a
// kill -9 of the program leaves the same files in memory as on a disk.
#pragma once

#include <sys/statfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

// The folder test folders are made in (see above).
inline std::filesystem::path testTempRoot() {
  // A memory file system with at least this much free: the suite's folders
  // at a time take a few hundred MB at most (a container's default of
  // 64 MB would not do).
  constexpr uint64_t kMinFreeBytes = uint64_t{1} << 30;
  constexpr long kTmpfsMagic = 0x01021994;  // TMPFS_MAGIC of <linux/magic.h>
  static const std::filesystem::path root = [] {
    const char* chosen = std::getenv("TMPDIR");
    if (chosen != nullptr && *chosen != '\0') return std::filesystem::temp_directory_path();
    struct statfs fs {};
    if (::statfs("/dev/shm", &fs) == 0 && static_cast<long>(fs.f_type) == kTmpfsMagic &&
        static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize) >= kMinFreeBytes &&
        ::access("/dev/shm", W_OK | X_OK) == 0)
      return std::filesystem::path("/dev/shm");
    return std::filesystem::temp_directory_path();
  }();
  return root;
}

// A fresh folder under testTempRoot() whose name starts with prefix; empty
// when none could be made.
inline std::string makeTestFolder(const std::string& prefix) {
  std::string pattern = (testTempRoot() / (prefix + "XXXXXX")).string();
  return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

class TempDir {
 public:
  TempDir() : path_(makeTestFolder("brim-test-")) {}
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
