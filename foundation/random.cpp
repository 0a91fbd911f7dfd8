// The process-wide generator and the secret bytes. The generator behaves
// exactly as a standard MT19937 constructed from one 32-bit seed, read from a
// random device that is opened only for that read; it is never reseeded.
// Tokens come from the operating system's random bytes, never from the
// generator, so they cannot be predicted from game behaviour. The bytes are
// drawn a block at a time (one system call per block instead of one per
// value) and each byte is handed out once.
#include "foundation/random.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace {

constexpr char kTokenAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kTokenAlphabetSize = sizeof kTokenAlphabet - 1;
static_assert(kTokenAlphabetSize == 36);
// Bytes from this value up are drawn again: 252 = 7 x 36, so every character
// of the alphabet is equally likely.
constexpr unsigned kTokenByteLimit = 256 / kTokenAlphabetSize * kTokenAlphabetSize;

uint32_t seedValue() {
  std::random_device device("default");
  return static_cast<uint32_t>(device());
}

// Secret bytes of the operating system, drawn in blocks.
class SecretBytes {
 public:
  uint8_t next() {
    if (used_ == block_.size()) refill();
    return block_[used_++];
  }

 private:
  void refill() {
    size_t filled = 0;
    while (filled < block_.size()) {
      const ssize_t got = ::getrandom(block_.data() + filled, block_.size() - filled, 0);
      if (got > 0) {
        filled += static_cast<size_t>(got);
      } else if (got < 0 && errno != EINTR) {
        // No getrandom: the random device reads the same source.
        std::random_device device("default");
        while (filled < block_.size()) {
          const uint32_t value = static_cast<uint32_t>(device());
          const size_t count = std::min(sizeof value, block_.size() - filled);
          std::memcpy(block_.data() + filled, &value, count);
          filled += count;
        }
      }
    }
    used_ = 0;
  }

  std::array<uint8_t, 4096> block_{};
  size_t used_ = block_.size();
};

SecretBytes& secretBytes() {
  thread_local SecretBytes bytes;
  return bytes;
}

}  // namespace

std::mt19937& rng() {
  static std::mt19937 engine(seedValue());
  return engine;
}

uint32_t random32() { return static_cast<uint32_t>(rng()()); }

uint32_t randomDeviceValue() {
  SecretBytes& bytes = secretBytes();
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | bytes.next();
  return value;
}

std::string randomToken(size_t n) {
  SecretBytes& bytes = secretBytes();
  std::string token(n, '\0');
  for (char& c : token) {
    unsigned byte = bytes.next();
    while (byte >= kTokenByteLimit) byte = bytes.next();
    c = kTokenAlphabet[byte % kTokenAlphabetSize];
  }
  return token;
}
