// Client texts made safe to keep (see client_text.h).
#include "accounts/client_text.h"

std::string clientText(const std::string& text, size_t max) {
  size_t length = text.size();
  if (length > max) {
    length = max;
    // A cut before a continuation byte would split a character: cut
    // before its lead byte instead, found within the 3 bytes a UTF-8
    // character can have before its last one. Bytes that are not UTF-8
    // are cut where they stand.
    auto byteAt = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    if ((byteAt(max) & 0xC0) == 0x80) {
      for (size_t back = 1; back <= 3 && back <= max; ++back) {
        if ((byteAt(max - back) & 0xC0) == 0xC0) {
          length = max - back;
          break;
        }
        if ((byteAt(max - back) & 0xC0) != 0x80) break;
      }
    }
  }
  std::string out = text.substr(0, length);
  for (char& c : out) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return out;
}
