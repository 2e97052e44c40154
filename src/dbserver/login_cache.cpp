// The remembered logins of the database server's accounts and their keyed hash.
#include "dbserver/login_cache.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstdint>
#include <memory>

#include "dbserver/db_server_user.h"
#include "platform/exceptions.h"

namespace tarvok {

namespace {

struct TMacContextFree {
  void operator()(EVP_MAC_CTX* iContext) const { EVP_MAC_CTX_free(iContext); }
};
using TMacContext = std::unique_ptr<EVP_MAC_CTX, TMacContextFree>;

// HMAC-SHA-256 keyed with the process's random key, made once, so that no call fetches the
// algorithm or derives the key's pads again.
class TProcessMac {
 public:
  TProcessMac() {
    unsigned char key[32];
    if (RAND_bytes(key, sizeof key) != 1) throw EMessage("No random bytes for the key of remembered logins");
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) throw EMessage("HMAC is not available");
    fTemplate.reset(EVP_MAC_CTX_new(mac));
    EVP_MAC_free(mac);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    const bool ready = fTemplate && EVP_MAC_init(fTemplate.get(), key, sizeof key, params) == 1;
    OPENSSL_cleanse(key, sizeof key);
    if (!ready) throw EMessage("HMAC-SHA-256 cannot be set up");
  }

  TLoginCache::TKey Of(std::string_view iLogin, std::string_view iPassword) const {
    // Each thread keeps a copy of the keyed context and starts it afresh with its key (a null key
    // keeps the one set): a login check allocates nothing.
    thread_local TMacContext context;
    if (!context) context.reset(EVP_MAC_CTX_dup(fTemplate.get()));
    if (!context || EVP_MAC_init(context.get(), nullptr, 0, nullptr) != 1)
      throw EMessage("HMAC-SHA-256 cannot be set up");
    // The login's length first: "ab"+"c" and "a"+"bc" give different keys.
    const uint64_t length = iLogin.size();
    TLoginCache::TKey key{};
    size_t written = 0;
    if (EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(&length), sizeof length) != 1 ||
        EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(iLogin.data()), iLogin.size()) != 1 ||
        EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(iPassword.data()), iPassword.size()) != 1 ||
        EVP_MAC_final(context.get(), key.data(), &written, key.size()) != 1 || written != key.size())
      throw EMessage("HMAC-SHA-256 failed");
    return key;
  }

 private:
  TMacContext fTemplate;
};

}  // namespace

TLoginCache::TKey TLoginCache::KeyOf(std::string_view iLogin, std::string_view iPassword) {
  static const TProcessMac kMac;
  return kMac.Of(iLogin, iPassword);
}

TRef<IDBServerUser> TLoginCache::Find(const TKey& iKey) {
  std::lock_guard lock(fLock);
  const auto found = fEntries.find(iKey);
  return found == fEntries.end() ? TRef<IDBServerUser>() : found->second;
}

void TLoginCache::Remember(const TKey& iKey, const TRef<IDBServerUser>& iAccount) {
  std::lock_guard lock(fLock);
  if (fEntries.contains(iKey)) {
    fEntries[iKey] = iAccount;
    return;
  }
  while (fEntries.size() >= kCapacity) {
    fEntries.erase(fOrder.front());
    fOrder.pop_front();
  }
  fEntries.emplace(iKey, iAccount);
  fOrder.push_back(iKey);
}

void TLoginCache::Clear() {
  // The accounts go after the lock is released: the last reference may end an account.
  std::unordered_map<TKey, TRef<IDBServerUser>, THash> entries;
  {
    std::lock_guard lock(fLock);
    entries.swap(fEntries);
    fOrder.clear();
  }
}

size_t TLoginCache::Size() {
  std::lock_guard lock(fLock);
  return fEntries.size();
}

}  // namespace tarvok
