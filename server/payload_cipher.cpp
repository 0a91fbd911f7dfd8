// AES-128 (FIPS-197) with CBC chaining and PKCS#7 padding, and the payload
// key it runs under. The S-boxes are derived once from the GF(2^8) inverse and
// the affine map rather than typed in, so a typo cannot hide in a table; the
// self test checks the result against the FIPS-197 example at every start.
//
// State layout: the 16 bytes of a block in column order, byte r + 4c is row r
// of column c, as in FIPS-197 section 3.4.
#include "server/payload_cipher.h"

#include "foundation/log.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace {

struct SBoxes {
  std::array<uint8_t, 256> forward{};
  std::array<uint8_t, 256> inverse{};
};

// Multiplies in GF(2^8) by shift and add: each set bit of b XORs the current a into the product,
// and a is doubled each step, folding 0x1B back in when its top bit falls out. Example gfMul(0x80,
// 2): the first pass only doubles a to 0x00 ^ 0x1B = 0x1B, the second adds it, so the result is
// 0x1B.
uint8_t gfMul(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  while (b != 0) {
    if (b & 1) product ^= a;
    const bool carry = (a & 0x80) != 0;
    a = static_cast<uint8_t>(a << 1);
    if (carry) a ^= 0x1B;  // reduce by x^8 + x^4 + x^3 + x + 1 (0x11B)
    b >>= 1;
  }
  return product;
}

// Rotates a byte left by n bits; the callers only pass n from 1 to 4.
uint8_t rotl8(uint8_t v, int n) { return static_cast<uint8_t>((v << n) | (v >> (8 - n))); }

// Builds both tables in one pass: forward[a] is the affine map of a's inverse, and inverse[s] = a
// is written at the same time, which is complete only because forward turns out to be a
// permutation of all 256 bytes.
SBoxes makeSBoxes() {
  SBoxes boxes;
  for (int a = 0; a < 256; ++a) {
    // The multiplicative inverse is a^254; 0 maps to 0.
    uint8_t inv = 0;
    if (a != 0) {
      uint8_t power = static_cast<uint8_t>(a);
      inv = 1;
      // Square and multiply over 254 = 0b11111110: bit 0 is clear, so the first pass only squares,
      // and bits 1 to 7 collect a^(2+4+...+128) = a^254, the inverse of a nonzero byte because
      // a^255 = 1.
      for (int e = 254; e != 0; e >>= 1) {
        if (e & 1) inv = gfMul(inv, power);
        power = gfMul(power, power);
      }
    }
    // The affine map is the byte XOR its rotations by 1 to 4, plus 0x63; for a = 0 the inverse is
    // 0, so forward[0] = 0x63.
    const uint8_t s = inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63;
    boxes.forward[static_cast<size_t>(a)] = s;
    boxes.inverse[s] = static_cast<uint8_t>(a);
  }
  return boxes;
}

const SBoxes& sboxes() {
  // A function-local static is initialised once, on the first call from either direction or from
  // the key schedule.
  static const SBoxes boxes = makeSBoxes();  // computed once, on first use
  return boxes;
}

void addRoundKey(uint8_t* state, const uint8_t* roundKey) {
  for (size_t i = 0; i < kAesBlockBytes; ++i) state[i] ^= roundKey[i];
}

// The table passed in picks the direction, so one routine serves the cipher and the inverse
// cipher.
void subBytes(uint8_t* state, const std::array<uint8_t, 256>& box) {
  for (size_t i = 0; i < kAesBlockBytes; ++i) state[i] = box[state[i]];
}

// Row r moves left by r places: new column c takes old column (c + r) % 4, e.g. r = 1, c = 3 sets
// state[13] from old[1]; row 0 stays put, and the copy is needed because reads and writes overlap.
void shiftRows(uint8_t* state) {
  uint8_t old[16];
  std::memcpy(old, state, 16);
  for (int r = 1; r < 4; ++r)
    for (int c = 0; c < 4; ++c) state[r + 4 * c] = old[r + 4 * ((c + r) % 4)];
}

// Writes to exactly the slots that shiftRows read from, so it undoes shiftRows byte for byte.
void invShiftRows(uint8_t* state) {
  uint8_t old[16];
  std::memcpy(old, state, 16);
  for (int r = 1; r < 4; ++r)
    for (int c = 0; c < 4; ++c) state[r + 4 * ((c + r) % 4)] = old[r + 4 * c];
}

