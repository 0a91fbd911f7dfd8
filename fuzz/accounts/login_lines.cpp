// Fuzz target of the logins.tsv reader. Input: the bytes of a file. Every
// line is read as load reads it and indexed; a usable entry written back out
// is one line that reads back as the same entry with its texts cleaned, and
// no account keeps more than its quota of recent logins.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accounts/login_history.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  LoginHistory history;
  size_t start = 0;
  while (start < file.size()) {
    size_t end = file.find('\n', start);
    if (end == std::string_view::npos) end = file.size();
    LoginEntry entry;
    if (parseLoginLine(file.substr(start, end - start), entry)) {
      if (entry.time <= 0 || entry.userId <= 0) std::abort();
      history.index(entry);
      const std::string line = formatLoginLine(entry);
      if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
      LoginEntry again;
      if (!parseLoginLine(std::string_view(line).substr(0, line.size() - 1), again)) std::abort();
      if (again.time != entry.time || again.userId != entry.userId || again.username != tsvField(entry.username) ||
          again.address != tsvField(entry.address) || again.installId != tsvField(entry.installId) ||
          again.device != tsvField(entry.device) || again.version != tsvField(entry.version)) {
        std::abort();
      }
    }
    start = end + 1;
  }
  for (const auto& [user, queue] : history.recentByUser) {
    if (queue.size() > kRecentLoginsPerUser) std::abort();
    if (history.lastName(user) != queue.back().username) std::abort();
  }
  return 0;
}
