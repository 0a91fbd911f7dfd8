// Decoder of client WebSocket frames, in place from the session's receive
// buffer: `consumed` advances frame by frame and the front is cut off only
// when no complete frame is left, so a burst of small frames costs one move.
// States: no fragmented message (fragmentOpcode 0) or gathering one
// (fragmentOpcode 1 or 2, payload so far in `fragments`); only a data frame
// without FIN enters the second state, only a continuation with FIN leaves it.
#include "server/websocket_codec.h"

namespace {

constexpr uint8_t kFinBit = 0x80;
constexpr uint8_t kReservedBits = 0x70;
constexpr uint8_t kMaskBit = 0x80;

int needMore(WebSocketState& state) {
  state.received.erase(state.received.begin(), state.received.begin() + static_cast<std::ptrdiff_t>(state.consumed));
  state.consumed = 0;
  return kWsFrameIncomplete;
}

}  // namespace

int wsReadFrame(WebSocketState& state, WebSocketMessage& out) {
  for (;;) {
    const std::vector<uint8_t>& buffer = state.received;
    size_t available = buffer.size() - state.consumed;
    const uint8_t* frame = buffer.data() + state.consumed;
    if (available < 2) return needMore(state);
    if ((frame[0] & kReservedBits) != 0 || (frame[1] & kMaskBit) == 0) return kWsFrameBad;
    bool fin = (frame[0] & kFinBit) != 0;
    uint8_t opcode = frame[0] & 0x0F;

    uint64_t length = frame[1] & 0x7F;
    size_t header = 6;
    if (length == 126) {
      if (available < 4) return needMore(state);
      length = (uint64_t{frame[2]} << 8) | frame[3];
      header = 8;
    } else if (length == 127) {
      if (available < 10) return needMore(state);
      length = 0;
      for (int i = 2; i < 10; ++i) length = (length << 8) | frame[i];
      if (length > kWsMaxMessageBytes) return kWsFrameBad;
      header = 14;
    }
    if (length + state.fragments.size() > kWsMaxMessageBytes) return kWsFrameBad;
    if (available < header + length) return needMore(state);

    const uint8_t* mask = frame + header - 4;
    const uint8_t* data = frame + header;
    auto payloadLength = static_cast<size_t>(length);
    state.consumed += header + payloadLength;
    auto unmaskInto = [&](std::vector<uint8_t>& target) {
      size_t start = target.size();
      target.resize(start + payloadLength);
      for (size_t i = 0; i < payloadLength; ++i) target[start + i] = data[i] ^ mask[i % 4];
    };

    if (opcode == kWsOpClose || opcode == kWsOpPing || opcode == kWsOpPong) {
      if (!fin || payloadLength > kWsMaxControlBytes) return kWsFrameBad;
      out.opcode = opcode;
      out.payload.clear();
      unmaskInto(out.payload);
      return kWsFrameMessage;
    }
    if (opcode == kWsOpText || opcode == kWsOpBinary) {
      if (state.fragmentOpcode != 0) return kWsFrameBad;
      if (fin) {
        out.opcode = opcode;
        out.payload.clear();
        unmaskInto(out.payload);
        return kWsFrameMessage;
      }
      state.fragments.clear();
      unmaskInto(state.fragments);
      state.fragmentOpcode = opcode;
      continue;
    }
    if (opcode == kWsOpContinuation) {
      if (state.fragmentOpcode == 0) return kWsFrameBad;
      unmaskInto(state.fragments);
      if (!fin) continue;
      out.opcode = state.fragmentOpcode;
      out.payload.swap(state.fragments);
      state.fragments.clear();
      state.fragmentOpcode = 0;
      return kWsFrameMessage;
    }
    return kWsFrameBad;  // opcodes 3 to 7 and 11 to 15 are reserved
  }
}
