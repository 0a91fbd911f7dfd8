// STUN reader and writer; see stun.h for the byte layout. Every read is
// bounds-checked against the datagram, never against a length field alone.
#include "rtc/stun.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

namespace rtc::stun {

namespace {

// The FINGERPRINT value is the CRC-32 of the message XORed with this constant, on both read and
// write.
constexpr uint32_t kFingerprintXor = 0x5354554E;
// The size of an HMAC-SHA1 output and of the MESSAGE-INTEGRITY value.
constexpr size_t kIntegritySize = 20;

// Big-endian (network order) helpers with no bounds checks; callers must guarantee that the bytes
// exist.
uint16_t read16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t read32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint64_t read64(const uint8_t* p) { return uint64_t(read32(p)) << 32 | read32(p + 4); }
void write16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void write32(uint8_t* p, uint32_t v) {
  write16(p, uint16_t(v >> 16));
  write16(p + 2, uint16_t(v));
}

// XOR-MAPPED-ADDRESS value: 0, family (1 IPv4, 2 IPv6), port ^ cookie>>16,
// address ^ (cookie, transaction id).
std::optional<sockaddr_storage> readXorAddress(const uint8_t* v, size_t length, const uint8_t* header) {
  // v[0] is reserved and not read; a value too short for the family and port is refused.
  if (length < 4) return std::nullopt;
  uint8_t family = v[1];
  // The port is XORed with the high 16 bits of the magic cookie.
  uint16_t port = read16(v + 2) ^ uint16_t(kMagicCookie >> 16);
  sockaddr_storage out{};
  // The length must match the family exactly (8 bytes for IPv4, 20 for IPv6); anything else
  // returns nothing, and parse then drops the whole message.
  if (family == 1 && length == 8) {
    auto* in = reinterpret_cast<sockaddr_in*>(&out);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    uint32_t addr = read32(v + 4) ^ kMagicCookie;
    in->sin_addr.s_addr = htonl(addr);
    return out;
  }
  if (family == 2 && length == 20) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    // The IPv6 address is XORed with header bytes 4..19, which hold the cookie followed by the
    // transaction id.
    for (int i = 0; i < 16; ++i) in6->sin6_addr.s6_addr[i] = v[4 + i] ^ header[4 + i];
    return out;
  }
  return std::nullopt;
}

std::array<uint8_t, 20> hmacSha1(std::string_view key, std::span<const uint8_t> data) {
  std::array<uint8_t, 20> out{};
  unsigned int length = 0;
  // The output length is not read, since SHA-1 always yields 20 bytes.
  HMAC(EVP_sha1(), key.data(), int(key.size()), data.data(), data.size(), out.data(), &length);
  return out;
}

}  // namespace

// Reflected CRC-32 with the table built once, at first call, by the static initializer; an empty
// span gives 0, because 0xFFFFFFFF ^ 0xFFFFFFFF = 0.
uint32_t crc32(std::span<const uint8_t> data) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

bool looksLikeStun(std::span<const uint8_t> d) {
  // d[0] < 4 requires the two top bits of the message type to be zero, and the cookie must sit at
  // offset 4.
  return d.size() >= kHeaderSize && d[0] < 4 && read32(d.data() + 4) == kMagicCookie;
}

std::optional<Message> parse(std::span<const uint8_t> d) {
  if (!looksLikeStun(d)) return std::nullopt;
  size_t length = read16(d.data() + 2);
  // The length field must be a multiple of 4 and must account for the whole datagram, with no
  // trailing bytes.
  if (length % 4 != 0 || length + kHeaderSize != d.size()) return std::nullopt;
  Message m;
  m.type = read16(d.data());
  std::memcpy(m.transactionId.data(), d.data() + 8, 12);
  size_t pos = kHeaderSize;
  while (pos < d.size()) {
    if (d.size() - pos < 4) return std::nullopt;
    uint16_t type = read16(d.data() + pos);
    size_t attrLength = read16(d.data() + pos + 2);
    // Values are padded to 4 bytes: a length of 5 occupies 8 bytes and a length of 0 occupies
    // none.
    size_t padded = (attrLength + 3) & ~size_t(3);
    // pos + 4 <= size was checked just above, so this subtraction cannot wrap.
    if (d.size() - pos - 4 < padded) return std::nullopt;
    const uint8_t* v = d.data() + pos + 4;
    // The check runs one attribute after FINGERPRINT was seen, so FINGERPRINT is accepted only as
    // the last attribute.
    if (m.fingerprintOffset != 0) return std::nullopt;  // nothing may follow FINGERPRINT
    if (type == kFingerprint) {
      if (attrLength != 4) return std::nullopt;
      // The CRC covers every byte before the FINGERPRINT attribute, header included, with the
      // length field as received.
      uint32_t expected = crc32(d.subspan(0, pos)) ^ kFingerprintXor;
      if (read32(v) != expected) return std::nullopt;
      m.fingerprintOffset = pos;
    } else if (m.integrityOffset != 0) {
      // Attributes after MESSAGE-INTEGRITY are not covered by it: ignored.
    } else {
      switch (type) {
        case kUsername:
          // A USERNAME or SOFTWARE value longer than these limits makes the whole message invalid
          // rather than being cut short.
          if (attrLength > 513) return std::nullopt;
          m.username.assign(reinterpret_cast<const char*>(v), attrLength);
          break;
        case kSoftware:
          if (attrLength > 763) return std::nullopt;
          m.software.assign(reinterpret_cast<const char*>(v), attrLength);
          break;
        case kPriority:
          if (attrLength != 4) return std::nullopt;
          m.priority = read32(v);
          break;
        case kUseCandidate:
          // USE-CANDIDATE is a flag; its value and length are not read.
          m.useCandidate = true;
          break;
        case kIceControlling:
          if (attrLength != 8) return std::nullopt;
          m.iceControlling = read64(v);
          break;
        case kIceControlled:
          if (attrLength != 8) return std::nullopt;
          m.iceControlled = read64(v);
          break;
        case kXorMappedAddress:
          m.xorMappedAddress = readXorAddress(v, attrLength, d.data());
          if (!m.xorMappedAddress) return std::nullopt;
          break;
        case kMessageIntegrity:
          if (attrLength != kIntegritySize) return std::nullopt;
          // Only the position is kept; checkIntegrity verifies the value once the key is known.
          // Attributes start at or after kHeaderSize, so an offset of 0 means none was seen, and a
          // second MESSAGE-INTEGRITY falls into the ignored branch.
          m.integrityOffset = pos;
          break;
        default:
          break;  // comprehension-optional or unknown: skipped
      }
    }
    pos += 4 + padded;
  }
  return m;
}

