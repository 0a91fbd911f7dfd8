// STUN codec against the sample messages of RFC 5769 and round trips of our
// own binding responses.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rtc/stun.h"

namespace {

using rtc::stun::Message;

// RFC 5769 2.1: a binding request with SOFTWARE, PRIORITY, ICE-CONTROLLED,
// USERNAME "evtj:h6vY", MESSAGE-INTEGRITY and FINGERPRINT.
const std::vector<uint8_t> kRequest = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
    0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x63, 0x6c,
    0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff, 0x80, 0x29, 0x00, 0x08, 0x93, 0x2f,
    0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09, 0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76,
    0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14, 0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e,
    0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49, 0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};

// RFC 5769 2.2: the IPv4 response, mapped address 192.0.2.1:32853.
const std::vector<uint8_t> kResponseV4 = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};

// RFC 5769 2.3: the IPv6 response, mapped address
// [2001:db8:1234:5678:11:2233:4455:6677]:32853.
const std::vector<uint8_t> kResponseV6 = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf,
    0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20, 0x00, 0x20,
    0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa, 0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe,
    0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14, 0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c,
    0x82, 0x92, 0xc2, 0x75, 0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c};

// The short-term password shared by the three sample messages; integrity is checked against it.
const char* const kPassword = "VOgYmcXo6WrTqBz/QlBxDz";

// The storage is zeroed and only family, port and address are set, which are the only fields
// sameAddress compares.
sockaddr_storage v4(const char* ip, uint16_t port) {
  sockaddr_storage s{};
  auto* in = reinterpret_cast<sockaddr_in*>(&s);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  inet_pton(AF_INET, ip, &in->sin_addr);
  return s;
}

sockaddr_storage v6(const char* ip, uint16_t port) {
  sockaddr_storage s{};
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&s);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(port);
  inet_pton(AF_INET6, ip, &in6->sin6_addr);
  return s;
}

// Different families never match; anything other than AF_INET is compared as IPv6, by port and 16
// address bytes.
bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    auto* x = reinterpret_cast<const sockaddr_in*>(&a);
    auto* y = reinterpret_cast<const sockaddr_in*>(&b);
    return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
  }
  auto* x = reinterpret_cast<const sockaddr_in6*>(&a);
  auto* y = reinterpret_cast<const sockaddr_in6*>(&b);
  return x->sin6_port == y->sin6_port && std::memcmp(&x->sin6_addr, &y->sin6_addr, 16) == 0;
}

TEST(StunTest, SampleRequestParsesAndAuthenticates) {
  auto m = rtc::stun::parse(kRequest);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, rtc::stun::kBindingRequest);
  // USERNAME is padded to a four-byte boundary on the wire, and the parsed value must not include
  // that padding.
  EXPECT_EQ(m->username, "evtj:h6vY");
  EXPECT_EQ(m->software, "STUN test client");
  EXPECT_EQ(m->priority, 0x6e0001ffu);
  // ICE-CONTROLLED carries a 64-bit tie breaker, read as one big-endian number.
  EXPECT_EQ(m->iceControlled, std::optional<uint64_t>(0x932ff9b151263b36ull));
  EXPECT_FALSE(m->useCandidate);
  // A nonzero offset marks that the attribute was found.
  EXPECT_NE(m->integrityOffset, 0u);
  EXPECT_NE(m->fingerprintOffset, 0u);
  EXPECT_TRUE(rtc::stun::checkIntegrity(kRequest, *m, kPassword));
  // A password that differs only in the case of its last letter must fail.
  EXPECT_FALSE(rtc::stun::checkIntegrity(kRequest, *m, "VOkJxbRl1RmTxUk/WvJxBT"));
}

TEST(StunTest, SampleResponsesCarryTheMappedAddress) {
  struct Case {
    const std::vector<uint8_t>* bytes;
    sockaddr_storage expected;
  };
  // Both vectors carry the same port over different families, which exercises the XOR with the
  // cookie and, for IPv6, with the transaction id as well.
  const Case cases[] = {
      {&kResponseV4, v4("192.0.2.1", 32853)},
      {&kResponseV6, v6("2001:db8:1234:5678:11:2233:4455:6677", 32853)},
  };
  for (const auto& c : cases) {
    auto m = rtc::stun::parse(*c.bytes);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, rtc::stun::kBindingSuccess);
    EXPECT_EQ(m->software, "test vector");
    ASSERT_TRUE(m->xorMappedAddress);
    EXPECT_TRUE(sameAddress(*m->xorMappedAddress, c.expected));
    EXPECT_TRUE(rtc::stun::checkIntegrity(*c.bytes, *m, kPassword));
  }
}

