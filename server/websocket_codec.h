// The socket-free half of the WebSocket transport of the web port: the HTTP
// upgrade handshake and the decoder of client frames, both working on a
// session's WebSocketState (server/websocket.h; the encoders live there too).
//
// Handshake: the request header (at most kWsMaxRequestHeaderBytes before its
// blank line) must be a GET with an Upgrade header containing "websocket", a
// non-empty Sec-WebSocket-Key and a Sec-WebSocket-Version; the answer is 101
// with the RFC 6455 accept value, or the fixed 400 answer.
//
// Client frames (RFC 6455 section 5.2):
//   byte 0   FIN (0x80), three reserved bits (must be 0), 4-bit opcode
//   byte 1   mask bit (must be 1 from a client), 7-bit length
//            126: 16-bit big-endian length follows; 127: 64-bit follows
//   4 bytes  mask key; then the payload, byte i XOR key[i % 4]
// Data frames (1 text, 2 binary) may be fragmented with continuations (0);
// control frames (8 close, 9 ping, 10 pong) are single frames of at most
// 125 bytes and may arrive between fragments. The rule that keeps the
// decoder correct: consumed bytes are cut off the front of `received` only
// when no complete frame is left, and every length is checked against the
// buffered bytes and the message cap before anything is read or copied.
#pragma once

#include "server/websocket.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A request header longer than this without its blank line is refused: a
// browser's upgrade request is well under 2 KiB.
constexpr size_t kWsMaxRequestHeaderBytes = 8192;
// One message, single frame or all fragments together: the largest stream
// frame (1 MiB payload) plus room for its header and the channel byte.
constexpr uint64_t kWsMaxMessageBytes = 0x100040;
// Control frames carry at most this many payload bytes (RFC 6455 5.5).
constexpr size_t kWsMaxControlBytes = 125;
// An X-Real-IP value longer than this cannot be an IPv6 text address.
constexpr size_t kWsMaxRealIpChars = 45;
// Origin and User-Agent are kept for logs only, cut to this length.
constexpr size_t kWsMaxHeaderTextChars = 200;
static_assert(kWsMaxControlBytes < kWsMaxMessageBytes);

// Opcodes of WebSocket frames.
constexpr uint8_t kWsOpContinuation = 0;
constexpr uint8_t kWsOpText = 1;
constexpr uint8_t kWsOpBinary = 2;
constexpr uint8_t kWsOpClose = 8;
constexpr uint8_t kWsOpPing = 9;
constexpr uint8_t kWsOpPong = 10;

// The refusal sent for anything that is not a WebSocket upgrade request.
extern const char kWsBadRequestReply[];

// One decoded client message.
struct WebSocketMessage {
  uint8_t opcode = 0;            // 2 binary, 1 text, 8 close, 9 ping, 10 pong
  std::vector<uint8_t> payload;  // unmasked; fragments joined
};

// Results of wsHandshake.
enum WsHandshakeResult : int {
  kWsHandshakeIncomplete = 0,  // no blank line yet: wait for more bytes
  kWsHandshakeAccepted = 1,    // reply holds the 101 answer; handshakeDone set
  kWsHandshakeRefused = 2,     // reply holds the 400 answer; close after sending
};

// Results of wsReadFrame.
enum WsFrameResult : int {
  kWsFrameIncomplete = 0,  // no complete message buffered yet
  kWsFrameMessage = 1,     // out holds one message
  kWsFrameBad = 2,         // protocol violation: the connection must be closed
};

// Reads the upgrade request from state.received. On acceptance the header
// and its blank line are removed and the bytes after them stay for
// wsReadFrame; realIp, origin and userAgent are filled from the headers.
int wsHandshake(WebSocketState& state, std::string& reply);

// Decodes the next complete message from state.received (after the
// handshake). Never reads past the buffer; a bad frame leaves the state
// unusable and the caller closes the connection.
int wsReadFrame(WebSocketState& state, WebSocketMessage& out);

// The Sec-WebSocket-Accept value of a key: base64(SHA-1(key + GUID)).
std::string wsAcceptValue(const std::string& key);

// Standard base64 (A-Z, a-z, 0-9, "+", "/") with "=" padding.
std::string base64Encode(const void* data, size_t size);
// Decodes standard base64 up to the first character outside the alphabet
// ("=" included), so padding and anything after it end the text; a last
// group of 2 or 3 characters gives 1 or 2 bytes, a lone last character none.
// Never fails: HTTP Basic credentials and the like are read this way.
std::string base64Decode(const std::string& text);

// The address a session is known by after its handshake: the request's
// X-Real-IP when the socket peer is loopback (a TLS proxy in front of the
// web port) and the header was present and well-formed; empty otherwise,
// meaning the socket address stays the session's address.
std::string wsForwardedAddress(const WebSocketState& state, bool peerIsLoopback);

// The text without leading and trailing spaces and tabs.
std::string trimBlanks(const std::string& text);
