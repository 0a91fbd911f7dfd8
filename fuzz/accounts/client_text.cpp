// Fuzz target of the client texts of the hello and of version numbers.
// Input: any bytes, taken as one client text. The kept text is at most
// kMaxClientTextBytes, holds no control byte, and is shorter only to keep
// a character's lead byte with the rest of it; the version number agrees with the C
// library's "%d.%d" wherever that is defined (no NUL, numbers of at most 8
// digits), with the result saturated at the 32-bit limits.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "accounts/client_text.h"
#include "accounts/version_check.h"

namespace {

bool scanfDefined(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  size_t run = 0;
  for (const char c : text) {
    run = std::isdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
    if (run > 8) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  const std::string kept = clientText(input);
  if (kept.size() > kMaxClientTextBytes || kept.size() > input.size()) std::abort();
  for (size_t i = 0; i < kept.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(kept[i]);
    if (byte < 0x20 || byte == 0x7F) std::abort();
    if (kept[i] != input[i] && !(input[i] >= 0 && input[i] < 0x20) && input[i] != 0x7F) std::abort();
  }
  // A cut takes back at most the 3 bytes of a character it would split.
  if (kept.size() < input.size() && kept.size() + 3 < kMaxClientTextBytes) std::abort();
  if (kept.size() < input.size() && kept.size() < kMaxClientTextBytes &&
      (static_cast<unsigned char>(input[kept.size()]) & 0xC0) != 0xC0)
    std::abort();

  const int32_t number = versionNumber(input);
  if (scanfDefined(input)) {
    int major = 0;
    int minor = 0;
    const int read = std::sscanf(input.c_str(), "%d.%d", &major, &minor);
    const int64_t wide = read == 2 && major != 32 ? int64_t{major} * 100 + minor : 0;
    const int32_t expected = static_cast<int32_t>(std::clamp<int64_t>(wide, INT32_MIN, INT32_MAX));
    if (number != expected) std::abort();
  }
  return 0;
}
