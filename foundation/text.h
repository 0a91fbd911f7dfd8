// Small byte-wise text helpers shared by every subsystem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Lowers the ASCII capitals A-Z byte by byte; every other byte (UTF-8
// sequences included) stays. User names are kept and compared this way.
std::string toLower(std::string s);
// The same for a-z to capitals (country codes are kept this way).
std::string toUpper(std::string s);

// The text itself when it holds at most maxBytes bytes, else its longest
// prefix of at most maxBytes bytes that does not split a UTF-8 character (a
// cut before a continuation byte moves back before its lead byte, at most 3
// bytes back). Bytes that are not UTF-8 are cut where they stand.
std::string cutUtf8(const std::string& text, size_t maxBytes);

// A chat line as it goes out: every byte below 0x20 removed, then cut to
// maxBytes as cutUtf8 does.
std::string chatText(const std::string& text, size_t maxBytes);

// Reads a decimal integer at the start of text the way the C library's atoll
// does (leading white space, an optional sign, digits up to the first other
// byte; no digits give 0), except that a value out of range saturates
// instead of being undefined. end (when given) receives the offset just past
// the last digit, or 0 when there was no digit.
int64_t leadingInteger(std::string_view text, size_t* end = nullptr);
