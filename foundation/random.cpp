// The process-wide generator and random device. The generator behaves exactly
// as a standard MT19937 constructed from one 32-bit seed, read from a random
// device that is opened only for that read; it is never reseeded. Tokens come
// from a second, long-lived random device, never from the generator, so they
// cannot be predicted from game behaviour.
#include "foundation/random.h"

namespace {

constexpr char kTokenAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kTokenAlphabetSize = sizeof kTokenAlphabet - 1;
static_assert(kTokenAlphabetSize == 36);

std::random_device& sharedDevice() {
  static std::random_device device("default");
  return device;
}

uint32_t seedValue() {
  std::random_device device("default");
  return static_cast<uint32_t>(device());
}

}  // namespace

std::mt19937& rng() {
  static std::mt19937 engine(seedValue());
  return engine;
}

uint32_t random32() { return static_cast<uint32_t>(rng()()); }

uint32_t randomDeviceValue() { return static_cast<uint32_t>(sharedDevice()()); }

std::string randomToken(size_t n) {
  std::string token(n, '\0');
  for (char& c : token) c = kTokenAlphabet[randomDeviceValue() % kTokenAlphabetSize];
  return token;
}
