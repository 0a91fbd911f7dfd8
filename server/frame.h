// The unit of every client's reliable byte stream (TCP on the game port,
// channel 0 of a WebSocket, the reliable WebRTC channel), in both directions.
//
// Frame layout, all integers little-endian, frames back to back:
//   offset 0  i32 command   command number (negative numbers are valid)
//   offset 4  u8  type      1 binary, 3 JSON text, 4 enciphered JSON text
//   offset 5  u32 length    payload bytes; at most 1 MiB on receipt
//   offset 9  payload
// No magic, checksum or version. A transport may cut the stream at any byte,
// so a receiver keeps a partial frame until the rest arrives.
//
// Counted commands are numbered by both sides for acknowledgement and resume:
// every command except the transport's own 0, 1, 6, 10 and 11 counts.
// isCounted is the one place that holds this rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "foundation/json.h"

constexpr size_t kFrameHeaderBytes = 9;
// Largest payload a client may send: a replay upload or a big settings blob
// fits; anything larger is a broken or hostile client.
constexpr uint32_t kMaxPayloadBytes = 1u << 20;

// Payload types.
constexpr uint8_t kTypeBinary = 1;
constexpr uint8_t kTypeJson = 3;
constexpr uint8_t kTypeEnciphered = 4;

// The greeting (command 1, type 1): u32 session number, u32 protocol version.
constexpr int32_t kGreetingCommand = 1;
// Transport commands handled by dispatch itself, never by a handler.
constexpr int32_t kStartCommand = 0;
constexpr int32_t kAckCommand = 6;
constexpr int32_t kResumeCommand = 10;
constexpr int32_t kStreamDatagramCommand = 11;
constexpr uint32_t kProtocolVersion = 3;

// True unless the command is one of the transport's own (0, 1, 6, 10, 11).
bool isCounted(int32_t command);

struct FrameHeader {
  int32_t command = 0;
  uint8_t type = 0;
  uint32_t length = 0;  // payload length as sent; not yet checked
};

// Reads the header at p, which must hold at least kFrameHeaderBytes.
FrameHeader readFrameHeader(const uint8_t* p);

// Appends one whole frame (header and payload) to out.
void appendFrame(std::vector<uint8_t>& out, int32_t command, uint8_t type, const uint8_t* payload, size_t length);

// Little-endian helpers for the fixed-width fields of frames and datagrams.
void putU32(std::vector<uint8_t>& out, uint32_t value);
uint32_t getU32(const uint8_t* p);

// One received frame.
struct Message {
  int32_t command = 0;
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  // The payload of an enciphered message (type 4) already holds its clear
  // text: dispatch deciphers once and hands the handler this form.
  bool deciphered = false;

  // The payload as text: deciphered for type 4 (false when it does not
  // decipher), the bytes unchanged for every other type and once deciphered.
  bool text(std::string& out) const;
  // The payload as a JSON value. An empty or blank payload gives an empty
  // object. False when it does not decipher (out untouched) or does not
  // parse (out is null). keep, when given, is what of it is built, as
  // Json::parseSome reads it: a handler that reads a few members or
  // elements of a large payload builds no more than those.
  bool json(Json& out, std::span<const Json::Keep> keep = {}) const;
  // The payload as a JSON object; an empty object when it does not
  // decipher, does not parse or is not an object.
  Json object(std::span<const Json::Keep> keep = {}) const;
};

// One counted frame held until the client acknowledges it.
struct KeptFrame {
  int32_t number = 0;          // the counted message's number
  std::vector<uint8_t> frame;  // the whole frame as written
};
