// The WebSocket framing of web-port sessions: the per-session decoder state
// and the encoders of server frames.
//
// Every binary message, in both directions, begins with a channel byte:
//   0  message-stream bytes (frames, in any cutting)
//   1  one datagram
//   2  WebRTC signalling (offer from the client, answer from the server)
// Server frames are never masked and never fragmented.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Decoder state of one web-port session (used while Session::web is set and
// the session has no WebRTC connection).
struct WebSocketState {
  std::vector<uint8_t> received;     // raw bytes not yet consumed (request header, then frames)
  size_t consumed = 0;               // bytes at the front of received already decoded
  bool handshakeDone = false;        // the upgrade was accepted; bytes are frames from now on
  std::string realIp;                // X-Real-IP of the request (empty when none or refused)
  std::string origin;                // Origin header, sanitised
  std::string userAgent;             // User-Agent header, sanitised
  std::vector<uint8_t> fragments;    // payload gathered so far of a fragmented message
  uint8_t fragmentOpcode = 0;        // opcode of the fragmented message, 0 when none
  bool closeReceived = false;        // the client's close came; it is answered after the messages before it
  std::vector<uint8_t> closeStatus;  // the status of that close (at most 2 bytes), echoed in the answer
};

// Channel bytes.
constexpr uint8_t kWsChannelStream = 0;
constexpr uint8_t kWsChannelDatagram = 1;
constexpr uint8_t kWsChannelSignal = 2;

// Appends a server frame header: FIN, the opcode, no mask, 7/16/64-bit length.
void wsFrameHeader(std::vector<uint8_t>& out, int opcode, uint64_t length);
// Appends a control frame (pong, close) with its payload.
void wsControlFrame(std::vector<uint8_t>& out, int opcode, const uint8_t* data, size_t length);
// Appends one binary message: the channel byte, then the data.
void wsBinaryMessage(std::vector<uint8_t>& out, uint8_t channel, const uint8_t* data, size_t length);
