// Scripted seat inputs for match tests, the golden tool and the benchmark: a
// deterministic pseudo-player that changes keys, presses kick, low kick and
// jump and now and then uses a power-up, one entry every 90 to 210 ms.
#pragma once

#include <cstdint>

#include "match/simulation.h"
#include "match/state.h"

namespace matchtest {

inline match::InputList scriptedInputs(std::uint32_t seed, int seat, std::int64_t fromMicros,
                                       std::int64_t untilMicros) {
  using namespace match;
  InputList list;
  std::uint32_t v = seed * 2654435761u + static_cast<std::uint32_t>(seat) * 40503u + 1;
  for (std::int64_t t = fromMicros + seat * 1111; t < untilMicros; t += 90000 + (v % 7) * 20000) {
    v = xorshift32(v);
    InputEvent e;
    e.time = t;
    if (v % 53 == 0) {
      e.powerUp = static_cast<std::uint8_t>(v % 11 + 1);
    } else {
      e.keys = static_cast<std::uint8_t>((v >> 3) % 3);
      const std::uint32_t a = (v >> 7) % 10;
      e.actions = a < 3    ? kActionKick
                  : a < 5  ? kActionJump
                  : a == 5 ? kActionLowKick
                  : a == 6 ? (kActionJump | kActionKick)
                           : 0;
    }
    list.push_back(e);
  }
  return list;
}

}  // namespace matchtest
