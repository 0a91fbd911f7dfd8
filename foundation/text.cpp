// Byte-wise text helpers. They treat text as bytes: only ASCII is changed, so
// multi-byte UTF-8 letters pass through untouched (Turkish-aware folding for
// word matching lives with the word mask).
#include "foundation/text.h"

std::string toLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string cutUtf8(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t length = maxBytes;
  // A cut before a continuation byte would split a character: cut before
  // its lead byte instead, found within the 3 bytes a UTF-8 character can
  // have before its last one.
  auto byteAt = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  if ((byteAt(maxBytes) & 0xC0) == 0x80) {
    for (size_t back = 1; back <= 3 && back <= maxBytes; ++back) {
      if ((byteAt(maxBytes - back) & 0xC0) == 0xC0) {
        length = maxBytes - back;
        break;
      }
      if ((byteAt(maxBytes - back) & 0xC0) != 0x80) break;
    }
  }
  return text.substr(0, length);
}
