// The form of a user name: 3 to 16 bytes of ASCII letters, digits, "-", "."
// and "_". Whether a name is free or blocked is decided elsewhere.
#pragma once

#include <string>

bool isValidUsername(const std::string& name);
