// Arbitrary bytes through the upgrade handshake and, when it is accepted,
// the frame decoder, cut into reads of varying size: no crash, no read past
// the buffer, every message within the cap, and a refused handshake answers
// with the fixed 400 reply.
#include "server/websocket_codec.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  WebSocketState state;
  // The first byte picks the size of each read so inputs explore cuttings.
  size_t chunk = 1 + data[0] % 64;
  size_t position = 1;
  bool closed = false;
  while (position < size && !closed) {
    size_t n = std::min(chunk, size - position);
    state.received.insert(state.received.end(), data + position, data + position + n);
    position += n;
    if (!state.handshakeDone) {
      std::string reply;
      int result = wsHandshake(state, reply);
      if (result == kWsHandshakeRefused) {
        if (reply != kWsBadRequestReply) std::abort();
        break;
      }
      if (result == kWsHandshakeIncomplete) {
        if (state.received.size() > kWsMaxRequestHeaderBytes) std::abort();
        continue;
      }
      if (wsForwardedAddress(state, true).size() > kWsMaxRealIpChars) std::abort();
    }
    WebSocketMessage message;
    int result;
    while ((result = wsReadFrame(state, message)) == kWsFrameMessage) {
      if (message.payload.size() > kWsMaxMessageBytes) std::abort();
    }
    if (result == kWsFrameBad) closed = true;
  }
  return 0;
}
