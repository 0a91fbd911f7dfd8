// Byte-wise text helpers. They treat text as bytes: only ASCII is changed, so
// multi-byte UTF-8 letters pass through untouched (Turkish-aware folding for
// word matching lives with the word mask).
#include "foundation/text.h"

#include <climits>

std::string toLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string toUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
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

std::string chatText(const std::string& text, size_t maxBytes) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
  }
  return cutUtf8(out, maxBytes);
}

int64_t leadingInteger(std::string_view text, size_t* end) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const size_t firstDigit = i;
  uint64_t value = 0;
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const unsigned digit = unsigned(text[i] - '0');
    if (value > (limit - digit) / 10) {
      value = limit;
    } else {
      value = value * 10 + digit;
    }
  }
  if (end != nullptr) *end = i > firstDigit ? i : 0;
  if (negative) return value == limit ? INT64_MIN : -int64_t(value);
  return int64_t(value);
}
