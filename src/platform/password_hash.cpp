// PBKDF2-HMAC-SHA-256 password hashes over OpenSSL's libcrypto.
#include "platform/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <vector>

#include "platform/base64.h"
#include "platform/exceptions.h"

namespace tarvok {

namespace {

// Turns a password into a text holding a prefix, the iteration count, the salt and the derived
// hash, and checks passwords against such texts. HashPassword draws a new salt each time, so equal
// passwords give different texts. VerifyPasswordHash reads the count and salt back from the stored
// text and repeats the same Derive, so a change to the derivation or to kHashBytes makes existing
// texts unusable.
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// Bounds the work that a count read from a stored text can demand.
constexpr int kMaxIterations = 100000000;

std::string Derive(std::string_view iPassword, std::string_view iSalt, int iIterations) {
  std::string out(kHashBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(iPassword.data(), static_cast<int>(iPassword.size()),
                        reinterpret_cast<const unsigned char*>(iSalt.data()), static_cast<int>(iSalt.size()),
                        iIterations, EVP_sha256(), static_cast<int>(out.size()),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    throw EMessage("The password hash cannot be computed");
  return out;
}

// Empty fields are kept: "a$b$" gives three, the last one empty. The views point into iText, which
// must outlive them.
std::vector<std::string_view> SplitFields(std::string_view iText) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t at = iText.find('$', start);
    fields.push_back(iText.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return fields;
    start = at + 1;
  }
}

}  // namespace

std::string HashPassword(std::string_view iPassword, int iIterations) {
  std::string salt(kSaltBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1)
    throw EMessage("No random bytes for a password salt");
  return std::string(kPasswordHashPrefix) + std::to_string(iIterations) + "$" + Base64Encode(salt) + "$" +
         Base64Encode(Derive(iPassword, salt, iIterations));
}

bool IsPasswordHash(std::string_view iStored) { return iStored.starts_with(kPasswordHashPrefix); }

// A wrong password gives false, while a stored text that cannot be read raises EMessage, so
// callers can tell the two apart.
bool VerifyPasswordHash(std::string_view iStored, std::string_view iPassword) {
  if (!IsPasswordHash(iStored)) throw EMessage("The stored password is not a hash");
  const std::vector<std::string_view> fields = SplitFields(iStored.substr(std::string_view(kPasswordHashPrefix).size()));
  if (fields.size() != 3) throw EMessage("The stored password hash has not three fields");
  int iterations = 0;
  const auto [end, error] = std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), iterations);
  // The end must be reached too, or "1000x" would pass as 1000.
  if (error != std::errc() || end != fields[0].data() + fields[0].size() || iterations < 1 ||
      iterations > kMaxIterations)
    throw EMessage("The stored password hash has no valid iteration count");
  const std::string salt = Base64Decode(fields[1], TBase64Padding::EndsData);
  const std::string expected = Base64Decode(fields[2], TBase64Padding::EndsData);
  if (salt.empty()) throw EMessage("The stored password hash has no salt");
  if (expected.size() != kHashBytes) throw EMessage("The stored password hash has the wrong length");
  const std::string actual = Derive(iPassword, salt, iterations);
  // Takes the same time wherever the bytes differ; it reads kHashBytes from both sides, which the
  // length check above guarantees for expected.
  return CRYPTO_memcmp(actual.data(), expected.data(), kHashBytes) == 0;
}

}  // namespace tarvok
