// toLower: only ASCII capitals change; UTF-8 letters pass through.
#include "foundation/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, ToLowerChangesOnlyAsciiCapitals) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"AbcXYZ019", "abcxyz019"},
      {"@[`{", "@[`{"},  // the bytes just outside A-Z and a-z
      {"\xC3\x87"
       "ALI\xC4\x9E",
       "\xC3\x87"
       "ali\xC4\x9E"},                         // Ç and Ğ stay
      {"\xC4\xB0STANBUL", "\xC4\xB0stanbul"},  // İ stays
      {std::string("A\0B", 3), std::string("a\0b", 3)},
      {"\xFF\x80Z", "\xFF\x80z"},
  };
  for (const Case& c : cases) EXPECT_EQ(toLower(c.in), c.out) << c.in;
}

}  // namespace