// Each column is multiplied by the matrix whose rows are 2,3,1,1 rotated; a0..a3 are copied first
// so later lines do not read bytes already replaced.
void mixColumns(uint8_t* state) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* col = state + 4 * c;
    const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    col[0] = gfMul(a0, 2) ^ gfMul(a1, 3) ^ a2 ^ a3;
    col[1] = a0 ^ gfMul(a1, 2) ^ gfMul(a2, 3) ^ a3;
    col[2] = a0 ^ a1 ^ gfMul(a2, 2) ^ gfMul(a3, 3);
    col[3] = gfMul(a0, 3) ^ a1 ^ a2 ^ gfMul(a3, 2);
  }
}

// Uses the inverse matrix, rows of 14,11,13,9 rotated, so it undoes mixColumns column by column.
void invMixColumns(uint8_t* state) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* col = state + 4 * c;
    const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    col[0] = gfMul(a0, 14) ^ gfMul(a1, 11) ^ gfMul(a2, 13) ^ gfMul(a3, 9);
    col[1] = gfMul(a0, 9) ^ gfMul(a1, 14) ^ gfMul(a2, 11) ^ gfMul(a3, 13);
    col[2] = gfMul(a0, 13) ^ gfMul(a1, 9) ^ gfMul(a2, 14) ^ gfMul(a3, 11);
    col[3] = gfMul(a0, 11) ^ gfMul(a1, 13) ^ gfMul(a2, 9) ^ gfMul(a3, 14);
  }
}

// The payload key; unset until loadPayloadKey or setPayloadKey succeeds.
struct PayloadKey {
  // Only when set is true may bytes be used as a key; clearPayloadKey zeroes both fields together.
  bool set = false;
  uint8_t bytes[kPayloadKeyChars] = {};
};
PayloadKey payloadKey;

// Only for the self test's round trip when no key is configured; it never
// deciphers a client's payload.
constexpr char kSelfTestKey[] = "self-test key 16";
// sizeof counts the terminating NUL, hence the minus one: the literal must hold exactly
// kPayloadKeyChars characters to be read as a 16-byte key.
static_assert(sizeof(kSelfTestKey) - 1 == kPayloadKeyChars);

std::mt19937& ivGenerator() {
  // One generator, seeded once, gives the IV bytes for every encryptWith call.
  static std::mt19937 generator{std::random_device{}()};  // seeded once, on first use
  return generator;
}

// Returns the 16 IV bytes followed by the CBC ciphertext, the layout decryptPayload reads back; a
// 35-byte plaintext pads to 48 bytes, so 64 bytes in all.
std::vector<uint8_t> encryptWith(const uint8_t key[16], const std::string& plaintext) {
  uint8_t iv[kAesBlockBytes];
  // Each IV byte is the low 8 bits of one generator output, so every call draws 16 outputs.
  for (uint8_t& b : iv) b = static_cast<uint8_t>(ivGenerator()() & 0xFF);
  std::vector<uint8_t> out(iv, iv + kAesBlockBytes);
  const std::vector<uint8_t> cipher = aesCbcEncrypt(key, iv, plaintext);
  out.insert(out.end(), cipher.begin(), cipher.end());
  return out;
}

// Accepts exactly 16 characters from space (0x20) to tilde (0x7E); a kept line break or any byte
// at or above 0x80 fails.
bool validKeyText(const std::string& key) {
  if (key.size() != kPayloadKeyChars) return false;
  for (char ch : key)
    if (ch < 0x20 || ch > 0x7E) return false;
  return true;
}

}  // namespace

void aesExpandKey(const uint8_t key[16], uint8_t roundKeys[kAesRoundKeyBytes]) {
  // Successive doublings in GF(2^8): after 0x80 the doubling reduces to 0x1B, then 0x36.
  static constexpr uint8_t rcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};
  const auto& box = sboxes().forward;
  std::memcpy(roundKeys, key, 16);
  // Builds 44 four-byte words, the key being the first 4: word i is word i-4 XOR t, where t is
  // word i-1, rotated, substituted and XORed with rcon at every fourth word.
  for (size_t i = 4; i < 44; ++i) {
    uint8_t t[4];
    std::memcpy(t, roundKeys + 4 * (i - 1), 4);
    if (i % 4 == 0) {
      // Rotation and substitution in one step; the old t[0] is saved because it is overwritten
      // before it lands in t[3]. i / 4 - 1 runs from 0 to 9 over i = 4, 8, ..., 40.
      const uint8_t first = t[0];
      t[0] = static_cast<uint8_t>(box[t[1]] ^ rcon[i / 4 - 1]);
      t[1] = box[t[2]];
      t[2] = box[t[3]];
      t[3] = box[first];
    }
    for (size_t j = 0; j < 4; ++j) roundKeys[4 * i + j] = roundKeys[4 * (i - 4) + j] ^ t[j];
  }
}

