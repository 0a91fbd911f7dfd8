// PBKDF2-HMAC-SHA-256 password hashes through OpenSSL's libcrypto, and the
// constant-time check of a given password against a stored value.
//
// Stored values come from files, so their parsing bounds every field: the
// prefix must match exactly, the iteration count is 1..kMaxPasswordIterations
// in decimal, the salt 1..64 bytes and the hash exactly 32 bytes of hex.

// The low-level SHA-256 calls are marked deprecated in OpenSSL 3 in favour of
// the EVP layer; they stay available and are what lets the derivation reuse
// the two HMAC key states (see derive).
#define OPENSSL_SUPPRESS_DEPRECATED

#include "accounts/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <charconv>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr std::string_view kPrefix = "pbkdf2-sha256$";
constexpr size_t kSaltBytes = 16;
constexpr size_t kMaxSaltBytes = 64;
constexpr size_t kHashBytes = 32;

using Digest = std::array<unsigned char, kHashBytes>;

struct ParsedHash {
  int iterations = 0;
  std::vector<unsigned char> salt;
  Digest hash{};
};

void appendHex(std::string& out, const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool readHex(std::string_view text, unsigned char* out, size_t n) {
  if (text.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    int high = hexDigit(text[2 * i]);
    int low = hexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

bool parseHash(std::string_view stored, ParsedHash& parsed) {
  if (stored.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string_view rest = stored.substr(kPrefix.size());
  size_t first = rest.find('$');
  if (first == std::string_view::npos) return false;
  size_t second = rest.find('$', first + 1);
  if (second == std::string_view::npos) return false;
  std::string_view count = rest.substr(0, first);
  std::string_view salt = rest.substr(first + 1, second - first - 1);
  std::string_view hash = rest.substr(second + 1);

  if (count.empty() || count.size() > 7 || count[0] == '0') return false;
  auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), parsed.iterations);
  if (error != std::errc() || end != count.data() + count.size()) return false;
  if (parsed.iterations < 1 || parsed.iterations > kMaxPasswordIterations) return false;

  if (salt.empty() || salt.size() % 2 != 0 || salt.size() > 2 * kMaxSaltBytes) return false;
  parsed.salt.resize(salt.size() / 2);
  if (!readHex(salt, parsed.salt.data(), parsed.salt.size())) return false;
  return readHex(hash, parsed.hash.data(), parsed.hash.size());
}

// PBKDF2-HMAC-SHA-256, first (and only) 32-byte block: the same bits as
// PKCS5_PBKDF2_HMAC with EVP_sha256(). HMAC hashes the key block padded with
// 0x36 (inner) and 0x5c (outer) ahead of each message; both states are
// computed once and copied for every round, so a round costs exactly two
// compressions of a 32-byte message. Through the EVP layer every round also
// paid for context set-up and copies, about 2.5 times the work.
Digest derive(std::string_view password, const unsigned char* salt, size_t saltBytes, int iterations) {
  constexpr size_t kBlockBytes = 64;
  unsigned char key[kBlockBytes] = {};
  if (password.size() > kBlockBytes)
    SHA256(reinterpret_cast<const unsigned char*>(password.data()), password.size(), key);
  else if (!password.empty())
    std::memcpy(key, password.data(), password.size());
  unsigned char pad[kBlockBytes];
  SHA256_CTX inner;
  SHA256_CTX outer;
  for (size_t i = 0; i < kBlockBytes; ++i) pad[i] = key[i] ^ 0x36;
  SHA256_Init(&inner);
  SHA256_Update(&inner, pad, kBlockBytes);
  for (size_t i = 0; i < kBlockBytes; ++i) pad[i] = key[i] ^ 0x5c;
  SHA256_Init(&outer);
  SHA256_Update(&outer, pad, kBlockBytes);
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(pad, sizeof pad);

  // U1 = HMAC(password, salt || INT(1)); Un = HMAC(password, Un-1); T = U1 ^ U2 ^ ...
  const unsigned char blockIndex[4] = {0, 0, 0, 1};
  Digest u{};
  SHA256_CTX round = inner;
  SHA256_Update(&round, salt, saltBytes);
  SHA256_Update(&round, blockIndex, sizeof blockIndex);
  SHA256_Final(u.data(), &round);
  round = outer;
  SHA256_Update(&round, u.data(), u.size());
  SHA256_Final(u.data(), &round);
  Digest out = u;
  for (int i = 1; i < iterations; ++i) {
    round = inner;
    SHA256_Update(&round, u.data(), u.size());
    SHA256_Final(u.data(), &round);
    round = outer;
    SHA256_Update(&round, u.data(), u.size());
    SHA256_Final(u.data(), &round);
    for (size_t j = 0; j < out.size(); ++j) out[j] ^= u[j];
  }
  OPENSSL_cleanse(&inner, sizeof inner);
  OPENSSL_cleanse(&outer, sizeof outer);
  OPENSSL_cleanse(&round, sizeof round);
  OPENSSL_cleanse(u.data(), u.size());
  return out;
}

Digest sha256(std::string_view text) {
  Digest out{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), out.data(), &length, EVP_sha256(), nullptr);
  return out;
}

bool sameDigest(const Digest& a, const Digest& b) { return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

void randomSalt(unsigned char* salt, size_t n) {
  if (RAND_bytes(salt, static_cast<int>(n)) == 1) return;
  std::random_device device;
  for (size_t i = 0; i < n; ++i) salt[i] = static_cast<unsigned char>(device());
}

}  // namespace

std::string hashPassword(std::string_view password, int iterations) {
  if (iterations < 1) iterations = 1;
  if (iterations > kMaxPasswordIterations) iterations = kMaxPasswordIterations;
  unsigned char salt[kSaltBytes];
  randomSalt(salt, sizeof salt);
  Digest hash = derive(password, salt, sizeof salt, iterations);
  std::string out(kPrefix);
  out += std::to_string(iterations);
  out += '$';
  appendHex(out, salt, sizeof salt);
  out += '$';
  appendHex(out, hash.data(), hash.size());
  return out;
}

bool isPasswordHash(std::string_view stored) {
  ParsedHash parsed;
  return parseHash(stored, parsed);
}

PasswordCheck checkPassword(std::string_view stored, std::string_view given) {
  PasswordCheck result;
  ParsedHash parsed;
  if (parseHash(stored, parsed)) {
    Digest hash = derive(given, parsed.salt.data(), parsed.salt.size(), parsed.iterations);
    result.matches = sameDigest(hash, parsed.hash);
    result.rehash = result.matches && parsed.iterations < kPasswordIterations;
    return result;
  }
  if (stored.empty()) return result;
  // A legacy clear password: compare digests so the time does not depend on
  // the length of the common prefix.
  result.matches = sameDigest(sha256(stored), sha256(given));
  result.rehash = result.matches;
  return result;
}
