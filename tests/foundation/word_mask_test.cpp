// Word masking: lenient UTF-8 decoding, Turkish case folding, and masking of
// whole space-delimited tokens.
#include "foundation/word_mask.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Per these cases, bytes that are not valid UTF-8 become one-byte characters carrying the byte's
// value, and lead bytes decode without checking their followers: 0xC3 0x41 gives (3 << 6) | 1 =
// 193, which is 0xC1.
TEST(WordMask, FoldTextDecodesAndFolds) {
  struct Expected {
    size_t offset, length;
    uint32_t codePoint;
  };
  struct Case {
    const char* name;
    std::string text;
    std::vector<Expected> chars;
  } cases[] = {
      {"empty", "", {}},
      {"ascii capitals fold, others stay", "aZ@[", {{0, 1, 'a'}, {1, 1, 'z'}, {2, 1, '@'}, {3, 1, '['}}},
      {"Turkish capitals",
       "\xC3\x87\xC3\x96\xC3\x9C\xC4\x9E\xC4\xB0\xC5\x9E",  // ÇÖÜĞİŞ
       {{0, 2, 231}, {2, 2, 246}, {4, 2, 252}, {6, 2, 287}, {8, 2, 105}, {10, 2, 351}}},
      {"I and İ fold to i, ı stays", "I\xC4\xB0\xC4\xB1", {{0, 1, 'i'}, {1, 2, 'i'}, {3, 2, 305}}},
      {"other letters keep their case", "\xC3\x84\xC3\x89\xCE\xA3", {{0, 2, 196}, {2, 2, 201}, {4, 2, 931}}},
      {"three and four bytes", "\xE2\x82\xAC\xF0\x9F\x98\x80", {{0, 3, 0x20AC}, {3, 4, 0x1F600}}},
      {"lone lead byte at the end", "a\xC4", {{0, 1, 'a'}, {1, 1, 196}}},
      {"cut-off three-byte sequence", "\xE2\x82", {{0, 1, 0xE2}, {1, 1, 0x82}}},
      {"stray continuation and 0xF8-0xFF", "\x80\xF8\xFF", {{0, 1, 0x80}, {1, 1, 0xF8}, {2, 1, 0xFF}}},
      {"followers are not checked",
       "\xC3"
       "A",
       {{0, 2, 0xC1}}},
      {"overlong form decodes as it stands", "\xC1\x81", {{0, 2, 'a'}}},  // 65, then folded
      {"NUL is a character", std::string("a\0b", 3), {{0, 1, 'a'}, {1, 1, 0}, {2, 1, 'b'}}},
  };
  for (const Case& c : cases) {
    std::vector<FoldedChar> got = foldText(c.text);
    // The ASSERT ends the test on a count mismatch, before the loop below reads past the shorter
    // vector.
    ASSERT_EQ(got.size(), c.chars.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].offset, c.chars[i].offset) << c.name << " #" << i;
      EXPECT_EQ(got[i].length, c.chars[i].length) << c.name << " #" << i;
      EXPECT_EQ(got[i].codePoint, c.chars[i].codePoint) << c.name << " #" << i;
    }
  }
}

// Each space-delimited token holding a folded match is replaced by one star per decoded character,
// not per byte: the ten bytes of "ÇİÇEK" give five stars, and 0xFF 0x80 "kis" gives five.
TEST(WordMask, MasksWholeTokens) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> words;
    std::string masked;
  } cases[] = {
      {"I folds to i", "KIS geldi", {"kis"}, "*** geldi"},
      {"dotless i is another letter", "k\xC4\xB1s geldi", {"kis"}, "k\xC4\xB1s geldi"},
      {"dotted capital I matches i", "K\xC4\xB0S", {"kis"}, "***"},
      {"one star per two-byte letter",
       "\xC3\x87\xC4\xB0\xC3\x87"
       "EK var",
       {"\xC3\xA7i\xC3\xA7"
        "ek"},
       "***** var"},
      {"word folded as well",
       "cicek",
       {"C\xC4\xB0"
        "CEK"},
       "*****"},
      {"punctuation belongs to the token", "xxab,yy zz", {"ab"}, "******* zz"},
      {"match inside a token", "say hellooo", {"ell"}, "say *******"},
      {"every token containing it", "ab x ab", {"ab"}, "** x **"},
      {"tabs and line breaks do not split", "a\tab\nc d", {"ab"}, "****** d"},
      {"several spaces kept", "  ab  cd ", {"ab"}, "  **  cd "},
      {"several words accumulate", "foo bar baz", {"bar", "fo", "zzz"}, "*** *** baz"},
      {"overlapping matches", "aaaa b", {"aa"}, "**** b"},
      {"word longer than the text", "ab", {"abc"}, "ab"},
      {"empty word", "ab cd", {""}, "ab cd"},
      {"no words", "ab cd", {}, "ab cd"},
      {"empty text", "", {"a"}, ""},
      {"word with a space spans two tokens", "xa by z", {"a b"}, "***** z"},
      {"emoji is one star", "\xF0\x9F\x98\x80kis", {"kis"}, "****"},
      {"invalid bytes kept when unmatched", "\xFF\xC4 kis", {"zz"}, "\xFF\xC4 kis"},
      {"invalid bytes masked one star each", "\xFF\x80kis", {"kis"}, "*****"},
      {"lone lead byte at the end matches its value", "x\xC4", {"\xC3\x84"}, "**"},  // Ä is 196
  };
  // Words pass through the same folding as the text, so "CİCEK" matches "cicek".
  for (const Case& c : cases) EXPECT_EQ(maskWords(c.text, c.words), c.masked) << c.name;
}

TEST(WordMask, TextWithoutMatchesIsReturnedByteForByte) {
  std::string all;
  // An int counter is used because a char counter going down from 255 to 0 would wrap around
  // instead of ending the loop.
  for (int b = 255; b >= 0; --b) all += static_cast<char>(b);
  // All 256 byte values, NUL and invalid UTF-8 included, must come back unchanged when nothing
  // matches, so decoding never rewrites bytes that are not masked.
  EXPECT_EQ(maskWords(all, {"zzzz", "qq"}), all);
}

}  // namespace