// Ten rounds: a first key addition, nine full rounds, then a last round without mixColumns; round
// key r starts at byte 16 * r, the last at 160.
void aesEncryptBlock(const uint8_t roundKeys[kAesRoundKeyBytes], uint8_t block[16]) {
  const auto& box = sboxes().forward;
  addRoundKey(block, roundKeys);
  for (int round = 1; round < 10; ++round) {
    subBytes(block, box);
    shiftRows(block);
    mixColumns(block);
    addRoundKey(block, roundKeys + 16 * round);
  }
  subBytes(block, box);
  shiftRows(block);
  addRoundKey(block, roundKeys + 160);
}

// Runs the round keys from 10 back to 0 and applies each inverse step in reverse order, so
// addRoundKey comes before invMixColumns and the round keys need no transforming.
void aesDecryptBlock(const uint8_t roundKeys[kAesRoundKeyBytes], uint8_t block[16]) {
  const auto& box = sboxes().inverse;
  addRoundKey(block, roundKeys + 160);
  for (int round = 9; round >= 1; --round) {
    invShiftRows(block);
    subBytes(block, box);
    addRoundKey(block, roundKeys + 16 * round);
    invMixColumns(block);
  }
  invShiftRows(block);
  subBytes(block, box);
  addRoundKey(block, roundKeys);
}

// Decrypts a copy in place; out is written only after the padding check passes.
bool aesCbcDecrypt(const uint8_t key[16], const uint8_t iv[16], const uint8_t* data, size_t length, std::string& out) {
  if (length == 0 || length % kAesBlockBytes != 0) return false;
  uint8_t roundKeys[kAesRoundKeyBytes];
  aesExpandKey(key, roundKeys);
  std::string plain(reinterpret_cast<const char*>(data), length);
  uint8_t previous[kAesBlockBytes];
  std::memcpy(previous, iv, kAesBlockBytes);
  for (size_t offset = 0; offset < length; offset += kAesBlockBytes) {
    uint8_t* block = reinterpret_cast<uint8_t*>(plain.data()) + offset;
    uint8_t cipherBlock[kAesBlockBytes];
    // The ciphertext block is saved before being overwritten, as it is the chaining value XORed
    // into the next block.
    std::memcpy(cipherBlock, block, kAesBlockBytes);
    aesDecryptBlock(roundKeys, block);
    for (size_t i = 0; i < kAesBlockBytes; ++i) block[i] ^= previous[i];
    std::memcpy(previous, cipherBlock, kAesBlockBytes);
  }
  // The copy is never empty here, since length was checked. The last byte gives the padding
  // length, which must be from 1 to 16 with every padding byte equal to it: 48 bytes ending in
  // thirteen 0x0D bytes leave 35.
  const uint8_t pad = static_cast<uint8_t>(plain.back());
  if (pad < 1 || pad > kAesBlockBytes) return false;
  for (size_t i = length - pad; i < length; ++i)
    if (static_cast<uint8_t>(plain[i]) != pad) return false;
  plain.resize(length - pad);
  out = std::move(plain);
  return true;
}

std::vector<uint8_t> aesCbcEncrypt(const uint8_t key[16], const uint8_t iv[16], const std::string& plaintext) {
  uint8_t roundKeys[kAesRoundKeyBytes];
  aesExpandKey(key, roundKeys);
  // Padding is always added, from 1 to 16 bytes: 35 bytes get 13 bytes of 0x0D, and 32 bytes get a
  // full block of 0x10.
  const size_t pad = kAesBlockBytes - plaintext.size() % kAesBlockBytes;
  std::vector<uint8_t> data(plaintext.begin(), plaintext.end());
  data.insert(data.end(), pad, static_cast<uint8_t>(pad));
  // Points at the IV first, then at each block just encrypted in place, which is the chaining
  // value for the next block.
  const uint8_t* previous = iv;
  for (size_t offset = 0; offset < data.size(); offset += kAesBlockBytes) {
    uint8_t* block = data.data() + offset;
    for (size_t i = 0; i < kAesBlockBytes; ++i) block[i] ^= previous[i];
    aesEncryptBlock(roundKeys, block);
    previous = block;
  }
  return data;
}