bool checkIntegrity(std::span<const uint8_t> d, const Message& m, std::string_view key) {
  // Without MESSAGE-INTEGRITY the message fails the check.
  if (m.integrityOffset == 0 || m.integrityOffset + 4 + kIntegritySize > d.size()) return false;
  // The hash covers the header with its length field counting up to the end
  // of MESSAGE-INTEGRITY, then every attribute before it.
  std::vector<uint8_t> covered(d.begin(), d.begin() + ptrdiff_t(m.integrityOffset));
  // The length is made to end at MESSAGE-INTEGRITY and leaves out a FINGERPRINT after it:
  // MESSAGE-INTEGRITY found 16 bytes past the header gives 16 + 24 = 40.
  write16(covered.data() + 2, uint16_t(m.integrityOffset + 4 + kIntegritySize - kHeaderSize));
  auto mac = hmacSha1(key, covered);
  // CRYPTO_memcmp takes the same time whatever the bytes, unlike memcmp.
  return CRYPTO_memcmp(mac.data(), d.data() + m.integrityOffset + 4, kIntegritySize) == 0;
}

Writer::Writer(uint16_t type, const std::array<uint8_t, 12>& transactionId) {
  bytes_.reserve(128);
  // resize zero-fills the header, so the length field starts at 0 until attributes are added.
  bytes_.resize(kHeaderSize);
  write16(bytes_.data(), type);
  write32(bytes_.data() + 4, kMagicCookie);
  std::memcpy(bytes_.data() + 8, transactionId.data(), 12);
}

// The value is truncated to 16 bits.
void Writer::setLength(size_t attributesLength) { write16(bytes_.data() + 2, uint16_t(attributesLength)); }

void Writer::addAttribute(uint16_t type, std::span<const uint8_t> value) {
  size_t pos = bytes_.size();
  // Padding bytes are zero, and the attribute's length field keeps the unpadded size.
  size_t padded = (value.size() + 3) & ~size_t(3);
  bytes_.resize(pos + 4 + padded, 0);
  write16(bytes_.data() + pos, type);
  write16(bytes_.data() + pos + 2, uint16_t(value.size()));
  if (!value.empty()) std::memcpy(bytes_.data() + pos + 4, value.data(), value.size());
  // The header length is refreshed after each attribute, so bytes() is a complete message at any
  // point.
  setLength(bytes_.size() - kHeaderSize);
}

// The inverse of readXorAddress; an address family other than IPv4 or IPv6 adds nothing.
void Writer::addXorAddress(uint16_t type, const sockaddr_storage& address) {
  uint8_t v[20] = {};
  size_t length = 0;
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    v[1] = 1;
    write16(v + 2, ntohs(in->sin_port) ^ uint16_t(kMagicCookie >> 16));
    write32(v + 4, ntohl(in->sin_addr.s_addr) ^ kMagicCookie);
    length = 8;
  } else if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    v[1] = 2;
    write16(v + 2, ntohs(in6->sin6_port) ^ uint16_t(kMagicCookie >> 16));
    // This relies on the constructor having already written the cookie and transaction id into
    // bytes 4..19.
    for (int i = 0; i < 16; ++i) v[4 + i] = in6->sin6_addr.s6_addr[i] ^ bytes_[4 + size_t(i)];
    length = 20;
  } else {
    return;
  }
  addAttribute(type, std::span<const uint8_t>(v, length));
}

void Writer::addMessageIntegrity(std::string_view key) {
  // The length field must already count MESSAGE-INTEGRITY when hashing.
  size_t pos = bytes_.size();
  setLength(pos + 4 + kIntegritySize - kHeaderSize);
  // The HMAC covers everything before this attribute; addAttribute then writes the same length
  // again.
  auto mac = hmacSha1(key, std::span<const uint8_t>(bytes_.data(), pos));
  addAttribute(kMessageIntegrity, mac);
}

void Writer::addFingerprint() {
  size_t pos = bytes_.size();
  // The length already counts the 8-byte FINGERPRINT attribute when the CRC is taken, as parse
  // expects.
  setLength(pos + 8 - kHeaderSize);
  uint32_t value = crc32(std::span<const uint8_t>(bytes_.data(), pos)) ^ kFingerprintXor;
  uint8_t v[4];
  write32(v, value);
  addAttribute(kFingerprint, v);
}

std::vector<uint8_t> bindingSuccess(const std::array<uint8_t, 12>& transactionId, const sockaddr_storage& source,
                                    std::string_view key) {
  Writer w(kBindingSuccess, transactionId);
  w.addXorAddress(kXorMappedAddress, source);
  // MESSAGE-INTEGRITY must come before FINGERPRINT, so that the CRC covers it and parse accepts
  // FINGERPRINT as the last attribute.
  w.addMessageIntegrity(key);
  w.addFingerprint();
  return w.bytes();
}

}  // namespace rtc::stun
