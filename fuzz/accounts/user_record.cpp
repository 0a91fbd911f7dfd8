// Fuzz target of the stored account record: any text that reads as JSON gives
// a record (never a crash), and the text written for that record reads back
// to a record that writes the very same text, so a loaded account is never
// seen as changed by the save that follows. The stored password is run
// through the hash-form reader as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "accounts/password.h"
#include "accounts/user.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json value;
  if (!Json::parse(text, value)) return 0;
  const User user = userFromJson(value);
  (void)user.goalDifference();
  (void)isPasswordHash(user.password);
  if (user.preferences.type != Json::Object || user.state.type != Json::Object) std::abort();
  const std::string first = userToJson(user);
  Json again;
  if (!Json::parse(first, again)) std::abort();
  if (userToJson(userFromJson(again)) != first) std::abort();
  return 0;
}
