// STUN messages (RFC 8489) as the ICE-lite agent needs them: reading a binding
// request, checking its MESSAGE-INTEGRITY and FINGERPRINT, and writing the
// binding success response.
//
// Layout of a message (all numbers big-endian):
//   0-1   type: 2 zero bits, then method and class bits interleaved
//         (binding request 0x0001, success response 0x0101)
//   2-3   length of the attributes in bytes (a multiple of 4)
//   4-7   magic cookie 0x2112A442
//   8-19  transaction id
//   20-   attributes: type (2), length (2), value, padded to 4 bytes
//
// MESSAGE-INTEGRITY is HMAC-SHA1 over the message up to that attribute, with
// the length field counting up to the end of MESSAGE-INTEGRITY; FINGERPRINT is
// CRC-32 over everything before it, xored with 0x5354554E, and must be last.
// Attributes after MESSAGE-INTEGRITY other than FINGERPRINT are ignored.
//
// The reader never trusts a length: every attribute is bounds-checked and a
// malformed message yields no result at all.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rtc::stun {

constexpr uint32_t kMagicCookie = 0x2112A442;
constexpr size_t kHeaderSize = 20;

constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kBindingError = 0x0111;
constexpr uint16_t kBindingIndication = 0x0011;

enum Attribute : uint16_t {
  kMappedAddress = 0x0001,
  kUsername = 0x0006,
  kMessageIntegrity = 0x0008,
  kErrorCode = 0x0009,
  kXorMappedAddress = 0x0020,
  kPriority = 0x0024,
  kUseCandidate = 0x0025,
  kSoftware = 0x8022,
  kFingerprint = 0x8028,
  kIceControlled = 0x8029,
  kIceControlling = 0x802A,
};

// What the reader found in one message. Offsets are from the start of the
// message; 0 means the attribute was absent.
struct Message {
  uint16_t type = 0;
  std::array<uint8_t, 12> transactionId{};
  std::string username;
  std::string software;
  uint32_t priority = 0;
  bool useCandidate = false;
  std::optional<uint64_t> iceControlling;
  std::optional<uint64_t> iceControlled;
  std::optional<sockaddr_storage> xorMappedAddress;
  size_t integrityOffset = 0;    // where the MESSAGE-INTEGRITY attribute starts
  size_t fingerprintOffset = 0;  // where the FINGERPRINT attribute starts
};

// True when the datagram looks like STUN at all (RFC 7983 first-byte range
// 0..3 plus the magic cookie); cheap, for demultiplexing.
bool looksLikeStun(std::span<const uint8_t> datagram);

// Reads one message; nothing when it is malformed in any way (including a
// FINGERPRINT that does not match).
std::optional<Message> parse(std::span<const uint8_t> datagram);

// True when the message has MESSAGE-INTEGRITY and it matches under key (the
// short-term password).
bool checkIntegrity(std::span<const uint8_t> datagram, const Message& message, std::string_view key);

// CRC-32 (IEEE 802.3) as FINGERPRINT uses it, before the xor.
uint32_t crc32(std::span<const uint8_t> data);

// Writes a message into a buffer sized once by the caller; attributes are
// appended in call order and the length field is kept current.
class Writer {
 public:
  Writer(uint16_t type, const std::array<uint8_t, 12>& transactionId);

  void addAttribute(uint16_t type, std::span<const uint8_t> value);
  void addXorAddress(uint16_t type, const sockaddr_storage& address);
  void addMessageIntegrity(std::string_view key);
  void addFingerprint();

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void setLength(size_t attributesLength);
  std::vector<uint8_t> bytes_;
};

// The binding success response to a request from source: XOR-MAPPED-ADDRESS,
// MESSAGE-INTEGRITY under key, FINGERPRINT.
std::vector<uint8_t> bindingSuccess(const std::array<uint8_t, 12>& transactionId, const sockaddr_storage& source,
                                    std::string_view key);

}  // namespace rtc::stun
