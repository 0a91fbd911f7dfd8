// WebSocketClient: the web version's connection to the web port, driven by a
// test: the HTTP upgrade, masked client frames, and the channel byte that
// heads every binary message (0 stream bytes, 1 one datagram, 2 WebRTC
// signalling). Written from RFC 6455 on its own, so that it catches a server
// that drifts from it.
//
// Server frames are read as they come; a server frame that is masked, has a
// reserved bit set or is fragmented is a protocol fault (`serverFault()`).
// Binary messages are split by channel: channel-0 bytes are cut into stream
// frames (any cutting), channel-1 payloads are kept as datagrams, channel-2
// payloads as texts. Control frames and text frames are kept in order for
// `nextControl`. Every read waits at most the time the test gives.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "tests/client/wire.h"

namespace testclient {

constexpr uint8_t kWsText = 1;
constexpr uint8_t kWsBinary = 2;
constexpr uint8_t kWsClose = 8;
constexpr uint8_t kWsPing = 9;
constexpr uint8_t kWsPong = 10;

constexpr uint8_t kWsChannelStream = 0;
constexpr uint8_t kWsChannelDatagram = 1;
constexpr uint8_t kWsChannelSignal = 2;

// One frame from the server.
struct WsFrame {
  uint8_t opcode = 0;
  Bytes payload;
};

// A client frame: FIN (unless fin is false), the opcode, the mask bit (unless
// masked is false), the length in its shortest form or forced to the 16-bit
// (126) or 64-bit (127) form, a mask key and the masked payload.
Bytes wsClientFrame(uint8_t opcode, const Bytes& payload, bool fin = true, bool masked = true, int lengthForm = 0);
// A binary client message: the channel byte, then the data.
Bytes wsChannelMessage(uint8_t channel, const Bytes& data);
// The upgrade request for the key, with extra header lines (each ending in
// "\r\n") before the blank line.
std::string wsUpgradeRequest(const std::string& key, const std::string& extraHeaders = "");
// The accept value the server must answer for a key.
std::string wsExpectedAccept(const std::string& key);

class WebSocketClient {
 public:
  WebSocketClient() = default;
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;
  ~WebSocketClient();

  bool connect(uint16_t port, const std::string& ip = "127.0.0.1", int timeoutMs = 3000);
  // Sends the upgrade request (with a fresh key) and reads the answer's
  // header: its status code (101, 400...), or 0 when none came in time. A
  // 101 answer must carry the right accept value, else the result is -1.
  int handshake(const std::string& extraHeaders = "", int timeoutMs = 3000);
  // connect + handshake + the greeting on channel 0.
  bool open(uint16_t port, const std::string& extraHeaders = "", int timeoutMs = 3000);
  void close();
  bool closed() const { return peerClosed_; }
  // The answer to the upgrade request up to its blank line.
  const std::string& responseHeader() const { return responseHeader_; }

  bool sendRaw(const Bytes& bytes);
  bool sendFrame(uint8_t opcode, const Bytes& payload, bool fin = true);
  bool sendMessage(uint8_t channel, const Bytes& data);
  // One stream frame as one channel-0 message.
  bool sendStreamFrame(int32_t command, uint8_t type, const Bytes& payload);
  // One datagram as one channel-1 message.
  bool sendDatagram(const Datagram& d);

  // The first stream frame of that command (channel 0).
  std::optional<Message> waitFor(int32_t command, int timeoutMs);
  std::optional<Greeting> waitGreeting(int timeoutMs);
  // The first channel-1 datagram of that command.
  std::optional<Datagram> waitDatagram(uint32_t command, int timeoutMs);
  // The oldest control or text frame not yet taken.
  std::optional<WsFrame> nextControl(int timeoutMs);
  // True when the server closes the TCP connection within timeoutMs.
  bool waitClosed(int timeoutMs);
  // Everything that arrives within quietMs is taken in (nothing is dropped).
  void drain(int quietMs);
  // Before or instead of a handshake: every byte that arrives until the
  // server closes the connection or timeoutMs passed, as it came.
  std::string readRaw(int timeoutMs);

  uint32_t sessionNumber() const { return greeting_.number; }
  bool serverFault() const { return fault_; }
  // Stream frames and datagrams not yet taken; binary messages with another
  // channel byte, and empty ones.
  size_t pendingFrames() const { return frames_.size(); }
  size_t pendingDatagrams() const { return datagrams_.size(); }
  size_t otherMessages() const { return other_; }

 private:
  bool pump(int64_t deadlineMs);
  // Reads what arrives until deadlineMs onto raw_; false when nothing came
  // in time or the server closed the connection (then closed()).
  bool readChunk(int64_t deadlineMs);
  // Takes every whole server frame off the front of raw_.
  bool cutFrames();
  void handleMessage(uint8_t opcode, Bytes payload);

  int socket_ = -1;
  bool peerClosed_ = false;
  bool fault_ = false;
  std::string responseHeader_;
  Bytes raw_;  // received bytes not yet cut into server frames
  FrameReader reader_;
  std::deque<Message> frames_;
  std::deque<Datagram> datagrams_;
  std::deque<WsFrame> controls_;
  size_t other_ = 0;
  Greeting greeting_;
};

}  // namespace testclient
