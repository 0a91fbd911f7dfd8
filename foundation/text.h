// Small byte-wise text helpers shared by every subsystem.
#pragma once

#include <cstddef>
#include <string>

// Lowers the ASCII capitals A-Z byte by byte; every other byte (UTF-8
// sequences included) stays. User names are kept and compared this way.
std::string toLower(std::string s);

// The text itself when it holds at most maxBytes bytes, else its longest
// prefix of at most maxBytes bytes that does not split a UTF-8 character (a
// cut before a continuation byte moves back before its lead byte, at most 3
// bytes back). Bytes that are not UTF-8 are cut where they stand.
std::string cutUtf8(const std::string& text, size_t maxBytes);
