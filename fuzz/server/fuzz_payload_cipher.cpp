// Arbitrary enciphered payloads: decryptPayload refuses or returns a text no
// longer than the ciphertext, and anything enciphered deciphers to itself.
#include "server/payload_cipher.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = setPayloadKey("fuzzing-key-0016");
  (void)ready;
  const std::vector<uint8_t> payload(data, data + size);
  std::string out;
  if (decryptPayload(payload, out) && (size < 32 || out.size() > size - 17)) std::abort();
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string back;
  if (!decryptPayload(encryptPayload(text), back) || back != text) std::abort();
  return 0;
}
