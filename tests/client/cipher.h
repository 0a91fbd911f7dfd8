// Enciphered payloads (message type 4) as the game client makes them, built
// on OpenSSL's AES so that it cross-checks the server's own cipher.
//
// Payload: bytes 0..15 the initialisation vector, then AES-128-CBC
// ciphertext of the JSON text with PKCS#7 padding (1 to 16 bytes of value n),
// a non-zero multiple of 16 bytes. The key is the 16 characters of the
// payload key used as bytes.
#pragma once

#include <string>

#include "tests/client/wire.h"

namespace testclient {

// The payload key the harness gives the server under test.
inline const std::string kTestPayloadKey = "TestKey-0123abcd";

// IV (random) followed by the ciphertext; empty when the key is not 16 bytes.
Bytes encipherPayload(const std::string& plaintext, const std::string& key);
// The same with a given 16-byte IV (for known-answer tests).
Bytes encipherPayload(const std::string& plaintext, const std::string& key, const uint8_t iv[16]);
// Deciphers IV + ciphertext; false for a short or misaligned payload, a key
// that is not 16 bytes, or bad padding.
bool decipherPayload(const Bytes& payload, const std::string& key, std::string& out);

}  // namespace testclient
