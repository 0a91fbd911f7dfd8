// Fuzz target of the input packet reader: any bytes either fail or decode to
// exactly the promised number of numbered entries; the press records read
// back, encoded again, decode to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "match/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  match::InputPacket packet;
  if (!match::decodeInputPacket(data, size, packet)) {
    if (!packet.entries.empty()) std::abort();
    return 0;
  }
  if (size < match::kInputPacketHead || packet.entries.size() != data[27]) std::abort();
  for (size_t k = 1; k < packet.entries.size(); ++k) {
    if (packet.entries[k].sequence != packet.entries[k - 1].sequence + 1) std::abort();
  }
  match::Bytes again;
  const size_t written = match::encodeInputPacket(packet, 0, again);
  if (again.size() + match::kDatagramHead > match::kMaxDatagram) std::abort();
  match::InputPacket back;
  if (!match::decodeInputPacket(again.data(), again.size(), back) || back.entries.size() != written) std::abort();
  const size_t start = packet.entries.size() - written;  // version 3 sends the newest entries
  for (size_t k = 0; k < written; ++k) {
    const match::InputEntry& a = packet.entries[packet.withRecords ? k : start + k];
    const match::InputEntry& b = back.entries[k];
    if (a.sequence != b.sequence || a.record != b.record) std::abort();
    if (packet.withRecords && (a.hasEvent != b.hasEvent || a.hasRecord != b.hasRecord)) std::abort();
    if (a.event.keys != b.event.keys || a.event.actions != b.event.actions) std::abort();
  }
  return 0;
}
