// Byte-wise text helpers. They treat text as bytes: only ASCII is changed, so
// multi-byte UTF-8 letters pass through untouched (Turkish-aware folding for
// word matching lives with the word mask).
#include "foundation/text.h"

std::string toLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
