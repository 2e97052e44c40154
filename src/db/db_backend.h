// The back ends that answer music-database requests: the IDBBackend interface, the permission
// marker every request carries, the common base class and the back end of a disconnected database.
//
// A connection holds one back end and hands it every request; while it is not connected that is a
// TDisconnectedDBBackend, which refuses all of them with "Not connected.":
//
//   TRef<IDBBackend> backend = MakeRef<TDisconnectedDBBackend>(instance, TDBBackendOptions{});
//   backend->ProcessRequest("GET", "/ping", "1", ulAdmin, MakeRef<TDummyPermissions>(), nullptr, params, progress);
//                                                   // raises Exception "Not connected."
#pragma once

#include <string>

#include "classes/enums.h"
#include "classes/interfaces.h"
#include "classes/lock_order.h"
#include "classes/update_object.h"
#include "db/db_user_level.h"
#include "platform/exceptions.h"

namespace tarvok {

class IInstanceData;
class IPersistentStorage;
class IProgressIndicator;
class IStrings;

// The errors of a request, raised by the back ends and passed unchanged to the caller. The database
// server answers E403 with HTTP status 403, E404 with 404 and every other error with 500.
class EStorageNotFound : public Exception {
 public:
  using Exception::Exception;
};
class EInvalidItem : public Exception {
 public:
  using Exception::Exception;
};
class EAccessDenied : public Exception {
 public:
  using Exception::Exception;
};
// An unknown method or path, bad parameters, a storage still in use, a route not offered.
class EInvalidRequest : public Exception {
 public:
  using Exception::Exception;
};
class ERequestError : public Exception {
 public:
  using Exception::Exception;
};
// Not found.
class E404 : public Exception {
 public:
  using Exception::Exception;
};
// The caller's user level is too low.
class E403 : public Exception {
 public:
  using Exception::Exception;
};

// What a request's sender may do; the back ends of this layer read nothing from it.
class IDBPermissions : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{9010CE8F-2313-48B0-B9EF-3EBE8B5BD97A}");
};

// Stands in when a request carries no permissions of its own.
class TDummyPermissions : public TInterfacedObject, public IDBPermissions {};

class IDBBackend : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{53814BCB-288A-4794-8AAD-B3CD9258FA52}");
  // The rights of the login this back end serves.
  virtual TDBUserLevel GetUserLevel() = 0;
  // Answers one request (method "GET", "PUT", "POST" or "DELETE", a path, the station, the caller's
  // level) with a reply document; raises with the reason when it cannot.
  virtual TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                                  const std::string& iStation, TDBUserLevel iUserLevel,
                                                  const TRef<IDBPermissions>& iPermissions,
                                                  const TRef<IPersistentStorage>& iUploadDocument,
                                                  const TRef<IStrings>& iParameters,
                                                  const TRef<IProgressIndicator>& iProgressIndicator) = 0;
  // Whether the underlying connection still works.
  virtual bool IsConnectionAlive() = 0;
};

TARVOK_ENUM(TDBBackendOption, "dbbo", (dbboDummy));
using TDBBackendOptions = TSet<TDBBackendOption>;

// The base of every back end: an update object (subclasses take its lock around shared state) that
// keeps its options and answers ulAdmin and "alive" until a subclass knows better.
class TBaseDBBackend : public TUpdateObject, public virtual IDBBackend {
 public:
  TBaseDBBackend(const TRef<IInstanceData>& iInstance, TDBBackendOptions iOptions)
      : TUpdateObject(iInstance), fOptions(iOptions) {}

  TDBUserLevel GetUserLevel() override { return ulAdmin; }
  bool IsConnectionAlive() override { return true; }
  TDBBackendOptions GetOptions() const { return fOptions; }
  // A back end is reached under its connection's lock (a configured object, of the model's lock
  // class) and makes the items of a request under its own: connection, back end and those items
  // nest as the model's tree does, so the back end's lock is of that class too.
  const TLockClass* OrderClass() const override {
    static const TLockClass* const kClass = LockClassNamed("playlist");
    return kClass;
  }

 protected:
  const TDBBackendOptions fOptions;
};

// The back end of a connection that is not connected: every request fails, nothing changes.
class TDisconnectedDBBackend : public TBaseDBBackend {
 public:
  using TBaseDBBackend::TBaseDBBackend;

  // Raises Exception with the translated "Not connected.", whatever the request.
  TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                          const std::string& iStation, TDBUserLevel iUserLevel,
                                          const TRef<IDBPermissions>& iPermissions,
                                          const TRef<IPersistentStorage>& iUploadDocument,
                                          const TRef<IStrings>& iParameters,
                                          const TRef<IProgressIndicator>& iProgressIndicator) override;
  TDBUserLevel GetUserLevel() override { return ulReadOnly; }
  bool IsConnectionAlive() override { return false; }
};

}  // namespace tarvok
