// The payload cipher against published AES vectors, an independent
// implementation (the openssl command line), and hostile payloads.
#include "server/payload_cipher.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Reads two hex digits per byte; a lone trailing digit is dropped, and std::stoi throws on a pair
// that is not hex.
std::vector<uint8_t> hex(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

// High nibble first, in lower case, to match the expected strings.
std::string toHex(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Used both through setPayloadKey and as raw key bytes, so tests can build ciphertexts by hand or
// with openssl under the same key.
const std::string kKey = "Brimwhirl-key-16";

// Every fixture test starts with the key set and clears it afterwards, so the global key does not
// leak into tests that expect none.
class PayloadCipher : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(setPayloadKey(kKey)); }
  void TearDown() override { clearPayloadKey(); }
};

TEST(AesBlock, Fips197AppendixC1) {
  const auto key = hex("000102030405060708090a0b0c0d0e0f");
  auto block = hex("00112233445566778899aabbccddeeff");
  uint8_t roundKeys[kAesRoundKeyBytes];
  // AES-128 has 11 round keys of 16 bytes; the last starts at 10 × 16 = 160.
  aesExpandKey(key.data(), roundKeys);
  // Last round key of the FIPS-197 C.1 schedule.
  EXPECT_EQ(toHex(roundKeys + 160, 16), "13111d7fe3944a17f307a78b4d2b30c5");
  aesEncryptBlock(roundKeys, block.data());
  EXPECT_EQ(toHex(block.data(), 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
  // The same expanded schedule decrypts, so one schedule serves both directions.
  aesDecryptBlock(roundKeys, block.data());
  EXPECT_EQ(toHex(block.data(), 16), "00112233445566778899aabbccddeeff");
}

// NIST SP 800-38A F.2.1 / F.2.2 (CBC-AES128). Our CBC always pads, so the
// published ciphertext is followed by one block of padding.
TEST(AesCbc, Sp800_38aVectors) {
  const auto key = hex("2b7e151628aed2a6abf7158809cf4f3c");
  const auto iv = hex("000102030405060708090a0b0c0d0e0f");
  const auto plain =
      hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
          "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const std::string expected =
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
  const std::string plainText(plain.begin(), plain.end());
  const auto cipher = aesCbcEncrypt(key.data(), iv.data(), plainText);
  // 64 bytes of plaintext are four whole blocks; a whole padding block makes 5 × 16 = 80, and only
  // the first 64 are compared.
  ASSERT_EQ(cipher.size(), 80u);
  EXPECT_EQ(toHex(cipher.data(), 64), expected);

  std::string back;
  ASSERT_TRUE(aesCbcDecrypt(key.data(), iv.data(), cipher.data(), cipher.size(), back));
  EXPECT_EQ(back, plainText);
}

// A plain TEST with no fixture, so it sets and clears the key itself and must leave it cleared.
TEST(AesCbc, SelfTestPassesWithAndWithoutKey) {
  clearPayloadKey();
  EXPECT_TRUE(aesSelfTest());
  ASSERT_TRUE(setPayloadKey(kKey));
  EXPECT_TRUE(aesSelfTest());
  clearPayloadKey();
}

TEST_F(PayloadCipher, OpensslEncryptedPayloadDeciphers) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl not installed";
  char dir[] = "/tmp/brim-cipher-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string in = std::string(dir) + "/plain", out = std::string(dir) + "/cipher";
  const std::string text = R"({"username":"deniz","password":"gol gol gol!"})";
  // openssl enc pads in the PKCS#7 manner by default, which decryptPayload must accept.
  std::ofstream(in, std::ios::binary) << text;
  const std::string ivHex = "f0e1d2c3b4a5968778695a4b3c2d1e0f";
  const std::string command = "openssl enc -aes-128-cbc -K " +
                              toHex(reinterpret_cast<const uint8_t*>(kKey.data()), 16) + " -iv " + ivHex + " -in " +
                              in + " -out " + out;
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream file(out, std::ios::binary);
  // A payload is the 16-byte IV followed by the ciphertext, so the IV goes in front of what
  // openssl wrote.
  std::vector<uint8_t> payload = hex(ivHex);
  payload.insert(payload.end(), std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  std::string back;
  ASSERT_TRUE(decryptPayload(payload, back));
  EXPECT_EQ(back, text);
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);
}

TEST_F(PayloadCipher, RoundTripAndFreshIvs) {
  const std::string sixteen = "0123456789abcdef";
  const auto a = encryptPayload(sixteen);
  const auto b = encryptPayload(sixteen);
  EXPECT_EQ(a.size(), 48u);  // IV, one data block, one whole padding block
  // Two seals of the same text differ, so each encryption draws a new IV.
  EXPECT_NE(a, b);
  std::string back;
  ASSERT_TRUE(decryptPayload(a, back));
  EXPECT_EQ(back, sixteen);
}

// Builds IV + one block whose plaintext is the given 16 bytes, so padding can
// be chosen freely.
std::vector<uint8_t> payloadWithBlock(const std::vector<uint8_t>& plainBlock) {
  // Does CBC by hand for one block: XOR the chosen plaintext with a fixed IV, encrypt, and append.
  // This makes padding bytes that encryptPayload would never produce.
  std::vector<uint8_t> iv(16, 0x5A);
  uint8_t roundKeys[kAesRoundKeyBytes];
  aesExpandKey(reinterpret_cast<const uint8_t*>(kKey.data()), roundKeys);
  std::vector<uint8_t> block = plainBlock;
  for (size_t i = 0; i < 16; ++i) block[i] ^= iv[i];
  aesEncryptBlock(roundKeys, block.data());
  iv.insert(iv.end(), block.begin(), block.end());
  return iv;
}

TEST_F(PayloadCipher, PaddingAndLengthRules) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    bool ok;
    std::string text;
  };
  // 13 bytes of text plus three bytes of 3 should open to the 13 'a's.
  std::vector<uint8_t> goodPad(13, 'a');
  goodPad.insert(goodPad.end(), {3, 3, 3});
  std::vector<uint8_t> mixedPad(13, 'a');
  // The last byte says 3, but the middle padding byte is 2, so every padding byte must match.
  mixedPad.insert(mixedPad.end(), {3, 2, 3});
  std::vector<uint8_t> zeroPad(16, 'a');
  // A padding length of 0 is refused, as is 17 below, which is more than one block of 16.
  zeroPad[15] = 0;
  std::vector<uint8_t> pad17(16, 'a');
  pad17[15] = 17;
  const std::vector<uint8_t> full(16, 16);
  // The length cases: 31 and 40 (IV plus 24) are not whole blocks; 16 is an IV with no data block;
  // empty has no IV.
  const std::vector<Case> cases = {
      {"whole padding block gives empty text", payloadWithBlock(full), true, ""},
      {"three bytes of padding", payloadWithBlock(goodPad), true, std::string(13, 'a')},
      {"padding bytes differ", payloadWithBlock(mixedPad), false, ""},
      {"last byte 0", payloadWithBlock(zeroPad), false, ""},
      {"last byte 17", payloadWithBlock(pad17), false, ""},
      {"31 bytes", std::vector<uint8_t>(31, 1), false, ""},
      {"IV plus 24 bytes", std::vector<uint8_t>(40, 1), false, ""},
      {"IV only", std::vector<uint8_t>(16, 1), false, ""},
      {"empty", {}, false, ""},
  };
  for (const Case& c : cases) {
    // Preset, so the check proves that a failed decrypt leaves the output unchanged.
    std::string out = "untouched";
    EXPECT_EQ(decryptPayload(c.payload, out), c.ok) << c.name;
    EXPECT_EQ(out, c.ok ? c.text : std::string("untouched")) << c.name;
  }
}

