// The countries that have a flag in the game: the codes an account's
// country may hold. It is the game's own flag set, not ISO 3166 (it has KO,
// NH, PZ, UK, VB and YU, for instance).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The 248 two-letter codes, each preceded by a blank, with a blank after
// the last.
extern const char* const flagCodes;

// The codes in table order.
std::vector<std::string> flagCodeList();

// Whether code is one of the table's codes (exactly two upper-case letters).
bool isFlagCode(std::string_view code);
