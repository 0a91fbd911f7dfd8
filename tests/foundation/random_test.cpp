// Randomness: the generator is the standard MT19937 and tokens use the
// alphabet evenly.
#include "foundation/random.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

TEST(Random, Random32IsTheNextOutputOfTheSharedEngine) {
  std::mt19937 copy = rng();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(random32(), copy());
  EXPECT_EQ(&rng(), &rng());
}

TEST(Random, TokensHaveTheLengthAskedAndOnlyAlphabetCharacters) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{16}, size_t{64}}) {
    std::string token = randomToken(n);
    EXPECT_EQ(token.size(), n);
    EXPECT_EQ(token.find_first_not_of(kAlphabet), std::string::npos) << token;
  }
}

TEST(Random, TokensCoverTheAlphabetAndDoNotRepeat) {
  std::set<char> seen;
  std::set<std::string> tokens;
  for (int i = 0; i < 250; ++i) {
    std::string token = randomToken(16);
    seen.insert(token.begin(), token.end());
    tokens.insert(token);
  }
  EXPECT_EQ(seen.size(), kAlphabet.size());
  EXPECT_EQ(tokens.size(), 250u);
}

// 360,000 characters: about 10,000 each (a spread of about 100). A byte
// taken modulo 36 without drawing again would give the first four about
// 11,250.
TEST(Random, TokenCharactersAreEquallyLikely) {
  std::map<char, int> counts;
  for (int i = 0; i < 3600; ++i)
    for (const char c : randomToken(100)) ++counts[c];
  ASSERT_EQ(counts.size(), kAlphabet.size());
  for (const auto& [c, count] : counts) {
    EXPECT_GT(count, 9400) << c;
    EXPECT_LT(count, 10600) << c;
  }
}

TEST(Random, DeviceValuesVary) {
  std::set<uint32_t> values;
  for (int i = 0; i < 16; ++i) values.insert(randomDeviceValue());
  EXPECT_GT(values.size(), 12u);
}

}  // namespace
