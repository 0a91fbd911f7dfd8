// toLower: only ASCII capitals change; UTF-8 letters pass through. cutUtf8:
// never splits a character.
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

TEST(Text, CutUtf8KeepsWholeCharacters) {
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  } cases[] = {
      {"", 0, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"a\xC3\xA7", 2, "a"},                                        // a two-byte character across the cut
      {"a\xC3\xA7", 3, "a\xC3\xA7"},                                // it fits
      {"ab\xE2\x82\xAC", 3, "ab"},                                  // a three-byte character
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 6, "\xF0\x9F\x98\x80"},  // four-byte characters
      {"\xC3\xA7", 1, ""},                                          // nothing whole fits
      {"\xA7\xA7\xA7\xA7\xA7", 3, "\xA7\xA7\xA7"},                  // not UTF-8: cut where it stands
  };
  for (const Case& c : cases) EXPECT_EQ(cutUtf8(c.in, c.max), c.out) << c.in << " " << c.max;
}

}  // namespace
