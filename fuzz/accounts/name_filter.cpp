// Fuzz target of the name filter. Input: the name, a NUL byte, then the
// listed words separated by line feeds. Filter forms hold only a-z and 0-9,
// and a name that is blocked stays blocked with text put in front of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "accounts/name_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string name = input.substr(0, nul);
  Json words(Json::Array);
  if (nul != std::string::npos) {
    size_t start = nul + 1;
    while (start <= input.size()) {
      size_t end = input.find('\n', start);
      if (end == std::string::npos) end = input.size();
      words.push(Json(input.substr(start, end - start)));
      start = end + 1;
    }
  }
  for (const bool forName : {true, false}) {
    for (const char c : filterForm(name, forName)) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) std::abort();
    }
  }
  if (isNameBlocked(words, name) && !isNameBlocked(words, "x " + name)) std::abort();
  return 0;
}
