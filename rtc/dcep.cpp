// DATA_CHANNEL_OPEN reader and writer; the layout is in dcep.h.
#include "rtc/dcep.h"

#include <algorithm>

namespace rtc::dcep {

std::optional<Open> parseOpen(std::span<const uint8_t> m) {
  if (m.size() < 12 || m[0] != kMessageOpen) return std::nullopt;
  Open open;
  open.channelType = m[1];
  if (open.kind() > kPartialTimed) return std::nullopt;
  open.priority = uint16_t(m[2] << 8 | m[3]);
  open.reliabilityParameter = uint32_t(m[4]) << 24 | uint32_t(m[5]) << 16 | uint32_t(m[6]) << 8 | m[7];
  size_t labelLength = size_t(m[8] << 8 | m[9]);
  size_t protocolLength = size_t(m[10] << 8 | m[11]);
  if (m.size() - 12 < labelLength + protocolLength) return std::nullopt;
  open.label.assign(reinterpret_cast<const char*>(m.data() + 12), labelLength);
  open.protocol.assign(reinterpret_cast<const char*>(m.data() + 12 + labelLength), protocolLength);
  return open;
}

std::vector<uint8_t> encodeOpen(const Open& open) {
  // Sized once and filled by index: g++ 12 at -O3 misreads an insert at the
  // end of a just-built vector as a write out of bounds.
  std::vector<uint8_t> out(12 + open.label.size() + open.protocol.size());
  out[0] = kMessageOpen;
  out[1] = open.channelType;
  out[2] = uint8_t(open.priority >> 8);
  out[3] = uint8_t(open.priority);
  for (int i = 0; i < 4; ++i) out[size_t(4 + i)] = uint8_t(open.reliabilityParameter >> (24 - 8 * i));
  out[8] = uint8_t(open.label.size() >> 8);
  out[9] = uint8_t(open.label.size());
  out[10] = uint8_t(open.protocol.size() >> 8);
  out[11] = uint8_t(open.protocol.size());
  std::copy(open.label.begin(), open.label.end(), out.begin() + 12);
  std::copy(open.protocol.begin(), open.protocol.end(), out.begin() + 12 + std::ptrdiff_t(open.label.size()));
  return out;
}

}  // namespace rtc::dcep
