// Byte layouts of the game protocol as the test client writes and reads them.
// This is the client's own, independent reading of the wire formats, so that
// end-to-end tests catch a server that drifts from them.
//
// Stream frame (both directions, little-endian, frames back to back):
//   offset 0  i32 command
//   offset 4  u8  type      1 binary, 3 JSON text, 4 enciphered JSON text
//   offset 5  u32 length    payload bytes
//   offset 9  payload
// Transport commands (type 1, never counted): 0 start {u32 flags}, 1 greeting
// {u32 session number, u32 3}, 6 acknowledgement {u32 count}, 10 resume
// {u32 number, u32 flags, u32 count} with the reply {u8 status, u32 count},
// 11 one whole datagram. Every other command is counted: each side numbers
// the counted messages it receives, from 1.
//
// Datagram (UDP on the game port, or inside command 11):
//   offset 0  u32 session number (0xFFFFFFFF: a text query follows instead)
//   offset 4  i32 sequence
//   offset 8  u32 command
//   offset 12 u8  flags     0x80: the acknowledgement field follows
//   offset 13 i32 length
//   offset 17 i32 ack       only with flag 0x80
//   then      payload       (bytes after the payload are ignored)
// Text query: FF FF FF FF, then key, optionally "\n" and a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.h"

namespace testclient {

using Bytes = std::vector<uint8_t>;

constexpr size_t kFrameHeaderBytes = 9;
constexpr size_t kDatagramHeaderBytes = 17;
constexpr size_t kDatagramAckBytes = 4;

constexpr uint8_t kTypeBinary = 1;
constexpr uint8_t kTypeJson = 3;
constexpr uint8_t kTypeEnciphered = 4;

// Transport commands of the stream.
constexpr int32_t kCmdStart = 0;
constexpr int32_t kCmdGreeting = 1;
constexpr int32_t kCmdAck = 6;
constexpr int32_t kCmdResume = 10;
constexpr int32_t kCmdDatagram = 11;
constexpr int32_t kCmdLoggedInElsewhere = 102;

// Bit of the flags word of commands 0 and 10 that asks for acknowledgements.
constexpr uint32_t kFlagAcks = 2;
// Status byte of the resume reply.
constexpr uint8_t kResumeAccepted = 2;
constexpr uint8_t kResumeRefused = 0;

// Datagram flags and commands.
constexpr uint8_t kDatagramHasAck = 0x80;
constexpr uint8_t kDatagramFromServer = 0x01;
constexpr uint32_t kQueryNumber = 0xFFFFFFFFu;
constexpr uint32_t kDgProbe = 0;        // client: path probe
constexpr uint32_t kDgProbeAnswer = 2;  // server: answer to the path probe
constexpr uint32_t kDgRttProbe = 3;     // server: one byte, echoed by the client
constexpr uint32_t kDgEcho = 4;         // echoed by the server (5 as well)
constexpr uint32_t kDgEcho2 = 5;
constexpr uint32_t kDgKeepAlive = 7;

// Largest frame the client accepts; far above anything a test expects, it
// only stops a garbled length from swallowing the connection.
constexpr uint32_t kMaxReceivePayload = 64u << 20;

void putU32(Bytes& out, uint32_t v);
void putI32(Bytes& out, int32_t v);
uint32_t getU32(const uint8_t* p);
int32_t getI32(const uint8_t* p);

// True unless the command is one of the transport's own (0, 1, 6, 10, 11).
bool isCounted(int32_t command);

// One received frame. `json` is filled when the payload (deciphered for type
// 4 when a key was given) reads as JSON; an empty payload reads as {}.
struct Message {
  int32_t command = 0;
  uint8_t type = 0;
  Bytes payload;
  bool isJson = false;
  Json json;

  std::string text() const { return std::string(payload.begin(), payload.end()); }
};

Bytes encodeFrame(int32_t command, uint8_t type, const Bytes& payload);
Bytes encodeJsonFrame(int32_t command, const Json& value);

// Fills message.isJson / message.json from the payload.
void readJsonPayload(Message& message);

// Cuts a byte stream into frames; the stream may be cut at any byte.
class FrameReader {
 public:
  enum class Result { NeedMore, Frame, TooLarge };
  explicit FrameReader(uint32_t maxPayload = kMaxReceivePayload) : maxPayload_(maxPayload) {}
  void feed(const uint8_t* data, size_t size);
  // Frame: `out` holds the next frame (with its JSON read). TooLarge: the
  // next header declares more than maxPayload; the reader stays stuck there.
  Result next(Message& out);
  size_t buffered() const { return buffer_.size() - offset_; }

 private:
  uint32_t maxPayload_;
  Bytes buffer_;
  size_t offset_ = 0;
};

// Greeting (command 1): session number and protocol version.
struct Greeting {
  uint32_t number = 0;
  uint32_t version = 0;
};
bool parseGreeting(const Message& m, Greeting& out);

// Payloads of the transport commands the client sends.
Bytes startPayload(std::optional<uint32_t> flags);
Bytes resumePayload(uint32_t number, std::optional<uint32_t> flags, std::optional<uint32_t> received);
Bytes ackPayload(std::optional<uint32_t> received);

// Reply to command 10.
struct ResumeReply {
  uint8_t status = 0;
  uint32_t received = 0;  // the server's count of counted messages it received
  bool accepted() const { return status == kResumeAccepted; }
};
bool parseResumeReply(const Message& m, ResumeReply& out);
// Reply to command 6: the server's count, or nothing for an empty payload.
std::optional<uint32_t> parseAckReply(const Message& m);

struct Datagram {
  uint32_t number = 0;
  int32_t sequence = 0;
  uint32_t command = 0;
  uint8_t flags = 0;           // kDatagramHasAck is set by encode when ack is present
  std::optional<int32_t> ack;  // the acknowledgement field
  Bytes payload;
};

Bytes encodeDatagram(const Datagram& d);
// False for a datagram the server would drop as malformed: shorter than its
// header, a negative length, or fewer payload bytes than declared.
bool decodeDatagram(const uint8_t* data, size_t size, Datagram& out);
inline bool decodeDatagram(const Bytes& b, Datagram& out) { return decodeDatagram(b.data(), b.size(), out); }

// Text query: FF FF FF FF key ["\n" value].
Bytes encodeQuery(const std::string& key, const std::optional<std::string>& value);

Bytes toBytes(const std::string& s);

}  // namespace testclient
