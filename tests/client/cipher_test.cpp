// The client's cipher against published AES vectors and the payload rules.
#include "tests/client/cipher.h"

#include <gtest/gtest.h>

namespace testclient {
namespace {

// Reads pairs of hex digits. A trailing odd digit is ignored, because the loop needs both
// characters of a pair.
Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Turns the key bytes into a string, since the cipher takes its key as 16 characters.
std::string keyFromHex(const std::string& hex) {
  Bytes b = fromHex(hex);
  return std::string(b.begin(), b.end());
}

TEST(Cipher, FirstBlockMatchesPublishedVectors) {
  struct Case {
    const char* name;
    const char* key;
    const char* iv;
    const char* plaintext;
    const char* firstBlock;
  };
  const Case cases[] = {
      // AES-128 block example (zero IV makes CBC's first block the bare cipher).
      {"FIPS-197 C.1", "000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000000",
       "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"SP 800-38A F.2.1", "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
       "6bc1bee22e409f96e93d7e117393172a", "7649abac8119b246cee98e9b12e9197d"},
  };
  for (const Case& c : cases) {
    Bytes iv = fromHex(c.iv);
    Bytes plain = fromHex(c.plaintext);
    // A fixed IV makes the output deterministic, so it can be compared with the vector.
    Bytes payload = encipherPayload(std::string(plain.begin(), plain.end()), keyFromHex(c.key), iv.data());
    // IV, the block, and one whole padding block.
    ASSERT_EQ(payload.size(), 48u) << c.name;
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 16), iv) << c.name;
    // Only the first ciphertext block is checked against the vector; the second block is the
    // padding block.
    EXPECT_EQ(Bytes(payload.begin() + 16, payload.begin() + 32), fromHex(c.firstBlock)) << c.name;
  }
}

TEST(Cipher, PaddingSizesAndRoundTrip) {
  struct Case {
    size_t textBytes;
    size_t payloadBytes;
  };
  // Expected sizes trace the padding. 0, 1 or 15 bytes pad to one block, giving 16 + 16 = 32
  // bytes. 16 bytes gain a whole padding block (48). 34 bytes pad to 48 plus the IV, giving 64.
  const Case cases[] = {{0, 32}, {1, 32}, {15, 32}, {16, 48}, {34, 64}};
  for (const Case& c : cases) {
    std::string text(c.textBytes, 'x');
    // The IV here is random, so only the size and the round trip can be checked, not the bytes.
    Bytes payload = encipherPayload(text, kTestPayloadKey);
    EXPECT_EQ(payload.size(), c.payloadBytes) << c.textBytes;
    std::string back;
    ASSERT_TRUE(decipherPayload(payload, kTestPayloadKey, back)) << c.textBytes;
    EXPECT_EQ(back, text);
  }
}

TEST(Cipher, FreshIvEachTime) {
  Bytes a = encipherPayload("{\"username\":\"ana\"}", kTestPayloadKey);
  Bytes b = encipherPayload("{\"username\":\"ana\"}", kTestPayloadKey);
  // Two calls draw separate IVs, so both the IV and the whole payload differ for equal text.
  EXPECT_NE(Bytes(a.begin(), a.begin() + 16), Bytes(b.begin(), b.begin() + 16));
  EXPECT_NE(a, b);
}

TEST(Cipher, RefusesBadPayloadsAndKeys) {
  Bytes good = encipherPayload("{\"a\":1}", kTestPayloadKey);
  std::string out = "untouched";
  // 31 bytes is one short of the 32-byte minimum (IV plus one block).
  EXPECT_FALSE(decipherPayload(Bytes(good.begin(), good.begin() + 31), kTestPayloadKey, out));
  Bytes misaligned = good;
  // `resize` appends zeros up to 40 bytes, which is not a multiple of 16.
  misaligned.resize(40);
  EXPECT_FALSE(decipherPayload(misaligned, kTestPayloadKey, out));
  EXPECT_FALSE(decipherPayload(good, "short key", out));
  // None of the refused calls wrote to `out`.
  EXPECT_EQ(out, "untouched");
  // A 17-byte key is refused when enciphering as well.
  EXPECT_TRUE(encipherPayload("x", "seventeen chars!!").empty());
  // A wrong key almost always leaves bad padding; never the original text.
  std::string wrong;
  // Checked only when deciphering succeeds, since a wrong key can by chance leave valid padding.
  if (decipherPayload(good, "WrongKey-0123abc", wrong)) {
    EXPECT_NE(wrong, "{\"a\":1}");
  }
}

}  // namespace
}  // namespace testclient
