// The database server's user accounts: one account (login, password, description, level) and the
// list that finds the account of a request's login.
//
//   TRef<TDBServerUserList> users = MakeRef<TDBServerUserList>(instance);
//   users->SetConfig(config->ReadMultiSectionValues("dbserver", "User"));   // "Type=DBServerUser"
//   TRef<IDBServerUser> account;
//   if (users->Authenticate("studio", "s3cret", account)) level = account->GetUserLevel();
//
// Passwords are kept as salted PBKDF2 hashes ("pbkdf2-sha256$..."). A configuration written by an
// older version holds the MD5 digest of the password (32 hex digits); such an account still logs in
// and its digest is replaced by a hash at its first successful login, saved with the next save of
// the list. The clear password is never stored, logged or shown.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "classes/config_object.h"
#include "db/db_backend.h"
#include "db/db_user_level.h"
#include "dbserver/login_cache.h"

namespace tarvok {

class IDBServerUser : public virtual IConfigObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{527D3DCC-A593-4DE3-9A9F-142C2804385A}");
  virtual std::string GetLogin() = 0;
  virtual void SetLogin(const std::string& iValue) = 0;
  // The stored form: the salted hash, or the digest of an older configuration not yet replaced.
  virtual std::string GetPassword() = 0;
  // Stores the salted hash of the clear password iValue.
  virtual void SetPassword(const std::string& iValue) = 0;
  virtual std::string GetDescription() = 0;
  virtual void SetDescription(const std::string& iValue) = 0;
  virtual TDBUserLevel GetUserLevel() = 0;
  virtual void SetUserLevel(TDBUserLevel iValue) = 0;
  // Whether the login equals this account's exactly (and is not empty) and the password matches.
  // Costs a PBKDF2 run; never raises for a stored value it cannot read.
  virtual bool Authenticate(const std::string& iLogin, const std::string& iPassword) = 0;
};

class IDBServerUserList : public virtual IConfigObjectList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{7CA5B5F7-BEBD-49F4-B188-994E50A38A0D}");
  virtual TRef<IDBServerUser> GetItem(int iIndex) = 0;
  // The first account in list order whose login and password match; false (and oAccount null) for
  // an empty login or when none does. Any thread; never raises for bad credentials.
  virtual bool Authenticate(const std::string& iLogin, const std::string& iPassword,
                            TRef<IDBServerUser>& oAccount) = 0;
};

class TDBServerUserList;

// One account. It is also the permission object of the requests its login sends.
class TDBServerUser : public TConfigObject, public virtual IDBPermissions, public virtual IDBServerUser {
  TARVOK_CLASS_ATTRIBUTES(TDBServerUser, ClassIDAttribute("DBServerUser"), ClassDescriptionAttribute("Database user"))
  TARVOK_SERIALIZABLE(TDBServerUser, TConfigObject)
 public:
  using TConfigObject::TConfigObject;

  std::string GetLogin() override { return GetValue(fLogin); }
  void SetLogin(const std::string& iValue) override { SetValueDetails(fLogin, iValue, cdCOGeneral); }
  std::string GetPassword() override { return GetValue(fPassword); }
  void SetPassword(const std::string& iValue) override;
  std::string GetDescription() override { return GetValue(fDescription); }
  void SetDescription(const std::string& iValue) override { SetValueDetails(fDescription, iValue, cdCOGeneral); }
  TDBUserLevel GetUserLevel() override { return GetValue(fUserLevel); }
  void SetUserLevel(TDBUserLevel iValue) override { SetValueDetails(fUserLevel, iValue, 0xFFFFFFFFu); }
  bool Authenticate(const std::string& iLogin, const std::string& iPassword) override;

 protected:
  // Every finished change tells the owning list, which forgets the logins it remembers.
  void IncUpdateState() override;
  // "Login", "Password" and "Description" as they stand (missing: empty); "UserLevel" by its key,
  // the current level kept when the key is missing or unknown.
  void DoSetConfig(const TRef<IConfigValues>& iConfig) override;
  // "login (description)", or the login alone.
  std::string DoGetCaption() override;

 private:
  friend class TDBServerUserList;

  // How a clear password compares with a stored value.
  enum class TPasswordMatch { None, Hash, LegacyDigest };
  // Compares without any lock (the PBKDF2 run is slow); a stored value of neither form is reported
  // once to the system log and never matches.
  TPasswordMatch MatchPassword(const std::string& iLogin, const std::string& iStored, const std::string& iPassword);
  // Replaces the stored legacy digest iDigest by iHash, unless the password changed meanwhile.
  void ReplaceLegacyDigest(const std::string& iDigest, const std::string& iHash);
  void AccountChanged();

  static void DeclareFields(TFieldDeclarations<TDBServerUser>& f) {
    f.String("Login", &TDBServerUser::fLogin, "").Change(cdCOGeneral);
    f.String("Password", &TDBServerUser::fPassword, "").Change(cdCOGeneral);
    f.String("Description", &TDBServerUser::fDescription, "").Change(cdCOGeneral);
    f.Enum("UserLevel", &TDBServerUser::fUserLevel, ulAdmin).Change(cdCOGeneral);
  }

  std::string fLogin;
  std::string fPassword;  // the stored form, never the clear password
  std::string fDescription;
  TDBUserLevel fUserLevel = ulAdmin;
  // Whether the unreadable stored value was reported; cleared when the account changes.
  std::atomic<bool> fReportedUnreadable{false};
};

class TDBServerUserList : public TConfigObjectList, public virtual IDBServerUserList {
  TARVOK_CLASS_ATTRIBUTES(TDBServerUserList, ClassIDAttribute("DBServerUserList"))
  TARVOK_SERIALIZABLE(TDBServerUserList, TConfigObjectList)
  TARVOK_PERSISTENT_LIST_GUIDS(IDBServerUserList::IID, IDBServerUser::IID)
 public:
  using TConfigObjectList::TConfigObjectList;

  TRef<IDBServerUser> GetItem(int iIndex) override;
  // Decided under the list's read lock: a remembered login is answered from memory; otherwise the
  // accounts of that login are read under the lock, their passwords checked outside it (PBKDF2 costs
  // tens of milliseconds, and other requests must not wait for it), and the result is taken only if
  // no account changed meanwhile, else the check starts again. Successful logins are remembered,
  // failures never.
  bool Authenticate(const std::string& iLogin, const std::string& iPassword, TRef<IDBServerUser>& oAccount) override;

  // The number of logins remembered.
  size_t RememberedLogins() { return fLogins.Size(); }

 protected:
  void AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iIndex) override;
  void BeforeDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                    int iIndex) override;
  void AfterMove(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iNewIndex,
                 int iOldIndex) override;

 private:
  friend class TDBServerUser;
  // An account was added, removed, moved or changed: what was remembered may no longer be the first
  // match. Runs under the list's lock.
  void AccountsChanged();

  TLoginCache fLogins;
  // Counts the changes of AccountsChanged; guarded by the list's lock.
  uint64_t fGeneration = 0;
};

// A password for a new account: 12 characters of letters and digits drawn from the system's
// cryptographic random bytes. Raises EMessage when the system offers none.
std::string GenerateServerPassword();

}  // namespace tarvok