TEST(PayloadKey, RejectsMalformedKeysAndRefusesWithoutKey) {
  struct Case {
    std::string key;
    bool ok;
  };
  // Keys must be exactly 16 characters. Spaces pass; a tab or a byte outside ASCII is refused.
  const std::vector<Case> cases = {
      {"0123456789abcdef", true},
      {"with spaces 16ch", true},
      {"0123456789abcde", false},
      {"0123456789abcdefg", false},
      {std::string("0123456789abcd\te"), false},
      {std::string("0123456789abcde\xc3", 16), false},
  };
  for (const Case& c : cases) EXPECT_EQ(setPayloadKey(c.key), c.ok) << c.key;
  ASSERT_TRUE(setPayloadKey("0123456789abcdef"));
  const auto sealed = encryptPayload("{}");
  clearPayloadKey();
  std::string out;
  // Once the key is cleared, nothing opens and encryptPayload returns empty bytes instead of
  // sealing.
  EXPECT_FALSE(decryptPayload(sealed, out));
  EXPECT_TRUE(encryptPayload("{}").empty());
}

TEST(PayloadKey, LoadsFromEnvironmentThenFile) {
  char dir[] = "/tmp/brim-key-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/payload.key";
  // Cleared first, so that a key set in the test's own environment cannot win over the missing
  // file.
  unsetenv("BRIMWHIRL_PAYLOAD_KEY");
  EXPECT_FALSE(loadPayloadKey(dir));
  EXPECT_FALSE(hasPayloadKey());

  // The trailing newline is not taken as part of the key, since what the loaded key sealed opens
  // under the 16 characters alone.
  std::ofstream(file, std::ios::binary) << "file-key-0123456\n";
  EXPECT_TRUE(loadPayloadKey(dir));
  const auto fromFile = encryptPayload("x");
  // Setting the expected key and opening what the loaded key sealed shows which key was loaded.
  ASSERT_TRUE(setPayloadKey("file-key-0123456"));
  std::string out;
  EXPECT_TRUE(decryptPayload(fromFile, out));

  // The environment wins. (Opening a payload under a wrong key can still
  // find valid padding by chance, so the check seals under the loaded key.)
  setenv("BRIMWHIRL_PAYLOAD_KEY", "env-key-abcdefgh", 1);
  EXPECT_TRUE(loadPayloadKey(dir));
  const auto fromEnv = encryptPayload("x");
  ASSERT_TRUE(setPayloadKey("env-key-abcdefgh"));
  out.clear();
  EXPECT_TRUE(decryptPayload(fromEnv, out));
  EXPECT_EQ(out, "x");
  EXPECT_TRUE(!decryptPayload(fromFile, out) || out != "x");

  setenv("BRIMWHIRL_PAYLOAD_KEY", "short", 1);
  // A bad key in the environment fails the load and leaves no key, even though the file still
  // holds a valid one.
  EXPECT_FALSE(loadPayloadKey(dir));
  EXPECT_FALSE(hasPayloadKey());
  unsetenv("BRIMWHIRL_PAYLOAD_KEY");
  std::remove(file.c_str());
  rmdir(dir);
}

}  // namespace
