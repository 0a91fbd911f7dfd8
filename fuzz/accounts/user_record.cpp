// Fuzz target of the stored account record: any text that reads as JSON gives
// a record (never a crash), and the text written for that record reads back
// to a record that writes the very same text, so a loaded account is never
// seen as changed by the save that follows. The digest read from the text
// without building the record accepts exactly the texts that read as JSON and
// equals the digest of the record built from it. The stored password is run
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
  UserDigest digest;
  const bool digested = readUserDigest(text, digest);
  if (!Json::parse(text, value)) {
    if (digested) std::abort();
    return 0;
  }
  if (!digested) std::abort();
  const User user = userFromJson(value);
  if (!(digest == digestOf(user))) std::abort();
  (void)user.goalDifference();
  (void)isPasswordHash(user.password);
  if (user.preferences.type != Json::Object || user.state.type != Json::Object) std::abort();
  const std::string first = userToJson(user);
  Json again;
  if (!Json::parse(first, again)) std::abort();
  if (userToJson(userFromJson(again)) != first) std::abort();
  return 0;
}
