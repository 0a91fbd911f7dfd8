// The user-name rule (see user_name.h).
#include "accounts/user_name.h"

bool isValidUsername(const std::string& name) {
  if (name.size() < 3 || name.size() > 16) return false;
  for (const char c : name) {
    // Sizes count bytes, and only ASCII ranges match, so any byte of a multi-byte UTF-8 letter
    // fails both tests.
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}
