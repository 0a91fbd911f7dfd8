// The payload cipher: AES-128 in CBC mode with PKCS#7 padding, our own code,
// for the enciphered JSON payloads (message type 4) that game clients send.
//
// Enciphered payload layout:
//   bytes 0..15   initialisation vector
//   bytes 16..    ciphertext, a non-zero multiple of 16 bytes
// The plaintext is UTF-8 JSON text padded as PKCS#7 for 16-byte blocks
// (n bytes of value n, 1 <= n <= 16). The smallest valid payload is 32 bytes.
//
// The payload key is a secret of 16 printable ASCII characters shared with the
// game client; it is set once at start-up (environment or key file) and never
// logged, sent or written anywhere. Without a key every enciphered payload is
// refused. Main thread only: the tables and the IV generator are not locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kAesBlockBytes = 16;
constexpr size_t kAesRoundKeyBytes = 176;  // 11 round keys of 16 bytes
constexpr size_t kPayloadKeyChars = 16;

// FIPS-197 key schedule of AES-128.
void aesExpandKey(const uint8_t key[16], uint8_t roundKeys[kAesRoundKeyBytes]);
// FIPS-197 Cipher and Inverse Cipher of one block, in place.
void aesEncryptBlock(const uint8_t roundKeys[kAesRoundKeyBytes], uint8_t block[16]);
void aesDecryptBlock(const uint8_t roundKeys[kAesRoundKeyBytes], uint8_t block[16]);

// CBC decryption with a PKCS#7 check. False (out unchanged) when length is 0
// or not a multiple of 16, or when the padding is bad.
bool aesCbcDecrypt(const uint8_t key[16], const uint8_t iv[16], const uint8_t* data, size_t length, std::string& out);
// CBC encryption of the padded plaintext; the result holds no IV.
std::vector<uint8_t> aesCbcEncrypt(const uint8_t key[16], const uint8_t iv[16], const std::string& plaintext);

// Payload form under the payload key. decryptPayload is false for a payload
// under 32 bytes, a misaligned one, bad padding, or when no key is set.
bool decryptPayload(const std::vector<uint8_t>& payload, std::string& out);
// IV (random) followed by the ciphertext; empty when no key is set.
std::vector<uint8_t> encryptPayload(const std::string& plaintext);

// Known-answer test and round trip; run once at start-up. Without a payload
// key the round trip runs under a fixed test key.
bool aesSelfTest();

// The payload key. setPayloadKey is false (and the key unset) unless the text
// is exactly 16 printable ASCII characters.
bool setPayloadKey(const std::string& key);
void clearPayloadKey();
bool hasPayloadKey();
// Reads the key from the environment variable BRIMWHIRL_PAYLOAD_KEY or, when
// that is unset, from the file "payload.key" in the base folder (one trailing
// line break is allowed). Logs where the key came from, or a warning when
// there is none or it is malformed; never the key itself. True when a key is set.
bool loadPayloadKey(const std::string& baseDir);
