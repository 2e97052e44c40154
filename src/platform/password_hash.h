// Salted password hashes (PBKDF2 with HMAC-SHA-256, through OpenSSL) for the passwords the program
// only checks and never needs back, such as the shutdown password.
//
//   std::string stored = HashPassword("s3cret");   // "pbkdf2-sha256$210000$<salt>$<hash>"
//   VerifyPasswordHash(stored, "s3cret");          // true
//   IsPasswordHash("base64:czNjcmV0");             // false: a legacy value, compared as text
//
// Salt and hash are Base64 (standard alphabet). The iteration count is stored, so a later raise of
// the default still checks older hashes.
#pragma once

#include <string>
#include <string_view>

namespace tarvok {

inline constexpr const char* kPasswordHashPrefix = "pbkdf2-sha256$";
inline constexpr int kPasswordHashIterations = 210000;

// A new hash of iPassword with a fresh random 16-byte salt. Raises EMessage when the system offers
// no random bytes.
std::string HashPassword(std::string_view iPassword, int iIterations = kPasswordHashIterations);
// Whether iStored is written in the hash form (it may still be damaged).
bool IsPasswordHash(std::string_view iStored);
// Whether iPassword matches the hash; compared in constant time. Raises EMessage naming the fault
// for a stored value that starts like a hash but cannot be read (wrong field count, bad iteration
// count, empty salt or a hash of the wrong length).
bool VerifyPasswordHash(std::string_view iStored, std::string_view iPassword);

}  // namespace tarvok
