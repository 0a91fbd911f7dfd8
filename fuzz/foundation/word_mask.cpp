// Fuzz target of the word mask. Input: the text, a NUL byte, then the banned
// words separated by line feeds. Whatever the bytes, the folded characters
// tile the text exactly, and the masked text is the text with some characters
// replaced by one "*" each; without words it is the text unchanged.
#include "foundation/word_mask.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string text = input.substr(0, nul);
  std::vector<std::string> words;
  if (nul != std::string::npos) {
    size_t start = nul + 1;
    while (start <= input.size()) {
      size_t end = input.find('\n', start);
      if (end == std::string::npos) end = input.size();
      words.push_back(input.substr(start, end - start));
      start = end + 1;
    }
  }

  const std::vector<FoldedChar> chars = foldText(text);
  size_t expectedOffset = 0;
  for (const FoldedChar& c : chars) {
    if (c.offset != expectedOffset || c.length < 1 || c.length > 4) std::abort();
    expectedOffset += c.length;
  }
  if (expectedOffset != text.size()) std::abort();

  if (maskWords(text, {}) != text) std::abort();
  const std::string masked = maskWords(text, words);
  size_t pos = 0;
  for (const FoldedChar& c : chars) {
    if (masked.compare(pos, c.length, text, c.offset, c.length) == 0)
      pos += c.length;
    else if (pos < masked.size() && masked[pos] == '*')
      pos += 1;
    else
      std::abort();
  }
  if (pos != masked.size()) std::abort();
  return 0;
}
