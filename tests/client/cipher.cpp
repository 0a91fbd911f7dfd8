// AES-128-CBC with PKCS#7 through OpenSSL's EVP interface. The context is
// freed on every path (one small RAII holder).
#include "tests/client/cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace testclient {
namespace {

// Both the AES-128 key length and the CBC block length, which is also the IV length and the unit
// the payload size must be a multiple of.
constexpr size_t kBlock = 16;

// Deleter for std::unique_ptr, so every early return below frees the EVP context.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The 16 characters of the key are used as raw key bytes, with no hashing or decoding.
const unsigned char* keyBytes(const std::string& key) { return reinterpret_cast<const unsigned char*>(key.data()); }

}  // namespace

Bytes encipherPayload(const std::string& plaintext, const std::string& key, const uint8_t iv[16]) {
  // A wrong key length yields an empty payload, which callers and tests read as failure.
  if (key.size() != kBlock) return {};
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, keyBytes(key), iv) != 1) return {};
  // The IV is the payload's first block. The ciphertext is at most one block longer than the text,
  // because PKCS#7 always adds 1 to 16 bytes.
  Bytes out(iv, iv + kBlock);
  out.resize(kBlock + plaintext.size() + kBlock);
  int written = 0;
  int total = 0;
  if (EVP_EncryptUpdate(ctx.get(), out.data() + kBlock, &written,
                        reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1)
    return {};
  total = written;
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + kBlock + total, &written) != 1) return {};
  total += written;
  // Trims to what OpenSSL wrote. For example, 5 bytes of text give 0 bytes from update and 16 from
  // final, so the payload is 16 + 16 = 32 bytes.
  out.resize(kBlock + static_cast<size_t>(total));
  return out;
}

Bytes encipherPayload(const std::string& plaintext, const std::string& key) {
  uint8_t iv[kBlock];
  // Each call draws a fresh IV, so equal texts encipher differently. A failing generator yields an
  // empty payload.
  if (RAND_bytes(iv, kBlock) != 1) return {};
  return encipherPayload(plaintext, key, iv);
}

bool decipherPayload(const Bytes& payload, const std::string& key, std::string& out) {
  // Size checks come first: at least the IV plus one block, in whole blocks. On every false return
  // `out` is left as it was.
  if (key.size() != kBlock || payload.size() < 2 * kBlock || payload.size() % kBlock != 0) return false;
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, keyBytes(key), payload.data()) != 1)
    return false;
  // The payload size exceeds the deciphered text, so this buffer is large enough for update and
  // final together.
  std::string text(payload.size(), '\0');
  int written = 0;
  if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(text.data()), &written, payload.data() + kBlock,
                        static_cast<int>(payload.size() - kBlock)) != 1)
    return false;
  int total = written;
  // The final step checks and strips the padding. A wrong key is usually caught here.
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(text.data()) + total, &written) != 1)
    return false;
  total += written;
  text.resize(static_cast<size_t>(total));
  out = std::move(text);
  return true;
}

}  // namespace testclient
