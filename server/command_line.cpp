// Command-line options and the base-folder probe. The probe only opens files
// for reading and closes them again; it never creates anything.
#include "server/command_line.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

// Arguments are read as option/value pairs starting at argv[1]. An odd count leaves the last
// option without a value and fails the whole line.
std::optional<CommandLine> parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return std::nullopt;
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--port") {
      line.port = static_cast<uint16_t>(leadingNumber(value));
    } else if (option == "--web-port") {
      line.webPort = leadingNumber(value);
    } else if (option == "--data") {
      line.dataDir = value;
    } else if (option == "--properties") {
      line.propertiesPath = value;
    } else if (option == "--write-offline") {
      line.offlineFile = value;
    } else {
      return std::nullopt;
    }
  }
  return line;
}

std::string usageLine(const char* program) {
  return std::string("usage: ") + program + " [--port 1433] [--web-port 1434] [--data <dir>] [--properties <file>]\n";
}

// Leading whitespace (space and '\t' through '\r') is skipped first. The digit loop caps the value
// at INT32_MAX+1, so the negation and the clamps below hold it in range. For example,
// "-2147483648" gives INT32_MIN, "99999999999" gives INT32_MAX, "  -12ab" gives -12 and "x" gives
// 0.
int32_t leadingNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT32_MAX) value = int64_t{INT32_MAX} + 1;  // saturate, no overflow
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

std::string folderOf(const std::string& path) {
  // The cut is at the last separator, so "a/b/c" gives "a/b" and "/x" gives the empty string.
  const size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return ".";
  return path.substr(0, cut);
}

namespace {

bool holdsServerFiles(const std::string& folder) {
  // The probes are paths appended directly to the folder, so each one begins with a slash.
  static const char* const kProbes[] = {"/data/config.json", "/server.properties", "/data/users.db",
                                        "/data/users.json"};
  for (const char* probe : kProbes) {
    if (FILE* file = std::fopen((folder + probe).c_str(), "rb")) {
      std::fclose(file);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string findBaseFolder(const std::string& programFolder) {
  if (holdsServerFiles(programFolder)) return programFolder;
  // The parent is formed as text ending in "/..", not resolved, and is returned in that form.
  const std::string parent = programFolder + "/..";
  if (holdsServerFiles(parent)) return parent;
  return ".";
}

std::string ownProgramPath() {
  char buffer[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length n.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}