bool decryptPayload(const std::vector<uint8_t>& payload, std::string& out) {
  // The payload must hold the IV plus at least one block; aesCbcDecrypt checks alignment and
  // padding.
  if (!payloadKey.set || payload.size() < 2 * kAesBlockBytes) return false;
  return aesCbcDecrypt(payloadKey.bytes, payload.data(), payload.data() + kAesBlockBytes,
                       payload.size() - kAesBlockBytes, out);
}

std::vector<uint8_t> encryptPayload(const std::string& plaintext) {
  // An empty vector stands for no key; a real result is never empty, as it holds at least 32
  // bytes.
  if (!payloadKey.set) return {};
  return encryptWith(payloadKey.bytes, plaintext);
}

bool aesSelfTest() {
  // FIPS-197 Appendix C.1.
  static constexpr uint8_t key[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                      0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
  static constexpr uint8_t plain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                        0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  static constexpr uint8_t cipher[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                         0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
  uint8_t roundKeys[kAesRoundKeyBytes];
  aesExpandKey(key, roundKeys);
  uint8_t block[16];
  std::memcpy(block, plain, 16);
  aesEncryptBlock(roundKeys, block);
  if (std::memcmp(block, cipher, 16) != 0) return false;
  aesDecryptBlock(roundKeys, block);
  if (block[0] != 0x00 || block[15] != 0xFF) return false;

  const std::string text = R"({"username":"ayse","password":"x1"})";
  // The live key is used when one is set, so the start-up test exercises the key clients will use.
  const uint8_t* roundTripKey = payloadKey.set ? payloadKey.bytes : reinterpret_cast<const uint8_t*>(kSelfTestKey);
  const std::vector<uint8_t> sealed = encryptWith(roundTripKey, text);
  if (sealed.size() < 2 * kAesBlockBytes) return false;
  std::string back;
  if (!aesCbcDecrypt(roundTripKey, sealed.data(), sealed.data() + kAesBlockBytes, sealed.size() - kAesBlockBytes, back))
    return false;
  return back == text;
}

bool setPayloadKey(const std::string& key) {
  // Clearing first means a rejected text leaves no key set, rather than the previous one.
  clearPayloadKey();
  if (!validKeyText(key)) return false;
  std::memcpy(payloadKey.bytes, key.data(), kPayloadKeyChars);
  payloadKey.set = true;
  return true;
}

// Assigning a value-initialised PayloadKey zeroes the key bytes and clears set.
void clearPayloadKey() { payloadKey = PayloadKey{}; }

bool hasPayloadKey() { return payloadKey.set; }

bool loadPayloadKey(const std::string& baseDir) {
  std::string key;
  std::string source;
  // The environment value wins whenever it is present, even if malformed: the file is then not
  // read.
  if (const char* env = std::getenv("BRIMWHIRL_PAYLOAD_KEY")) {
    key = env;
    source = "BRIMWHIRL_PAYLOAD_KEY";
  } else {
    source = baseDir + "/payload.key";
    std::ifstream file(source, std::ios::binary);
    if (!file) {
      clearPayloadKey();
      logLine("WARN", "no payload key (BRIMWHIRL_PAYLOAD_KEY or %s): enciphered messages are refused", source.c_str());
      return false;
    }
    key.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // Removes one trailing "\n" and then one "\r", so a key followed by "\n" or "\r\n" is
    // accepted; a second line break leaves 17 characters and is refused.
    if (!key.empty() && key.back() == '\n') key.pop_back();
    if (!key.empty() && key.back() == '\r') key.pop_back();
  }
  const bool ok = setPayloadKey(key);
  // The local copy of the key text is overwritten once it has been copied into payloadKey.
  std::fill(key.begin(), key.end(), '\0');
  if (!ok) {
    logLine("WARN", "payload key from %s is not %zu printable characters: enciphered messages are refused",
            source.c_str(), kPayloadKeyChars);
    return false;
  }
  logLine("INFO", "payload key from %s", source.c_str());
  return true;
}
