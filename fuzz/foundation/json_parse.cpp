// Fuzz target of the JSON reader: any input either fails with a message
// ("<message> at <offset>", offset within the input) or reads to a value
// whose compact text reads back to a value with the same text, and whose
// pretty text reads back to the same value too.
#include "foundation/json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json value;
  std::string error;
  if (!Json::parse(text, value, &error)) {
    const size_t at = error.rfind(" at ");
    if (error.empty() || at == std::string::npos) std::abort();
    if (std::strtoull(error.c_str() + at + 4, nullptr, 10) > size) std::abort();
    if (value.type != Json::Null) std::abort();
    return 0;
  }
  const std::string compact = value.dump();
  Json again;
  if (!Json::parse(compact, again, &error)) std::abort();
  if (again.dump() != compact) std::abort();
  Json fromPretty;
  if (!Json::parse(value.dump(true), fromPretty, &error)) std::abort();
  if (fromPretty.dump() != compact) std::abort();
  return 0;
}
