// Fuzz target of the master-server setting as an operator writes it.
// Input: any bytes, taken as the setting's text. Every entry is non-empty
// and free of blanks, tabs and commas, and the entries joined give the text
// without them; an entry that yields an address has a non-empty host taken
// from the entry and a port in 1 .. 65535.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "admin/master_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string expected;
  for (const char c : text)
    if (c != ' ' && c != '\t' && c != ',') expected += c;

  std::string joined;
  for (const std::string& entry : splitMasterSetting(text)) {
    if (entry.empty() || entry.find_first_of(" \t,") != std::string::npos) std::abort();
    joined += entry;
    const std::optional<MasterAddress> address = splitMasterEntry(entry);
    if (!address) continue;
    if (address->host.empty() || address->port == 0) std::abort();
    if (entry.find(address->host) == std::string::npos) std::abort();
    if (entry.front() == '[' && address->host.find(']') != std::string::npos) std::abort();
  }
  if (joined != expected) std::abort();
  return 0;
}
