// Encoders of server WebSocket frames (RFC 6455 section 5.2): FIN set, no
// reserved bits, no mask, the shortest of the 7, 16 and 64-bit lengths.
#include "server/websocket.h"

void wsFrameHeader(std::vector<uint8_t>& out, int opcode, uint64_t length) {
  out.push_back(static_cast<uint8_t>(0x80 | (opcode & 0x0F)));
  if (length <= 125) {
    out.push_back(static_cast<uint8_t>(length));
  } else if (length <= 0xFFFF) {
    out.push_back(126);
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length));
  } else {
    out.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(length >> shift));
  }
}

void wsControlFrame(std::vector<uint8_t>& out, int opcode, const uint8_t* data, size_t length) {
  wsFrameHeader(out, opcode, length);
  if (length != 0) out.insert(out.end(), data, data + length);
}

void wsBinaryMessage(std::vector<uint8_t>& out, uint8_t channel, const uint8_t* data, size_t length) {
  wsFrameHeader(out, 2, static_cast<uint64_t>(length) + 1);
  out.push_back(channel);
  if (length != 0) out.insert(out.end(), data, data + length);
}
