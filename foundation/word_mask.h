// Banned-word masking for player texts in Turkish and English.
//
// foldText decodes UTF-8 leniently (a byte that does not start a complete
// sequence is one character of its own value) and folds case the way a
// Turkish reader expects: A-Z, Ç Ö Ü Ğ Ş to their small letters and both I
// and İ to i; the dotless ı stays distinct. maskWords replaces every
// space-delimited token that contains a listed word by one "*" per character.
// Both are pure functions and accept any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FoldedChar {
  size_t offset;       // byte offset of the character in the text
  size_t length;       // its byte length, 1 to 4
  uint32_t codePoint;  // decoded and folded value
};

// One entry per character, in text order; "" gives an empty vector.
std::vector<FoldedChar> foldText(const std::string& text);

// The text with every token (run of characters between plain spaces) that
// contains one of the words, compared in folded form, replaced by one "*"
// per character. Empty words, and words longer than the text, mask nothing.
std::string maskWords(const std::string& text, const std::vector<std::string>& words);
