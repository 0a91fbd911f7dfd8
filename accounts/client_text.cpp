// Client texts made safe to keep (see client_text.h).
#include "accounts/client_text.h"

#include "foundation/text.h"

std::string clientText(const std::string& text, size_t max) {
  std::string out = cutUtf8(text, max);
  for (char& c : out) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return out;
}
