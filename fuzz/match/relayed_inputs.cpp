// Fuzz target of the relayed-input reader: any bytes either fail or read to
// at most 255 inputs with seats 0..3, whose encoding fits one datagram and
// reads back to the same seats and controls.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "match/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<match::RelayedInput> inputs;
  if (!match::decodeRelayedInputs(data, size, inputs)) {
    if (!inputs.empty()) std::abort();
    return 0;
  }
  if (inputs.size() != data[9]) std::abort();
  for (const match::RelayedInput& r : inputs) {
    if (r.seat < 0 || r.seat > 3 || r.event.sequence != 0) std::abort();
  }
  match::Bytes again;
  match::encodeRelayedInputs(inputs, again);
  if (again.size() + match::kDatagramHead > match::kMaxDatagram) std::abort();
  std::vector<match::RelayedInput> back;
  if (!match::decodeRelayedInputs(again.data(), again.size(), back)) std::abort();
  const size_t dropped = inputs.size() - back.size();  // the oldest, when more than fit
  for (size_t i = 0; i < back.size(); ++i) {
    const match::RelayedInput& a = inputs[dropped + i];
    const match::RelayedInput& b = back[i];
    if (a.seat != b.seat || a.event.keys != b.event.keys || a.event.actions != b.event.actions ||
        a.event.powerUp != b.event.powerUp) {
      std::abort();
    }
  }
  return 0;
}
