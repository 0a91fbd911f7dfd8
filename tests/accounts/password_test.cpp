// Password hashes: their form, the check against hashes and legacy clear
// values, and the damaged stored values that must never let anyone in.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>

#include "accounts/password.h"

namespace {

std::string hex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// A stored value made by libcrypto's own PBKDF2, independent of ours.
std::string referenceHash(const std::string& password, const std::string& salt, int rounds) {
  unsigned char out[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), rounds,
                    EVP_sha256(), sizeof out, out);
  return "pbkdf2-sha256$" + std::to_string(rounds) + "$" +
         hex(reinterpret_cast<const unsigned char*>(salt.data()), salt.size()) + "$" + hex(out, sizeof out);
}

// Our derivation gives libcrypto's bits for keys shorter than, equal to and
// longer than the 64-byte block, empty keys and salts of several lengths.
TEST(Password, DerivationMatchesLibcrypto) {
  const std::string passwords[] = {"",
                                   "a",
                                   "bench-password",
                                   std::string(63, 'k'),
                                   std::string(64, 'k'),
                                   std::string(65, 'k'),
                                   std::string(200, 'z'),
                                   std::string("nul\0inside", 11)};
  const std::string salts[] = {"s", "0123456789abcdef", std::string(64, '\xa5')};
  for (const int rounds : {1, 2, 3, 2200}) {
    for (const std::string& password : passwords) {
      for (const std::string& salt : salts) {
        const std::string stored = referenceHash(password, salt, rounds);
        SCOPED_TRACE(stored);
        EXPECT_TRUE(checkPassword(stored, password).matches);
        EXPECT_FALSE(checkPassword(stored, password + "x").matches);
      }
    }
  }
  // The RFC 7914 vector: PBKDF2-HMAC-SHA256("passwd", "salt", 1), first 32 bytes.
  EXPECT_TRUE(checkPassword("pbkdf2-sha256$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc",
                            "passwd")
                  .matches);
}

TEST(Password, HashHasTheSelfDescribingForm) {
  std::string stored = hashPassword("secret");
  std::string prefix = "pbkdf2-sha256$" + std::to_string(kPasswordIterations) + "$";
  ASSERT_EQ(stored.substr(0, prefix.size()), prefix);
  std::string rest = stored.substr(prefix.size());
  ASSERT_EQ(rest.size(), 32u + 1u + 64u) << rest;  // 16 salt bytes, '$', 32 hash bytes
  EXPECT_EQ(rest[32], '$');
  EXPECT_EQ(rest.find_first_not_of("0123456789abcdef$"), std::string::npos);
  EXPECT_TRUE(isPasswordHash(stored));
  EXPECT_EQ(stored.find("secret"), std::string::npos);
}

TEST(Password, SaltsDiffer) { EXPECT_NE(hashPassword("same"), hashPassword("same")); }

TEST(Password, ChecksAgainstAHash) {
  std::string stored = hashPassword("Secret1");
  struct Case {
    const char* given;
    bool matches;
  } cases[] = {{"Secret1", true}, {"secret1", false}, {"Secret", false}, {"Secret12", false}, {"", false}};
  for (const Case& c : cases) {
    PasswordCheck check = checkPassword(stored, c.given);
    EXPECT_EQ(check.matches, c.matches) << c.given;
    EXPECT_FALSE(check.rehash) << c.given;
  }
}

TEST(Password, WeakerHashesMatchAndAskForAFreshOne) {
  std::string stored = hashPassword("pw", 10);
  EXPECT_TRUE(isPasswordHash(stored));
  PasswordCheck check = checkPassword(stored, "pw");
  EXPECT_TRUE(check.matches);
  EXPECT_TRUE(check.rehash);
  EXPECT_FALSE(checkPassword(stored, "px").rehash);
}

TEST(Password, LegacyClearValuesMatchExactlyAndAskForAHash) {
  struct Case {
    const char* stored;
    const char* given;
    bool matches;
  } cases[] = {{"abc123", "abc123", true},
               {"abc123", "ABC123", false},
               {"abc123", "abc12", false},
               {"abc123", "abc1234", false},
               {"", "", false},  // a record without a password opens to no one
               {"", "x", false},
               // Damaged or foreign hash-like values count as clear texts.
               {"pbkdf2-sha256$0$00$"
                "0000000000000000000000000000000000000000000000000000000000000000",
                "x", false},
               {"pbkdf2-sha256$abc", "pbkdf2-sha256$abc", true}};
  for (const Case& c : cases) {
    PasswordCheck check = checkPassword(c.stored, c.given);
    EXPECT_EQ(check.matches, c.matches) << c.stored << " / " << c.given;
    EXPECT_EQ(check.rehash, c.matches) << c.stored;
  }
}

TEST(Password, MalformedHashesAreNotHashes) {
  std::string good = hashPassword("pw", 3);
  std::string hash64(64, 'a');
  const std::string cases[] = {
      "",
      "pbkdf2-sha256$",
      "pbkdf2-sha256$3$$" + hash64,                       // empty salt
      "pbkdf2-sha256$3$abc$" + hash64,                    // odd salt length
      "pbkdf2-sha256$3$AB$" + hash64,                     // upper-case hex
      "pbkdf2-sha256$3$ab$" + hash64.substr(2),           // short hash
      "pbkdf2-sha256$3$ab$" + hash64 + "a",               // long hash
      "pbkdf2-sha256$03$ab$" + hash64,                    // leading zero
      "pbkdf2-sha256$-3$ab$" + hash64,                    // sign
      "pbkdf2-sha256$9999999$ab$" + hash64,               // too many rounds to check
      "pbkdf2-sha256$99999999999999999999$ab$" + hash64,  // overflow
      "pbkdf2-sha512$3$ab$" + hash64,                     // other algorithm
      "pbkdf2-sha256$3$ab$" + hash64.substr(1) + "g",     // not hex
      good + "$",
  };
  for (const std::string& stored : cases) EXPECT_FALSE(isPasswordHash(stored)) << stored;
  EXPECT_TRUE(isPasswordHash(good));
  EXPECT_TRUE(isPasswordHash("pbkdf2-sha256$" + std::to_string(kMaxPasswordIterations) + "$ab$" + hash64));
}

}  // namespace