TEST(StunTest, DamagedMessagesAreRefused) {
  struct Case {
    const char* what;
    size_t offset;  // byte to flip; SIZE_MAX: cut the last byte instead
  };
  // Each flip hits one field: the last byte is in FINGERPRINT, offset 64 in USERNAME, offset 5 in
  // the magic cookie and offset 3 in the length. The 0xC0 mask at offset 0 sets the two top type
  // bits, which STUN requires to be zero.
  const Case cases[] = {
      {"a bit of the fingerprint", kRequest.size() - 1},
      {"a bit of the username", 64},
      {"the magic cookie", 5},
      {"the length field", 3},
      {"the top bits of the type", 0},
      {"a truncated message", SIZE_MAX},
  };
  for (const auto& c : cases) {
    auto bytes = kRequest;
    if (c.offset == SIZE_MAX)
      bytes.pop_back();
    else
      bytes[c.offset] ^= c.offset == 0 ? 0xC0 : 0x01;
    // Each case must be rejected by parse itself, before any integrity check.
    EXPECT_FALSE(rtc::stun::parse(bytes)) << c.what;
  }
}

TEST(StunTest, IntegrityCoversEveryAttributeBeforeIt) {
  // Without FINGERPRINT the parse succeeds, and a changed PRIORITY must
  // still fail the integrity check.
  std::vector<uint8_t> bytes(kRequest.begin(), kRequest.end() - 8);
  // The length excludes the 20-byte header; only its low byte is rewritten, which works while the
  // shortened body stays under 256 bytes.
  bytes[3] = uint8_t(bytes.size() - 20);
  auto m = rtc::stun::parse(bytes);
  ASSERT_TRUE(m);
  // Integrity still verifies, because FINGERPRINT comes after MESSAGE-INTEGRITY and is not covered
  // by it.
  EXPECT_TRUE(rtc::stun::checkIntegrity(bytes, *m, kPassword));
  bytes[47] ^= 1;  // last byte of the PRIORITY value
  m = rtc::stun::parse(bytes);
  ASSERT_TRUE(m);
  // PRIORITY precedes MESSAGE-INTEGRITY, so changing it breaks the HMAC while the parse still
  // succeeds.
  EXPECT_FALSE(rtc::stun::checkIntegrity(bytes, *m, kPassword));
}

TEST(StunTest, OurBindingResponseRoundTrips) {
  std::array<uint8_t, 12> transaction{};
  // The distinct bytes 0, 17, 34 and so on make a reordered transaction id visible.
  for (size_t i = 0; i < transaction.size(); ++i) transaction[i] = uint8_t(i * 17);
  // Covers both address families and the highest port, so the XOR is checked across the full
  // 16-bit port.
  const sockaddr_storage sources[] = {v4("127.0.0.1", 50123), v6("::1", 1), v4("10.1.2.3", 65535)};
  for (const auto& source : sources) {
    // The password signs MESSAGE-INTEGRITY, and the same string verifies it below.
    auto bytes = rtc::stun::bindingSuccess(transaction, source, "pass-word-of-22-chars!");
    auto m = rtc::stun::parse(bytes);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, rtc::stun::kBindingSuccess);
    EXPECT_EQ(m->transactionId, transaction);
    ASSERT_TRUE(m->xorMappedAddress);
    EXPECT_TRUE(sameAddress(*m->xorMappedAddress, source));
    EXPECT_TRUE(rtc::stun::checkIntegrity(bytes, *m, "pass-word-of-22-chars!"));
    EXPECT_NE(m->fingerprintOffset, 0u);
    // FINGERPRINT takes 8 bytes, a 4-byte attribute header and the 4-byte CRC.
    EXPECT_EQ(m->fingerprintOffset, bytes.size() - 8) << "FINGERPRINT must be last";
  }
}

// A STUN message's first byte is 0 to 3 because its two top bits are zero, while DTLS records
// start at 20, so the first byte separates the two on a shared port.
TEST(StunTest, LooksLikeStunOnlyForTheStunRange) {
  auto bytes = kRequest;
  EXPECT_TRUE(rtc::stun::looksLikeStun(bytes));
  bytes[0] = 22;  // a DTLS handshake record
  EXPECT_FALSE(rtc::stun::looksLikeStun(bytes));
  // Nineteen bytes are shorter than the 20-byte STUN header.
  EXPECT_FALSE(rtc::stun::looksLikeStun(std::vector<uint8_t>(kRequest.begin(), kRequest.begin() + 19)));
}

TEST(StunTest, Crc32OfTheCheckString) {
  // 0xCBF43926 is the standard CRC-32 check value for "123456789".
  EXPECT_EQ(rtc::stun::crc32(std::vector<uint8_t>{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
}

}  // namespace
