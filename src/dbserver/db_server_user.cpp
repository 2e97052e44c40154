// The database server's accounts: password forms, the list's login check and generated passwords.
#include "dbserver/db_server_user.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "classes/log_hooks.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/password_hash.h"
#include "platform/strformat.h"
#include "platform/text_encoding.h"
#include "platform/translate.h"

namespace tarvok {

namespace {

// The digest an older configuration stored: 32 hex digits (written in lower case; any case read).
bool IsLegacyDigest(const std::string& iStored) {
  return iStored.size() == 32 &&
         std::all_of(iStored.begin(), iStored.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

bool SameDigest(const std::string& iComputed, const std::string& iStoredLower) {
  return iComputed.size() == iStoredLower.size() &&
         CRYPTO_memcmp(iComputed.data(), iStoredLower.data(), iComputed.size()) == 0;
}

}  // namespace

// ---- TDBServerUser ---------------------------------------------------------------------------------

void TDBServerUser::SetPassword(const std::string& iValue) {
  SetValueDetails(fPassword, HashPassword(iValue), cdCOGeneral);
}

TDBServerUser::TPasswordMatch TDBServerUser::MatchPassword(const std::string& iLogin, const std::string& iStored,
                                                           const std::string& iPassword) {
  if (IsPasswordHash(iStored)) {
    try {
      return VerifyPasswordHash(iStored, iPassword) ? TPasswordMatch::Hash : TPasswordMatch::None;
    } catch (const Exception&) {
      // A damaged hash: reported below like any value of no known form.
    }
  } else if (IsLegacyDigest(iStored)) {
    std::string stored = iStored;
    std::transform(stored.begin(), stored.end(), stored.begin(), [](unsigned char c) { return std::tolower(c); });
    if (SameDigest(MD5Hex(iPassword), stored)) return TPasswordMatch::LegacyDigest;
    // Configurations written on Windows took the digest over the password's code-page bytes.
    std::string codePage;
    if (Utf8ToWindows1252(iPassword, codePage) && codePage != iPassword && SameDigest(MD5Hex(codePage), stored))
      return TPasswordMatch::LegacyDigest;
    return TPasswordMatch::None;
  }
  if (!fReportedUnreadable.exchange(true))
    SystemLog(lcWarning, Format(Tr("Database server user %s: the stored password is neither a salted hash nor an MD5 "
                                   "digest, so the account cannot log in"),
                                iLogin.c_str()));
  return TPasswordMatch::None;
}

bool TDBServerUser::Authenticate(const std::string& iLogin, const std::string& iPassword) {
  if (iLogin.empty()) return false;
  std::string stored;
  {
    TReadLock lock(*this);
    if (iLogin != fLogin) return false;
    stored = fPassword;
  }
  const TPasswordMatch match = MatchPassword(iLogin, stored, iPassword);
  if (match == TPasswordMatch::None) return false;
  if (match == TPasswordMatch::LegacyDigest) ReplaceLegacyDigest(stored, HashPassword(iPassword));
  return true;
}

void TDBServerUser::ReplaceLegacyDigest(const std::string& iDigest, const std::string& iHash) {
  InUpdate(*this, [&] {
    if (fPassword != iDigest) return;
    fPassword = iHash;
    fChanged |= cdCOGeneral;
  });
}

void TDBServerUser::IncUpdateState() {
  TConfigObject::IncUpdateState();
  AccountChanged();
}

void TDBServerUser::DoSetConfig(const TRef<IConfigValues>& iConfig) {
  const TDBUserLevel level = fUserLevel;
  TConfigObject::DoSetConfig(iConfig);
  if (!iConfig) return;
  fLogin = iConfig->ReadString("Login", "");
  fPassword = iConfig->ReadString("Password", "");
  fDescription = iConfig->ReadString("Description", "");
  // An unknown key keeps the level already; a missing one must too.
  if (iConfig->IndexOfName("UserLevel") < 0) fUserLevel = level;
  AccountChanged();
}

std::string TDBServerUser::DoGetCaption() {
  return fDescription.empty() ? fLogin : Format("%s (%s)", fLogin.c_str(), fDescription.c_str());
}

void TDBServerUser::AccountChanged() {
  fReportedUnreadable = false;
  if (auto* list = dynamic_cast<TDBServerUserList*>(fOwner)) list->AccountsChanged();
}

// ---- TDBServerUserList -----------------------------------------------------------------------------

TRef<IDBServerUser> TDBServerUserList::GetItem(int iIndex) {
  return Supports<IDBServerUser>(TConfigObjectList::GetItem(iIndex));
}

bool TDBServerUserList::Authenticate(const std::string& iLogin, const std::string& iPassword,
                                     TRef<IDBServerUser>& oAccount) {
  oAccount = nullptr;
  if (iLogin.empty()) return false;
  const TLoginCache::TKey key = TLoginCache::KeyOf(iLogin, iPassword);

  struct TCandidate {
    TRef<TDBServerUser> User;
    std::string Stored;
  };
  struct TMatch {
    int Index = -1;
    TDBServerUser::TPasswordMatch Kind = TDBServerUser::TPasswordMatch::None;
    std::string Upgraded;  // the new hash of a legacy digest's password
  };
  const auto firstMatch = [&](const std::vector<TCandidate>& iCandidates) {
    TMatch match;
    for (size_t i = 0; i < iCandidates.size(); ++i) {
      match.Kind = iCandidates[i].User->MatchPassword(iLogin, iCandidates[i].Stored, iPassword);
      if (match.Kind == TDBServerUser::TPasswordMatch::None) continue;
      match.Index = static_cast<int>(i);
      if (match.Kind == TDBServerUser::TPasswordMatch::LegacyDigest) match.Upgraded = HashPassword(iPassword);
      break;
    }
    return match;
  };
  // Under the lock, with no change since the candidates were read.
  const auto accept = [&](const TCandidate& iCandidate, const TMatch& iMatch) {
    if (iMatch.Kind == TDBServerUser::TPasswordMatch::LegacyDigest)
      iCandidate.User->ReplaceLegacyDigest(iCandidate.Stored, iMatch.Upgraded);  // clears what is remembered
    fLogins.Remember(key, TRef<IDBServerUser>(iCandidate.User.Get()));
    oAccount = TRef<IDBServerUser>(iCandidate.User.Get());
    return true;
  };

  // A known login does not need the list's lock, which every request would take in turn: the cache has
  // a lock of its own, and a change of the accounts clears it before it takes effect.
  if (TRef<IDBServerUser> known = fLogins.Find(key)) {
    oAccount = known;
    return true;
  }
  // Accounts that change again and again while the hashes run would keep a login waiting: the last
  // attempt checks under the lock.
  constexpr int kAttempts = 4;
  for (int attempt = 1;; ++attempt) {
    std::vector<TCandidate> candidates;
    uint64_t generation = 0;
    {
      TReadLock lock(*this);
      if (TRef<IDBServerUser> known = fLogins.Find(key)) {
        oAccount = known;
        return true;
      }
      generation = fGeneration;
      for (int i = 0; i < Count(); ++i) {
        auto* user = dynamic_cast<TDBServerUser*>(InternalGetItem(i).Get());
        if (user != nullptr && user->fLogin == iLogin) candidates.push_back({TRef<TDBServerUser>(user), user->fPassword});
      }
      if (candidates.empty()) return false;
      if (attempt == kAttempts) {
        const TMatch match = firstMatch(candidates);
        return match.Index >= 0 && accept(candidates[match.Index], match);
      }
    }
    const TMatch match = firstMatch(candidates);
    if (match.Index < 0) return false;
    TReadLock lock(*this);
    if (fGeneration == generation) return accept(candidates[match.Index], match);
  }
}

void TDBServerUserList::AccountsChanged() {
  ++fGeneration;
  fLogins.Clear();
}

void TDBServerUserList::AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iIndex) {
  TConfigObjectList::AfterInsert(iItem, iMetadata, iIndex);
  AccountsChanged();
}

void TDBServerUserList::BeforeDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                                     int iIndex) {
  TConfigObjectList::BeforeDelete(iItem, iMetadata, iClearing, iIndex);
  AccountsChanged();
}

void TDBServerUserList::AfterMove(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iNewIndex,
                                  int iOldIndex) {
  TConfigObjectList::AfterMove(iItem, iMetadata, iNewIndex, iOldIndex);
  AccountsChanged();
}

// ---- generated passwords ---------------------------------------------------------------------------

std::string GenerateServerPassword() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kLetters = sizeof kAlphabet - 1;
  // Bytes at or above the largest multiple of the alphabet's size would favour its first letters.
  constexpr unsigned kLimit = 256 / kLetters * kLetters;
  constexpr size_t kLength = 12;
  std::string password;
  unsigned char bytes[32];
  while (password.size() < kLength) {
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw EMessage(Tr("The system offers no random bytes for a password"));
    for (unsigned char b : bytes)
      if (b < kLimit && password.size() < kLength) password += kAlphabet[b % kLetters];
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  return password;
}

}  // namespace tarvok
