// The logins that the database server's account list remembers, so that a request of a known login
// costs a keyed hash instead of a PBKDF2 run.
//
// An entry is found by HMAC-SHA-256 of login and password under a random key made once per
// process: neither is kept, and the key dies with the process. The owner clears the cache whenever
// an account changes; at most kCapacity entries are kept, the oldest going first.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "classes/interfaces.h"

namespace tarvok {

class IDBServerUser;

class TLoginCache {
 public:
  static constexpr size_t kCapacity = 1024;
  using TKey = std::array<unsigned char, 32>;

  // The key of a login and its password. Raises EMessage when the system offers no random bytes for
  // the process's key.
  static TKey KeyOf(std::string_view iLogin, std::string_view iPassword);

  // The account remembered under iKey, or null.
  TRef<IDBServerUser> Find(const TKey& iKey);
  void Remember(const TKey& iKey, const TRef<IDBServerUser>& iAccount);
  void Clear();
  size_t Size();

 private:
  struct THash {
    size_t operator()(const TKey& iKey) const {
      size_t value;
      std::memcpy(&value, iKey.data(), sizeof value);
      return value;
    }
  };
  std::mutex fLock;
  std::unordered_map<TKey, TRef<IDBServerUser>, THash> fEntries;
  std::deque<TKey> fOrder;  // oldest first
};

}  // namespace tarvok
