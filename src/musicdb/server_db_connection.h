// The connections to a music database on a database server: TDBConnectionPro with the server's
// host and database name as settings, and its PostgreSQL and MS SQL forms, each with the connection
// string of its server and its back end. Every workstation logs in with an account of its own, whose
// database roles give its user level.
//
//   TRef<TDBConnectionProPG> db = MakeRef<TDBConnectionProPG>(instance);
//   db->SetHost("studio-db:6543");   // port 6543; "studio-db" alone means 5432
//   db->SetDatabase("library");
//   db->SetUser("dj1");
//   db->SetPassword(password);
//   db->SetActiveSync();
//
// Values reach the server's client library exactly as given: a quote, ";", "=" or "}" in a host,
// database name, user or password can neither end its parameter nor add one.
#pragma once

#include <string>

#include "musicdb/local_db_connection.h"

namespace tarvok {

class ISQLConnection;

class IDBConnectionPro : public virtual ILocalDBConnection {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4E49ADFB-2D9C-47A5-9ED5-E4BF4C8883B4}");
  virtual std::string GetHost() = 0;
  // A change restarts an active connection.
  virtual void SetHost(const std::string& iValue) = 0;
  virtual std::string GetDatabase() = 0;
  // A change restarts an active connection.
  virtual void SetDatabase(const std::string& iValue) = 0;
};

// Markers by which a connection's server can be told.
class IDBConnectionProPG : public virtual IDBConnectionPro {
 public:
  static constexpr TGUID IID = TGUID::Parse("{35B4D7D9-856D-4C9B-99C0-81D6FF5511C9}");
};

class IDBConnectionProMSSQL : public virtual IDBConnectionPro {
 public:
  static constexpr TGUID IID = TGUID::Parse("{62DFC532-1B6A-4863-A658-B06EA5946EB4}");
};

class TDBConnectionPro : public TBaseLocalDBConnection, public virtual IDBConnectionPro {
 public:
  explicit TDBConnectionPro(const TRef<IInstanceData>& iInstance) : TBaseLocalDBConnection(iInstance) {}

  std::string GetHost() override;
  void SetHost(const std::string& iValue) override;
  std::string GetDatabase() override;
  void SetDatabase(const std::string& iValue) override;
  TDBCapabilities GetDBCapabilities() override {
    return {dbcLoginCredentials, dbcPlaylistCaching, dbcStorageRedirection};
  }

 protected:
  // The message worker of the base, at a lowered priority (nice +5): the play log it sends to the
  // server must never compete with the playout.
  void CreateMessageQueue() override;
  // "Host" and "Database", always written; read with the current values as defaults.
  TRef<IConfigValues> DoGetConfig() override;
  void DoSetConfig(const TRef<IConfigValues>& iConfig) override;

 private:
  std::string fHost;
  std::string fDatabase;
};

class TDBConnectionProPG : public TDBConnectionPro, public virtual IDBConnectionProPG {
 public:
  using TDBConnectionPro::TDBConnectionPro;

  // The PostgreSQL connection string: a host ending in ":" and digits names its port, else the port
  // is 5432 and the whole text is the host.
  static std::string BuildConnectionString(const std::string& iHost, const std::string& iDatabase,
                                           const std::string& iUser, const std::string& iPassword);
  // Opens it; ESQLError with libpq's text (never the password) when the server refuses.
  static TRef<ISQLConnection> CreateConnection(const std::string& iHost, const std::string& iDatabase,
                                               const std::string& iUser, const std::string& iPassword);
  // A PostgreSQL back end on Host and Database with the given login; reads as TDBConnectionLite's.
  TRef<IDBBackend> CreateBackend(const std::string& iUser, const std::string& iPassword) override;
};

class TDBConnectionProMSSQL : public TDBConnectionPro, public virtual IDBConnectionProMSSQL {
 public:
  using TDBConnectionPro::TDBConnectionPro;

  // The MS SQL connection string, the host as it stands (the server's notations for instances and
  // ports apply); an empty user logs in with the account that runs the program.
  static std::string BuildConnectionString(const std::string& iHost, const std::string& iDatabase,
                                           const std::string& iUser, const std::string& iPassword);
  // Opens it through unixODBC and FreeTDS; ESQLError with the driver's text when it cannot.
  static TRef<ISQLConnection> CreateConnection(const std::string& iHost, const std::string& iDatabase,
                                               const std::string& iUser, const std::string& iPassword);
  // An MS SQL back end on Host and Database with the given login; reads as TDBConnectionLite's.
  TRef<IDBBackend> CreateBackend(const std::string& iUser, const std::string& iPassword) override;
};

}  // namespace tarvok
