// Password hashing and checking: the one place that knows how a stored
// password looks and how a given one is compared with it.
//
// A stored password is "pbkdf2-sha256$<iterations>$<salt>$<hash>": PBKDF2 with
// HMAC-SHA-256 over the password, a salt of 16 random bytes and the iteration
// count written into the value, salt and hash in lower-case hexadecimal. The
// count is part of each value so that it can be raised later: a value made
// with fewer iterations than `kPasswordIterations` still checks, and the
// caller is told to store a fresh hash.
//
// A stored value not of that form is a clear password from an older account
// file. It is compared as such (in constant time too) and the caller is told
// to replace it by its hash. An empty stored value matches nothing, so a
// damaged record without a password cannot be logged into by anyone.
//
// Checks run on the main thread between matches' ticks, so one check must stay
// cheap: `kPasswordIterations` was chosen at about half a millisecond through
// libcrypto's generic PBKDF2; our derivation of the same bits (password.cpp)
// takes about a third of that.
#pragma once

#include <string>
#include <string_view>

// PBKDF2 rounds of new hashes (0.42 ms of CPU per check on the server machine
// under load, against 1.23 ms through libcrypto's generic PBKDF2).
constexpr int kPasswordIterations = 2200;
// Stored values asking for more rounds than this are treated as damaged: a
// check must never stall the poll loop for seconds.
constexpr int kMaxPasswordIterations = 1000000;
static_assert(kPasswordIterations <= kMaxPasswordIterations);

// A new stored value for the password, with a fresh random salt.
std::string hashPassword(std::string_view password, int iterations = kPasswordIterations);

// True when the stored value is a well-formed hash of the form above.
bool isPasswordHash(std::string_view stored);

struct PasswordCheck {
  bool matches = false;  // the given password is the account's password
  bool rehash = false;   // matches, and the stored value should be replaced by hashPassword(given)
};

// Compares the given password with a stored value in constant time (for a
// given stored value, the time does not depend on how much of it matched).
PasswordCheck checkPassword(std::string_view stored, std::string_view given);
