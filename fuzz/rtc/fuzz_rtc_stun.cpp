// Any datagram through the STUN reader and the integrity check, and every
// DATA_CHANNEL_OPEN through its reader: never a crash, and what parses as
// an OPEN encodes back to the same bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <span>

#include "rtc/dcep.h"
#include "rtc/stun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  if (auto m = rtc::stun::parse(bytes)) (void)rtc::stun::checkIntegrity(bytes, *m, "0123456789012345678901");
  if (auto open = rtc::dcep::parseOpen(bytes)) {
    auto back = rtc::dcep::encodeOpen(*open);
    if (back.size() > size || !std::equal(back.begin(), back.end(), data)) __builtin_trap();
  }
  return 0;
}
