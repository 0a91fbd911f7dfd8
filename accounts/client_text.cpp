// Client texts made safe to keep (see client_text.h).
#include "accounts/client_text.h"

std::string clientText(const std::string& text, size_t max) {
    size_t length = text.size();
    if (length > max) {
        length = max;
        // Step back over continuation bytes so that the cut falls between
        // two characters; the lead byte of the cut character goes too.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::string out = text.substr(0, length);
    for (char& c : out) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = ' ';
    }
    return out;
}
