// The data channel establishment protocol (RFC 8832) and the payload
// protocol identifiers of WebRTC data channels (RFC 8831 8).
//
// DATA_CHANNEL_OPEN, sent by the side that opens a channel on the stream it
// chose (big-endian):
//   0     message type 0x03
//   1     channel type: 0x00 reliable, 0x01 partial by retransmissions,
//         0x02 partial by lifetime; +0x80 unordered
//   2-3   priority
//   4-7   reliability parameter (retransmissions, or lifetime in ms)
//   8-9   label length L
//   10-11 protocol length P
//   12-   label (L bytes), then protocol (P bytes)
// DATA_CHANNEL_ACK is the single byte 0x02, sent back on the same stream.
// Both travel with PPID 50, ordered and reliable.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rtc::dcep {

constexpr uint32_t kPpidControl = 50;
constexpr uint32_t kPpidString = 51;
constexpr uint32_t kPpidBinary = 53;
constexpr uint32_t kPpidStringEmpty = 56;  // an empty string, sent as one byte
constexpr uint32_t kPpidBinaryEmpty = 57;  // an empty binary message, one byte

constexpr uint8_t kMessageOpen = 0x03;
constexpr uint8_t kMessageAck = 0x02;

constexpr uint8_t kReliable = 0x00;
constexpr uint8_t kPartialRetransmit = 0x01;
constexpr uint8_t kPartialTimed = 0x02;
constexpr uint8_t kUnorderedBit = 0x80;

struct Open {
  uint8_t channelType = kReliable;
  uint16_t priority = 0;
  uint32_t reliabilityParameter = 0;
  std::string label;
  std::string protocol;

  bool unordered() const { return (channelType & kUnorderedBit) != 0; }
  uint8_t kind() const { return channelType & uint8_t(~kUnorderedBit); }
};

// Reads a DATA_CHANNEL_OPEN; nothing when truncated, of another type, or of
// an unknown channel type.
std::optional<Open> parseOpen(std::span<const uint8_t> message);

std::vector<uint8_t> encodeOpen(const Open& open);

}  // namespace rtc::dcep
