// Small byte-wise text helpers shared by every subsystem.
#pragma once

#include <string>

// Lowers the ASCII capitals A-Z byte by byte; every other byte (UTF-8
// sequences included) stays. User names are kept and compared this way.
std::string toLower(std::string s);
