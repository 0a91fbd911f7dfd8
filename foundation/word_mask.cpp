// Banned-word masking. Decoding never fails: a lead byte without enough bytes
// after it, a stray continuation byte and 0xF8-0xFF each count as one
// character whose value is the byte, so every byte of the text belongs to
// exactly one character and unmasked characters are copied byte for byte.
// Bytes after a lead byte are not checked to be continuation bytes.
//
// The search is a plain comparison at every position for every word: the
// lists hold about a hundred short words and chat lines are short.
#include "foundation/word_mask.h"

namespace {

constexpr uint32_t kSpace = 0x20;

uint32_t fold(uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  switch (c) {
    case 199:
      return 231;  // Ç -> ç
    case 214:
      return 246;  // Ö -> ö
    case 220:
      return 252;  // Ü -> ü
    case 286:
      return 287;  // Ğ -> ğ
    case 304:
      return 105;  // İ -> i
    case 350:
      return 351;  // Ş -> ş
    default:
      return c;  // the dotless ı (305) stays as it is
  }
}

}  // namespace

std::vector<FoldedChar> foldText(const std::string& text) {
  std::vector<FoldedChar> chars;
  chars.reserve(text.size());
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char lead = b[i];
    const size_t left = n - i;
    size_t length = 1;
    uint32_t value = lead;
    if (lead >= 0xC0 && lead <= 0xDF && left >= 2) {
      length = 2;
      value = (uint32_t(lead & 0x1F) << 6) | (b[i + 1] & 0x3F);
    } else if (lead >= 0xE0 && lead <= 0xEF && left >= 3) {
      length = 3;
      value = (uint32_t(lead & 0x0F) << 12) | (uint32_t(b[i + 1] & 0x3F) << 6) | (b[i + 2] & 0x3F);
    } else if (lead >= 0xF0 && lead <= 0xF7 && left >= 4) {
      length = 4;
      value = (uint32_t(lead & 0x07) << 18) | (uint32_t(b[i + 1] & 0x3F) << 12) | (uint32_t(b[i + 2] & 0x3F) << 6) |
              (b[i + 3] & 0x3F);
    }
    chars.push_back(FoldedChar{i, length, fold(value)});
    i += length;
  }
  return chars;
}

std::string maskWords(const std::string& text, const std::vector<std::string>& words) {
  const std::vector<FoldedChar> chars = foldText(text);
  if (chars.empty()) return std::string();
  const size_t count = chars.size();
  std::vector<bool> masked(count, false);

  for (const std::string& word : words) {
    const std::vector<FoldedChar> w = foldText(word);
    if (w.empty() || w.size() > count) continue;
    for (size_t p = 0; p + w.size() <= count; ++p) {
      size_t k = 0;
      while (k < w.size() && chars[p + k].codePoint == w[k].codePoint) ++k;
      if (k < w.size()) continue;
      // Flag the whole token around the match: from just after the nearest
      // space before it to the first space at or after its end.
      size_t from = p;
      while (from > 0 && chars[from - 1].codePoint != kSpace) --from;
      size_t to = p + w.size();
      while (to < count && chars[to].codePoint != kSpace) ++to;
      for (size_t c = from; c < to; ++c) masked[c] = true;
    }
  }

  std::string out;
  out.reserve(text.size());
  for (size_t c = 0; c < count; ++c) {
    if (masked[c])
      out += '*';
    else
      out.append(text, chars[c].offset, chars[c].length);
  }
  return out;
}
