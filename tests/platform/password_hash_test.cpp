// Salted password hashes: the right password matches, salts differ, the stored form is checked
// against an outside PBKDF2 (Python's hashlib), and damaged stored values are refused with a reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/base64.h"
#include "platform/exceptions.h"
#include "platform/password_hash.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Both hashes use one password and one iteration count, so only the salt can make them differ.
// Each must still verify, so the check has to take the salt from the stored text.
TEST(PasswordHash, MatchesOnlyTheRightPasswordAndSaltsEachHash) {
  const std::string a = HashPassword("on air", 1000);
  const std::string b = HashPassword("on air", 1000);
  EXPECT_THAT(a, StartsWith("pbkdf2-sha256$1000$"));
  EXPECT_NE(a, b) << "a fresh salt each time";
  EXPECT_TRUE(VerifyPasswordHash(a, "on air"));
  EXPECT_TRUE(VerifyPasswordHash(b, "on air"));
  // The near misses are an empty text, a trailing blank, a changed capital and a missing last
  // letter, so trimming, case folding or a prefix comparison would show up here.
  for (const char* wrong : {"", "on air ", "On air", "on ai"}) EXPECT_FALSE(VerifyPasswordHash(a, wrong)) << wrong;
  EXPECT_TRUE(IsPasswordHash(a));
  EXPECT_FALSE(IsPasswordHash("base64:b24gYWly"));
}

TEST(PasswordHash, AgreesWithPythonsPbkdf2) {
  // Python splits the stored text at "$" into exactly four fields, which works because Base64
  // never contains that character. The umlauts make the password's byte encoding part of the
  // comparison.
  const std::string stored = HashPassword("Grüße", 2000);
  const test::TProgramResult result = test::RunProgram(
      {"python3", "-c",
       "import base64,hashlib,sys\n_,n,salt,h=sys.argv[1].split('$')\n"
       "d=hashlib.pbkdf2_hmac('sha256',sys.argv[2].encode(),base64.b64decode(salt),int(n))\n"
       "print(d==base64.b64decode(h))",
       stored, "Grüße"});
  ASSERT_TRUE(result.started) << "python3 is missing";
  EXPECT_EQ(result.out, "True\n") << result.err;
}

TEST(PasswordHash, DamagedStoredValuesAreRefusedWithTheirReason) {
  // Salt and hash are well formed here, the hash being 32 bytes like a SHA-256 result, so each
  // "$"-separated case below fails for one fault only. "short", for instance, decodes to 5 bytes.
  const std::string salt = Base64Encode("0123456789abcdef");
  const std::string hash = Base64Encode(std::string(32, 'x'));
  struct Case {
    std::string stored;
    const char* reason;
  };
  for (const Case& c : {Case{"base64:abc", "not a hash"}, Case{"pbkdf2-sha256$1000$" + salt, "three fields"},
                        Case{"pbkdf2-sha256$x$" + salt + "$" + hash, "iteration count"},
                        Case{"pbkdf2-sha256$0$" + salt + "$" + hash, "iteration count"},
                        Case{"pbkdf2-sha256$1000$$" + hash, "no salt"},
                        Case{"pbkdf2-sha256$1000$" + salt + "$" + Base64Encode("short"), "wrong length"}})
    EXPECT_THAT(test::ErrorOf([&] { VerifyPasswordHash(c.stored, "x"); }), HasSubstr(c.reason)) << c.stored;
}

}  // namespace
}  // namespace tarvok
