// Fuzz target of the match host's packet intake: a script of input packets
// (any bytes), polls, power-ups, departures and bot seats. Whatever the
// packets hold, every seat's input list stays in time order within its cap,
// no input lands more than 1 s ahead of the match clock, and every payload
// the host sends fits one datagram.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "match/host.h"

namespace {

struct Script {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  size_t take(size_t n, const uint8_t** out) {
    n = std::min(n, size - at);
    *out = data + at;
    at += n;
    return n;
  }
  bool done() const { return at >= size; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Script script{data, size};
  const uint8_t mode = script.byte();
  match::Config config;
  config.introMicros = 0;
  config.countdownMicros = 50000;
  config.arena = (mode & 3) == 1;
  config.keepers = (mode & 3) == 2;
  match::HostLimits limits;
  limits.inputDelayCapMs = 200;
  limits.kick.minGapMs = mode & 4 ? 50 : 0;
  match::HostCallbacks callbacks;
  callbacks.send = [](int, int, const match::Bytes& payload) {
    if (payload.size() + match::kDatagramHead > match::kMaxDatagram) std::abort();
  };
  callbacks.checkPress = [](int, const match::InputEntry& e) {
    return e.hasRecord && e.record.verdict == match::kVerdictMarked ? 0 : 255;
  };
  callbacks.botInput = [](int, const match::State& s, const match::Event*, uint64_t) {
    return match::InputEvent{0, static_cast<uint8_t>((s.time / 16667) & 3), 4, 0, 0};
  };
  match::Host host(config, limits, std::move(callbacks));
  int64_t now = 1000000;
  host.start(now);

  for (int ops = 0; !script.done() && ops < 64; ++ops) {
    const uint8_t op = script.byte();
    const int seat = (op >> 4) & 7;  // 4..7: out of range
    switch (op & 7) {
      case 0:
      case 1:
      case 2: {
        const uint8_t* packet;
        const size_t n = script.take(script.byte() * 4u, &packet);
        host.receiveInputs(seat, packet, n, now);
        break;
      }
      case 3:
        now += script.byte() * 1000;
        host.poll(now);
        break;
      case 4: {
        const uint8_t kind = script.byte();
        int64_t t;
        const uint8_t* raw;
        if (script.take(8, &raw) == 8) {
          std::memcpy(&t, raw, 8);
          host.usePowerUp(seat, kind, t, now);
        }
        break;
      }
      case 5:
        host.seatLeft(seat);
        break;
      case 6:
        host.setBot(seat);
        break;
      default:
        now += 3100000;  // long enough to pause
        host.poll(now);
        break;
    }
    const int64_t ahead = host.matchTime(now) + 1000000;
    for (const match::HostSeat& s : host.seats) {
      if (s.inputs.size() > match::kMaxSeatInputs) std::abort();
      for (size_t i = 0; i < s.inputs.size(); ++i) {
        if (i > 0 && s.inputs[i].time < s.inputs[i - 1].time) std::abort();
        if (s.inputs[i].time > ahead && s.inputs[i].time > host.state.time) std::abort();
      }
    }
  }
  return 0;
}
